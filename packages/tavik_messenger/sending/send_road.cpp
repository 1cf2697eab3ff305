/*
 * Carries each sent text to the client's outbox, oldest first within a conversation. take stores
 * the text and starts prepare, the network step; one drain per conversation waits for that step
 * and lets commitText queue the text, after which release removes it from list and store. An
 * unreachable server pauses the conversation until resume, while a failed text waits for sendAgain
 * or takeBack. The coroutines hold a QPointer and look a text up again after waiting, since road
 * or text may be gone. Attachments share the lists but are neither prepared nor stored.
 */
#include "tavik_messenger/sending/send_road.h"

#include <qcoro/qcorofuture.h>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/pipeline/append_signature.h"
#include "message_pipeline/pipeline/trim_whitespace.h"
#include "tavik_messenger/conversation/draft_book.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kMarkdownText = "text/markdown; charset=utf-8";

void start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

QString textOf(const MessageDraft& draft) {
    const Bytes& bytes = draft.bytes();
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool isMarkdown(const std::string& contentType) { return contentType.starts_with("text/markdown"); }

// A failure the server or the network may not repeat: the text waits and goes on when the server answers.
bool unreachable(const std::exception_ptr& error) {
    // Rethrown to sort it by type. A status of 503 counts as unreachable and is tried again; 403
    // does not and makes the text fail.
    try {
        std::rethrow_exception(error);
    } catch (const ConnectionError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (const ApiException& e) {
        return e.status() >= 500;
    } catch (...) {
        return false;
    }
}

}  // namespace

// One text's network step: its draft, what the server offered for it and its pipeline, or why not.
struct SendRoad::Prep {
    enum class Outcome { Ready, Unreachable, Failed };
    QPromise<void> promise;
    QFuture<void> future;
    Outcome outcome = Outcome::Failed;
    // Set whenever outcome is Failed: prepare sees to that before it finishes the promise, and
    // drain reads it without a test.
    std::optional<Failure> failure;
    std::string chatId;
    // The peer the text goes to: the chat's own, else the one named when it was sent.
    std::string recipient;
    // draft and pipeline are both set before outcome becomes Ready, so commitText may dereference
    // them.
    std::optional<MessageDraft> draft;
    std::optional<outgoing_processing::Offer> offer;
    std::optional<MessagePipeline> pipeline;
};

// One entry in a conversation's list. It is held by shared_ptr so that drain can go on using it
// after the list has dropped it.
struct SendRoad::Item {
    Pending pending;
    // Set for a file or voice message, which is neither stored nor shown.
    std::shared_ptr<Attachment> attachment;
    std::shared_ptr<QPromise<std::string>> attachmentDone;
    // Null before the first network step and after one that must be made again. The pointer also
    // identifies the attempt: drain and commitText compare it to notice that a step was replaced.
    std::shared_ptr<Prep> prep;
    // Answered once, with true when the text was queued. Null for attachments, and after fail
    // until sendAgain makes a new one.
    std::shared_ptr<QPromise<bool>> settled;
};

SendRoad::SendRoad(Account account, Host host, DraftBook& drafts)
    : account_(std::move(account)), host_(std::move(host)), drafts_(drafts) {}

// Answers whoever still waits. The stored texts are left alone, so the next start can adopt them.
SendRoad::~SendRoad() {
    for (auto& [key, list] : items_) {
        for (const auto& item : list) abandon(*item, "The session has ended");
    }
}

// Ends both promises without changing the lists or the store; the callers see to those. Each
// promise is cleared once finished, so a second call does nothing.
void SendRoad::abandon(Item& item, const char* why) {
    if (item.settled) {
        item.settled->addResult(false);
        item.settled->finish();
        item.settled = nullptr;
    }
    if (item.attachmentDone) {
        item.attachmentDone->setException(std::make_exception_ptr(StateError(why)));
        item.attachmentDone->finish();
        item.attachmentDone = nullptr;
    }
}

// ---- lookup ----

SendRoad::Item* SendRoad::item(const std::string& key, const std::string& id) {
    const auto found = items_.find(key);
    if (found == items_.end()) return nullptr;
    for (const auto& item : found->second) {
        if (item->pending.text.id == id) return item.get();
    }
    return nullptr;
}

const SendRoad::Item* SendRoad::item(const std::string& id) const {
    for (const auto& [key, list] : items_) {
        for (const auto& item : list) {
            if (item->pending.text.id == id) return item.get();
        }
    }
    return nullptr;
}

std::vector<const SendRoad::Pending*> SendRoad::pending(const std::string& key) const {
    // The returned pointers lead into the items and are good only until an item is released, so
    // they must not be kept across a change.
    std::vector<const Pending*> texts;
    const auto found = items_.find(key);
    if (found == items_.end()) return texts;
    for (const auto& item : found->second) {
        if (!item->attachment) texts.push_back(&item->pending);
    }
    return texts;
}

const SendRoad::Pending* SendRoad::find(const std::string& id) const {
    const Item* found = item(id);
    return found != nullptr && !found->attachment ? &found->pending : nullptr;
}

QFuture<bool> SendRoad::settled(const std::string& id) const {
    const Item* found = item(id);
    // An id no longer here also answers false, even if it was queued, so the future must be taken
    // while the text is still on the road.
    if (found == nullptr || !found->settled) return QtFuture::makeReadyFuture(false);
    return found->settled->future();
}

bool SendRoad::idle() const {
    for (const auto& [key, list] : items_) {
        for (const auto& item : list) {
            if (item->pending.state != State::Failed) return false;
        }
    }
    return true;
}

// ---- changes ----

void SendRoad::touch(Item& item) {
    ++item.pending.revision;
    emit changed();
}

// Hands over the whole set anew each time, in list order. Attachments are left out, so a
// conversation holding nothing else gets no entry.
void SendRoad::persist() {
    std::map<std::string, boost::json::array> stored;
    for (const auto& [key, list] : items_) {
        for (const auto& item : list) {
            if (!item->attachment) stored[key].push_back(item->pending.text.toJson());
        }
    }
    drafts_.setOutgoing(std::move(stored));
    // Journaled: a text is on disk before the event loop turns again, whatever the account file waits for.
    start(drafts_.persistDrafts(true));
}

void SendRoad::take(OutgoingText text) {
    if (stopped_ || text.id.empty() || text.key.empty()) return;
    auto taken = std::make_shared<Item>();
    taken->pending.text = std::move(text);
    taken->settled = std::make_shared<QPromise<bool>>();
    taken->settled->start();
    const std::string key = taken->pending.text.key;
    items_[key].push_back(taken);
    // Stored before any network step starts: the same save takes the text out of the composer's draft.
    persist();
    if (!paused_.contains(key)) startPrep(*taken);
    // The network steps of several texts may run at the same time; the drain still commits them in
    // order.
    startDrain(key);
    emit changed();
}

// Keeps the item in its list and the store, so the user can send it again or take it back.
// Dropping prep makes sendAgain start with a fresh network step.
void SendRoad::fail(Item& item, Failure failure) {
    item.pending.state = State::Failed;
    item.pending.failure = std::move(failure);
    item.pending.committing = false;
    item.prep = nullptr;
    if (item.settled) {
        item.settled->addResult(false);
        item.settled->finish();
        item.settled = nullptr;
    }
    touch(item);
}

void SendRoad::release(const std::string& key, const std::string& id, bool queued) {
    const auto found = items_.find(key);
    if (found == items_.end()) return;
    auto& list = found->second;
    const auto at = std::find_if(list.begin(), list.end(),
                                 [&id](const std::shared_ptr<Item>& item) { return item->pending.text.id == id; });
    if (at == list.end()) return;
    // Copied before the erase, which drops the list's own reference and could destroy the item
    // used below.
    const std::shared_ptr<Item> item = *at;
    list.erase(at);
    if (list.empty()) {
        // No list is left empty, and the pause goes with it. The reference list is dangling from
        // here on, so nothing below may use it.
        items_.erase(found);
        paused_.erase(key);
    }
    if (!item->attachment) persist();
    if (queued && host_.queued) {
        const TimePoint takenAt{std::chrono::milliseconds(item->pending.text.takenAtMs)};
        host_.queued(key, id, takenAt);
    }
    if (item->settled) {
        item->settled->addResult(queued);
        item->settled->finish();
    }
    emit changed();
    if (queued && host_.refresh) start(host_.refresh());
}

void SendRoad::sendAgain(const std::string& id) {
    if (stopped_) return;
    for (auto& [key, list] : items_) {
        for (const auto& item : list) {
            if (item->pending.text.id != id || item->pending.state != State::Failed) continue;
            item->pending.state = State::Waiting;
            item->pending.failure.reset();
            item->settled = std::make_shared<QPromise<bool>>();
            item->settled->start();
            if (!paused_.contains(key)) startPrep(*item);
            touch(*item);
            startDrain(key);
            return;
        }
    }
}

std::optional<OutgoingText> SendRoad::takeBack(const std::string& id) {
    for (auto& [key, list] : items_) {
        for (const auto& item : list) {
            // Once committing is set the client may already hold the text, and taking it back
            // could leave it both in the outbox and with the user.
            if (item->pending.text.id != id || item->attachment || item->pending.committing) continue;
            OutgoingText text = item->pending.text;
            // A copy, because release can erase the map entry that key refers to and still uses
            // the key afterwards.
            const std::string conversation = key;
            release(conversation, id, false);
            return text;
        }
    }
    return std::nullopt;
}

bool SendRoad::remove(const std::string& id) {
    return takeBack(id).has_value();
}

void SendRoad::adoptStored() {
    std::map<std::string, boost::json::array> stored = drafts_.takeRestoredOutgoing();
    bool dropped = false;
    std::set<std::string> keys;
    for (auto& [key, texts] : stored) {
        std::vector<std::shared_ptr<Item>> adopted;
        for (const boost::json::value& value : texts) {
            std::optional<OutgoingText> text;
            try {
                if (value.is_object()) text = OutgoingText::fromJson(key, value.get_object());
            } catch (const std::exception&) {
                text.reset();
            }
            if (!text || item(text->id) != nullptr) continue;
            // Committed before the program ended, just not yet taken out of the store.
            if (account_.client->holdsClientMessage(text->id)) {
                dropped = true;
                continue;
            }
            auto kept = std::make_shared<Item>();
            kept->pending.text = std::move(*text);
            kept->settled = std::make_shared<QPromise<bool>>();
            kept->settled->start();
            adopted.push_back(std::move(kept));
        }
        if (adopted.empty()) continue;
        // Sent in an earlier run: before anything typed in this one.
        auto& list = items_[key];
        // With A and B stored and C typed since, the list becomes A, B, C.
        list.insert(list.begin(), adopted.begin(), adopted.end());
        keys.insert(key);
    }
    if (keys.empty() && !dropped) return;
    persist();
    if (stopped_) return;
    for (const std::string& key : keys) {
        for (const auto& item : items_[key]) {
            if (!item->prep && item->pending.state == State::Waiting && !paused_.contains(key)) startPrep(*item);
        }
        startDrain(key);
    }
    emit changed();
}

// Marks the conversation and makes sure that one timer runs for all paused ones. A later pause
// joins the running timer, so its wait can be shorter than kRetryDelay.
void SendRoad::pause(const std::string& key) {
    paused_.insert(key);
    if (retryTimer_) return;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(kRetryDelay);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        // Cleared before resume, so that a conversation which finds the server unreachable again
        // can start a new timer.
        if (retryTimer_ == timer) retryTimer_ = nullptr;
        resume();
    });
    retryTimer_ = timer;
    timer->start();
}

