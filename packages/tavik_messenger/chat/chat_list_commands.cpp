/*
 * Runs the user's actions on chats and contacts as tasks that ask through a dialog, change the
 * directory and then bring the screen up to date through the command host. Most are coroutines
 * that take the host by value, because their frame needs its own copy across the awaits. After a
 * wait they test host.screen before they touch the screen again. Failures of the directory are
 * caught here and end as a short message or as an unchanged view. The dialog wrappers at the end
 * give a neutral answer when the screen is gone, so callers can treat that like a cancelled
 * dialog.
 */
#include "tavik_messenger/chat/chat_list_commands.h"

#include <exception>
#include <utility>

#include "tavik_messenger/chat/new_chat_dialog.h"
#include "tavik_messenger/chat_tools/history_browser.h"
#include "tavik_messenger/directory/contact_dialog.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/block_confirmation.h"
#include "tavik_messenger/safety/report_dialog.h"

namespace tavik::chat_list_commands {
namespace {

// A task that is already done, for the plain functions below that must return a task even when
// there is nothing to do.
QCoro::Task<void> nothing() {
    co_return;
}

}  // namespace

QCoro::Task<void> newChat(ChatCommandHost host, std::string recipient) {
    if (!host.screen) co_return;
    auto asking = newChatDialog(host, std::move(recipient));
    const std::optional<std::string> key = co_await std::move(asking);
    // No key means that no chat was made, and the open conversation stays.
    if (key && host.screen) host.openPeer(*key);
}

QCoro::Task<void> openContact(ChatCommandHost host, std::string id) {
    if (!host.screen) co_return;
    // `id` is copied into the dialog and not moved, because the new-chat branch below still needs
    // it.
    auto asking = contactConversationDialog(host, id);
    const ContactChoice pick = co_await std::move(asking);
    if (!host.screen) co_return;
    switch (pick.kind) {
        case ContactChoice::Kind::Conversation:
            host.openPeer(pick.key);
            break;
        case ContactChoice::Kind::NewChat: {
            auto creating = newChat(host, id);
            co_await std::move(creating);
            break;
        }
        case ContactChoice::Kind::None:
            break;
    }
}

QCoro::Task<void> contact(ChatCommandHost host, std::optional<std::string> id) {
    if (!host.screen) co_return;
    auto editing = editContactDialog(host, std::move(id), std::nullopt, std::nullopt);
    co_await std::move(editing);
    // Rebuilt whatever the dialog answered; its result is not looked at.
    if (host.screen) host.rebuild();
}

QCoro::Task<void> deleteContact(ChatCommandHost host, std::string id) {
    if (!host.screen) co_return;
    // An own reference keeps the directory alive through the awaits even if the screen closes
    // meanwhile.
    const std::shared_ptr<DirectoryController> directory = host.directory;
    auto asking = confirmContactDeletionDialog(host, QString::fromStdString(directory->name(id)));
    const bool yes = co_await std::move(asking);
    if (!yes || !host.screen) co_return;
    bool failed = false;
    try {
        auto deleting = directory->deleteContact(id);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        // Only noted here. The message comes after the screen is known to be there and has been
        // rebuilt.
        failed = true;
    }
    if (!host.screen) co_return;
    host.rebuild();
    if (failed) host.showSnack(l10n::tr("s063"));
}

// Looks up the entry, sends communities to their page, asks, and then deletes between
// startDeletion() and endDeletion(). An entry that cannot be read ends with the failure message
// before any question is asked.
QCoro::Task<void> deleteChat(ChatCommandHost host, std::string key) {
    if (!host.screen) co_return;
    const std::shared_ptr<DirectoryController> directory = host.directory;
    ChatEntry entry;
    try {
        entry = directory->entry(key);
    } catch (const std::exception&) {
        host.showSnack(l10n::tr("s070"));
        co_return;
    }
    // A community is left or deleted on its own page.
    if (entry.community()) {
        auto showing = chat_commands::communityInfo(host, key);
        co_await std::move(showing);
        co_return;
    }
    if (host.isSending() || host.isDeleting()) co_return;
    auto asking = chatDeletionDialog(host, QString::fromStdString(directory->name(entry.peer)));
    const bool yes = co_await std::move(asking);
    // Sending and deleting are tested a second time, since either may have begun while the dialog
    // was open.
    if (!yes || !host.screen || host.isSending() || host.isDeleting()) co_return;
    host.setStatus("s068");
    // Must come before the refresh below, or that call would begin a full pass with the server
    // instead of only waiting for one under way.
    host.startDeletion();
    bool failed = false;
    try {
        // A running cycle ends first; no new one starts while `deleting` is set.
        auto waiting = host.refresh();
        co_await std::move(waiting);
        auto deleting = directory->deleteChat(key);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!host.screen) co_return;
    if (!failed) {
        host.forgetChat(key);
        // The user may have moved to another conversation during the awaits; its draft must not be
        // cleared.
        if (host.openKey() == key) host.clearComposer();
        host.setStatus("s069");
    }
    // Called after success and failure alike. The key goes along only when the chat is really
    // gone.
    host.endDeletion(failed ? std::nullopt : std::optional<std::string>(key));
    if (failed) host.showSnack(l10n::tr("s070"));
}

// A plain function, not a coroutine, so taking the host by reference is enough: it is read before
// the function returns. With the list in front or an empty peer there is no one to report.
QCoro::Task<void> reportPeer(const ChatCommandHost& host) {
    const std::string peer = host.peer();
    if (host.listShown() || peer.empty()) return nothing();
    safety_ui::ReportTarget target;
    target.userId = peer;
    return safety_ui::reportContent(host.screen, host.transport, std::move(target));
}

QCoro::Task<void> blockPeer(const ChatCommandHost& host) {
    const std::string peer = host.peer();
    if (host.listShown() || peer.empty()) return nothing();
    return safety_ui::blockUser(host.screen, host.transport, peer);
}

QCoro::Task<void> toggleImages(ChatCommandHost host) {
    if (!host.screen || host.listShown() || host.openKey().empty()) co_return;
    const std::shared_ptr<DirectoryController> directory = host.directory;
    // The key is copied, so the switch applies to the conversation that was open at the press even
    // if another opens while it is stored.
    const std::string key = host.openKey();
    try {
        auto storing = directory->setAutoImages(key, !directory->autoImages(key));
        co_await std::move(storing);
    } catch (const std::exception&) {
        // The choice stays as it was, and the menu shows it so.
    }
    if (host.screen) host.rebuild();
}

QCoro::Task<void> browseHistory(ChatCommandHost host, bool media) {
    if (!host.screen) co_return;
    const std::shared_ptr<DirectoryController> directory = host.directory;
    // Stays empty while the list is in front, which makes the search cover all conversations.
    std::optional<ChatEntry> chat;
    if (!host.listShown()) {
        try {
            chat = directory->entry(host.openKey());
        } catch (const std::exception&) {
            // The open conversation went away meanwhile: nothing to search in.
            co_return;
        }
    }
    auto browsing = showHistoryBrowser(host.screen, directory, host.dh, std::move(chat), media);
    const std::optional<HistoryHit> hit = co_await std::move(browsing);
    if (!hit || !host.screen) co_return;
    // The key comes from the hit and not from the open conversation, as a search started from the
    // list can end in another chat.
    host.openAt(hit->chat.key(), hit->sequence());
}

// ---- the dialogs ----

QCoro::Task<bool> editContactDialog(ChatCommandHost host, std::optional<std::string> id,
                                    std::optional<std::string> username, std::optional<std::string> name) {
    if (!host.screen) co_return false;
    auto editing = directory_view::editContact(host.screen, host.directory, std::move(id),
                                               std::move(username), std::move(name));
    co_return co_await std::move(editing);
}

QCoro::Task<bool> confirmContactDeletionDialog(ChatCommandHost host, QString name) {
    if (!host.screen) co_return false;
    auto asking = directory_view::confirmContactDeletion(host.screen, std::move(name));
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::string>> newChatDialog(ChatCommandHost host, std::string recipient) {
    if (!host.screen) co_return std::nullopt;
    auto asking = createChatDialog(host.screen, host.directory, std::move(recipient));
    co_return co_await std::move(asking);
}

QCoro::Task<ContactChoice> contactConversationDialog(ChatCommandHost host, std::string id) {
    // openContact() returns on the missing screen before it looks at the kind, so this default
    // choice opens nothing.
    if (!host.screen) co_return ContactChoice{};
    auto asking = chooseContactConversation(host.screen, host.directory, std::move(id));
    co_return co_await std::move(asking);
}

QCoro::Task<bool> chatDeletionDialog(ChatCommandHost host, QString name) {
    if (!host.screen) co_return false;
    auto asking = confirmChatDeletion(host.screen, std::move(name));
    co_return co_await std::move(asking);
}

}  // namespace tavik::chat_list_commands
