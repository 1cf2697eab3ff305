#pragma once

// The chat screen's small questions: which conversation with a contact to open, whether to delete a chat,
// whether to go on with an action link, and the notification settings.
//
// Object names: the conversation chooser "contactConversations" with one button per conversation
// "contactConversation.<key>" and "contactNewChat"; actionConfirm "actionConfirmText", "actionCancel",
// "actionContinue"; confirmChatDeletion uses the confirm question's "confirmAccept" and "confirmCancel".

#include <qcoro/qcorotask.h>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik_messenger/directory/chat_entry.h"

class QWidget;

namespace tavik {

class DirectoryController;
class Notifications;

struct ContactChoice {
    enum class Kind { None, Conversation, NewChat } kind = Kind::None;
    std::string key;
};

// The protection label of a chat mode: "OTP", "DH", the cloud label for "cloud", the plain one otherwise.
QString protectionLabel(const std::string& mode);
// The conversations whose peer is `contactId`, in the chat list's order.
std::vector<ChatEntry> contactConversations(DirectoryController& directory, const std::string& contactId);

// A list titled with the contact's display name: one entry per conversation with the contact, then the
// new-chat entry. A dismissal gives Kind::None.
QCoro::Task<ContactChoice> chooseContactConversation(QWidget* context,
                                                     std::shared_ptr<DirectoryController> directory,
                                                     std::string contactId);
// The chat deletion question for the peer's display name `name`; a dismissal answers no.
QCoro::Task<bool> confirmChatDeletion(QWidget* context, QString name);
// A link's confirmation: the text scrolls; true only for the continue button.
QCoro::Task<bool> actionConfirm(QWidget* context, QString title, QString text);
// The notification dialog; `endCall` ends a running call before notices go off.
QCoro::Task<void> notificationSettingsDialog(QWidget* context, std::shared_ptr<Notifications> notifications,
                                             std::function<QCoro::Task<void>()> endCall);

}  // namespace tavik