void SendRoad::resume() {
    if (stopped_ || paused_.empty()) return;
    // Moved out and cleared first: the steps started below may pause the same conversation again,
    // and that new pause must not be wiped out.
    const std::set<std::string> keys = std::move(paused_);
    paused_.clear();
    for (const std::string& key : keys) {
        const auto found = items_.find(key);
        if (found == items_.end()) continue;
        for (const auto& item : found->second) {
            if (item->attachment || item->pending.state != State::Waiting) continue;
            // A step that found the server unreachable is made again; one still running is joined.
            if (item->prep && item->prep->future.isFinished() && item->prep->outcome != Prep::Outcome::Ready)
                item->prep = nullptr;
            if (!item->prep) startPrep(*item);
        }
        startDrain(key);
    }
}

void SendRoad::chatDeleted(const std::string& key) {
    const auto found = items_.find(key);
    if (found == items_.end()) return;
    const std::vector<std::shared_ptr<Item>> gone = std::move(found->second);
    items_.erase(found);
    paused_.erase(key);
    for (const auto& item : gone) abandon(*item, "The chat was deleted");
    persist();
    emit changed();
}

void SendRoad::forgetAll() {
    stop();
    for (auto& [key, list] : items_) {
        for (const auto& item : list) abandon(*item, "The account is going");
    }
    items_.clear();
    paused_.clear();
    drafts_.setOutgoing({});
    emit changed();
}

