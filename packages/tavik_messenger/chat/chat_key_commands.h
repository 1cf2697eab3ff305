#pragma once

// The chat screen's roads into the key and pad dialogs: the app bar's lock and book buttons, the key button
// of a key-layer failure in a bubble, and verifying the peer of a running call. Each awaits its dialog and
// then rebuilds the screen while it is still there; when the keys changed meanwhile, the open conversation
// is opened again so that its bubbles decode with the new key state.

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <string>

#include "tavik_messenger/chat/chat_app_bar_actions.h"

namespace tavik {

class ChatScreen;

namespace chat_key_commands {

// The key dialog for the peer text; the cloud allowance is offered for a conversation without a chat id.
QCoro::Task<void> keyDialog(QPointer<ChatScreen> screen);
// The pad dialog of the open conversation.
QCoro::Task<void> padDialog(QPointer<ChatScreen> screen);
// A failure's key button: the pad dialog in a one-time-pad chat, else the key dialog at `action`.
QCoro::Task<void> keysFor(QPointer<ChatScreen> screen, std::string action);
// The key dialog for the peer of the tracked call; nothing without one.
QCoro::Task<void> verifyCallPeer(QPointer<ChatScreen> screen);

// Sets the lock and book commands.
void fill(ChatBarCommands& commands, QPointer<ChatScreen> screen);

}  // namespace chat_key_commands
}  // namespace tavik
