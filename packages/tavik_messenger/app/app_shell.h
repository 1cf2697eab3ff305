#pragma once

// The hand-over between the screens: a sign-in on the connect screen puts the account's chat screen on the
// navigator, and the end of that chat screen's session puts a connect screen with its notice back. The
// screens never build each other.

#include <QObject>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/chat/chat_screen_options.h"
#include "tavik_messenger/connect/connect_screen_deps.h"
#include "tavik_messenger/signin/signed_in_account.h"

namespace tavik {

class ChatScreen;

namespace ui {
class Navigator;
}

// What the program's screens take from outside: the connect screen's stores and dialogs, and the chat
// screen's intervals, clock and pages.
struct AppDeps : ConnectScreenDeps {
    ChatScreenOptions chat;
};

class AppShell : public QObject {
    Q_OBJECT
public:
    // Lives as long as `navigator`, whose child it is.
    AppShell(ui::Navigator* navigator, AppDeps deps);

    // A connect screen in place of the top page: restoring a saved session with `restore`, showing `notice`
    // (an interface key) from the start. `sessions`: the store of the session that ended, if any.
    void showConnect(bool restore, std::optional<std::string> notice,
                     std::shared_ptr<SessionStore> sessions = nullptr);
    // The chat screen of `account` in place of the top page.
    void showChat(SignedInAccount account);

private:
    void chatEnded(ChatScreen* chat, std::shared_ptr<SessionStore> sessions,
                   std::optional<std::string> notice);

    ui::Navigator* navigator_;
    AppDeps deps_;
};

}  // namespace tavik