// Nothing here clears stopped_ again, so take, sendAgain and resume do nothing from then on. A
// step under way still runs to its end; drain stops before its next item.
void SendRoad::stop() {
    stopped_ = true;
    if (retryTimer_) {
        retryTimer_->stop();
        retryTimer_->deleteLater();
        retryTimer_ = nullptr;
    }
}

// ---- the road ----

void SendRoad::startPrep(Item& item) {
    if (item.attachment) return;
    auto prep = std::make_shared<Prep>();
    prep->promise.start();
    prep->future = prep->promise.future();
    item.prep = prep;
    // prepare works on copies of the text and the account, so neither a removed item nor a deleted
    // road pulls them away during its waits.
    start(prepare(QPointer<SendRoad>(this), prep, item.pending.text, account_));
}

void SendRoad::startDrain(const std::string& key) {
    // Two drains in one conversation could commit its texts out of order. A text added while one
    // runs is picked up by that loop.
    if (stopped_ || draining_.contains(key)) return;
    draining_.insert(key);
    start(drain(QPointer<SendRoad>(this), key));
}

QCoro::Task<void> SendRoad::waitFor(QFuture<void> future) {
    co_await future;
}

// Makes one text ready to queue and reports through prep: a std::exception becomes an outcome
// instead of leaving the coroutine, so the promise is still finished and drain wakes. The road is
// used only before the first wait.
QCoro::Task<void> SendRoad::prepare(QPointer<SendRoad> self, std::shared_ptr<Prep> prep, OutgoingText text,
                                    Account account) {
    std::string mode;
    try {
        if (!self) throw StateError("The send road has gone");
        const ChatEntry entry = self->host_.directory().entry(text.key);
        mode = entry.mode;
        prep->chatId = entry.chatId;
        // The conversation's peer as the directory knows it now: the peer field may have been empty when the
        // text was sent into a chat the directory had not stored yet.
        prep->recipient = entry.peer.empty() ? text.recipient : entry.peer;
        const std::string& recipient = prep->recipient;
        if (!entry.canWrite()) throw DhError(l10n::LocalizedText::ofKey("s078"), "keys");
        const bool cloud = entry.mode == "cloud";
        MessageDraft draft = MessageDraft::fromText(text.text.toStdString(), text.markdown ? kMarkdownText : kPlainText);
        // The order counts: trimming comes first, so blanks typed at the end are cut before the
        // signature is added.
        std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors;
        if (text.trim) preprocessors.push_back(std::make_shared<TrimWhitespace>());
        if (text.signature)
            preprocessors.push_back(std::make_shared<AppendSignature>("— " + account.client->userId()));
        if (cloud) {
            // A cloud chat's preprocessors run before the server sees the text; in dh and otp chats the
            // pipeline runs them over the whole text, quote included.
            for (const auto& preprocessor : preprocessors) {
                auto processing = preprocessor->process(std::move(draft));
                draft = co_await std::move(processing);
            }
            auto requesting = outgoing_processing::requestOffer(account.transport, ids::newId(), text.id,
                                                                account.client->userId(), recipient,
                                                                entry.chatId, draft);
            outgoing_processing::Offer offer = co_await std::move(requesting);
            if (offer.failed) throw FormatError("Invalid processed content");
            // The server has nothing to offer yet: the text waits for it rather than going out unprepared.
            if (!offer.notRequired && !offer.processed) throw TimeoutError("No processed version yet");
            prep->offer = std::move(offer);
            // They have already run above; handed on, they would be applied to the text a second
            // time.
            preprocessors.clear();
        }
        auto outgoing = account.dh->outgoing(recipient, std::move(preprocessors), entry.chatId);
        MessagePipeline pipeline = co_await std::move(outgoing);
        // Ready is set last, after draft and pipeline, because commitText relies on both.
        prep->draft = std::move(draft);
        prep->pipeline = std::move(pipeline);
        prep->outcome = Prep::Outcome::Ready;
    } catch (const DhError& error) {
        // A chat made a moment ago that the key layer does not know yet: the next poll brings it.
        if (error.text().key() == "s152") {
            prep->outcome = Prep::Outcome::Unreachable;
        } else {
            prep->failure = Failure{error.text()};
        }
    } catch (const std::exception&) {
        const std::exception_ptr error = std::current_exception();
        if (unreachable(error)) {
            prep->outcome = Prep::Outcome::Unreachable;
        } else if (mode == "otp") {
            const std::optional<QString>& reserveError = account.dh->otp().lastReserveError();
            prep->failure = reserveError ? Failure::fixed(*reserveError) : Failure::ofKey("s080");
        } else {
            prep->failure = Failure::ofKey("s081");
        }
    }
    if (prep->outcome == Prep::Outcome::Failed && !prep->failure) prep->failure = Failure::ofKey("s081");
    prep->promise.finish();
}

