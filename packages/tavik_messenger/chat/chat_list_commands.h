#pragma once

// The chat screen's commands on the chat list and its contacts: a new chat, a contact's conversations, a
// contact edited or deleted, a chat deleted, the open conversation's peer reported or blocked, its
// automatic images switched, and the history search. Each is a task over the screen's command host
// (ChatCommandHost) that checks after every await that the screen is still there.

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>
#include <string>

#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_dialogs.h"

namespace tavik::chat_list_commands {

// `recipient`: "" or a peer id for the new-chat dialog; the chat made is opened.
QCoro::Task<void> newChat(ChatCommandHost host, std::string recipient = {});
// The conversations with the contact `id`: one chosen is opened, or a new chat with the contact begins.
QCoro::Task<void> openContact(ChatCommandHost host, std::string id);
// Edits the contact `id`; none: a new contact.
QCoro::Task<void> contact(ChatCommandHost host, std::optional<std::string> id);
QCoro::Task<void> deleteContact(ChatCommandHost host, std::string id);
// Deletes the chat of `key` after asking; a community's page is shown instead. Refused while a send or
// another deletion runs.
QCoro::Task<void> deleteChat(ChatCommandHost host, std::string key);
// Report or block the peer of the open conversation.
QCoro::Task<void> reportPeer(const ChatCommandHost& host);
QCoro::Task<void> blockPeer(const ChatCommandHost& host);
// Switches the automatic images of the open conversation.
QCoro::Task<void> toggleImages(ChatCommandHost host);
// The history search (media: files, voice and links) over the open conversation, or over every
// conversation while the list is in front; a chosen hit opens its conversation at the message.
QCoro::Task<void> browseHistory(ChatCommandHost host, bool media = false);

// The dialogs they open; each answers no (none) once the screen is gone.
QCoro::Task<bool> editContactDialog(ChatCommandHost host, std::optional<std::string> id,
                                    std::optional<std::string> username, std::optional<std::string> name);
QCoro::Task<bool> confirmContactDeletionDialog(ChatCommandHost host, QString name);
QCoro::Task<std::optional<std::string>> newChatDialog(ChatCommandHost host, std::string recipient);
QCoro::Task<ContactChoice> contactConversationDialog(ChatCommandHost host, std::string id);
QCoro::Task<bool> chatDeletionDialog(ChatCommandHost host, QString name);

}  // namespace tavik::chat_list_commands
