// Action links, account commands and the four roads by which a session ends.
#include <qcoro/qcorofuture.h>
#include <QFuture>

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/actions/community_action.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/storage/account_storage.h"
#include "tavik_messenger/storage/local_drafts.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/navigator.h"

namespace tavik {
namespace {

constexpr const char* kDeletionPending = "account-deletion-pending";

std::string baseUriText(const ApiTransport& transport) {
    return transport.baseUri().toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

// ---- action links ----

QCoro::Task<void> ChatScreen::checkActionIntent() {
    return runCheckActionIntent(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runCheckActionIntent(QPointer<ChatScreen> screen) {
    DesktopHost* host = desktopHost();
    if (!screen || host == nullptr) co_return;
    const ChatScreenState& state = screen->state_;
    // A link that arrives while a send runs waits at the host too: handleAction would refuse it, and a
    // link once taken from the host is gone.
    if (state.handlingAction || state.leaving || screen->composerControl_.sending()) co_return;
    const std::optional<std::string> text = host->takeAction();
    if (!text || !screen) co_return;
    auto handling = runHandleAction(screen, *text, std::nullopt);
    co_await std::move(handling);
}

QCoro::Task<void> ChatScreen::handleAction(std::string text, std::optional<std::string> sourceChat) {
    return runHandleAction(QPointer<ChatScreen>(this), std::move(text), std::move(sourceChat));
}

QCoro::Task<void> ChatScreen::runHandleAction(QPointer<ChatScreen> screen, std::string text,
                                              std::optional<std::string> sourceChat) {
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    if (state.handlingAction || screen->composerControl_.sending() || state.leaving) co_return;
    state.handlingAction = true;
    screen->rebuild();
    QString failure;
    try {
        auto acting = actOnLink(screen, std::move(text), std::move(sourceChat));
        co_await std::move(acting);
    } catch (const FormatError& e) {
        failure = QString::fromStdString(e.what());
    } catch (const DhError& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = l10n::tr("action_device_error");
    }
    if (!screen) co_return;
    screen->state_.handlingAction = false;
    screen->rebuild();
    if (!failure.isEmpty()) screen->showSnack(failure);
}

QCoro::Task<void> ChatScreen::actOnLink(QPointer<ChatScreen> screen, std::string text,
                                        std::optional<std::string> sourceChat) {
    const std::optional<ActionLink> link = ActionLink::parse(text);
    if (!link) throw FormatError(l10n::tr("action_invalid").toStdString());
    const std::shared_ptr<ApiTransport> transport = screen->account_.transport;
    if (!link->matchesServer(baseUriText(*transport))) {
        throw FormatError(l10n::tr("action_server_mismatch").toStdString());
    }
    const std::string& kind = link->kind();
    if (kind == "contact") {
        auto editing = editContactDialog(screen, std::nullopt, link->value("username"), link->value("name"));
        co_await std::move(editing);
        co_return;
    }
    if (kind == "community") {
        const std::shared_ptr<DirectoryController> directory = *screen->state_.directory;
        auto joining = community_action::joinPublicCommunity(*transport, link->value("id"),
                                                             [screen](std::string title) {
                                                                 return confirmJoin(screen, std::move(title));
                                                             });
        const std::optional<boost::json::object> record = co_await std::move(joining);
        if (!record || !screen) co_return;
        auto remembering = directory->rememberCommunity(*record);
        co_await std::move(remembering);
        auto fetching = directory->fetchChats();
        co_await std::move(fetching);
        if (!screen) co_return;
        const auto* id = record->if_contains("id");
        if (id != nullptr && id->is_string()) screen->openPeer("@" + std::string(id->as_string()));
        co_return;
    }
    if (kind == "bot") {
        ChatScreenOptions::SettingsRequest request;
        request.actionLink = link->text();
        // The page's result is not used: a bot link never ends the session.
        auto showing = openSettingsPage(screen, std::move(request));
        co_await std::move(showing);
        co_return;
    }
    const ChatScreenState& state = screen->state_;
    if (sourceChat && *sourceChat == state.openKey && !state.listShown) {
        throw FormatError(l10n::tr("action_android_only").toStdString());
    }
    throw FormatError(l10n::tr("action_chat_required").toStdString());
}

QCoro::Task<bool> ChatScreen::confirmJoin(QPointer<ChatScreen> screen, std::string title) {
    if (!screen) co_return false;
    auto asking = actionConfirmDialog(screen, l10n::tr("action_community"),
                                      l10n::tr("action_community_confirm", {QString::fromStdString(title)}));
    const bool yes = co_await std::move(asking);
    co_return yes && screen;
}

// ---- account commands ----

QCoro::Task<void> ChatScreen::settings() {
    return runSettings(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runSettings(QPointer<ChatScreen> screen) {
    if (!screen || screen->state_.leaving) co_return;
    auto showing = openSettingsPage(screen, ChatScreenOptions::SettingsRequest{});
    const std::optional<std::string> result = co_await std::move(showing);
    if (!result || result->empty() || !screen) co_return;
    // An expiry met after the deletion was accepted gave way to it: the deletion road goes on from there.
    if (screen->state_.leaving && !(*result == kDeletionPending && screen->deletion_.isAccepted()))
        co_return;
    if (*result == kDeletionPending) {
        auto deleting = accountDeletion(screen);
        co_await std::move(deleting);
    } else {
        auto changing = serverChange(screen, *result);
        co_await std::move(changing);
    }
}

QCoro::Task<void> ChatScreen::agents() {
    return runAgents(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runAgents(QPointer<ChatScreen> screen) {
    if (!screen || screen->state_.leaving) co_return;
    ChatScreenOptions::SettingsRequest request;
    request.agentsOnly = true;
    if (!screen->state_.listShown) {
        try {
            request.scopeChat = screen->directory().entry(screen->state_.openKey);
        } catch (const std::exception&) {
            // An unknown chat: the bot list of the account.
        }
    }
    auto showing = openSettingsPage(screen, std::move(request));
    co_await std::move(showing);
}

QCoro::Task<std::optional<std::string>> ChatScreen::openSettingsPage(QPointer<ChatScreen> screen,
                                                                     ChatScreenOptions::SettingsRequest request) {
    if (!screen) co_return std::nullopt;
    request.deletionListener = [screen](safety_ui::DeletionStep step) {
        if (screen) screen->deletionStep(step);
    };
    if (screen->options_.settingsPage) {
        auto showing = screen->options_.settingsPage(screen, std::move(request));
        co_return co_await std::move(showing);
    }
    auto showing = programSettingsPage(screen, std::move(request));
    co_return co_await std::move(showing);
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
    DraftBook& book = screen->composerControl_.drafts();
    book.forgetAll();
    state.leaving = true;
    screen->rebuild();
    QFuture<void> emptied = book.localDrafts()->erase();
    book.keepLastSave(emptied);
    try {
        co_await emptied;
    } catch (const std::exception&) {
        // The account is going anyway.
    }
    if (!screen) co_return;
    const std::shared_ptr<SessionStore> sessions = screen->account_.sessions;
    const std::string token = screen->account_.session.token();
    const std::shared_ptr<LocalDrafts> drafts = book.localDrafts();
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