// The conversation's single sending loop. It handles one item at a time and searches from the
// front again after each, so the order holds while items come and go.
QCoro::Task<void> SendRoad::drain(QPointer<SendRoad> self, std::string key) {
    while (self && !self->stopped_ && !self->paused_.contains(key)) {
        const auto found = self->items_.find(key);
        if (found == self->items_.end()) break;
        // The oldest send that waits; one not sent waits for the user.
        const auto next = std::find_if(found->second.begin(), found->second.end(), [](const auto& item) {
            return !item->pending.committing && item->pending.state == State::Waiting;
        });
        if (next == found->second.end()) break;
        // Shared ownership keeps the item alive during the waits even if chatDeleted or forgetAll
        // drops it.
        const std::shared_ptr<Item> item = *next;
        const std::string id = item->pending.text.id;
        item->pending.state = State::Sending;
        self->touch(*item);

        if (item->attachment) {
            item->pending.committing = true;
            const std::shared_ptr<Attachment> attachment = item->attachment;
            const std::shared_ptr<QPromise<std::string>> done = item->attachmentDone;
            const std::shared_ptr<ReliableClient> client = self->account_.client;
            bool queued = false;
            try {
                auto queueing = client->enqueue(attachment->recipient, attachment->draft, attachment->pipeline,
                                                attachment->chatId, attachment->attachmentId, attachment->upload,
                                                id);
                const std::string queuedId = co_await std::move(queueing);
                done->addResult(queuedId);
                queued = true;
            } catch (...) {
                done->setException(std::current_exception());
            }
            done->finish();
            item->attachmentDone = nullptr;
            // Released whether or not it was queued: a failed attachment is reported through done
            // and does not stay as a failed entry.
            if (self) self->release(key, id, queued);
            continue;
        }

        if (!item->prep) self->startPrep(*item);
        const std::shared_ptr<Prep> prep = item->prep;
        auto preparing = waitFor(prep->future);
        co_await std::move(preparing);
        if (!self) co_return;
        Item* current = self->item(key, id);
        // Deleted, taken back or sent again meanwhile.
        if (current == nullptr || current->prep != prep) continue;
        if (prep->outcome == Prep::Outcome::Unreachable) {
            current->prep = nullptr;
            current->pending.state = State::Waiting;
            self->touch(*current);
            // The whole conversation pauses, not just this text, because later ones must not
            // overtake it.
            self->pause(key);
            break;
        }
        if (prep->outcome == Prep::Outcome::Failed) {
            // The loop goes on to the next text, so a failed one does not hold up those behind it.
            self->fail(*current, *prep->failure);
            continue;
        }
        auto committing = commitText(self, key, id);
        const std::optional<std::string> failed = co_await std::move(committing);
        (void)failed;
    }
    // Allows startDrain to run a new loop. No wait lies between the loop's last look at the list
    // and this line, so a waiting text is not missed.
    if (self) self->draining_.erase(key);
}

