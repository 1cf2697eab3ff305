// The chat screen's history search command.
#include "tavik_messenger/chat/chat_list_commands.h"
#include "tavik_messenger/chat/chat_screen.h"

namespace tavik {

QCoro::Task<void> ChatScreen::browseHistory(bool media) {
    return chat_list_commands::browseHistory(chat_commands::hostFor(*this), media);
}

}  // namespace tavik
