/*
 * Adds a reveal button to a text field and keeps its look in step with the echo mode. A press
 * flips the state through setRevealed(), and retranslate() then derives icon, text and tooltip
 * from that state, as it does after a change of language or keys.
 */
#include "tavik_messenger/ui/password_field.h"

#include <QAction>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

PasswordField::PasswordField(const QString& label, QWidget* parent)
    : TextField(label, parent), reveal_(new QAction(this)) {
    lineEdit()->setEchoMode(QLineEdit::Password);
    setSensitive(true);
    reveal_->setObjectName(QStringLiteral("reveal"));
    lineEdit()->addAction(reveal_, QLineEdit::TrailingPosition);
    connect(reveal_, &QAction::triggered, this, [this] { setRevealed(!revealed_); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { retranslate(); });
    retranslate();
}

void PasswordField::setRevealed(bool revealed) {
    // Stored first, because retranslate() reads it to choose the icon and the key.
    revealed_ = revealed;
    lineEdit()->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    retranslate();
}

void PasswordField::setRevealTexts(const char* showKey, const char* hideKey) {
    // Only the pointers are kept, so both strings must outlive the field; literals do.
    showKey_ = showKey;
    hideKey_ = hideKey;
    retranslate();
}

void PasswordField::retranslate() {
    reveal_->setIcon(
        icon(revealed_ ? "visibility_off" : "visibility", currentTheme().colors.onSurfaceVariant));
    reveal_->setText(l10n::tr(revealed_ ? hideKey_ : showKey_));
    reveal_->setToolTip(reveal_->text());
}

}  // namespace tavik::ui
