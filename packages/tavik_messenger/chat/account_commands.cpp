/*
 * Runs the action links and opens the settings, bot list and notification pages of a chat screen,
 * as coroutines that take the command host by value, so that their copy of it lives across the
 * awaits. A link passes from checkActionIntent to handleAction, which holds the handling flag and
 * turns exceptions into a snack text, and on to actOnLink, which branches on the link's kind. The
 * settings pages go through openSettingsPage, which picks the host's own page or the program's. Of
 * its callers, settings() acts on the returned text.
 */
#include "tavik_messenger/chat/account_commands.h"

#include <exception>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/actions/community_action.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/bots/bot_settings_screen.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_dialogs.h"
#include "tavik_messenger/chat/chat_list_commands.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::account_commands {
namespace {

// The page result that settings() sends to the account deletion; other non-empty text is taken
// there as the new server's origin.
constexpr const char* kDeletionPending = "account-deletion-pending";

std::string baseUriText(const ApiTransport& transport) {
    return transport.baseUri().toString(QUrl::FullyEncoded).toStdString();
}

// The controller comes by value: this frame then keeps it alive until end() completes, even if the
// caller's lambda is gone by that time.
QCoro::Task<void> endCall(std::shared_ptr<CallController> calls) {
    auto ending = calls->end();
    co_await std::move(ending);
}

}  // namespace

// ---- action links ----

QCoro::Task<void> checkActionIntent(ChatCommandHost host) {
    DesktopHost* desktop = desktopHost();
    if (!host.screen || desktop == nullptr) co_return;
    // A link that arrives while a send runs waits at the host too: handleAction would refuse it, and a
    // link once taken from the host is gone.
    if (host.isHandlingAction() || host.isLeaving() || host.isSending()) co_return;
    // Taking the link comes after the checks, and no await lies between them and the same checks
    // in handleAction, so a link taken here is not refused there.
    const std::optional<std::string> text = desktop->takeAction();
    if (!text || !host.screen) co_return;
    auto handling = handleAction(host, *text, std::nullopt);
    co_await std::move(handling);
}

QCoro::Task<void> handleAction(ChatCommandHost host, std::string text,
                               std::optional<std::string> sourceChat) {
    if (!host.screen) co_return;
    if (host.isHandlingAction() || host.isSending() || host.isLeaving()) co_return;
    // The flag goes up before the first await, so a second link arriving while this one runs stops
    // at the check above.
    host.setHandlingAction(true);
    host.rebuild();
    // FormatError and DhError bring a text meant for the user; other exceptions get one general
    // text, and their what() is not shown. An empty string means success.
    QString failure;
    try {
        auto acting = actOnLink(host, std::move(text), std::move(sourceChat));
        co_await std::move(acting);
    } catch (const FormatError& e) {
        failure = QString::fromStdString(e.what());
    } catch (const DhError& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = l10n::tr("action_device_error");
    }
    // The flag must come down after success and failure alike, or later links would be refused for
    // as long as the screen lives.
    if (!host.screen) co_return;
    host.setHandlingAction(false);
    host.rebuild();
    if (!failure.isEmpty()) host.showSnack(failure);
}

// The checks run from parsing over the server to the kind, so a link made for another server is
// refused before a dialog opens or a request is sent.
QCoro::Task<void> actOnLink(ChatCommandHost host, std::string text, std::optional<std::string> sourceChat) {
    const std::optional<ActionLink> link = ActionLink::parse(text);
    if (!link) throw FormatError(l10n::tr("action_invalid").toStdString());
    // joinPublicCommunity gets the transport by reference, so this frame holds a share of it until
    // the join completes.
    const std::shared_ptr<ApiTransport> transport = host.api;
    if (!link->matchesServer(baseUriText(*transport))) {
        throw FormatError(l10n::tr("action_server_mismatch").toStdString());
    }
    const std::string& kind = link->kind();
    if (kind == "contact") {
        auto editing = chat_list_commands::editContactDialog(host, std::nullopt, link->value("username"),
                                                             link->value("name"));
        co_await std::move(editing);
        co_return;
    }
    if (kind == "community") {
        const std::shared_ptr<DirectoryController> directory = host.directory;
        auto joining = community_action::joinPublicCommunity(
            *transport, link->value("id"),
            [host](std::string title) { return confirmJoin(host, std::move(title)); });
        // An empty record ends the command quietly: nothing is remembered, fetched or opened.
        const std::optional<boost::json::object> record = co_await std::move(joining);
        if (!record || !host.screen) co_return;
        auto remembering = directory->rememberCommunity(*record);
        co_await std::move(remembering);
        // The fetch runs even if the screen went away during the previous await, since the
        // directory is held here; opening the chat needs the screen and is checked again below.
        auto fetching = directory->fetchChats();
        co_await std::move(fetching);
        if (!host.screen) co_return;
        const auto* id = record->if_contains("id");
        // A record with the id "news" opens the peer "@news"; one without a string id leaves the
        // open conversation as it is.
        if (id != nullptr && id->is_string()) host.openPeer("@" + std::string(id->as_string()));
        co_return;
    }
    if (kind == "bot") {
        ChatScreenOptions::SettingsRequest request;
        request.actionLink = link->text();
        // The page's result is not used: a bot link never ends the session.
        auto showing = openSettingsPage(host, std::move(request));
        co_await std::move(showing);
        co_return;
    }
    // Other kinds end in an error either way, and the source decides the text. A link from "@a"
    // with "@a" open and the list hidden gives action_android_only; the same link with the list
    // shown, or a link from the desktop host, which has no source chat, gives
    // action_chat_required.
    if (sourceChat && *sourceChat == host.openKey() && !host.listShown()) {
        throw FormatError(l10n::tr("action_android_only").toStdString());
    }
    throw FormatError(l10n::tr("action_chat_required").toStdString());
}

