// Opening conversations and the chat list's commands.
#include <QApplication>

#include <exception>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/chat/account_commands.h"
#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_list_commands.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik {

// The order matters: the composer leaves the old conversation while open_ still holds it, then
// enters the new one, and open_.open() comes last with a finished Opening. Nothing happens while a
// chat deletion runs. Calling this for the key that is already open goes through the same steps,
// which afterDialog() in chat_key_commands.cpp uses to get the bubbles built anew.
void ChatScreen::openPeer(const std::string& key, std::optional<std::int64_t> sequence) {
    if (open_.deleting()) return;
    composerControl_.leaveConversation();

    DirectoryController& directory = this->directory();
    OpenConversation::Opening opening{.key = key, .sequence = sequence};
    opening.readMark = directory.readThrough(key);
    const auto rows = directory.chatByKey();
    const auto row = rows->find(key);
    opening.hadUnread = row != rows->end() && row->second.unread > 0;
    if (opening.hadUnread) {
        const std::string& userId = account_.client->userId();
        {
            // Moves the read mark up to just before the first message the user can actually see as
            // unread. With a mark of 10 and incoming messages 9, 12 (not visible) and 14, the loop
            // skips 9 and 12, stops at 14 and sets the mark to 13. The first match in document
            // order wins, and a message without a sequence counts as -1.
            for (const FrozenJson& frozen : account_.client->document().messages()) {
                const boost::json::value& value = frozen.value();
                if (!value.is_object()) continue;
                const boost::json::object& message = value.as_object();
                if (reliable_client::conversationKey(message, userId) != key) continue;
                if (!directory.incoming(message) || StoredMessage(message).sentBy(userId)) continue;
                const std::int64_t at = StoredMessage(message).sequence().value_or(-1);
                if (at <= opening.readMark || !directory.visible(message)) continue;
                opening.readMark = at - 1;
                break;
            }
        }
    }
    try {
        // entry() throws for a key the directory does not know; the peer then keeps its default
        // and the conversation still opens.
        opening.peer = QString::fromStdString(directory.entry(key).peer);
    } catch (const std::exception&) {
        // An unknown chat id: no peer to show.
    }
    composerControl_.enterConversation(key);
    // The layout follows the opening.
    open_.open(std::move(opening));
    // A list row that had the focus may be hidden now (one pane): the keys go to the screen instead.
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || !isAncestorOf(focused) || !focused->isVisible()) setFocus(Qt::OtherFocusReason);
}

void ChatScreen::back() {
    // Focus is taken from the child widget before the list comes forward, so that typing does not
    // go on into the conversation being left.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    open_.showList();
}

// ---- the chat list's commands (chat_list_commands.cpp) ----

QCoro::Task<void> ChatScreen::newChat(std::string recipient) {
    // The host is built anew for each command and handed over by value, so the task keeps its own
    // copies across its awaits and does not rely on this call's locals. The commands below follow
    // the same pattern.
    return chat_list_commands::newChat(chat_commands::hostFor(*this), std::move(recipient));
}

QCoro::Task<void> ChatScreen::openContact(std::string id) {
    return chat_list_commands::openContact(chat_commands::hostFor(*this), std::move(id));
}

QCoro::Task<void> ChatScreen::contact(std::optional<std::string> id) {
    return chat_list_commands::contact(chat_commands::hostFor(*this), std::move(id));
}

QCoro::Task<void> ChatScreen::deleteContact(std::string id) {
    return chat_list_commands::deleteContact(chat_commands::hostFor(*this), std::move(id));
}

QCoro::Task<void> ChatScreen::deleteChat(std::string key) {
    return chat_list_commands::deleteChat(chat_commands::hostFor(*this), std::move(key));
}

QCoro::Task<void> ChatScreen::notificationSettings() {
    return account_commands::notificationSettings(chat_commands::hostFor(*this));
}

QCoro::Task<void> ChatScreen::toggleImages() {
    return chat_list_commands::toggleImages(chat_commands::hostFor(*this));
}

QCoro::Task<void> ChatScreen::reportPeer() {
    return chat_list_commands::reportPeer(chat_commands::hostFor(*this));
}

QCoro::Task<void> ChatScreen::blockPeer() {
    return chat_list_commands::blockPeer(chat_commands::hostFor(*this));
}

}  // namespace tavik
