/*
 * Runs a sign-in as a chain of coroutines ending in the objects the chat screen takes over. start
 * loads the stored server and, if asked, goes on to restore, which feeds a saved session into
 * connect; the form's button uses connect directly. connect keeps attempts from overlapping
 * through busy_, runs signIn and turns an exception into cleanup and one message. signIn records
 * what it opens in an Attempt owned by connect, so a throw still lets connect close it. An await
 * may outlast the screen, hence the repeated tests of detached_.
 */
#include "tavik_messenger/signin/sign_in_flow.h"

#include <QDateTime>
#include <QtGlobal>

#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "platform/credential_store.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/keys/registration_checks.h"
#include "tavik_messenger/signin/sign_in_errors.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

// Rethrows the stored exception to get its type back. Only an ApiException with status 401 counts,
// so a time-out or a server error does not cost the user the saved session.
bool isUnauthorized(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.status() == 401;
    } catch (...) {
        return false;
    }
}

// Empties the caller's pointer as well, so a later call, such as the one in release after signIn
// has already closed the transport, does nothing.
void closeTransport(std::shared_ptr<ApiTransport>& transport) {
    if (transport) transport->close();
    transport.reset();
}

}  // namespace

namespace {

// One store for the whole program, so that its reads, saves and clears stay in one queue.
void fillProgramStores(SignInServices& services) {
    // Stores that are already set are kept, so tests or callers can supply their own, and the
    // constructor's call after program() changes nothing.
    if (!services.sessions) services.sessions = session_store::defaultSessionStore();
    if (!services.preferences) services.preferences = server_preferences::programPreferences();
}

}  // namespace

SignInServices SignInServices::program(safety_ui::ConsentDialog consentDialog) {
    SignInServices services;
    fillProgramStores(services);
    services.consentDialog = std::move(consentDialog);
    return services;
}

SignInFlow::SignInFlow(SignInServices services) : services_(std::move(services)) {
    fillProgramStores(services_);
    form_.server = client_adapters::defaultApiUrl();
    if (!services_.openStorage) {
        services_.openStorage = [](std::string origin, std::string user) {
            return storage_io::openAccountStorage(std::move(origin), std::move(user));
        };
    }
}

// Clearing remember as well keeps signIn from trying to save a session that has nowhere to go.
void SignInFlow::noKeyring() {
    canStaySignedIn_ = false;
    form_.remember = false;
}

// Silent after detach(), because the callback may refer to a screen that no longer exists.
void SignInFlow::notify() {
    if (changed_ && !detached_) changed_();
}

// Server, account text and login kind survive the switch; only secrets and the message go.
void SignInFlow::chooseMode(ConnectionMode mode) {
    form_.mode = mode;
    message_.reset();
    form_.token.clear();
    form_.password.clear();
    form_.confirmation.clear();
}

void SignInFlow::chooseLoginKind(std::string kind) {
    form_.loginKind = std::move(kind);
    form_.password.clear();
    form_.confirmation.clear();
    message_.reset();
}

void SignInFlow::leaveRestoring() {
    restoring_ = false;
    message_.reset();
}

std::string SignInFlow::errorText(std::exception_ptr error) const {
    return sign_in_errors::errorKey(std::move(error), form_.mode, form_.loginKind);
}

std::string SignInFlow::linkContact(const std::string& purpose) const {
    if (purpose == "verify" && pendingAccount_) return *pendingAccount_;
    return form_.account;
}

std::shared_ptr<ApiTransport> SignInFlow::shortLivedTransport() const {
    return std::make_shared<ApiTransport>(form_.server, std::string(), services_.limits);
}

bool SignInFlow::expired(const SavedSession& session) const {
    return services_.now ? session.expiredAt(services_.now()) : session.expired();
}

QCoro::Task<std::optional<SignedInAccount>> SignInFlow::start(bool restore,
                                                              std::optional<std::string> notice) {
    // Keeps the flow alive while the coroutine is suspended, even if the screen drops its pointer.
    // The flow must therefore be owned by a shared_ptr, or shared_from_this throws.
    auto self = shared_from_this();
    message_ = std::move(notice);
    restoring_ = restore;
    // Blocks connect while the stored server is loading; otherwise the load could replace the
    // server field under a running sign-in.
    busy_ = true;
    notify();
    auto initialize = initializeServer(restore);
    co_return co_await std::move(initialize);
}

