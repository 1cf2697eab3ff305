// Action links and account commands.
#include <utility>

#include "tavik_messenger/chat/account_commands.h"
#include "tavik_messenger/chat/chat_screen.h"

namespace tavik {

// ---- action links and account commands (account_commands.cpp) ----

QCoro::Task<void> ChatScreen::checkActionIntent() {
    return account_commands::checkActionIntent(chat_commands::hostFor(*this));
}

QCoro::Task<void> ChatScreen::handleAction(std::string text, std::optional<std::string> sourceChat) {
    return account_commands::handleAction(chat_commands::hostFor(*this), std::move(text),
                                          std::move(sourceChat));
}

QCoro::Task<void> ChatScreen::settings() {
    return account_commands::settings(chat_commands::hostFor(*this));
}

QCoro::Task<void> ChatScreen::agents() {
    return account_commands::agents(chat_commands::hostFor(*this));
}

}  // namespace tavik
