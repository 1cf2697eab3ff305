/*
 * Builds the composer row and keeps the field, the last known text and the field's height in step.
 * An edit arrives in textChanged(), which cuts it to the limit, records it in shown_, refits
 * wrapping and height and then reports it. A text from the owner enters through update() and runs
 * through the same slot with filling_ set, so it is recorded but not reported back. The buttons
 * only pass their clicks on as signals.
 */
#include "tavik_messenger/chat/composer_row.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "tavik_messenger/chat/composer_input.h"
#include "tavik_messenger/conversation/message_text_limit.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/emoji_text.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/text_area.h"

namespace tavik {

namespace {
constexpr int kEmojiPixels = 20;
}  // namespace

ComposerRow::ComposerRow(QWidget* parent)
    : QWidget(parent),
      options_(ui::makeIconButton("add", {}, this)),
      input_(new ComposerInput(this)),
      send_(ui::makeIconButton("send", {}, this)),
      voice_(ui::makeIconButton("mic", {}, this)) {
    setObjectName(QStringLiteral("composer"));
    options_->setObjectName(QStringLiteral("composer.options"));
    input_->setObjectName(QStringLiteral("composer.input"));
    send_->setObjectName(QStringLiteral("composer.send"));
    voice_->setObjectName(QStringLiteral("composer.voice"));
    // Stays hidden until setVoice() shows it.
    voice_->hide();
    // Tab moves the focus on instead of putting a tab character into the message.
    input_->setTabChangesFocus(true);
    input_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    input_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::outlineTextArea(input_);
    // Snack bars and notices stand above the composer: it stays reachable while they are up.
    ui::keepClearOfSnackBars(this);
    // Colour emoji, a little larger than the text around them.
    new ui::EmojiHighlighter(input_->document(), kEmojiPixels);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::spacing::kS, ui::spacing::kS, ui::spacing::kS, ui::spacing::kS);
    row->setSpacing(ui::spacing::kS);
    // Bottom alignment keeps the buttons at the foot of the row while the field grows upwards
    // beside them.
    row->addWidget(options_, 0, Qt::AlignBottom);
    row->addWidget(input_, 1, Qt::AlignBottom);
    row->addWidget(voice_, 0, Qt::AlignBottom);
    row->addWidget(send_, 0, Qt::AlignBottom);

    connect(input_, &QPlainTextEdit::textChanged, this, &ComposerRow::textChanged);
    connect(input_, &ComposerInput::cut, this, &ComposerRow::textCut);
    // Wrapping changes with the width too, and the plain-text layout reports that as a size change.
    connect(input_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    connect(input_, &ComposerInput::imageInserted, this, &ComposerRow::imageInserted);
    connect(send_, &QToolButton::clicked, this, &ComposerRow::sendPressed);
    connect(options_, &QToolButton::clicked, this, &ComposerRow::optionsPressed);
    connect(voice_, &QToolButton::clicked, this, &ComposerRow::voicePressed);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ComposerRow::retranslate);
    // The buttons were made without texts; this gives them their first tooltips and names, and a
    // language change runs it again.
    retranslate();
    fitHeight();
}

QPlainTextEdit* ComposerRow::input() const { return input_; }

void ComposerRow::insertText(const QString& text) { input_->insertLimited(text); }

void ComposerRow::textChanged() {
    // When enforceLimit() removes text it changes the document, which calls this slot again. The
    // inner call returns here, and the outer one goes on with the final text.
    if (enforcing_) return;
    enforcing_ = true;
    input_->enforceLimit();
    enforcing_ = false;
    shown_ = input_->toPlainText();
    input_->wrapFor(shown_);
    fitHeight();
    // During a fill the owner already knows the text, and asked_ must survive for the next
    // comparison in update().
    if (filling_) return;
    // The field no longer shows what update() put in.
    asked_.reset();
    emit textEdited(shown_);
}

void ComposerRow::update(const QString& text, bool sending) {
    // Set before the early return, so that a changed sending flag reaches the buttons even when
    // the text is the same.
    send_->setEnabled(!sending);
    options_->setEnabled(!sending);
    // A draft over the limit goes in shortened, so on the next redraw it differs from shown_. It
    // still equals asked_, and without that test each redraw would refill the field and throw the
    // caret to the end.
    if (text == shown_ || (asked_ && text == *asked_)) return;
    asked_ = text;
    filling_ = true;
    // A text from elsewhere (a restored draft) is held to the same limit as typed text.
    const QString fitted = message_text_limit::fitted(text);
    input_->wrapFor(fitted);
    input_->setPlainText(fitted);
    // setPlainText() leaves the caret at the start; typing should go on after the restored text.
    input_->moveCursor(QTextCursor::End);
    filling_ = false;
}

QMenu* ComposerRow::showOptions(const std::vector<MenuEntry>& entries,
                                std::function<void(const QString&)> onSelected) {
    if (menu_ == nullptr) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("composer.optionsMenu"));
    }
    // The menu is reused. Clearing it deletes the actions it owns, and their connections to an
    // earlier onSelected go with them.
    menu_->clear();
    for (const MenuEntry& entry : entries) {
        if (std::holds_alternative<MenuDivider>(entry)) {
            menu_->addSeparator();
            continue;
        }
        const auto& item = std::get<MenuItem>(entry);
        QAction* choice = menu_->addAction(item.text);
        choice->setData(item.value);
        choice->setCheckable(item.checkable);
        choice->setChecked(item.checked);
        // Captured by copy, because popup() returns at once and the choice comes after this call
        // has ended.
        connect(choice, &QAction::triggered, this, [onSelected, value = item.value] {
            if (onSelected) onSelected(value);
        });
    }
    // Above the button: the row sits at the foot of the window.
    const QSize size = menu_->sizeHint();
    // The point is relative to the button's top left corner: a menu 120 pixels high starts 120
    // pixels above it and so ends at the button's top edge.
    menu_->popup(options_->mapToGlobal(QPoint(0, -size.height())));
    return menu_;
}

void ComposerRow::setVoice(bool shown, bool enabled) {
    voice_->setVisible(shown);
    voice_->setEnabled(enabled);
}

void ComposerRow::retranslate() {
    options_->setToolTip(l10n::tr("composer_options"));
    options_->setAccessibleName(l10n::tr("composer_options"));
    input_->setPlaceholderText(l10n::tr("s110"));
    input_->setAccessibleName(l10n::tr("s110"));
    send_->setToolTip(l10n::tr("s112"));
    send_->setAccessibleName(l10n::tr("s112"));
    voice_->setToolTip(l10n::tr("voice_record_button"));
    voice_->setAccessibleName(l10n::tr("voice_record_button"));
}

void ComposerRow::fitHeight() {
    // Visual lines, wrapped ones included, between one and five; beyond five the field scrolls.
    int lines = 0;
    for (QTextBlock block = input_->document()->begin(); block.isValid(); block = block.next()) {
        // A block that reports no lines still counts as one: blocks with 2, 0 and 1 lines make 4.
        lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    // A scroll bar only once the text is taller than the field may grow.
    input_->setVerticalScrollBarPolicy(lines > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Only after the scroll bar test above: seven lines first turn the bar on and then become
    // five, while a clamped count could never exceed kMaxLines.
    lines = std::clamp(lines, 1, kMaxLines);
    input_->setFixedHeight(ui::textAreaHeight(input_, lines));
}

}  // namespace tavik
