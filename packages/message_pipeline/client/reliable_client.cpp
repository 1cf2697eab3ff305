#include "message_pipeline/client/reliable_client.h"

#include <qcoro/qcorofuture.h>
#include <QPromise>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/heap_trim.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// Calls are made in a statement of their own and the task awaited afterwards: GCC 12 destroys owning
// temporaries of a co_await full-expression twice.

using json::stringOf;

std::set<std::string> referencedUploads(const ClientDocument::Entries& outbox) {
    std::set<std::string> ids;
    for (const auto& entry : outbox) {
        if (entry.value().is_object()) {
            const std::string id = stringOf(entry.value().get_object(), "attachment_id");
            if (!id.empty()) ids.insert(id);
        }
    }
    return ids;
}

// An acknowledgement's chat id: "" when missing or null, none when it holds anything but a string (a
// number is no "no chat": it matches no entry).
std::optional<std::string> ackChatId(const boost::json::object& ack) {
    const auto* value = ack.if_contains("chat_id");
    if (value == nullptr || value->is_null()) return std::string();
    if (!value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

const boost::json::object& entryObject(const FrozenJson& entry) {
    if (!entry.value().is_object()) throw StateError("Invalid outbox entry");
    return entry.value().get_object();
}

// Work proportional to the whole history runs on a worker, so that a large account does not stall the event
// loop on every commit. The jobs own what they use: documents share only immutable parts, safe to read from
// several threads.

// The compact text of a document to write.
struct TextJob {
    ClientDocument document;
    DocumentText operator()() const { return document.text(); }
};

// Drops a document version: its lists of shared parts grow with the history, and parts no other version
// holds (a replaced module state) may be large.
struct ReleaseJob {
    ClientDocument document;
    void operator()() {
        { ClientDocument released = std::move(document); }
        // A replaced version may free megabytes; give the pages back rather than keep them resident.
        heap_trim::settle();
    }
};

struct TakeApartJob {
    boost::json::object stored;
    ClientDocument operator()() { return ClientDocument::fromObject(std::move(stored)); }
};

struct Merged {
    ClientDocument document;
    bool changed = false;
};

// Merges records into the document's history: finding their ids looks through every stored message.
struct MergeJob {
    ClientDocument document;
    std::vector<boost::json::value> records;
    Merged operator()() {
        ClientDocument::Entries messages = document.messages();
        const bool changed = reliable_client::mergeRecords(messages, records);
        if (changed) document.setMessages(std::move(messages));
        return Merged{std::move(document), changed};
    }
};

QCoro::Task<Merged> mergeOnWorker(ClientDocument document, std::vector<boost::json::value> records) {
    auto work = async::runOnWorker(MergeJob{std::move(document), std::move(records)});
    Merged merged = co_await std::move(work);
    co_return merged;
}

}  // namespace

std::shared_ptr<ReliableClient> ReliableClient::create(std::shared_ptr<ClientStorage> storage,
                                                       std::shared_ptr<MessageTransport> transport,
                                                       std::shared_ptr<AttachmentTransport> attachments,
                                                       std::string userId) {
    return std::make_shared<ReliableClient>(Private(), std::move(storage), std::move(transport),
                                            std::move(attachments), std::move(userId));
}

ReliableClient::ReliableClient(Private, std::shared_ptr<ClientStorage> storage,
                               std::shared_ptr<MessageTransport> transport,
                               std::shared_ptr<AttachmentTransport> attachments, std::string userId)
    : storage_(std::move(storage)),
      transport_(std::move(transport)),
      attachments_(std::move(attachments)),
      userId_(std::move(userId)) {}

bool ReliableClient::isCommunityMessage(const boost::json::object& message) {
    return reliable_client::isCommunityMessage(message);
}

bool ReliableClient::holdsClientMessage(std::string_view clientMessageId) const {
    const auto holds = [&](const ClientDocument::Entries& entries) {
        return std::any_of(entries.begin(), entries.end(), [&](const FrozenJson& kept) {
            const std::optional<StoredMessage> message = StoredMessage::of(kept);
            return message && message->clientMessageId() == clientMessageId && message->sentBy(userId_);
        });
    };
    // Held changes count: they are written before any enqueue that asks.
    return !clientMessageId.empty() && (holds(latest().outbox()) || holds(latest().messages()));
}

void ReliableClient::requireLoaded() const {
    if (!loaded_) throw StateError("Client not loaded");
}

QCoro::Task<void> ReliableClient::commit(ClientDocument next, WriteMode write) {
    if (write == WriteMode::held) {
        std::optional<ClientDocument> replaced = std::exchange(held_, std::move(next));
        if (replaced) {
            auto releasing = async::runOnWorker(ReleaseJob{std::move(*replaced)});
            co_await std::move(releasing);
        }
        co_return;
    }
    // `next` is built on the held changes: written, they are all committed with it. A failed write leaves
    // them held.
    auto making = async::runOnWorker(TextJob{next});
    DocumentText text = co_await std::move(making);
    auto writing = storage_->write(std::move(text));
    co_await std::move(writing);
    ClientDocument previous = std::exchange(document_, std::move(next));
    std::optional<ClientDocument> written = std::exchange(held_, std::nullopt);
    ++revision_;
    auto releasing = async::runOnWorker(ReleaseJob{std::move(previous)});
    co_await std::move(releasing);
    if (written) {
        auto releasingHeld = async::runOnWorker(ReleaseJob{std::move(*written)});
        co_await std::move(releasingHeld);
    }
}

boost::json::object ReliableClient::moduleSnapshot(const std::string& name) const {
    const FrozenJson* state = document_.module(name);
    if (state == nullptr) return {};
    return state->value().get_object();
}

// ---- queued entry points: each builds its operation in a plain statement and hands it to the queue ----
// The operation holds the client, not `this`: it may start after the owner has let go of the client.

QCoro::Task<void> ReliableClient::load() {
    return queue_.run<void>([self = shared_from_this()] { return self->doLoad(); });
}

QCoro::Task<void> ReliableClient::saveModuleState(std::string name, boost::json::object state,
                                                  std::set<std::string> discardOutboxChats, WriteMode write) {
    return queue_.run<void>([self = shared_from_this(), name = std::move(name), state = std::move(state),
                             discard = std::move(discardOutboxChats), write]() mutable {
        return self->doSaveModuleState(std::move(name), std::move(state), std::move(discard), write);
    });
}

QCoro::Task<std::string> ReliableClient::enqueue(std::string recipientId, MessageDraft draft,
                                                 MessagePipeline pipeline, std::string chatId,
                                                 std::string attachmentId,
                                                 std::optional<boost::json::object> attachmentUpload,
                                                 std::string clientMessageId) {
    return queue_.run<std::string>([self = shared_from_this(), recipientId = std::move(recipientId),
                                    draft = std::move(draft), pipeline = std::move(pipeline),
                                    chatId = std::move(chatId), attachmentId = std::move(attachmentId),
                                    upload = std::move(attachmentUpload),
                                    clientMessageId = std::move(clientMessageId)]() mutable {
        return self->doEnqueue(std::move(recipientId), std::move(draft), std::move(pipeline),
                               std::move(chatId), std::move(attachmentId), std::move(upload),
                               std::move(clientMessageId));
    });
}

// Deliveries and synchronisations take turns with each other on a queue of their own, and hold the store's
// queue only for their commits: an enqueue or a saved module state never waits for the network.
QCoro::Task<void> ReliableClient::flush(WriteMode write) {
    return network_.run<void>([self = shared_from_this(), write] {
        return afterStoreTurn(self, [self, write] { return self->doFlush(write); });
    });
}

QCoro::Task<void> ReliableClient::synchronize(WriteMode write) {
    return network_.run<void>([self = shared_from_this(), write] {
        return afterStoreTurn(self, [self, write] { return self->doSynchronize(write); });
    });
}

QCoro::Task<void> ReliableClient::writeHeld() {
    return queue_.run<void>([self = shared_from_this()] { return self->doWriteHeld(); });
}

QCoro::Task<void> ReliableClient::afterStoreTurn(std::shared_ptr<ReliableClient> self,
                                                 std::function<QCoro::Task<void>()> operation) {
    // What was queued before the call (a load, an enqueue) is committed first and goes with this run.
    auto turn = self->queue_.run<void>([] { return storeTurn(); });
    co_await std::move(turn);
    auto running = operation();
    co_await std::move(running);
}

QCoro::Task<void> ReliableClient::storeTurn() {
    co_return;
}

QCoro::Task<void> ReliableClient::importHistory(std::string key, std::vector<boost::json::value> messages) {
    return checkThenImport(shared_from_this(), std::move(key), std::move(messages));
}

QCoro::Task<void> ReliableClient::checkThenImport(std::shared_ptr<ReliableClient> self, std::string key,
                                                  std::vector<boost::json::value> messages) {
    if (!self->loaded_) {
        // A load queued before may still make it work: the import waits its turn as any operation.
        auto queued = self->queue_.run<void>([self, key = std::move(key), messages = std::move(messages)]() mutable {
            return self->doImportHistory(std::move(key), std::move(messages), std::nullopt);
        });
        co_await std::move(queued);
        co_return;
    }
    // An empty page (nothing before the read mark, say) brings nothing.
    if (messages.empty()) co_return;
    reliable_client::checkHistoryPage(messages, key, self->userId_);

    // Opening a conversation waits for its first page to be imported, and that page is almost always held
    // already. Such a page has nothing to write, so it is answered from the committed document rather than
    // behind the writes queued before it, which a slow disk can hold for seconds. Queued operations only
    // add or replace messages: a page held now stays held (a newer copy a queued sync brings is kept).
    // The import takes its place in the queue now, while the page is checked on a worker, so a page that
    // does change the history is stored in call order.
    QPromise<std::shared_ptr<const PageCheck>> checking;
    checking.start();
    const QFuture<std::shared_ptr<const PageCheck>> checked = checking.future();
    auto queued = self->queue_.run<void>([self, key, messages, checked]() mutable {
        return self->doImportHistory(std::move(key), std::move(messages), checked);
    });
    auto check = std::make_shared<PageCheck>();
    check->revision = self->revision_;
    // Checked against what is shown: a page found only among the held changes is not visible yet.
    try {
        auto merging = mergeOnWorker(self->document_, messages);
        Merged merged = co_await std::move(merging);
        check->held = !merged.changed;
        if (merged.changed) check->merged = std::move(merged.document);
    } catch (...) {
        // The caller hears of it; the queued import does nothing.
        check->failed = true;
        checking.addResult(std::shared_ptr<const PageCheck>(check));
        checking.finish();
        throw;
    }
    checking.addResult(std::shared_ptr<const PageCheck>(check));
    checking.finish();
    // A held page leaves its queued import to end on its own when its turn comes.
    if (check->held) co_return;
    co_await std::move(queued);
}

// ---- operations ----

QCoro::Task<void> ReliableClient::doLoad() {
    auto read = storage_->read();
    std::optional<boost::json::object> stored = co_await std::move(read);
    if (!stored) {
        ClientDocument fresh = ClientDocument::initial();
        fresh.setUserId(userId_);
        document_ = std::move(fresh);
        held_.reset();
        loaded_ = true;
        ++revision_;
        co_return;
    }
    const auto* version = stored->if_contains("version");
    const auto* user = stored->if_contains("user_id");
    const auto* cursor = stored->if_contains("cursor");
    const auto* outbox = stored->if_contains("outbox");
    const auto* messages = stored->if_contains("messages");
    const bool valid = version != nullptr && json::isInteger(*version) &&
                       json::asInt(*version, "version") == 1 && user != nullptr && user->is_string() &&
                       user->get_string() == userId_ && cursor != nullptr && json::isInteger(*cursor) &&
                       json::asInt(*cursor, "cursor") >= 0 && outbox != nullptr && outbox->is_array() &&
                       messages != nullptr && messages->is_array();
    if (!valid) throw StateError("Invalid local state; refusing to overwrite");
    // Packing a large history's messages takes a while: off the loop. A small one is done at once.
    constexpr std::size_t kOnWorkerFrom = 256;
    held_.reset();
    if (messages->get_array().size() < kOnWorkerFrom) {
        document_ = ClientDocument::fromObject(std::move(*stored));
    } else {
        auto takingApart = async::runOnWorker(TakeApartJob{std::move(*stored)});
        document_ = co_await std::move(takingApart);
    }
    loaded_ = true;
    ++revision_;
}

QCoro::Task<void> ReliableClient::doSaveModuleState(std::string name, boost::json::object state,
                                                    std::set<std::string> discardOutboxChats, WriteMode write) {
    requireLoaded();
    const ClientDocument& base = latest();
    // Compared as text whatever it holds: a stored value of another type is simply replaced.
    const FrozenJson* current = base.storedModule(name);

    ClientDocument::Entries kept;
    bool discarding = false;
    for (const auto& entry : base.outbox()) {
        const bool drop =
            entry.value().is_object() && discardOutboxChats.contains(reliable_client::conversationKey(
                                             entry.value().get_object(), userId_));
        discarding = discarding || drop;
        if (!drop) kept.push_back(entry);
    }
    FrozenJson next(std::move(state));
    const bool orphanUploads = base.hasUploadOutside(referencedUploads(base.outbox()));
    if (!discarding && !orphanUploads && current != nullptr && current->text() == next.text()) {
        // The state may be held already: a caller that wants it now gets it on disk and shown.
        if (write == WriteMode::now) {
            auto writing = doWriteHeld();
            co_await std::move(writing);
        }
        co_return;
    }

    ClientDocument doc = base;
    doc.setModule(name, std::move(next));
    if (discarding) doc.setOutbox(kept);
    doc.retainUploads(referencedUploads(doc.outbox()));
    auto committing = commit(std::move(doc), write);
    co_await std::move(committing);
}

QCoro::Task<std::string> ReliableClient::doEnqueue(std::string recipientId, MessageDraft draft,
                                                   MessagePipeline pipeline, std::string chatId,
                                                   std::string attachmentId,
                                                   std::optional<boost::json::object> attachmentUpload,
                                                   std::string clientMessageId) {
    requireLoaded();
    if (!clientMessageId.empty()) {
        if (!ids::isId(clientMessageId)) throw ArgumentError("Invalid client message ID");
        if (holdsClientMessage(clientMessageId)) co_return clientMessageId;
    }
    if (!ids::isSimpleName(recipientId)) throw ArgumentError("Invalid recipient");
    if (!chatId.empty() && !ids::isId(chatId)) throw ArgumentError("Invalid chat");
    if (!attachmentId.empty()) {
        // stringOf gives "" for a missing or non-string value; the chat id must be present even when "".
        const auto* uploadChat = attachmentUpload ? attachmentUpload->if_contains("chat_id") : nullptr;
        const bool matches = ids::isId(attachmentId) && attachmentUpload &&
                             stringOf(*attachmentUpload, "id") == attachmentId && uploadChat != nullptr &&
                             uploadChat->is_string() && uploadChat->get_string() == chatId;
        if (!matches) throw ArgumentError("Invalid prepared attachment");
    } else if (attachmentUpload) {
        throw ArgumentError("Missing attachment ID");
    }

    if (clientMessageId.empty()) clientMessageId = ids::newId();
    const MessageContext context{chatId, userId_, recipientId, clientMessageId};
    auto prepare = pipeline.prepare(std::move(draft), context);
    const MessageEnvelope envelope = co_await std::move(prepare);

    boost::json::object entry;
    if (!chatId.empty()) entry.emplace("chat_id", chatId);
    if (!attachmentId.empty()) entry.emplace("attachment_id", attachmentId);
    entry.emplace("sender_id", userId_);
    entry.emplace("recipient_id", recipientId);
    entry.emplace("client_message_id", clientMessageId);
    entry.emplace("content", envelope.toJson());

    // Always written before it returns: the composer lets go of the text once the entry is on disk.
    ClientDocument doc = latest();
    ClientDocument::Entries outbox = doc.outbox();
    outbox.emplace_back(boost::json::value(std::move(entry)));
    doc.setOutbox(std::move(outbox));
    if (attachmentUpload) doc.setUpload(attachmentId, FrozenJson(std::move(*attachmentUpload)));
    auto committing = commit(std::move(doc));
    co_await std::move(committing);
    co_return clientMessageId;
}

namespace {

// The conversation an outbox entry belongs to: its chat, else its recipient.
std::string entryConversation(const boost::json::object& entry) {
    const StoredMessage stored(entry);
    return stored.chatId().empty() ? "@" + std::string(stored.recipientId()) : std::string(stored.chatId());
}

// A refusal that concerns one conversation only: its recipient blocked the user, or the user may no longer
// write to that chat. Such an entry would be refused again and again; it must not hold up everyone else's.
bool refusesConversation(const ApiException& error) {
    return error.status() == 403;
}

}  // namespace

QCoro::Task<void> ReliableClient::doFlush(WriteMode write) {
    requireLoaded();
    // Entries go in order. A conversation whose recipient refuses it holds back only its own entries: the others
    // still go, each conversation in its order, and the refusal is reported once they are sent. Any other
    // failure stops the flush, as the entries after it would meet it too.
    std::set<std::string> held;
    std::exception_ptr refused;
    std::map<std::string, std::string> refusals;
    for (;;) {
        const ClientDocument::Entries& outbox = latest().outbox();
        const auto next = std::find_if(outbox.begin(), outbox.end(), [&held](const FrozenJson& queued) {
            return !held.contains(entryConversation(entryObject(queued)));
        });
        if (next == outbox.end()) break;
        const FrozenJson first = *next;
        const boost::json::object& entry = entryObject(first);
        const std::string attachmentId = stringOf(entry, "attachment_id");

        std::optional<boost::json::object> answered;
        try {
            // Uploaded on every attempt: after an earlier success the server answers "ready" at once.
            if (const FrozenJson* upload = latest().upload(attachmentId); upload != nullptr) {
                if (!upload->value().is_object()) throw StateError("Invalid attachment upload");
                auto sending = attachments_->uploadAttachment(upload->value().get_object());
                co_await std::move(sending);
            }
            std::optional<boost::json::value> body(first.copy());
            auto posting = transport_->request("POST", "/api/v1/messages", std::move(body));
            answered = co_await std::move(posting);
        } catch (const ApiException& error) {
            if (!refusesConversation(error)) throw;
            held.insert(entryConversation(entry));
            refusals.emplace(StoredMessage(entry).conversationKey(userId_), error.error());
            if (!refused) refused = std::current_exception();
        }
        if (!answered) continue;
        const boost::json::object& answer = *answered;
        const auto* message = answer.if_contains("message");
        if (message == nullptr || !message->is_object()) throw TypeError("Expected object for message");
        const auto& ack = message->get_object();
        // The entry's values are non-empty strings, so equal texts mean present strings.
        const bool matches = stringOf(ack, "sender_id") == userId_ &&
                             stringOf(ack, "recipient_id") == stringOf(entry, "recipient_id") &&
                             stringOf(ack, "client_message_id") == stringOf(entry, "client_message_id") &&
                             ackChatId(ack) == reliable_client::chatIdOf(entry);
        if (!matches) throw StateError("Unexpected send acknowledgement");

        std::vector<boost::json::value> records{*message};
        auto committing = queue_.run<void>([self = shared_from_this(), clientId = stringOf(entry, "client_message_id"),
                                            attachmentId, records = std::move(records), write]() mutable {
            return self->commitDelivered(std::move(clientId), std::move(attachmentId), std::move(records), write);
        });
        co_await std::move(committing);
    }
    // Every entry was tried: what was refused now is what stays refused.
    refused_ = std::move(refusals);
    if (refused) std::rethrow_exception(refused);
}

QCoro::Task<void> ReliableClient::commitDelivered(std::string clientMessageId, std::string attachmentId,
                                                  std::vector<boost::json::value> records, WriteMode write) {
    // The document as it is now: enqueues and module saves may have committed while the entry was posted.
    ClientDocument doc = latest();
    ClientDocument::Entries remaining = doc.outbox();
    std::erase_if(remaining, [&](const FrozenJson& queued) {
        const std::optional<StoredMessage> kept = StoredMessage::of(queued);
        return kept && kept->clientMessageId() == clientMessageId;
    });
    doc.setOutbox(std::move(remaining));
    if (!attachmentId.empty()) doc.removeUpload(attachmentId);
    auto merging = mergeOnWorker(std::move(doc), std::move(records));
    Merged merged = co_await std::move(merging);
    auto committing = commit(std::move(merged.document), write);
    co_await std::move(committing);
}

QCoro::Task<void> ReliableClient::commitSynchronized(std::vector<boost::json::value> records, std::int64_t cursor,
                                                     WriteMode write) {
    auto merging = mergeOnWorker(latest(), std::move(records));
    Merged merged = co_await std::move(merging);
    merged.document.setCursor(cursor);
    auto committing = commit(std::move(merged.document), write);
    co_await std::move(committing);
}

std::string ReliableClient::syncPath(int limit) const {
    std::string path = "/api/v1/messages?after=" + std::to_string(latest().cursor()) +
                       "&limit=" + std::to_string(limit) + "&chats=1&communities=1";
    if (transport_->syncMetadata()) path += "&metadata=1";
    return path;
}

QCoro::Task<void> ReliableClient::doSynchronize(WriteMode write) {
    requireLoaded();
    // A page of large messages may be longer than the transport takes: it is asked again with fewer, down to
    // one, and the rest of this run goes on with as many.
    int limit = kSyncPageLimit;
    for (int page = 0; page < kSyncMaxPages; ++page) {
        const std::int64_t cursor = latest().cursor();
        std::optional<boost::json::object> answered;
        while (!answered) {
            auto fetching = transport_->requestPage(syncPath(limit));
            try {
                answered = co_await std::move(fetching);
            } catch (const AnswerTooLarge&) {
                if (limit == 1) throw;
            }
            if (!answered) limit /= 2;
        }
        const boost::json::object answer = std::move(*answered);
        const reliable_client::SyncPage sync = reliable_client::readSyncPage(answer, cursor, userId_);
        if (sync.upToDate) co_return;

        auto committing = queue_.run<void>([self = shared_from_this(), records = sync.messages,
                                            next = sync.nextCursor, write]() mutable {
            return self->commitSynchronized(std::move(records), next, write);
        });
        co_await std::move(committing);
        if (!sync.hasMore) co_return;
    }
}

QCoro::Task<void> ReliableClient::doImportHistory(std::string key, std::vector<boost::json::value> messages,
                                                  std::optional<QFuture<std::shared_ptr<const PageCheck>>> checked) {
    requireLoaded();
    if (messages.empty()) co_return;
    if (checked) {
        // Finished long before the turn comes, as a rule.
        co_await *checked;
        if (checked->resultCount() > 0) {
            const std::shared_ptr<const PageCheck> check = checked->result();
            if (check->failed || check->held) co_return;
            // Merged into the document this turn starts from: no need to merge again.
            if (check->merged && check->revision == revision_ && !held_) {
                auto committing = commit(*check->merged);
                co_await std::move(committing);
                co_return;
            }
        }
    }
    reliable_client::checkHistoryPage(messages, key, userId_);
    auto merging = mergeOnWorker(latest(), std::move(messages));
    Merged merged = co_await std::move(merging);
    if (!merged.changed) {
        // The page may be among the held changes only: the caller expects to see it.
        auto writing = doWriteHeld();
        co_await std::move(writing);
        co_return;
    }
    auto committing = commit(std::move(merged.document));
    co_await std::move(committing);
}

QCoro::Task<void> ReliableClient::doWriteHeld() {
    if (!held_) co_return;
    ClientDocument next = *held_;
    auto committing = commit(std::move(next));
    co_await std::move(committing);
}

}  // namespace tavik