QCoro::Task<bool> confirmJoin(ChatCommandHost host, std::string title) {
    if (!host.screen) co_return false;
    auto asking = actionConfirmDialog(host, l10n::tr("action_community"),
                                      l10n::tr("action_community_confirm", {QString::fromStdString(title)}));
    const bool yes = co_await std::move(asking);
    co_return yes&& host.screen;
}

// ---- account commands ----

QCoro::Task<void> settings(ChatCommandHost host) {
    if (!host.screen || host.isLeaving()) co_return;
    auto showing = openSettingsPage(host, ChatScreenOptions::SettingsRequest{});
    const std::optional<std::string> result = co_await std::move(showing);
    if (!result || result->empty() || !host.screen) co_return;
    // An expiry met after the deletion was accepted gave way to it: the deletion road goes on from there.
    if (host.isLeaving() && !(*result == kDeletionPending && host.deletionAccepted())) co_return;
    if (*result == kDeletionPending) {
        auto deleting = host.deleteAccount();
        co_await std::move(deleting);
    } else {
        auto changing = host.changeServer(*result);
        co_await std::move(changing);
    }
}

QCoro::Task<void> agents(ChatCommandHost host) {
    if (!host.screen || host.isLeaving()) co_return;
    ChatScreenOptions::SettingsRequest request;
    request.agentsOnly = true;
    if (!host.listShown()) {
        try {
            request.scopeChat = host.directory->entry(host.openKey());
        } catch (const std::exception&) {
            // An unknown chat: the bot list of the account.
        }
    }
    // The result is dropped, so unlike settings() this page starts no deletion or server change
    // from here.
    auto showing = openSettingsPage(host, std::move(request));
    co_await std::move(showing);
}

QCoro::Task<void> notificationSettings(ChatCommandHost host) {
    if (!host.screen) co_return;
    auto showing = notificationDialog(host);
    co_await std::move(showing);
    if (host.screen) host.rebuild();
}

// ---- the pages and dialogs they open ----

QCoro::Task<std::optional<std::string>> openSettingsPage(ChatCommandHost host,
                                                         ChatScreenOptions::SettingsRequest request) {
    if (!host.screen) co_return std::nullopt;
    // Set for each request, replacing what the caller put there, so deletion steps reach the
    // screen from the host's page and the program's page alike.
    request.deletionListener = host.deletionStep;
    if (host.settingsPage) {
        auto showing = host.settingsPage(host.screen, std::move(request));
        co_return co_await std::move(showing);
    }
    auto showing = programSettingsPage(host, std::move(request));
    co_return co_await std::move(showing);
}

// Copies the request field by field and adds the host's transport and directory. A field added to
// SettingsRequest must be carried over here too, or the program's page will not see it.
QCoro::Task<std::optional<std::string>> programSettingsPage(ChatCommandHost host,
                                                            ChatScreenOptions::SettingsRequest request) {
    if (!host.screen) co_return std::nullopt;
    BotSettingsRequest page;
    page.agentsOnly = request.agentsOnly;
    page.scopeChat = std::move(request.scopeChat);
    page.actionLink = std::move(request.actionLink);
    page.transport = host.api;
    page.directory = host.directory;
    page.deletionListener = std::move(request.deletionListener);
    auto showing = showBotSettings(host.screen, std::move(page));
    co_return co_await std::move(showing);
}

QCoro::Task<void> notificationDialog(ChatCommandHost host) {
    if (!host.screen) co_return;
    // The lambda captures the call controller alone, not the host, so running it does not depend
    // on the screen.
    std::function<QCoro::Task<void>()> ending = [calls = host.calls] { return endCall(calls); };
    auto showing = notificationSettingsDialog(host.screen, host.notifications, std::move(ending));
    co_await std::move(showing);
}

QCoro::Task<bool> actionConfirmDialog(ChatCommandHost host, QString title, QString text) {
    // A screen that is gone counts as a "no", so callers need no separate case for it.
    if (!host.screen) co_return false;
    auto asking = actionConfirm(host.screen, std::move(title), std::move(text));
    co_return co_await std::move(asking);
}

}  // namespace tavik::account_commands
