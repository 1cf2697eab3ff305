#pragma once

// The chat screen's account commands: the settings page (whose result may begin a server change or an
// account deletion), the bot list, the notification settings, and the action links taken from the desktop
// host or from a message. Each is a task over the screen's command host (ChatCommandHost) that checks
// after every await that the screen is still there; the session-end roads stay with the screen and are
// reached through the host.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_screen_options.h"

namespace tavik::account_commands {

// Handles the action link waiting at the desktop host, unless a link is being handled, a send runs or
// the session is ending (the link then waits there).
QCoro::Task<void> checkActionIntent(ChatCommandHost host);
// Acts on the action link `text`; a failure is told in the snack bar. `sourceChat`: the conversation
// whose message held the link. Refused while another link is handled, a send runs or the session ends.
QCoro::Task<void> handleAction(ChatCommandHost host, std::string text,
                               std::optional<std::string> sourceChat = std::nullopt);
// What a link asks for; throws a FormatError (or the key controllers' DhError) with the text to show.
QCoro::Task<void> actOnLink(ChatCommandHost host, std::string text, std::optional<std::string> sourceChat);
// Asks whether to join the community `title`; false too once the screen is gone.
QCoro::Task<bool> confirmJoin(ChatCommandHost host, std::string title);

// The settings page; its result goes on to the account deletion or the server change.
QCoro::Task<void> settings(ChatCommandHost host);
// The bot list: of the open conversation, or of the account while the list is in front.
QCoro::Task<void> agents(ChatCommandHost host);
// The notification dialog.
QCoro::Task<void> notificationSettings(ChatCommandHost host);

// The settings page of the options, or the program's: completes with its result.
QCoro::Task<std::optional<std::string>> openSettingsPage(ChatCommandHost host,
                                                         ChatScreenOptions::SettingsRequest request);
QCoro::Task<std::optional<std::string>> programSettingsPage(ChatCommandHost host,
                                                            ChatScreenOptions::SettingsRequest request);
QCoro::Task<void> notificationDialog(ChatCommandHost host);
QCoro::Task<bool> actionConfirmDialog(ChatCommandHost host, QString title, QString text);

}  // namespace tavik::account_commands
