#pragma once

// The connect screen's logic without its widgets: loading the stored server, restoring the saved session, and
// signing in with an account and password, by registration or with a pasted token, up to the signed-in
// objects that the chat screen takes over. The screen binds its fields to form(), shows message() (an
// interface key) and refreshes on changed(); when the screen goes away it calls detach(), after which running
// operations release what they opened and change nothing more.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/session/saved_session.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/signin/connection_mode.h"
#include "tavik_messenger/signin/sign_in_answers.h"
#include "tavik_messenger/signin/signed_in_account.h"
#include "tavik_messenger/storage/account_storage.h"

namespace tavik {

struct SignInServices {
    std::shared_ptr<SessionStore> sessions;
    std::shared_ptr<ServerPreferences> preferences;
    // Opens the account's storage for (server origin, user id); none means the application-support folder.
    std::function<QCoro::Task<std::shared_ptr<AccountStorage>>(std::string, std::string)> openStorage;
    // The safety consent dialog.
    safety_ui::ConsentDialog consentDialog;
    // Unix seconds, for the expiry of the saved session; none means the system clock.
    std::function<std::int64_t()> now;
    // Limits of every transport the flow makes.
    ApiTransport::Limits limits;

    // The program's own session store and server preference (which live as long as the program), account
    // files in the application-support folder, and the given dialog. StateError while no credential store is
    // registered.
    static SignInServices program(safety_ui::ConsentDialog consentDialog);
};

class SignInFlow : public std::enable_shared_from_this<SignInFlow> {
public:
    struct Form {
        std::string server;
        std::string token;
        // User name, e-mail address or phone number.
        std::string account;
        std::string password;
        std::string confirmation;
        ConnectionMode mode = ConnectionMode::Login;
        // "username", "email" or "phone": what a registration registers.
        std::string loginKind = "username";
        bool remember = true;
    };
    // The contact kinds the server accepts for registration.
    using AccountOptions = sign_in_answers::AccountOptions;

    // The server field starts with the built-in default origin. Services without a session store or server
    // preference get the program's own.
    explicit SignInFlow(SignInServices services);

    Form& form() { return form_; }
    const Form& form() const { return form_; }
    bool busy() const { return busy_; }
    bool restoring() const { return restoring_; }
    // False once the credential store said there is no keyring to keep a session in: staying signed in is
    // off and cannot be chosen.
    bool canStaySignedIn() const { return canStaySignedIn_; }
    // The interface key of the text under the form (or in the restoring view).
    const std::optional<std::string>& message() const { return message_; }
    // The account of a registration that awaits verification.
    const std::optional<std::string>& pendingAccount() const { return pendingAccount_; }
    AccountOptions accountOptions() const { return accountOptions_; }
    const std::shared_ptr<SessionStore>& sessions() const { return services_.sessions; }

    // Called after every change of the state above that happens inside an operation.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    // The screen is gone.
    void detach() { detached_ = true; }
    bool detached() const { return detached_; }

    // The mode selector: empties the token, password and confirmation, clears the message. On a choice of
    // registration the screen then starts loadAccountOptions() without waiting for it.
    void chooseMode(ConnectionMode mode);
    // The login-kind selector: empties the password and confirmation, clears the message.
    void chooseLoginKind(std::string kind);
    // The restoring view's "use the form" button.
    void leaveRestoring();
    // A text of the screen's own under the form (an interface key), such as a failed account-link request.
    void setMessage(std::optional<std::string> key) { message_ = std::move(key); }

    // The screen's start: the notice (an interface key) becomes the message, then initializeServer.
    QCoro::Task<std::optional<SignedInAccount>> start(bool restore, std::optional<std::string> notice);
    QCoro::Task<std::optional<SignedInAccount>> initializeServer(bool restore);
    QCoro::Task<std::optional<SignedInAccount>> restore();
    // The form's primary button (no `resume`), or the restore of a saved session. None whenever it stopped:
    // a failure (then message() says why), a refused consent, a registration awaiting verification, or
    // detach(). On success the token, password and confirmation are emptied and busy() stays true.
    QCoro::Task<std::optional<SignedInAccount>> connect(std::optional<SavedSession> resume = std::nullopt);
    // GET /api/v1/auth/options; failures leave the options as they were.
    QCoro::Task<void> loadAccountOptions();

    // The contact an account-link request starts from: for "verify" the pending account, else the account
    // text.
    std::string linkContact(const std::string& purpose) const;
    // A transport without a token for the server field's text; fails for an unusable origin. For requests
    // before sign-in (the account-link request); the caller closes it.
    std::shared_ptr<ApiTransport> shortLivedTransport() const;
    // The interface key of a sign-in failure, for the current mode and login kind.
    std::string errorText(std::exception_ptr error) const;

private:
    // What a sign-in holds open, released on failure.
    struct Attempt {
        std::shared_ptr<ApiTransport> shortLived;
        std::shared_ptr<ApiTransport> session;
        std::shared_ptr<AccountStorage> storage;
    };

    QCoro::Task<std::optional<SignedInAccount>> signIn(std::optional<SavedSession> resume, Attempt* attempt);
    QCoro::Task<void> release(Attempt* attempt);
    QCoro::Task<bool> askConsent(std::shared_ptr<ApiTransport> transport, bool registration);
    bool expired(const SavedSession& session) const;
    // The store has no keyring behind it: nothing was saved, and nothing can be.
    void noKeyring();
    void notify();

    SignInServices services_;
    Form form_;
    bool busy_ = false;
    bool restoring_ = false;
    bool detached_ = false;
    bool canStaySignedIn_ = true;
    std::optional<std::string> message_;
    std::optional<std::string> pendingAccount_;
    std::optional<std::string> consentVersion_;
    AccountOptions accountOptions_;
    std::function<void()> changed_;
};

}  // namespace tavik
