// Action links and account commands.
#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/actions/community_action.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"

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
    const ChatSession& session = *screen->session_;
    // A link that arrives while a send runs waits at the host too: handleAction would refuse it, and a
    // link once taken from the host is gone.
    if (session.handlingAction() || session.leaving() || state.sending) co_return;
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
    if (screen->session_->handlingAction() || state.sending || screen->session_->leaving()) co_return;
    screen->session_->actionStarted();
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
    screen->session_->actionEnded();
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
        const std::shared_ptr<DirectoryController> directory = screen->session_->directory();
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
    if (!screen || screen->session_->leaving()) co_return;
    auto showing = openSettingsPage(screen, ChatScreenOptions::SettingsRequest{});
    const std::optional<std::string> result = co_await std::move(showing);
    if (!result || result->empty() || !screen) co_return;
    // An expiry met after the deletion was accepted gave way to it: the deletion road goes on from there.
    if (screen->session_->leaving() && !(*result == kDeletionPending && screen->session_->deletionAccepted()))
        co_return;
    if (*result == kDeletionPending) {
        auto deleting = screen->session_->accountDeletion();
        co_await std::move(deleting);
    } else {
        auto changing = screen->session_->serverChange(*result);
        co_await std::move(changing);
    }
}

QCoro::Task<void> ChatScreen::agents() {
    return runAgents(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runAgents(QPointer<ChatScreen> screen) {
    if (!screen || screen->session_->leaving()) co_return;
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
        if (screen) screen->session_->deletionStep(step);
    };
    if (screen->options_.settingsPage) {
        auto showing = screen->options_.settingsPage(screen, std::move(request));
        co_return co_await std::move(showing);
    }
    auto showing = programSettingsPage(screen, std::move(request));
    co_return co_await std::move(showing);
}

}  // namespace tavik