QCoro::Task<std::optional<SignedInAccount>> SignInFlow::initializeServer(bool restore) {
    auto self = shared_from_this();
    try {
        auto read = services_.preferences->read();
        const auto stored = co_await std::move(read);
        if (stored && !detached_) form_.server = *stored;
    } catch (const platform::CredentialStoreUnavailable&) {
        if (!detached_) noKeyring();
    } catch (const std::exception&) {
        // An unreadable preference leaves the default origin in the field.
    }
    if (detached_) co_return std::nullopt;
    // Must be cleared before restore() is called, which returns at once while busy_ is set.
    busy_ = false;
    notify();
    if (!restore) co_return std::nullopt;
    auto restoring = this->restore();
    co_return co_await std::move(restoring);
}

QCoro::Task<std::optional<SignedInAccount>> SignInFlow::restore() {
    auto self = shared_from_this();
    if (busy_) co_return std::nullopt;
    busy_ = true;
    message_.reset();
    notify();

    bool failed = false;
    bool noStore = false;
    std::optional<SignedInAccount> account;
    // connect turns a failed sign-in into a message itself, so the handlers below deal with the
    // session store's read and clear.
    try {
        auto read = services_.sessions->read();
        const std::optional<SavedSession> saved = co_await std::move(read);
        if (detached_) co_return std::nullopt;
        if (!saved) {
            restoring_ = false;
            busy_ = false;
            notify();
            co_return std::nullopt;
        }
        // The form takes over the saved server, so leaving the restoring view starts from it.
        form_.server = saved->server();
        form_.account = saved->user();
        // An expired session is dropped without asking the server.
        if (expired(*saved)) {
            auto clear = services_.sessions->clear(saved->token());
            co_await std::move(clear);
            if (!detached_) {
                restoring_ = false;
                busy_ = false;
                message_ = "s015";
                notify();
            }
            co_return std::nullopt;
        }
        // connect refuses to run while busy_ is set. No event can slip in between, since connect
        // sets it again before it first suspends.
        busy_ = false;
        auto connecting = connect(*saved);
        account = co_await std::move(connecting);
    } catch (const platform::CredentialStoreUnavailable&) {
        noStore = true;
    } catch (const std::exception&) {
        failed = true;
    }
    if (noStore && !detached_) {
        // Without a keyring nothing was ever saved: the form, with no failure to report.
        noKeyring();
        restoring_ = false;
        busy_ = false;
        notify();
    }
    // restoring_ stays true here, unlike without a keyring: the store may still hold a session, so
    // the restoring view remains, with "s016".
    if (failed && !detached_) {
        busy_ = false;
        message_ = "s016";
        notify();
    }
    co_return account;
}

QCoro::Task<void> SignInFlow::loadAccountOptions() {
    auto self = shared_from_this();
    std::shared_ptr<ApiTransport> transport;
    try {
        // Made inside the try because an unusable server text can throw here. The pointer is then
        // still null, which closeTransport accepts.
        transport = shortLivedTransport();
        auto fetch = transport->request("GET", "/api/v1/auth/options");
        const boost::json::object answer = co_await std::move(fetch);
        if (!detached_) {
            accountOptions_ = sign_in_answers::readAccountOptions(answer);
            notify();
        }
    } catch (const std::exception&) {
        // The e-mail and phone choices stay as they were.
    }
    closeTransport(transport);
}

// A registration has no account yet to record the consent for, so the accepted version is only
// noted, and signIn posts it once it has a token.
QCoro::Task<bool> SignInFlow::askConsent(std::shared_ptr<ApiTransport> transport, bool registration) {
    safety_ui::ConsentOptions options;
    options.registration = registration;
    if (registration) options.onAccepted = [this](const std::string& version) { consentVersion_ = version; };
    // The callbacks hold a bare this, kept valid by the self in connect, which waits for signIn
    // and so for this dialog.
    options.mounted = [this] { return !detached_; };
    auto ensure =
        safety_ui::ensureSafetyConsent(std::move(transport), services_.consentDialog, std::move(options));
    co_return co_await std::move(ensure);
}