// Puts one prepared text into the outbox: first the user's choice if there is a processed version,
// then the quote, then the enqueue. Expects a live self and a Ready prep. Returns the shown
// failure text when queueing fails, else none.
QCoro::Task<std::optional<std::string>> SendRoad::commitText(QPointer<SendRoad> self, std::string key,
                                                             std::string id) {
    Item* item = self->item(key, id);
    if (item == nullptr) co_return std::nullopt;
    const std::shared_ptr<Prep> prep = item->prep;
    MessageDraft draft = *prep->draft;
    if (prep->offer && prep->offer->processed) {
        // The server offered a processed version: the user chooses before anything is queued.
        if (!self->host_.preview) {
            self->fail(*item, Failure::fixed({}));
            co_return std::nullopt;
        }
        auto asking = self->host_.preview(textOf(draft), textOf(*prep->offer->processed), prep->offer->processingId);
        const PreviewChoice choice = co_await std::move(asking);
        if (!self) co_return std::nullopt;
        // The pointer from before the wait may be dead, so the item is looked up anew. A different
        // prep means that another attempt has taken over.
        item = self->item(key, id);
        if (item == nullptr || item->prep != prep) co_return std::nullopt;
        switch (choice) {
            case PreviewChoice::Original:
                break;
            case PreviewChoice::Result:
                draft = *prep->offer->processed;
                break;
            case PreviewChoice::Retry:
                item->prep = nullptr;
                item->pending.state = State::Waiting;
                self->touch(*item);
                co_return std::nullopt;
            case PreviewChoice::Edit:
                // The text leaves the road only when the host has taken it for editing; otherwise
                // it stays here as failed and is not lost.
                if (self->host_.edit && self->host_.edit(item->pending.text)) {
                    self->release(key, id, false);
                } else {
                    self->fail(*item, Failure::fixed({}));
                }
                co_return std::nullopt;
        }
    }
    const std::string recipient = prep->recipient;
    // The quote is added after the choice, so the preview shows the reply without it. Wrapping
    // also turns a plain text into Markdown.
    if (const std::optional<ReplyQuote>& quote = item->pending.text.quote) {
        draft = MessageDraft::fromText(quote->wrap(textOf(draft), isMarkdown(draft.contentType())).toStdString(),
                                       kMarkdownText);
    }
    item->pending.committing = true;
    self->touch(*item);
    const std::shared_ptr<ReliableClient> client = self->account_.client;
    const std::shared_ptr<DhController> dh = self->account_.dh;
    std::optional<Failure> failure;
    try {
        // This uses up the pipeline, so another attempt needs a new prep; on failure, fail drops
        // the old one.
        auto queueing = client->enqueue(recipient, std::move(draft), std::move(*prep->pipeline), prep->chatId, {},
                                        std::nullopt, id);
        co_await std::move(queueing);
    } catch (const DhError& error) {
        failure = Failure{error.text()};
    } catch (const std::exception&) {
        const std::optional<QString>& reserveError = dh->otp().lastReserveError();
        const bool otp = dh->modeFor(prep->chatId, recipient) == "otp";
        failure = otp ? (reserveError ? Failure::fixed(*reserveError) : Failure::ofKey("s080")) : Failure::ofKey("s081");
    }
    // The road has gone: the text stays stored, and the next start finds its entry by its id.
    if (!self) co_return std::nullopt;
    if (failure) {
        if (Item* still = self->item(key, id)) self->fail(*still, *failure);
        co_return failure->shown().toStdString();
    }
    // The text leaves the store only after it was queued. If the program ends in between, both
    // copies exist, and adoptStored drops the stored one by its id.
    self->release(key, id, true);
    co_return std::nullopt;
}

// Queues the attachment behind the conversation's earlier sends and yields the id that enqueue
// returned. The result call throws when queueing failed or the item was abandoned.
QCoro::Task<std::string> SendRoad::takeAttachment(std::string key, Attachment attachment) {
    if (stopped_) throw StateError("The session is ending");
    auto taken = std::make_shared<Item>();
    taken->pending.text.id = ids::newId();
    taken->pending.text.key = key;
    taken->pending.text.recipient = attachment.recipient;
    taken->attachment = std::make_shared<Attachment>(std::move(attachment));
    taken->attachmentDone = std::make_shared<QPromise<std::string>>();
    taken->attachmentDone->start();
    // Taken before startDrain, because the drain may finish and clear attachmentDone before that
    // call returns.
    const QFuture<std::string> done = taken->attachmentDone->future();
    items_[key].push_back(taken);
    startDrain(key);
    // Nothing of the road is used after this wait, so it may be deleted meanwhile; its destructor
    // then ends the future with an exception.
    co_await qCoro(done).waitForFinished();
    co_return done.result();
}

}  // namespace tavik
