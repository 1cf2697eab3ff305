// Opening conversations and the chat list's commands.
#include <QApplication>

#include <exception>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/send_queue.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/block_confirmation.h"
#include "tavik_messenger/safety/report_dialog.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik {
namespace {

std::int64_t sequenceOf(const boost::json::object& message) {
    const auto* sequence = message.if_contains("sequence");
    return sequence != nullptr && sequence->is_int64() ? sequence->as_int64() : -1;
}

std::string textOf(const boost::json::object& message, const char* key) {
    const auto* value = message.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

QCoro::Task<void> nothing() {
    co_return;
}

}  // namespace

void ChatScreen::openPeer(const std::string& key, std::optional<std::int64_t> sequence) {
    ChatScreenState& state = state_;
    if (state.deleting) return;
    composerControl_.leaveConversation();

    DirectoryController& directory = this->directory();
    state.anchorSequence = sequence;
    ++state.openCount;
    state.revealId.reset();
    state.timelineReported = false;
    state.openReadMark = directory.readThrough(key);
    const auto rows = directory.chatByKey();
    const auto row = rows->find(key);
    state.openHadUnread = row != rows->end() && row->second.unread > 0;
    if (state.openHadUnread) {
        const std::string& userId = account_.client->userId();
        {
            for (const FrozenJson& frozen : account_.client->document().messages()) {
                const boost::json::value& value = frozen.value();
                if (!value.is_object()) continue;
                const boost::json::object& message = value.as_object();
                if (reliable_client::conversationKey(message, userId) != key) continue;
                if (!directory.incoming(message) || textOf(message, "sender_id") == userId) continue;
                const std::int64_t at = sequenceOf(message);
                if (at <= state.openReadMark || !directory.visible(message)) continue;
                state.openReadMark = at - 1;
                break;
            }
        }
    }
    state.readThrough = state.openReadMark;
    state.openKey = key;
    try {
        state.peerField = QString::fromStdString(directory.entry(key).peer);
    } catch (const std::exception&) {
        // An unknown chat id: no peer to show.
        state.peerField.clear();
    }
    state.listShown = false;
    composerControl_.enterConversation();
    rebuild();
    // A list row that had the focus may be hidden now (one pane): the keys go to the screen instead.
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || !isAncestorOf(focused) || !focused->isVisible()) setFocus(Qt::OtherFocusReason);
}

void ChatScreen::back() {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    state_.listShown = true;
    rebuild();
}

QCoro::Task<void> ChatScreen::newChat(std::string recipient) {
    return runNewChat(QPointer<ChatScreen>(this), std::move(recipient));
}

QCoro::Task<void> ChatScreen::runNewChat(QPointer<ChatScreen> screen, std::string recipient) {
    if (!screen) co_return;
    auto asking = newChatDialog(screen, std::move(recipient));
    const std::optional<std::string> key = co_await std::move(asking);
    if (key && screen) screen->openPeer(*key);
}

QCoro::Task<void> ChatScreen::openContact(std::string id) {
    return runOpenContact(QPointer<ChatScreen>(this), std::move(id));
}

QCoro::Task<void> ChatScreen::runOpenContact(QPointer<ChatScreen> screen, std::string id) {
    if (!screen) co_return;
    auto asking = contactConversationDialog(screen, id);
    const ContactPick pick = co_await std::move(asking);
    if (!screen) co_return;
    switch (pick.kind) {
        case ContactPick::Kind::Conversation:
            screen->openPeer(pick.key);
            break;
        case ContactPick::Kind::NewChat: {
            auto creating = runNewChat(screen, id);
            co_await std::move(creating);
            break;
        }
        case ContactPick::Kind::None:
            break;
    }
}

QCoro::Task<void> ChatScreen::contact(std::optional<std::string> id) {
    return runContact(QPointer<ChatScreen>(this), std::move(id));
}

QCoro::Task<void> ChatScreen::runContact(QPointer<ChatScreen> screen, std::optional<std::string> id) {
    if (!screen) co_return;
    auto editing = editContactDialog(screen, std::move(id), std::nullopt, std::nullopt);
    co_await std::move(editing);
    if (screen) screen->rebuild();
}

