// The composer's options menu and its switches, the emoji sheet and the reply road: a bubble's reply action
// stores a quote for the open conversation, which the quote strip shows and the send road wraps around the
// text.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/app_bar_actions.h"
#include "tavik_messenger/timeline/message_emoji_picker.h"

namespace tavik {

void ChatScreen::openComposerOptions() {
    if (composer_ == nullptr || composerControl_.sending()) return;
    const ChatScreenState& state = state_;
    const Composer& composer = composerControl_;
    const std::vector<MenuEntry> entries = {
        MenuItem{QStringLiteral("file"), l10n::tr("file_attach")},
        MenuItem{QStringLiteral("paste_file"), l10n::tr("file_paste")},
        MenuItem{QStringLiteral("emoji"), l10n::tr("emoji")},
        MenuDivider{},
        // The switch's name is the format's own and is not translated.
        MenuItem{QStringLiteral("markdown"), QStringLiteral("Markdown"), true,
                 composer.drafts().markdown(state.openKey)},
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
    return runReplyTo(QPointer<ChatScreen>(this), std::move(message));
}

QCoro::Task<void> ChatScreen::runReplyTo(QPointer<ChatScreen> screen, boost::json::object message) {
    if (!screen) co_return;
    const std::string key = screen->state_.openKey;
    const std::shared_ptr<DhController> dh = screen->account_.dh;
    try {
        const std::string contentType =
            json::requireString(json::requireObject(message, "content"), "content_type");
        QString text;
        if (contentType.starts_with("text/")) {
            auto inspecting = dh->inspectText(message);
            const QString raw = co_await std::move(inspecting);
            text = ReplyQuote::quotedText(raw, contentType.starts_with("text/markdown"));
        } else {
            text = l10n::tr("tools_file");
        }
        if (!screen || screen->state_.openKey != key) co_return;
        ReplyQuote quote;
        quote.sequence = json::requireInt(message, "sequence");
        quote.author = QString::fromStdString(screen->directory().name(json::stringOf(message, "sender_id")));
        quote.text = std::move(text);
        screen->composerControl_.quote(key, std::move(quote));
        if (screen->composer_ != nullptr) screen->composer_->input()->setFocus(Qt::OtherFocusReason);
    } catch (const std::exception&) {
        // A locked key, an unusable pad or a message that cannot be read.
        if (screen) screen->showSnack(l10n::tr("tools_reply_locked"));
    }
}

}  // namespace tavik
