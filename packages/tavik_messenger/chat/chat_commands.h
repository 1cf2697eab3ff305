#pragma once

// The chat screen's commands on communities: the community page (also for deleting a community from the
// list), the catalogue, joining from the write bar, and the advance to the next unread channel. Each is a
// task that takes what it needs of the screen by value (ChatCommandHost) and checks after every await that
// the screen is still there. fill() hands them to the app bar's command record and the conversation
// column's callbacks where the screen left those empty.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/chat/chat_app_bar_actions.h"
#include "tavik_messenger/chat/chat_screen_options.h"
#include "tavik_messenger/chat/conversation_column.h"
#include "tavik_messenger/communities/community_info_screen.h"
#include "tavik_messenger/directory/chat_entry.h"

namespace tavik {

class ApiTransport;
class CallController;
class ChatScreen;
class DhController;
class DirectoryController;
class Notifications;

// What the commands (these, account_commands and chat_list_commands) use of the chat screen; the screen's
// hostFor() fills it.
struct ChatCommandHost {
    QPointer<QWidget> screen;
    std::shared_ptr<DirectoryController> directory;
    std::shared_ptr<MessageTransport> transport;
    // The key of the open conversation ("" before one was opened).
    std::function<std::string()> openKey;
    std::function<void(const std::string& key)> openPeer;
    // Brings the chat list to the front.
    std::function<void()> showList;
    // One poll cycle of the screen.
    std::function<QCoro::Task<void>()> refresh;
    // Brings the screen's widgets in line with the directory.
    std::function<void()> rebuild;
    // The community's bot grants; empty while that page does not exist.
    GroupBotsOpener openGroupBots;

    // ---- what the account's and the chat list's commands use besides ----
    // The account's transport as such: its server checks action links, and the settings page uses it.
    std::shared_ptr<ApiTransport> api;
    std::shared_ptr<DhController> dh;
    // The session's, made with it before the screen's widgets.
    std::shared_ptr<Notifications> notifications;
    std::shared_ptr<CallController> calls;
    // Opens the conversation of `key` at the message of `sequence`.
    std::function<void(const std::string& key, std::int64_t sequence)> openAt;
    // Whether the chat list is in front.
    std::function<bool()> listShown;
    // The peer id of the open conversation ("" when there is none).
    std::function<std::string()> peer;
    // A session-end road runs.
    std::function<bool()> isLeaving;
    std::function<bool()> isSending;
    // A chat deletion runs (no conversation opens, no poll cycle starts meanwhile).
    std::function<bool()> isDeleting;
    std::function<void()> startDeletion;
    // The deletion has ended; `removedKey`: the chat it removed (the list comes to the front when that was
    // the open one), none when it failed. The layout follows both.
    std::function<void(std::optional<std::string> removedKey)> endDeletion;
    // An action link is being handled; set while one is.
    std::function<bool()> isHandlingAction;
    std::function<void(bool handling)> setHandlingAction;
    // The app bar's status line, as a text key.
    std::function<void(const char* key)> setStatus;
    // The chat of `key` was deleted: its drafts, quote, markdown switch and unsent texts go, and the drafts
    // are saved.
    std::function<void(const std::string& key)> forgetChat;
    // The open conversation was deleted: its composer empties.
    std::function<void()> clearComposer;
    std::function<void(const QString& text)> showSnack;
    // The settings page of the screen's options; empty: the program's own.
    ChatScreenOptions::SettingsPage settingsPage;
    // Told of an account deletion request's steps on the settings page.
    safety_ui::DeletionListener deletionStep;
    // The account deletion was accepted by the server.
    std::function<bool()> deletionAccepted;
    // The session-end roads the settings page leads to.
    std::function<QCoro::Task<void>()> deleteAccount;
    std::function<QCoro::Task<void>(std::string origin)> changeServer;
};

namespace chat_commands {

// Pushes the community page for the community of `key`; afterwards shows the list when the user is no
// longer subscribed (left, removed, deleted) and refreshes, so the list follows what happened there.
QCoro::Task<void> communityInfo(ChatCommandHost host, std::string key);
// Pushes the catalogue and opens the community it closes with.
QCoro::Task<void> communities(ChatCommandHost host);
// Joins the open community from its write bar; the snack bar tells a failure.
QCoro::Task<void> joinCommunity(ChatCommandHost host);

// The next channel with unread messages to offer below `entry`: none unless `entry` is a channel.
std::optional<ChatEntry> nextUnreadChannel(DirectoryController& directory, const ChatEntry& entry);
// Opens the next unread channel after the open conversation, worked out now; false when there is none.
bool advance(const ChatCommandHost& host);

// The host of `screen`'s commands.
ChatCommandHost hostFor(ChatScreen& screen);

// Sets the commands above in `commands` and `callbacks` where they are still empty.
void fill(ChatBarCommands& commands, const ChatCommandHost& host);
void fill(ConversationCallbacks& callbacks, const ChatCommandHost& host);

}  // namespace chat_commands
}  // namespace tavik
