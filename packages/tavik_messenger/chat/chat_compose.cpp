// The composer's options menu and the emoji sheet, which are widgets of the screen; the switches they flip
// and the reply road (a bubble's reply action quotes its message in the open conversation) are the
// Composer's.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/app_bar_actions.h"
#include "tavik_messenger/timeline/message_emoji_picker.h"

namespace tavik {

void ChatScreen::openComposerOptions() {
    if (composer_ == nullptr || composerControl_.sending()) return;
    const Composer& composer = composerControl_;
    const std::vector<MenuEntry> entries = {
        MenuItem{QStringLiteral("file"), l10n::tr("file_attach")},
        MenuItem{QStringLiteral("paste_file"), l10n::tr("file_paste")},
        MenuItem{QStringLiteral("emoji"), l10n::tr("emoji")},
        MenuDivider{},
        MenuItem{QStringLiteral("markdown"), l10n::tr("composer_markdown"), true,
                 composer.drafts().markdown(open_.openKey())},
                 MenuItem{QStringLiteral("trim"), l10n::tr("s104"), true, composer.trimOn()},
                 MenuItem{QStringLiteral("signature"), l10n::tr("s105"), true, composer.signatureOn()},
    };
    const QPointer<ChatScreen> self(this);
    composer_->showOptions(entries, [self](const QString& value) {
        if (self) self->composerOption(value);
    });
}

void ChatScreen::composerOption(const QString& value) {
    if (value == u"file") {
        start(attachFile());
        return;
    }
    if (value == u"paste_file") {
        start(attachFile(true));
        return;
    }
    if (value == u"emoji") {
        start(showEmoji());
        return;
    }
    // The switches: the composer brings the screen in line and saves the drafts.
    composerControl_.toggleOption(value);
}

void ChatScreen::dropQuote() {
    composerControl_.dropQuote();
}

QCoro::Task<void> ChatScreen::showEmoji() {
    return runShowEmoji(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runShowEmoji(QPointer<ChatScreen> screen) {
    if (!screen || screen->composer_ == nullptr) co_return;
    QPlainTextEdit* field = screen->composer_->input();
    const QTextCursor remembered = field->textCursor();
    const int start = remembered.selectionStart();
    const int end = remembered.selectionEnd();
    field->clearFocus();

    auto picking = MessageEmojiPicker::pick(screen);
    const std::optional<QString> emoji = co_await std::move(picking);
    if (!screen || !emoji || screen->composerControl_.sending() || screen->composer_ == nullptr) co_return;

    // The text may have changed under the sheet: the range is kept inside it.
    field = screen->composer_->input();
    const int length = static_cast<int>(field->toPlainText().size());
    QTextCursor cursor(field->document());
    cursor.setPosition(std::min(start, length));
    cursor.setPosition(std::min(end, length), QTextCursor::KeepAnchor);
    // An edit like typing: the composer's listeners follow it.
    cursor.insertText(*emoji);
    field->setTextCursor(cursor);
    field->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> ChatScreen::replyTo(boost::json::object message) {
    return composerControl_.replyTo(std::move(message));
}

}  // namespace tavik
