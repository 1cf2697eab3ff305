/*
 * Connects the chat screen to the community commands through ChatCommandHost, a bundle of pointers
 * and callbacks. hostFor builds the bundle from a live screen, and the command coroutines take it
 * by value, so they own their copy while suspended. The screen can be destroyed during a co_await,
 * so they test host.screen again before using it afterwards. The fill overloads then place these
 * commands in the callback slots of the app bar and the conversation.
 */
#include "tavik_messenger/chat/chat_commands.h"

#include <exception>
#include <utility>

#include "tavik_messenger/bots/group_bot_settings.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/communities/community_catalog_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::chat_commands {
namespace {

namespace bj = boost::json;

// The open conversation's entry; none when nothing is open or the key is no longer known.
std::optional<ChatEntry> openEntry(const ChatCommandHost& host) {
    const std::string key = host.openKey();
    if (key.empty()) return std::nullopt;
    try {
        return host.directory->entry(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A free coroutine rather than a capturing lambda: the QPointer parameter is copied into the
// coroutine frame, so it stays valid after the std::function that started it is gone.
QCoro::Task<void> refreshOf(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    auto refreshing = screen->refresh();
    co_await std::move(refreshing);
}

// Finishes at once. It stands in for the session's tasks when the screen is gone, so callers still
// get something they can await.
QCoro::Task<void> nothingToDo() {
    co_return;
}

}  // namespace

// The callbacks that reach back to the screen hold a QPointer, so a host that outlives the screen
// can still be called: actions do nothing and queries return a default. Members such as directory,
// transport and calls are read once here and do not follow later changes in the session.
ChatCommandHost hostFor(ChatScreen& screen) {
    const QPointer<ChatScreen> self(&screen);
    ChatCommandHost host;
    host.screen = &screen;
    host.directory = screen.session().directory();
    host.transport = screen.account().transport;
    host.openKey = [self] { return self ? self->openConversation().openKey() : std::string(); };
    host.openPeer = [self](const std::string& key) {
        if (self) self->openPeer(key);
    };
    host.showList = [self] {
        if (self) self->back();
    };
    host.refresh = [self] { return refreshOf(self); };
    host.rebuild = [self] {
        if (self) self->rebuild();
    };
    // The community page does not wait for the grants page.
    host.openGroupBots = [directory = host.directory](QWidget* page, const std::string& chatId,
                                                      bool isOwner) {
        showGroupBotSettings(page, directory, chatId, isOwner);
    };

    host.api = screen.account().transport;
    host.dh = screen.account().dh;
    host.notifications = screen.session().notifications();
    host.calls = screen.session().calls();
    host.openAt = [self](const std::string& key, std::int64_t sequence) {
        if (self) self->openPeer(key, sequence);
    };
    // A destroyed screen counts as showing its list, so callers see no conversation in front.
    host.listShown = [self] { return !self || self->open_.listShown(); };
    // Trimmed here, so " ann " and "ann" name the same peer and a field holding only spaces counts
    // as empty.
    host.peer = [self] { return self ? self->open_.peerField().trimmed().toStdString() : std::string(); };
    host.isLeaving = [self] { return self && self->session_->leaving(); };
    host.isSending = [self] { return self && self->composerControl_.sending(); };
    host.isDeleting = [self] { return self && self->open_.deleting(); };
    host.startDeletion = [self] {
        if (self) self->open_.startDeletion();
    };
    host.endDeletion = [self](std::optional<std::string> removedKey) {
        if (self) self->open_.endDeletion(std::move(removedKey));
    };
    host.isHandlingAction = [self] { return self && self->session_->handlingAction(); };
    // Callers set one flag; the session is told through separate start and end calls.
    host.setHandlingAction = [self](bool handling) {
        if (!self) return;
        if (handling) {
            self->session_->actionStarted();
        } else {
            self->session_->actionEnded();
        }
    };
    host.setStatus = [self](const char* key) {
        if (self) self->session_->setStatus(key);
    };
    host.forgetChat = [self](const std::string& key) {
        // Its drafts, quote, markdown switch and waiting texts go, and the drafts are saved.
        if (self) self->composerControl_.chatDeleted(key);
    };
    host.clearComposer = [self] {
        if (self) self->composerControl_.setText({});
    };
    host.showSnack = [self](const QString& text) {
        if (self) self->showSnack(text);
    };
    host.settingsPage = screen.options_.settingsPage;
    host.deletionStep = [self](safety_ui::DeletionStep step) {
        if (self) self->session_->deletionStep(step);
    };
    host.deletionAccepted = [self] { return self && self->session_->deletionAccepted(); };
    host.deleteAccount = [self] { return self ? self->session_->accountDeletion() : nothingToDo(); };
    host.changeServer = [self](std::string origin) {
        return self ? self->session_->serverChange(std::move(origin)) : nothingToDo();
    };
    return host;
}

// Shows the community's page, then brings the screen up to date. The key is a copy taken at the
// start, so the subscription check after the page closes still concerns the same community, even
// if another conversation has been opened meanwhile.
QCoro::Task<void> communityInfo(ChatCommandHost host, std::string key) {
    if (!host.screen) co_return;
    std::string chatId;
    try {
        chatId = host.directory->entry(key).chatId;
    } catch (const std::exception&) {
        co_return;  // no longer a known conversation: there is no page to show
    }
    auto showing = showCommunityInfo(host.screen, host.directory, chatId, host.openGroupBots);
    co_await std::move(showing);
    if (!host.screen) co_return;
    // Read again only now, because the subscription can have ended while the page was open; the
    // list then replaces the conversation.
    if (!host.directory->subscribed(key)) host.showList();
    try {
        auto refreshing = host.refresh();
        co_await std::move(refreshing);
    } catch (const std::exception&) {
        // The poll cycle shows its own failures in the connection banner.
    }
}

QCoro::Task<void> communities(ChatCommandHost host) {
    if (!host.screen) co_return;
    auto showing = showCommunityCatalog(host.screen, host.directory);
    const std::optional<std::string> key = co_await std::move(showing);
    // No key means nothing was chosen in the catalog, and the current conversation stays as it is.
    if (!key || !host.screen) co_return;
    host.openPeer(*key);
}

// Works on the entry that is open when the command starts; the copy is held across the wait, so
// switching conversations does not change which community is joined. A failure posts a message and
// skips the rebuild.
QCoro::Task<void> joinCommunity(ChatCommandHost host) {
    const std::optional<ChatEntry> entry = openEntry(host);
    if (!host.screen || !entry || !entry->community()) co_return;
    try {
        auto joining = host.directory->communityAction("join", bj::object{{"id", entry->chatId}});
        co_await std::move(joining);
    } catch (const std::exception&) {
        // The screen is tested here too, since the failure can arrive after it has been destroyed.
        if (host.screen) ui::SnackBar::of(host.screen)->post({l10n::tr("s106")});
        co_return;
    }
    if (host.screen) host.rebuild();
}

// Gives a result only when starting from a channel; for any other type the search is not even
// started.
std::optional<ChatEntry> nextUnreadChannel(DirectoryController& directory, const ChatEntry& entry) {
    if (entry.type != "channel") return std::nullopt;
    const auto chats = directory.chats();
    return directory_controller::nextUnreadChannel(*chats, entry.key());
}

// Opens the next unread channel and reports whether it did. False covers a missing screen, no
// known open conversation, an open chat that is not a channel, and no further unread channel.
bool advance(const ChatCommandHost& host) {
    const std::optional<ChatEntry> entry = openEntry(host);
    if (!host.screen || !entry) return false;
    const std::optional<ChatEntry> next = nextUnreadChannel(*host.directory, *entry);
    if (!next) return false;
    host.openPeer(next->key());
    return true;
}

// Fills only empty slots, so callbacks set beforehand win and a second call changes nothing. Each
// lambda copies the host and asks for the open key when it is clicked, not when the slot is
// filled. The returned task is dropped, which does not stop it: a QCoro task starts at once and
// runs on without its handle.
void fill(ChatBarCommands& commands, const ChatCommandHost& host) {
    const auto set = [](std::function<void()>& slot, std::function<void()> command) {
        if (!slot) slot = std::move(command);
    };
    set(commands.communityInfo, [host] { communityInfo(host, host.openKey()); });
    set(commands.communities, [host] { communities(host); });
}

void fill(ConversationCallbacks& callbacks, const ChatCommandHost& host) {
    // Same rule as for the app bar: a callback that is already set is kept.
    if (!callbacks.communityInfo) callbacks.communityInfo = [host] { communityInfo(host, host.openKey()); };
    if (!callbacks.joinCommunity) callbacks.joinCommunity = [host] { joinCommunity(host); };
}

}  // namespace tavik::chat_commands