// Closes whatever the attempt still holds; members that were never set or already closed are
// skipped. A failing storage close is swallowed, so that the failure that led here is the one
// reported.
QCoro::Task<void> SignInFlow::release(Attempt* attempt) {
    closeTransport(attempt->shortLived);
    closeTransport(attempt->session);
    if (attempt->storage) {
        auto storage = std::move(attempt->storage);
        try {
            auto close = storage->close();
            co_await std::move(close);
        } catch (const std::exception&) {
        }
    }
}

QCoro::Task<std::optional<SignedInAccount>> SignInFlow::connect(std::optional<SavedSession> resume) {
    auto self = shared_from_this();
    if (busy_) co_return std::nullopt;
    // Runs before busy_ is set and before any request, so a refusal has nothing to undo.
    // Registrations by "email" or "phone" skip it.
    if (!resume && form_.mode == ConnectionMode::Register && form_.loginKind == "username") {
        if (auto refusal = registration_checks::check(form_.password, form_.confirmation)) {
            message_ = std::move(refusal);
            notify();
            co_return std::nullopt;
        }
    }
    busy_ = true;
    message_.reset();
    // A version accepted in an earlier attempt must not be posted for this one's account.
    consentVersion_.reset();
    notify();

    // Lives in this coroutine's frame and so outlasts signIn, which only gets a pointer to it.
    Attempt attempt;
    std::exception_ptr failure;
    std::optional<SignedInAccount> account;
    try {
        auto signingIn = signIn(resume, &attempt);
        account = co_await std::move(signingIn);
    } catch (...) {
        // A handler may not contain co_await, so the exception is kept and the cleanup follows
        // after the try block.
        failure = std::current_exception();
    }
    // Covers success and also the deliberate stops in signIn, which have closed their transports
    // and set the state themselves.
    if (!failure) co_return account;

    auto releasing = release(&attempt);
    co_await std::move(releasing);
    // Only a resumed session is judged this way. Resuming with a 401 forgets the session and shows
    // "s028"; resuming with a 503 keeps it, and restoring_ stays true. A 401 for typed credentials
    // goes to errorText.
    const bool unauthorized = resume && isUnauthorized(failure);
    if (unauthorized) {
        // Only while the store still holds this token: a newer sign-in may have replaced it meanwhile.
        try {
            auto clear = services_.sessions->clear(resume->token());
            co_await std::move(clear);
        } catch (const std::exception&) {
        }
        if (!detached_) restoring_ = false;
    }
    if (!detached_) {
        message_ = unauthorized ? std::string("s028") : errorText(failure);
        busy_ = false;
        notify();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SignedInAccount>> SignInFlow::signIn(std::optional<SavedSession> resume,
                                                               Attempt* attempt) {
    // Fixed for the whole attempt, since the form can change during the awaits below.
    const ConnectionMode mode = form_.mode;
    const std::string origin = client_adapters::normalizeServerUrl(resume ? resume->server() : form_.server);
    // The server is remembered for the next start when the keyring lets us; a keyring that refuses (its prompt
    // cancelled, say) costs that convenience only, never the sign-in.
    try {
        auto savePreference = services_.preferences->save(origin);
        co_await std::move(savePreference);
    } catch (const std::exception& error) {
        qWarning("The server could not be remembered: %s", error.what());
    }
    form_.server = origin;

    std::string token;
    std::optional<std::int64_t> expiresAt;
    if (resume) {
        token = resume->token();
        expiresAt = resume->expiresAt();
    } else if (mode == ConnectionMode::Token) {
        token = utf8::trim(form_.token);
    } else {
        const bool registration = mode == ConnectionMode::Register;
        attempt->shortLived = std::make_shared<ApiTransport>(origin, std::string(), services_.limits);
        // Consent comes before authenticate, so a refusal leaves no new account on the server.
        if (registration) {
            auto consent = askConsent(attempt->shortLived, true);
            if (!co_await std::move(consent)) {
                closeTransport(attempt->shortLived);
                if (!detached_) {
                    busy_ = false;
                    notify();
                }
                co_return std::nullopt;
            }
        }
        auto authenticate = attempt->shortLived->authenticate(
            form_.account, form_.password, registration ? std::optional(form_.loginKind) : std::nullopt,
            registration);
        const boost::json::object answer = co_await std::move(authenticate);
        closeTransport(attempt->shortLived);
        sign_in_answers::Authentication authentication = sign_in_answers::readAuthentication(answer);
        // There is no token to go on with, yet nothing failed: the form turns to login with its
        // account text kept, and pendingAccount_ remembers where a verification link should go.
        if (authentication.verificationRequired) {
            if (!detached_) {
                pendingAccount_ = form_.account;
                form_.mode = ConnectionMode::Login;
                form_.password.clear();
                form_.confirmation.clear();
                message_ = "account_verification_pending";
                busy_ = false;
                notify();
            }
            co_return std::nullopt;
        }
        token = std::move(authentication.token);
        expiresAt = authentication.expiresAt;
    }

    attempt->session =
        std::make_shared<ApiTransport>(resume ? resume->server() : origin, token, services_.limits);
    attempt->session->setSyncMetadata(true);
    // Comes before any storage is opened, so a token the server rejects leaves no files behind.
    // The user id it yields names both the storage and the saved session.
    auto asking = attempt->session->me();
    const boost::json::object me = co_await std::move(asking);
    const std::string userId = sign_in_answers::readUserId(me);

    // Only set when this attempt registered. Posting it now records the consent before the check
    // below asks about it.
    if (consentVersion_) {
        auto post = attempt->session->request("POST", "/api/v1/safety/consent",
                                              safety_ui::consentBody(*consentVersion_));
        co_await std::move(post);
    }
    // Stays false when the screen is gone, so that case takes the same way out as a refusal. The
    // check applies to every route, including a pasted token and a resumed session.
    bool consented = false;
    if (!detached_) {
        auto consent = askConsent(attempt->session, false);
        consented = co_await std::move(consent);
    }
    if (!consented) {
        closeTransport(attempt->session);
        if (!detached_) {
            busy_ = false;
            restoring_ = false;
            notify();
        }
        co_return std::nullopt;
    }
    // Thrown as a 401 so that connect treats it like a rejected token: the saved session is
    // cleared and "s028" shown.
    if (resume && resume->user() != userId) throw ApiException(401, "session_user_mismatch");

    SavedSession session(attempt->session->origin(), userId, token, expiresAt);
    auto opening = services_.openStorage(attempt->session->origin(), userId);
    // Recorded as soon as it is open, so a failure in load() or initialize() still gets it closed
    // by connect.
    attempt->storage = co_await std::move(opening);
    auto client = ReliableClient::create(attempt->storage, attempt->session, attempt->session, userId);
    auto loading = client->load();
    co_await std::move(loading);
    auto dh = DhController::create(client, attempt->session);
    auto initializing = dh->initialize();
    co_await std::move(initializing);

    // Tested before the store is touched: a screen that has gone away must not leave a new session
    // behind.
    if (detached_) {
        auto releasing = release(attempt);
        co_await std::move(releasing);
        co_return std::nullopt;
    }
    // A resumed session is already in the store, so it is neither saved nor cleared.
    if (!resume) {
        if (form_.remember) {
            // Deliberately not caught here, unlike the clear below: when the user asked to stay
            // signed in, a failing save ends the sign-in, and connect releases everything and
            // shows the reason.
            auto save = services_.sessions->save(session);
            co_await std::move(save);
        } else {
            // Staying signed out also forgets an earlier account's saved session. A keyring that refuses the
            // change cannot hand that session to the next start either, so the sign-in goes on.
            try {
                auto clear = services_.sessions->clear();
                co_await std::move(clear);
            } catch (const std::exception& error) {
                qWarning("An earlier saved session could not be forgotten: %s", error.what());
            }
        }
    }
    // Tested again because the store call above may have suspended. No await follows, so the
    // handover cannot be interrupted.
    if (detached_) {
        auto releasing = release(attempt);
        co_await std::move(releasing);
        co_return std::nullopt;
    }
    // Secrets are emptied only now, so a sign-in that failed leaves them in the form for another
    // try.
    form_.token.clear();
    form_.password.clear();
    form_.confirmation.clear();
    // The moves leave the attempt empty: from here on the returned account holds the transport and
    // storage.
    SignedInAccount account{services_.sessions,          std::move(session), std::move(attempt->session),
                            std::move(attempt->storage), std::move(client),  std::move(dh)};
    co_return account;
}

}  // namespace tavik