QCoro::Task<void> ChatScreen::deleteContact(std::string id) {
    return runDeleteContact(QPointer<ChatScreen>(this), std::move(id));
}

QCoro::Task<void> ChatScreen::runDeleteContact(QPointer<ChatScreen> screen, std::string id) {
    if (!screen) co_return;
    const std::shared_ptr<DirectoryController> directory = *screen->state_.directory;
    auto asking = confirmContactDeletionDialog(screen, QString::fromStdString(directory->name(id)));
    const bool yes = co_await std::move(asking);
    if (!yes || !screen) co_return;
    bool failed = false;
    try {
        auto deleting = directory->deleteContact(id);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    screen->rebuild();
    if (failed) screen->showSnack(l10n::tr("s063"));
}

QCoro::Task<void> ChatScreen::deleteChat(std::string key) {
    return runDeleteChat(QPointer<ChatScreen>(this), std::move(key));
}

QCoro::Task<void> ChatScreen::runDeleteChat(QPointer<ChatScreen> screen, std::string key) {
    if (!screen) co_return;
    const std::shared_ptr<DirectoryController> directory = *screen->state_.directory;
    ChatEntry entry;
    try {
        entry = directory->entry(key);
    } catch (const std::exception&) {
        screen->showSnack(l10n::tr("s070"));
        co_return;
    }
    // A community is left or deleted on its own page.
    if (entry.community()) {
        auto showing = chat_commands::communityInfo(chat_commands::hostFor(*screen), key);
        co_await std::move(showing);
        co_return;
    }
    if (screen->composerControl_.sending() || screen->state_.deleting) co_return;
    auto asking = chatDeletionDialog(screen, QString::fromStdString(directory->name(entry.peer)));
    const bool yes = co_await std::move(asking);
    if (!yes || !screen || screen->composerControl_.sending() || screen->state_.deleting) co_return;
    screen->state_.deleting = true;
    screen->state_.statusKey = "s068";
    screen->rebuild();
    bool failed = false;
    try {
        // A running cycle ends first; no new one starts while `deleting` is set.
        auto waiting = screen->refresh();
        co_await std::move(waiting);
        auto deleting = directory->deleteChat(key);
        co_await std::move(deleting);
    } catch (const std::exception&) {
        failed = true;
    }
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    if (!failed) {
        // Its draft, quote and waiting texts go with the chat.
        screen->composerControl_.chatDeleted(key);
        if (state.openKey == key) state.listShown = true;
        state.statusKey = "s069";
    }
    state.deleting = false;
    screen->rebuild();
    if (failed) screen->showSnack(l10n::tr("s070"));
}

QCoro::Task<void> ChatScreen::notificationSettings() {
    return runNotificationSettings(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runNotificationSettings(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    auto showing = notificationDialog(screen);
    co_await std::move(showing);
    if (screen) screen->rebuild();
}

QCoro::Task<void> ChatScreen::toggleImages() {
    return runToggleImages(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runToggleImages(QPointer<ChatScreen> screen) {
    if (!screen || screen->state_.listShown || screen->state_.openKey.empty()) co_return;
    const std::shared_ptr<DirectoryController> directory = *screen->state_.directory;
    const std::string key = screen->state_.openKey;
    try {
        auto storing = directory->setAutoImages(key, !directory->autoImages(key));
        co_await std::move(storing);
    } catch (const std::exception&) {
        // The choice stays as it was, and the menu shows it so.
    }
    if (screen) screen->rebuild();
}

QCoro::Task<void> ChatScreen::reportPeer() {
    const std::string peer = state_.peerField.trimmed().toStdString();
    if (state_.listShown || peer.empty()) return nothing();
    safety_ui::ReportTarget target;
    target.userId = peer;
    return safety_ui::reportContent(this, account_.transport, std::move(target));
}

QCoro::Task<void> ChatScreen::blockPeer() {
    const std::string peer = state_.peerField.trimmed().toStdString();
    if (state_.listShown || peer.empty()) return nothing();
    return safety_ui::blockUser(this, account_.transport, peer);
}

}  // namespace tavik
