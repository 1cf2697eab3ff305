/*
 * Swaps the connect and chat screens on one navigator, driven by their signals: signedIn leads to
 * showChat, sessionEnded to chatEnded, which clears what lies above the chat and calls showConnect
 * again. The session store travels round this loop, from the account through the sessionEnded
 * handler into the next connect screen.
 */
#include "tavik_messenger/app/app_shell.h"

#include <utility>

#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/navigator.h"

namespace tavik {

AppShell::AppShell(ui::Navigator* navigator, AppDeps deps)
    : QObject(navigator), navigator_(navigator), deps_(std::move(deps)) {}

void AppShell::showConnect(bool restore, std::optional<std::string> notice,
                           std::shared_ptr<SessionStore> sessions) {
    // Copies only the base part of deps_; the store override below therefore does not stick for
    // later connect screens.
    ConnectScreenDeps deps = deps_;
    if (sessions) deps.services.sessions = std::move(sessions);
    auto* screen = new ConnectScreen(restore, std::move(notice), std::move(deps));
    connect(screen, &ConnectScreen::signedIn, this, &AppShell::showChat);
    navigator_->replace(screen);
}

void AppShell::showChat(SignedInAccount account) {
    ChatScreenOptions options = deps_.chat;
    if (!options.preferences) options.preferences = deps_.services.preferences;
    // The connect screen that follows keeps to the store this session was saved in.
    std::shared_ptr<SessionStore> sessions = account.sessions;
    // account is moved away here, so its store had to be copied out above.
    auto* screen = new ChatScreen(std::move(account), std::move(options));
    connect(screen, &ChatScreen::sessionEnded, this,
            [this, screen, sessions](std::optional<std::string> notice) {
                chatEnded(screen, sessions, std::move(notice));
            });
    navigator_->replace(screen);
}

void AppShell::chatEnded(ChatScreen* chat, std::shared_ptr<SessionStore> sessions,
                         std::optional<std::string> notice) {
    // Dialogs and sheets still open over it, and pages pushed over it (settings), go with it: replace()
    // takes the top page only.
    if (QWidget* window = navigator_->window(); window != nullptr) {
        for (ui::ModalSurface* surface : window->findChildren<ui::ModalSurface*>()) {
            if (!surface->isClosed()) surface->finish({});
        }
    }
    // Ends at the chat page, at an empty navigator, or when remove() returns false, which would
    // otherwise loop forever.
    while (navigator_->top() != nullptr && navigator_->top() != chat &&
           navigator_->remove(navigator_->top())) {
    }
    showConnect(false, std::move(notice), std::move(sessions));
}

}  // namespace tavik
