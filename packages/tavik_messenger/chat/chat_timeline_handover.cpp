// The open conversation's timeline: its parameters worked out from the open conversation, the callbacks by which
// it reports reading, paging and the wish for the next unread channel, the read-mark store and the bubble of
// each message.
#include <QDateTime>

#include <algorithm>
#include <chrono>

#include <exception>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/chat_key_commands.h"
#include "tavik_messenger/chat/conversation_column.h"
#include "tavik_messenger/conversation/conversation_lists.h"
#include "tavik_messenger/chat/timeline_bubble_values.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/safety/block_confirmation.h"
#include "tavik_messenger/safety/report_dialog.h"
#include "tavik_messenger/timeline/message_bubble.h"
#include "tavik_messenger/timeline/message_timeline.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/sending/send_road.h"

namespace tavik {
namespace {

namespace bj = boost::json;

}  // namespace

// Keeps the timeline widget in step with the open conversation. Each update either replaces the
// timeline with an empty widget, feeds new parameters to the present one, or builds another when
// the conversation was opened anew. The parameters rest on message lists cached in timelineLists_,
// rebuilt when the client's revision, the key or the road's texts differ. The timeline then calls
// back for bubbles, status tokens, pages and read reports. Those callbacks that need the screen
// hold it through a QPointer and do nothing once it is gone.
void ChatScreen::updateTimeline() {
    if (column_ == nullptr) return;
    if (open_.listShown()) {
        // The list in front ends the timeline, and its copies of the conversation go with it; the next
        // opening starts a fresh one.
        if (timeline_) column_->setTimeline(new QWidget);
        timelineLists_ = {};
        timeline_ = nullptr;
        timelineKey_.clear();
        return;
    }
    // The open count makes a second opening of the same conversation a new identity: key "k" gives
    // "k:3", and after a reopening "k:4". The comparison below then fails and a fresh timeline is
    // built instead of the old one being updated.
    const std::string identity = open_.openKey() + ":" + std::to_string(open_.openCount());
    TimelineParams params = timelineParams();
    if (timeline_ && timelineKey_ == identity) {
        timeline_->update(std::move(params));
        return;
    }
    auto* timeline = new MessageTimeline(std::move(params));
    timeline_ = timeline;
    timelineKey_ = identity;
    column_->setTimeline(timeline);
}

// Brings timelineLists_ up to date for the open conversation, or returns early when nothing it was
// built from has changed. timelineParams calls it first and then shares the lists by pointer.
void ChatScreen::refreshTimelineLists() {
    const std::int64_t revision = account_.client->revision();
    const std::string& key = open_.openKey();
    // The road's texts, each as its id and the revision of its state.
    std::vector<std::pair<std::string, std::uint64_t>> sending;
    // These are plain pointers to the road's own texts, used within this call; what the cache
    // keeps is the copied id and revision pairs.
    const std::vector<const SendRoad::Pending*> texts = session_->sends().pending(key);
    for (const SendRoad::Pending* text : texts) sending.emplace_back(text->text.id, text->revision);
    // All three parts are needed: the text revisions catch a road text that changes state, say
    // from Waiting to Failed, even when the client's revision stands still.
    if (timelineLists_.revision == revision && timelineLists_.key == key && timelineLists_.sending == sending)
        return;
    // The committed document is read in place: no copy of the account's other conversations.
    conversation_lists::Lists lists = conversation_lists::of(account_.client->document(), account_.client->userId(),
                                                             key, directory().deletedThrough(key));
    // After the outbox, in the order they were sent: the texts not yet in it. A text whose entry is committed
    // shows as that entry.
    std::string chatId;
    // A key the directory cannot resolve leaves the chat id empty, and the bubbles of the waiting
    // texts are still built.
    try {
        chatId = directory().entry(key).chatId;
    } catch (const std::exception&) {
        chatId.clear();
    }
    for (const SendRoad::Pending* text : texts) {
        // A committed text already comes with the lists read from the document, so adding it here
        // would show the message twice.
        if (account_.client->holdsClientMessage(text->text.id)) continue;
        lists.pending.emplace_back(bj::value(text->text.bubbleEntry(account_.client->userId(), chatId)));
    }
    // Parts are immutable and shared: the same parts in the same order are the same list, and the timeline
    // keeps the list it was given.
    const auto same = [](const TimelineParams::MessageList& held, const std::vector<FrozenJson>& now) {
        // Compares the addresses of the parts and not their JSON, so a part rebuilt with equal
        // content counts as changed. Entries made above for road texts are new at each rebuild, so
        // a pending list holding one compares as different. A null held list, as after a reset,
        // never matches.
        return held && std::equal(held->begin(), held->end(), now.begin(), now.end(),
                                  [](const FrozenJson& x, const FrozenJson& y) { return &x.value() == &y.value(); });
    };
    // Two empty lists compare equal, so without the key check a newly opened conversation could be
    // handed the previous one's list object.
    const bool sameKey = timelineLists_.key == key;
    TimelineParams::MessageList messages =
        sameKey && same(timelineLists_.messages, lists.messages)
            ? timelineLists_.messages
            : std::make_shared<const std::vector<FrozenJson>>(std::move(lists.messages));
    TimelineParams::MessageList pending =
        sameKey && same(timelineLists_.pending, lists.pending)
            ? timelineLists_.pending
            : std::make_shared<const std::vector<FrozenJson>>(std::move(lists.pending));
    // The lists were taken out of the cache or newly made above, before it is overwritten here.
    // After a rebuild neither is null, even when empty, which matters because timelineParams
    // dereferences messages without a check.
    timelineLists_ = {revision, key, std::move(sending), std::move(messages), std::move(pending)};
}

TimelineParams ChatScreen::timelineParams() {
    refreshTimelineLists();
    DirectoryController& directory = this->directory();
    // Copied and not referenced, since the callbacks below keep it: they go on speaking for the
    // conversation they were built for after another one is opened.
    const std::string key = open_.openKey();
    ChatEntry entry;
    try {
        entry = directory.entry(key);
    } catch (const std::exception&) {
        entry.mode = "legacy";
    }
    const QPointer<ChatScreen> self(this);

    TimelineParams params;
    params.transport = account_.transport;
    params.chatId = entry.chatId;
    params.peerId = open_.peerField().trimmed().toStdString();
    params.readThrough = open_.openReadMark();
    params.hasUnread = open_.openHadUnread();
    params.messages = timelineLists_.messages;
    params.pending = timelineLists_.pending;
    params.lastSequence = 0;
    // Stays 0 when there are no messages, when the last one cannot be read, or when it carries no
    // sequence. Looking at the last element alone relies on the list running from oldest to
    // newest.
    if (!params.messages->empty()) {
        if (const auto last = StoredMessage::of(params.messages->back()))
            params.lastSequence = last->sequence().value_or(0);
    }
    params.itemBuilder = [self, key](const bj::object& message, bool pending) -> QWidget* {
        return self ? self->timelineItem(message, pending, key) : nullptr;
    };
    params.pendingStatus = [self](const bj::object& message) -> std::uint64_t {
        return self ? self->pendingView(message).token : 0;
    };
    params.onChanged = [self] {
        if (self) self->open_.reportTimeline();
    };
    // Captures the client and the key but not the screen, so a page that arrives after the screen
    // has gone is still imported, under the conversation it was asked for.
    params.onPage = [client = account_.client, key](std::vector<bj::object> page) {
        std::vector<bj::value> values(std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        return client->importHistory(key, std::move(values));
    };
    params.onReadThrough = [self, key](std::int64_t sequence) {
        if (self) self->readThroughReported(key, sequence);
    };
    const auto rows = directory.chatByKey();
    const auto row = rows->find(key);
    // A conversation without a row in the directory counts as having nothing unread.
    params.unreadCount = row != rows->end() ? row->second.unread : 0;
    params.unreadCursor = directory.readThrough(key);
    params.revealClientId = open_.revealId();
    params.anchorSequence = open_.anchorSequence();
    if (entry.type == "channel") {
        if (const auto next = directory_controller::nextUnreadChannel(*directory.chats(), key)) {
            params.nextKey = next->key();
            params.nextTitle = next->title;
            // The channel found now may have been read by the time of the pull: look again then.
            params.onAdvance = [self] {
                if (!self) return;
                const auto now = directory_controller::nextUnreadChannel(*self->directory().chats(),
                                                                         self->open_.openKey());
                if (now) self->openPeer(now->key());
            };
        }
    }
    return params;
}

// Passes a reading position on to the open conversation and, if it is accepted, starts marking it
// read. With an inactive session or the list in front, the position is recorded but no mark is
// started.
void ChatScreen::readThroughReported(const std::string& viewKey, std::int64_t sequence) {
    // A report of a conversation that is no longer open is dropped.
    if (!open_.reportReadThrough(viewKey, sequence)) return;
    if (session_->active() && !open_.listShown()) start(markRead(viewKey));
}

// Works out what a pending bubble shows, with a token by which the timeline can notice a change
// without comparing views. The send road is asked first; a text it does not hold, or whose entry
// is already committed, is judged by the state of the outbox.
ChatScreen::PendingShown ChatScreen::pendingView(const bj::object& message) {
    const std::string id(StoredMessage(message).clientMessageId());
    const QPointer<ChatScreen> self(this);
    PendingShown shown;
    if (const SendRoad::Pending* text = session_->sends().find(id);
        text != nullptr && !account_.client->holdsClientMessage(id)) {
        // On its way to the outbox.
        using Kind = PendingView::Kind;
        // Editing takes the text back into the composer, so it is offered only while the composer
        // is empty and no typed text would be overwritten.
        const bool editable = composerControl_.composer().isEmpty();
        switch (text->state) {
            case SendRoad::State::Waiting:
                shown.view.kind = Kind::Waiting;
                break;
            case SendRoad::State::Sending:
                shown.view.kind = Kind::Sending;
                break;
            case SendRoad::State::Failed:
                shown.view.kind = Kind::NotSent;
                if (text->failure) shown.view.reason = text->failure->reason;
                shown.view.onSendAgain = [self, id] {
                    if (self) self->composerControl_.sendAgain(id);
                };
                break;
        }
        const bool forServer = text->state == SendRoad::State::Waiting &&
                               (session_->refreshFailed() || session_->sends().waitsForServer(text->text.key));
        if (forServer) shown.view.reason = l10n::LocalizedText::ofKey("outgoing_wait");
        // While the text is being committed to the outbox, neither edit nor delete is offered, as
        // both would take back a text that is just going in.
        if (!text->committing) {
            if (editable) {
                shown.view.onEdit = [self, id] {
                    if (self) self->composerControl_.edit(id);
                };
            }
            shown.view.onDelete = [self, id] {
                if (self) self->composerControl_.deleteUnsent(id);
            };
        }
        // The low three bits hold flags and the text's revision sits above them. Revision 5 while
        // editable gives 40 + 4 + 1 = 45; if it also waits for the server, 47. The flags come from
        // the composer and the session, so they are stored beside the revision. Bit 0 is set for
        // every road text.
        shown.token = (text->revision << 3) | (editable ? 4u : 0u) | (forServer ? 2u : 0u) | 1u;
        return shown;
    }
    // In the outbox: refused for this conversation, or not delivered with the rest.
    const auto& refused = account_.client->refusedConversations();
    const auto refusal = refused.find(open_.openKey());
    // A refusal of this conversation takes precedence over a general delivery failure, since it
    // gives the more exact reason. With neither, the default view is returned.
    if (refusal != refused.end() || session_->deliveryFailed()) {
        shown.view.kind = PendingView::Kind::NotSent;
        if (refusal != refused.end()) {
            shown.view.reason =
                l10n::LocalizedText::ofKey(refusal->second == "user_blocked" ? "delivery_blocked" : "delivery_refused");
        } else {
            shown.view.reason = l10n::LocalizedText::ofKey("tools_send_error");
        }
        // Sending again from the outbox starts a refresh of the whole screen, unlike a road text,
        // which is retried by its own id.
        shown.view.onSendAgain = [self] {
            if (self) start(self->refresh());
        };
        // Both values are even while a road text's token is odd, so a text that moves into the
        // outbox and fails there cannot keep its former token.
        shown.token = refusal != refused.end() ? 6u : 2u;
    }
    return shown;
}

// Builds the bubble of one message for the timeline's itemBuilder. Actions that do not apply are
// left unset in the parameters. The callbacks copy what they need from the message, because it is
// a reference that the bubble may outlive. The bubble is returned without a parent, for the caller
// to place.
QWidget* ChatScreen::timelineItem(const bj::object& message, bool pending, const std::string& viewKey) {
    DirectoryController& directory = this->directory();
    timeline_bubble_values::Situation situation;
    try {
        situation.entry = directory.entry(open_.openKey());
    } catch (const std::exception&) {
        situation.entry.mode = "legacy";
    }
    situation.userId = account_.client->userId();
    const QPointer<ChatScreen> self(this);

    BubbleParams params;
    params.message = message;
    params.pending = pending;
    params.outgoing = StoredMessage(message).sentBy(situation.userId);
    params.dh = account_.dh;
    params.senderLabel = timeline_bubble_values::senderLabel(
        message, situation, [&directory](const std::string& id) { return directory.name(id); });
    // A pending message gets no share link, nor does one in a conversation whose chat id is
    // unknown.
    if (!pending && !situation.entry.chatId.empty()) {
        const auto records = directory.records();
        if (const auto* record = records->if_contains(situation.entry.chatId)) {
            params.shareLink = communityShareLink(*record, account_.transport->baseUri().toString().toStdString());
        }
    }
    params.autoImages = directory.autoImages(open_.openKey());
    params.channel = situation.entry.type == "channel";
    const std::string clientId(StoredMessage(message).clientMessageId());
    // A text of the send road until its entry is committed (that look goes through the history: only for them).
    const SendRoad::Pending* ownText = pending ? session_->sends().find(clientId) : nullptr;
    // Once the entry is committed, the road's copy no longer supplies the time or the plain text
    // below.
    if (ownText != nullptr && account_.client->holdsClientMessage(clientId)) ownText = nullptr;
    const auto& sendTimes = composerControl_.sendTimes();
    // The recorded send time wins over the time the road took the text; with neither, sentAt stays
    // as it was. Qt counts milliseconds here, so the finer part of the clock's value is cut off:
    // 1500.9 ms becomes 1500.
    if (const auto sent = sendTimes.find(clientId); sent != sendTimes.end()) {
        params.sentAt = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(sent->second.time_since_epoch()).count());
    } else if (ownText != nullptr) {
        params.sentAt = QDateTime::fromMSecsSinceEpoch(ownText->text.takenAtMs);
    }
    if (ownText != nullptr) params.plainText = ownText->text.shownText();
    if (timeline_bubble_values::offersReply(message, pending, situation)) {
        params.onReply = [self, message] {
            // Checked at the click and not when the bubble is built, because a file send may have
            // begun in between.
            if (self && !self->composerControl_.sending()) start(self->replyTo(message));
        };
    }
    params.onKeys = [self](std::string action) {
        if (self) start(chat_key_commands::keysFor(self, std::move(action)));
    };
    if (const auto target = timeline_bubble_values::reportTarget(message, pending)) {
        params.onReport = [self, target = *target] {
            if (self) start(safety_ui::reportContent(self, self->account_.transport, target));
        };
    }
    if (timeline_bubble_values::offersBlock(message, pending, situation)) {
        params.onBlock = [self, sender = std::string(StoredMessage(message).senderId())] {
            if (self) start(safety_ui::blockUser(self, self->account_.transport, sender));
        };
    }
    // Uses the same function as the pendingStatus callback, so the view shown and the token
    // compared follow the same rules.
    if (pending) params.pendingView = pendingView(message).view;
    // Jumps within the conversation this bubble was built for, by opening that key again at the
    // given sequence.
    params.onJump = [self, viewKey](std::int64_t sequence) {
        if (self) self->openPeer(viewKey, sequence);
    };
    params.onAction = [self, viewKey](std::string link) {
        if (self) start(self->handleAction(std::move(link), viewKey));
    };
    return new MessageBubble(std::move(params));
}

}  // namespace tavik
