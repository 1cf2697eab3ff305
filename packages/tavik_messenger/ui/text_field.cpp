/*
 * Stacks a line edit over its help and error labels and presents them as one widget. The line edit
 * holds the text and takes the focus; its signals are passed on as submitted and textEdited. An
 * event filter on it offers Enter to an optional handler first, so a key the handler takes never
 * becomes submitted.
 */
#include "tavik_messenger/ui/text_field.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::ui {

TextField::TextField(const QString& label, QWidget* parent)
    : QWidget(parent),
      edit_(new OutlinedLineEdit(this)),
      help_(plainLabel({}, TextStyle::BodySmall, this, "muted")),
      error_(plainLabel({}, TextStyle::BodySmall, this, "error")) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::kXs);
    layout->addWidget(edit_);
    layout->addWidget(help_);
    layout->addWidget(error_);
    // Help and error start under the text, not under the border.
    help_->setContentsMargins(spacing::kL, 0, spacing::kL, 0);
    error_->setContentsMargins(spacing::kL, 0, spacing::kL, 0);
    help_->hide();
    error_->hide();
    setFocusProxy(edit_);
    edit_->setLabel(label);
    connect(edit_, &QLineEdit::returnPressed, this, &TextField::submitted);
    edit_->installEventFilter(this);
    // textEdited reports changes made by the user; setText does not cause it.
    connect(edit_, &QLineEdit::textEdited, this, &TextField::textEdited);
}

QString TextField::text() const {
    return edit_->text();
}

void TextField::setText(const QString& text) {
    edit_->setText(text);
}

void TextField::setLabel(const QString& label) {
    edit_->setLabel(label);
}

void TextField::setHelp(const QString& help) {
    help_->setText(help);
    help_->setVisible(!help.isEmpty());
    edit_->setAccessibleDescription(help);
}

void TextField::setError(const QString& error) {
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    // The text, its visibility and the invalid look change together. Typing does not reset them
    // here: the error stays until setError is called with an empty string.
    edit_->setInvalid(!error.isEmpty());
}

QString TextField::error() const {
    return error_->text();
}

void TextField::setSensitive(bool sensitive) {
    const Qt::InputMethodHints hints =
        Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData;
    // Switching off removes these three hints even if they were set through lineEdit(); other
    // hints, such as the one for URL characters, stay in both cases.
    edit_->setInputMethodHints(sensitive ? (edit_->inputMethodHints() | hints)
                                         : (edit_->inputMethodHints() & ~hints));
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress && enterHandler_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the keypad carries KeypadModifier, so that bit is masked out, while Shift+Enter
        // skips the handler. A handler returning false lets the key go on to the line edit.
        if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && enterHandler_()) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TextField::setObjectName(const QString& name) {
    // The base setter is not virtual: a call through a QWidget pointer renames the outer widget
    // and leaves the inner name as it was.
    QWidget::setObjectName(name);
    edit_->setObjectName(name + QStringLiteral(".input"));
}

}  // namespace tavik::ui
