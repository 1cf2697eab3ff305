// The four roads by which a session ends: expiry, sign-out, server change and account deletion.
#include <qcoro/qcorofuture.h>
#include <QFuture>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "platform/credential_store.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/conversation/draft_book.h"
#include "tavik_messenger/conversation/chat_session.h"
#include "tavik_messenger/conversation/chat_session_host.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/storage/account_storage.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace tavik {

namespace {

// Clears only this sign-in's saved session: one saved meanwhile by another sign-in stays. Says whether the
// store did; a store that cannot be reached at all never held one, so there is nothing left behind.
QCoro::Task<bool> clearSavedSession(std::shared_ptr<SessionStore> sessions, std::string token) {
    try {
        auto clearing = sessions->clear(std::move(token));
        co_await std::move(clearing);
    } catch (const platform::CredentialStoreUnavailable&) {
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
    co_return true;
}

// The calls end, then the notices stop.
QCoro::Task<void> endCallsAndNotices(std::shared_ptr<CallController> calls,
                                     std::shared_ptr<Notifications> notifications) {
    auto ending = calls->end();
    co_await std::move(ending);
    auto disabling = notifications->suspend();
    co_await std::move(disabling);
}

}  // namespace

void ChatSession::deletionStep(safety_ui::DeletionStep step) {
    switch (step) {
        case safety_ui::DeletionStep::Sent:
            deletion_.sent();
            break;
        case safety_ui::DeletionStep::Accepted:
            deletion_.accepted();
            break;
        case safety_ui::DeletionStep::Refused:
            // An expiry that waited for the answer was not the deletion's 401 after all.
            if (deletion_.refused()) start(runExpiredSession(QPointer<ChatSession>(this)));
            break;
    }
}

void ChatSession::endSession(std::optional<std::string> notice) {
    ended_ = true;
    // The receiver may replace the screen that owns this session: nothing is touched after the signal.
    emit ended(std::move(notice));
}

QCoro::Task<void> ChatSession::expiredSession() {
    return runExpiredSession(QPointer<ChatSession>(this));
}

QCoro::Task<void> ChatSession::runExpiredSession(QPointer<ChatSession> session) {
    // After an accepted deletion the server ends every session: that 401 is the deletion's, whose road
    // runs once the settings page has closed. While the request is on its way, its answer decides.
    if (!session || session->leaving_) co_return;
    if (session->deletion_.expiryMet() != DeletionRace::Expiry::Run) co_return;
    session->leaving_ = true;
    emit session->changed();
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    const std::shared_ptr<SessionStore> sessions = session->account_.sessions;
    const std::string token = session->account_.session.token();
    auto disabling = notifications->suspend();
    co_await std::move(disabling);
    // The session is over at the server whatever the store says.
    auto clearing = clearSavedSession(sessions, token);
    co_await std::move(clearing);
    // The deletion was accepted meanwhile (its answer came in after the 401): its road ends the session.
    if (session && !session->deletion_.isAccepted()) session->endSession("s028");
}

QCoro::Task<void> ChatSession::logout() {
    return runLogout(QPointer<ChatSession>(this));
}

QCoro::Task<void> ChatSession::runLogout(QPointer<ChatSession> session) {
    if (!session || session->leaving_) co_return;
    session->leaving_ = true;
    emit session->changed();
    const std::shared_ptr<CallController> calls = session->calls_;
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    const std::shared_ptr<ApiTransport> transport = session->account_.transport;
    const std::shared_ptr<SessionStore> sessions = session->account_.sessions;
    const std::string token = session->account_.session.token();
    bool failed = false;
    try {
        auto ending = endCallsAndNotices(calls, notifications);
        co_await std::move(ending);
        auto reporting = runReportDevice(session, false);
        co_await std::move(reporting);
        auto leaving = transport->logout();
        co_await std::move(leaving);
    } catch (const ApiException& e) {
        // A 401: already signed out at the server.
        failed = e.status() != 401;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!session) co_return;
    if (failed) {
        session->stayAfterFailedLeave("s051");
        co_return;
    }
    auto clearing = clearSavedSession(sessions, token);
    const bool cleared = co_await std::move(clearing);
    if (!session) co_return;
    if (!cleared) {
        session->stayAfterFailedLeave("s052");
        co_return;
    }
    session->endSession(std::nullopt);
}

// A sign-out or server change that failed: the user stays signed in and is told why.
void ChatSession::stayAfterFailedLeave(const char* key) {
    leaving_ = false;
    emit changed();
    host_.showSnack(l10n::tr(key));
}

QCoro::Task<void> ChatSession::serverChange(std::string origin) {
    return runServerChange(QPointer<ChatSession>(this), std::move(origin));
}

QCoro::Task<void> ChatSession::runServerChange(QPointer<ChatSession> session, std::string origin) {
    if (!session || session->leaving_) co_return;
    session->leaving_ = true;
    emit session->changed();
    const std::shared_ptr<CallController> calls = session->calls_;
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    const std::shared_ptr<ApiTransport> transport = session->account_.transport;
    const std::shared_ptr<SessionStore> sessions = session->account_.sessions;
    std::shared_ptr<ServerPreferences> preferences = session->options_.preferences;
    if (!preferences) preferences = server_preferences::programPreferences();
    const std::string token = session->account_.session.token();
    bool failed = false;
    try {
        auto saving = preferences->save(origin);
        co_await std::move(saving);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        auto clearing = clearSavedSession(sessions, token);
        failed = !co_await std::move(clearing);
    }
    if (!session) co_return;
    if (failed) {
        session->stayAfterFailedLeave("s049");
        co_return;
    }
    auto ending = endCallsAndNotices(calls, notifications);
    co_await std::move(ending);
    try {
        auto reporting = runReportDevice(session, false);
        co_await std::move(reporting);
        auto leaving = transport->logout();
        co_await std::move(leaving);
    } catch (const std::exception&) {
        // The old server's session is of no further use; the change goes on.
    }
    if (session) session->endSession("s050");
}

QCoro::Task<void> ChatSession::accountDeletion() {
    return runAccountDeletion(QPointer<ChatSession>(this));
}

QCoro::Task<void> ChatSession::runAccountDeletion(QPointer<ChatSession> session) {
    if (!session || (session->leaving_ && !session->deletion_.isAccepted())) co_return;
    DraftBook& book = session->drafts_;
    session->sends_->forgetAll();
    book.forgetAll();
    session->leaving_ = true;
    emit session->changed();
    QFuture<void> emptied = book.localDrafts()->erase();
    book.keepLastSave(emptied);
    try {
        co_await emptied;
    } catch (const std::exception&) {
        // The account is going anyway.
    }
    if (!session) co_return;
    const std::shared_ptr<SessionStore> sessions = session->account_.sessions;
    const std::string token = session->account_.session.token();
    const std::shared_ptr<LocalDrafts> drafts = session->drafts_.localDrafts();
    const std::shared_ptr<AccountStorage> storage = session->account_.storage;
    // A failure is passed over: the server is deleting the account, and staying here would leave a screen
    // that can do nothing (leaving set, no polls, no sign-out). Go on as the expiry road does.
    auto clearing = clearSavedSession(sessions, token);
    co_await std::move(clearing);
    // Nothing of the account stays on this device: its drafts key, then its file with the history, the
    // keys and the pads. Other accounts' files and entries are not touched.
    try {
        QFuture<void> forgetting = drafts->forgetKeys();
        co_await forgetting;
    } catch (const std::exception& e) {
        qWarning("The drafts key of the deleted account could not be removed: %s", e.what());
    }
    try {
        auto erasing = storage->erase();
        co_await std::move(erasing);
    } catch (const std::exception& e) {
        qWarning("The file of the deleted account could not be removed: %s", e.what());
    }
    if (session) session->endSession("safety_delete_pending");
}

}  // namespace tavik
