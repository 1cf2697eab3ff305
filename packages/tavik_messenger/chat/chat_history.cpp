// The chat screen's history search command.
#include <exception>
#include <optional>
#include <utility>

#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat_tools/history_browser.h"
#include "tavik_messenger/directory/directory_controller.h"

namespace tavik {

QCoro::Task<void> ChatScreen::browseHistory(bool media) {
    // The work runs in a function that holds a QPointer, because the screen can be destroyed while
    // the browser is open.
    return runBrowseHistory(QPointer<ChatScreen>(this), media);
}

QCoro::Task<void> ChatScreen::runBrowseHistory(QPointer<ChatScreen> screen, bool media) {
    if (!screen) co_return;
    const std::shared_ptr<DirectoryController> directory = screen->session_->directory();
    std::optional<ChatEntry> chat;
    // With the list in front no chat is handed to the browser; otherwise the open conversation's
    // entry is.
    if (!screen->state_.listShown) {
        try {
            chat = directory->entry(screen->state_.openKey);
        } catch (const std::exception&) {
            // The open conversation went away meanwhile: nothing to search in.
            co_return;
        }
    }
    auto browsing = showHistoryBrowser(screen, directory, screen->account_.dh, std::move(chat), media);
    const std::optional<HistoryHit> hit = co_await std::move(browsing);
    if (!hit || !screen) co_return;
    // The hit brings its own chat, which may differ from the one open at the start, and its
    // sequence makes openPeer() go to that message.
    screen->openPeer(hit->chat.key(), hit->sequence());
}

}  // namespace tavik
