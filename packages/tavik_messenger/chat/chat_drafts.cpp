// The screen's draft commands, handed on to the composer and the session's DraftBook.
#include "tavik_messenger/chat/chat_screen.h"

namespace tavik {

QCoro::Task<void> ChatScreen::persistDrafts() {
    return composerControl_.persistDrafts();
}

QCoro::Task<void> ChatScreen::restoreDrafts() {
    return composerControl_.restoreDrafts();
}

}  // namespace tavik
