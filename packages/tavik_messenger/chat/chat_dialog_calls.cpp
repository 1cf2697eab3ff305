// The dialogs and pages the chat screen's commands open.
#include <utility>

#include "tavik_messenger/bots/bot_settings_screen.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_dialogs.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/new_chat_dialog.h"
#include "tavik_messenger/directory/contact_dialog.h"
#include "tavik_messenger/directory/directory_controller.h"

namespace tavik {
namespace {

// The controller comes in by value, so this coroutine's frame keeps it alive until the call has
// ended, even if the session lets go of it meanwhile.
QCoro::Task<void> endCall(std::shared_ptr<CallController> calls) {
    auto ending = calls->end();
    co_await std::move(ending);
}

}  // namespace

QCoro::Task<bool> ChatScreen::editContactDialog(QPointer<ChatScreen> screen, std::optional<std::string> id,
                                                std::optional<std::string> username,
                                                std::optional<std::string> name) {
    // These dialog functions work on a QPointer, which turns null when the screen is destroyed. A
    // screen that is already gone gives the same answer as a refusal. The pointer is read only
    // before the await; code added after it would have to check again.
    if (!screen) co_return false;
    auto editing = directory_view::editContact(screen, screen->session_->directory(), std::move(id),
                                               std::move(username), std::move(name));
    co_return co_await std::move(editing);
}

QCoro::Task<bool> ChatScreen::confirmContactDeletionDialog(QPointer<ChatScreen> screen, QString name) {
    if (!screen) co_return false;
    auto asking = directory_view::confirmContactDeletion(screen, std::move(name));
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::string>> ChatScreen::newChatDialog(QPointer<ChatScreen> screen,
                                                                  std::string recipient) {
    // No screen gives nullopt, so a caller has to treat an empty result as "open nothing".
    if (!screen) co_return std::nullopt;
    auto asking = createChatDialog(screen, screen->session_->directory(), std::move(recipient));
    co_return co_await std::move(asking);
}

QCoro::Task<ChatScreen::ContactPick> ChatScreen::contactConversationDialog(QPointer<ChatScreen> screen,
                                                                           std::string id) {
    if (!screen) co_return ContactPick{};
    auto asking = chooseContactConversation(screen, screen->session_->directory(), std::move(id));
    const ContactChoice choice = co_await std::move(asking);
    ContactPick pick;
    // The key is filled only for an existing conversation; for a new chat and for a dismissal the
    // chooser returns it empty, so callers must look at the kind first.
    pick.key = choice.key;
    switch (choice.kind) {
        case ContactChoice::Kind::Conversation:
            pick.kind = ContactPick::Kind::Conversation;
            break;
        case ContactChoice::Kind::NewChat:
            pick.kind = ContactPick::Kind::NewChat;
            break;
        // A dismissal leaves the kind as ContactPick constructs it, so it equals the pick returned
        // above when the screen is gone.
        case ContactChoice::Kind::None:
            break;
    }
    co_return pick;
}

QCoro::Task<bool> ChatScreen::chatDeletionDialog(QPointer<ChatScreen> screen, QString name) {
    if (!screen) co_return false;
    auto asking = confirmChatDeletion(screen, std::move(name));
    co_return co_await std::move(asking);
}

QCoro::Task<bool> ChatScreen::actionConfirmDialog(QPointer<ChatScreen> screen, QString title, QString text) {
    if (!screen) co_return false;
    auto asking = actionConfirm(screen, std::move(title), std::move(text));
    co_return co_await std::move(asking);
}

QCoro::Task<void> ChatScreen::notificationDialog(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    std::shared_ptr<CallController> calls = screen->session_->calls();
    // The lambda holds the call controller and not the screen, so it can run after the screen has
    // gone. It only calls endCall(), which copies the pointer into its own frame; were the lambda
    // itself the coroutine, its capture would live in the closure and could be destroyed while the
    // call is still ending.
    std::function<QCoro::Task<void>()> ending = [calls] { return endCall(calls); };
    auto showing = notificationSettingsDialog(screen, screen->session_->notifications(), std::move(ending));
    co_await std::move(showing);
}

QCoro::Task<std::optional<std::string>> ChatScreen::programSettingsPage(
    QPointer<ChatScreen> screen, ChatScreenOptions::SettingsRequest request) {
    if (!screen) co_return std::nullopt;
    // Everything the page needs is gathered before the await: the strings and the listener are
    // moved out of the request, while the transport and the directory are taken from the screen.
    // Nothing is read from the screen once the page is showing.
    BotSettingsRequest page;
    page.agentsOnly = request.agentsOnly;
    page.scopeChat = std::move(request.scopeChat);
    page.actionLink = std::move(request.actionLink);
    page.transport = screen->account_.transport;
    page.directory = screen->session_->directory();
    page.deletionListener = std::move(request.deletionListener);
    auto showing = showBotSettings(screen, std::move(page));
    co_return co_await std::move(showing);
}

}  // namespace tavik
