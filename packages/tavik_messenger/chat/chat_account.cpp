// Action links, account commands and the four roads by which a session ends.
#include <qcoro/qcorofuture.h>
#include <QFuture>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/account_commands.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/storage/account_storage.h"
#include "tavik_messenger/storage/local_drafts.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/navigator.h"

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

// ---- session-end roads ----

void ChatScreen::deletionStep(safety_ui::DeletionStep step) {
    switch (step) {
    case safety_ui::DeletionStep::Sent:
        deletion_.sent();
        break;
    case safety_ui::DeletionStep::Accepted:
        deletion_.accepted();
        break;
    case safety_ui::DeletionStep::Refused:
        // An expiry that waited for the answer was not the deletion's 401 after all.
        if (deletion_.refused()) start(runExpiredSession(QPointer<ChatScreen>(this)));
        break;
    }
}

void ChatScreen::endSession(std::optional<std::string> notice) {
    ui::Navigator* navigator = ui::Navigator::of(this);
    if (navigator == nullptr) return;
    // Dialogs and sheets still open over it, and pages pushed over it (settings), go with it: replace()
    // takes the top page only.
    if (QWidget* shell = window(); shell != nullptr) {
        for (ui::ModalSurface* surface : shell->findChildren<ui::ModalSurface*>()) {
            if (!surface->isClosed()) surface->finish({});
        }
    }
    while (navigator->top() != nullptr && navigator->top() != this && navigator->remove(navigator->top())) {
    }
    replaced_ = true;
    ConnectScreenDeps deps = deps_;
    deps.services.sessions = account_.sessions;
    navigator->replace(new ConnectScreen(false, std::move(notice), std::move(deps)));
}

QCoro::Task<void> ChatScreen::expiredSession() {
    return runExpiredSession(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runExpiredSession(QPointer<ChatScreen> screen) {
    // After an accepted deletion the server ends every session: that 401 is the deletion's, whose road
    // runs once the settings page has closed. While the request is on its way, its answer decides.
    if (!screen || screen->state_.leaving) co_return;
    if (screen->deletion_.expiryMet() != DeletionRace::Expiry::Run) co_return;
    screen->state_.leaving = true;
    screen->rebuild();
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    const std::string token = screen->account_.session.token();
    auto disabling = notifications->suspend();
    co_await std::move(disabling);
    try {
        auto clearing = sessions->clear(token);
        co_await std::move(clearing);
    } catch (const std::exception&) {
        // The session is over at the server whatever the store says.
    }
    // The deletion was accepted meanwhile (its answer came in after the 401): its road ends the session.
    if (screen && !screen->deletion_.isAccepted()) screen->endSession("s028");
}

QCoro::Task<void> ChatScreen::logout() {
    return runLogout(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runLogout(QPointer<ChatScreen> screen) {
    if (!screen || screen->state_.leaving) co_return;
    screen->state_.leaving = true;
    screen->rebuild();
    const std::shared_ptr<CallController> calls = *screen->state_.calls;
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    const std::shared_ptr<ApiTransport> transport = screen->account_.transport;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    const std::string token = screen->account_.session.token();
    bool failed = false;
    try {
        auto ending = calls->end();
        co_await std::move(ending);
        auto disabling = notifications->suspend();
        co_await std::move(disabling);
        auto reporting = runReportDevice(screen, false);
        co_await std::move(reporting);
        auto leaving = transport->logout();
        co_await std::move(leaving);
    } catch (const ApiException& e) {
        // A 401: already signed out at the server.
        failed = e.status() != 401;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    if (failed) {
        screen->stayAfterFailedLeave("s051");
        co_return;
    }
    try {
        // Only this sign-in's session: one saved meanwhile by another sign-in stays.
        auto clearing = sessions->clear(token);
        co_await std::move(clearing);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    if (failed) {
        screen->stayAfterFailedLeave("s052");
        co_return;
    }
    screen->endSession(std::nullopt);
}

// A sign-out or server change that failed: the user stays signed in and is told why.
void ChatScreen::stayAfterFailedLeave(const char* key) {
    state_.leaving = false;
    rebuild();
    showSnack(l10n::tr(key));
}

QCoro::Task<void> ChatScreen::serverChange(QPointer<ChatScreen> screen, std::string origin) {
    if (!screen || screen->state_.leaving) co_return;
    screen->state_.leaving = true;
    screen->rebuild();
    const std::shared_ptr<CallController> calls = *screen->state_.calls;
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    const std::shared_ptr<ApiTransport> transport = screen->account_.transport;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    std::shared_ptr<ServerPreferences> preferences = screen->deps_.services.preferences;
    if (!preferences) {
        preferences = std::shared_ptr<ServerPreferences>(std::shared_ptr<void>(),
                                                         &server_preferences::serverPreferences());
    }
    const std::string token = screen->account_.session.token();
    bool failed = false;
    try {
        auto saving = preferences->save(origin);
        co_await std::move(saving);
        auto clearing = sessions->clear(token);
        co_await std::move(clearing);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    if (failed) {
        screen->stayAfterFailedLeave("s049");
        co_return;
    }
    auto ending = calls->end();
    co_await std::move(ending);
    auto disabling = notifications->suspend();
    co_await std::move(disabling);
    try {
        auto reporting = runReportDevice(screen, false);
        co_await std::move(reporting);
        auto leaving = transport->logout();
        co_await std::move(leaving);
    } catch (const std::exception&) {
        // The old server's session is of no further use; the change goes on.
    }
    if (screen) screen->endSession("s050");
}

QCoro::Task<void> ChatScreen::accountDeletion(QPointer<ChatScreen> screen) {
    if (!screen || (screen->state_.leaving && !screen->deletion_.isAccepted())) co_return;
    ChatScreenState& state = screen->state_;
    if (state.draftTimer) state.draftTimer->stop();
    state.draftsLoaded = false;
    state.drafts.clear();
    state.quotes.clear();
    state.leaving = true;
    screen->rebuild();
    QFuture<void> emptied = (*state.localDrafts)->erase();
    state.draftSave = emptied;
    try {
        co_await emptied;
    } catch (const std::exception&) {
        // The account is going anyway.
    }
    if (!screen) co_return;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    const std::string token = screen->account_.session.token();
    const std::shared_ptr<LocalDrafts> drafts = *state.localDrafts;
    const std::shared_ptr<AccountStorage> storage = screen->account_.storage;
    try {
        auto clearing = sessions->clear(token);
        co_await std::move(clearing);
    } catch (const std::exception&) {
        // The server is deleting the account: staying here would leave a screen that can do nothing
        // (leaving set, no polls, no sign-out). Go on as the expiry road does.
    }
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
    if (screen) screen->endSession("safety_delete_pending");
}

}  // namespace tavik
