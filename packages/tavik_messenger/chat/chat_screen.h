#pragma once

// The main screen after sign-in, in its least form for now: it owns the signed-in account's objects, shows
// who is signed in and signs out. From its construction it owns the session store's handle, the saved
// session, the reliable client, the session transport and the key controller; when it goes away it closes
// the transport and then the account storage.
//
// Object names: "chatScreen", "userId", "signOutButton".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "tavik_messenger/connect/connect_screen_deps.h"
#include "tavik_messenger/signin/signed_in_account.h"

class QLabel;

namespace tavik {

namespace ui {
class BusyButton;
}

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    // `deps` serve the connect screen that follows when the session ends.
    ChatScreen(SignedInAccount account, ConnectScreenDeps deps, QWidget* parent = nullptr);
    ~ChatScreen() override;

    const SignedInAccount& account() const { return account_; }

    // Closes the transport, then the storage; failures of the close are of no use to anyone and ignored.
    static QCoro::Task<void> closeAccount(std::shared_ptr<ApiTransport> transport,
                                          std::shared_ptr<AccountStorage> storage);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Signs out at the server (a 401 counts as signed out), clears the saved session of this sign-in and
    // puts a connect screen without restore in this screen's place. A failure keeps the user signed in.
    static QCoro::Task<void> signOut(QPointer<ChatScreen> screen);
    void showFailure(const char* key);

    SignedInAccount account_;
    ConnectScreenDeps deps_;
    bool leaving_ = false;
    QLabel* title_;
    QLabel* user_;
    ui::BusyButton* signOut_;
};

}  // namespace tavik
