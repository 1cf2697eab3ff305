#pragma once

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/write_mode.h"
#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik {

// The local store of one signed-in account: the account document in memory, written through the storage
// before any change becomes visible, with its outbox, synchronised messages, sync cursor, module states and
// pending uploads. Mutations run one at a time on one serial queue; `revision` grows with every commit.
// Deliveries and synchronisations talk to the server outside that queue and take a turn in it only to commit.
// A mutation asked for with WriteMode::held is kept out of sight, on top of the committed document, until
// one write takes it with the other held ones; every mutation builds on the held changes.
//
// Lives in a shared_ptr (made by `create`). Every queued operation holds the client until it has ended, so
// the owner may drop it at any time: operations already queued still run to their end, on the kept-alive
// client, and their callers get their outcomes.
class ReliableClient : public std::enable_shared_from_this<ReliableClient> {
    struct Private {
        explicit Private() = default;
    };

public:
    static std::shared_ptr<ReliableClient> create(std::shared_ptr<ClientStorage> storage,
                                                  std::shared_ptr<MessageTransport> transport,
                                                  std::shared_ptr<AttachmentTransport> attachments,
                                                  std::string userId);
    ReliableClient(Private, std::shared_ptr<ClientStorage> storage,
                   std::shared_ptr<MessageTransport> transport,
                   std::shared_ptr<AttachmentTransport> attachments, std::string userId);
    ReliableClient(const ReliableClient&) = delete;
    ReliableClient& operator=(const ReliableClient&) = delete;

    const std::string& userId() const { return userId_; }
    ClientStorage& storage() const { return *storage_; }
    std::int64_t revision() const { return revision_; }
    bool loaded() const { return loaded_; }

    // Queued operations.
    QCoro::Task<void> load();
    QCoro::Task<void> saveModuleState(std::string name, boost::json::object state,
                                      std::set<std::string> discardOutboxChats = {},
                                      WriteMode write = WriteMode::now);
    // Returns the entry's client message id: `clientMessageId` when given (chosen when the user sent the
    // text), else a new one. An id the document already holds, in the outbox or among the user's own
    // stored messages, adds nothing and is returned as is: a send repeated after a restart goes out once.
    QCoro::Task<std::string> enqueue(std::string recipientId, MessageDraft draft, MessagePipeline pipeline,
                                     std::string chatId, std::string attachmentId = {},
                                     std::optional<boost::json::object> attachmentUpload = std::nullopt,
                                     std::string clientMessageId = {});
    QCoro::Task<void> flush(WriteMode write = WriteMode::now);
    QCoro::Task<void> synchronize(WriteMode write = WriteMode::now);
    // Writes the held changes, if any, in one write; they become visible once it has completed.
    QCoro::Task<void> writeHeld();
    // Takes its place in the queue at the call, yet a page the committed document already holds (checked
    // and refused as any other) completes without waiting for the operations queued before it.
    QCoro::Task<void> importHistory(std::string key, std::vector<boost::json::value> messages);

    // Immediate deep copies of the last committed document.
    boost::json::object snapshot() const { return document_.toObject(); }
    boost::json::object moduleSnapshot(const std::string& name) const;
    // The committed document itself (shared, immutable parts): for readers that derive views from it
    // without a deep copy.
    const ClientDocument& document() const { return document_; }
    // The committed document with the held changes on top: what a change is built on. Never for display,
    // as held changes are not on disk yet.
    const ClientDocument& latest() const { return held_ ? *held_ : document_; }
    bool holdsChanges() const { return held_.has_value(); }

    static bool isCommunityMessage(const boost::json::object& message);
    // The committed document holds a message of the user's with this client message id, queued or stored.
    bool holdsClientMessage(std::string_view clientMessageId) const;
    // Conversations (by conversation key) whose entries the server refused for good at the last flush, with
    // the refusal's error code ("" without one); each waits for a flush that gets its entries through.
    const std::map<std::string, std::string>& refusedConversations() const { return refused_; }

    static constexpr int kSyncPageLimit = 100;
    static constexpr int kSyncMaxPages = 20;

private:
    QCoro::Task<void> doLoad();
    QCoro::Task<void> doSaveModuleState(std::string name, boost::json::object state,
                                        std::set<std::string> discardOutboxChats, WriteMode write);
    QCoro::Task<std::string> doEnqueue(std::string recipientId, MessageDraft draft, MessagePipeline pipeline,
                                       std::string chatId, std::string attachmentId,
                                       std::optional<boost::json::object> attachmentUpload,
                                       std::string clientMessageId);
    QCoro::Task<void> doFlush(WriteMode write);
    QCoro::Task<void> doSynchronize(WriteMode write);
    QCoro::Task<void> doWriteHeld();
    // What a history page would change, worked out ahead of its turn in the queue: nothing (held), or the
    // document it merges into as of `revision`.
    struct PageCheck {
        std::int64_t revision = 0;
        bool held = false;
        bool failed = false;
        std::optional<ClientDocument> merged;
    };
    static QCoro::Task<void> checkThenImport(std::shared_ptr<ReliableClient> self, std::string key,
                                             std::vector<boost::json::value> messages);
    QCoro::Task<void> doImportHistory(std::string key, std::vector<boost::json::value> messages,
                                      std::optional<QFuture<std::shared_ptr<const PageCheck>>> checked);

    // Runs `operation` once what was queued in the store before the call has committed.
    static QCoro::Task<void> afterStoreTurn(std::shared_ptr<ReliableClient> self,
                                            std::function<QCoro::Task<void>()> operation);
    static QCoro::Task<void> storeTurn();
    // The store's side of a delivery and of a synchronised page, each in a turn of the store's queue.
    QCoro::Task<void> commitDelivered(std::string clientMessageId, std::string attachmentId,
                                      std::vector<boost::json::value> records, WriteMode write);
    QCoro::Task<void> commitSynchronized(std::vector<boost::json::value> records, std::int64_t cursor,
                                         WriteMode write);

    void requireLoaded() const;
    QCoro::Task<void> commit(ClientDocument next, WriteMode write = WriteMode::now);
    std::string syncPath(int limit) const;

    std::shared_ptr<ClientStorage> storage_;
    std::shared_ptr<MessageTransport> transport_;
    std::shared_ptr<AttachmentTransport> attachments_;
    std::string userId_;
    ClientDocument document_ = ClientDocument::initial();
    // Changes kept for one later write: the committed document with them applied.
    std::optional<ClientDocument> held_;
    bool loaded_ = false;
    std::int64_t revision_ = 0;
    // Store mutations, one at a time.
    async::SerialQueue queue_;
    // Deliveries and synchronisations, one at a time; their commits go through queue_.
    async::SerialQueue network_;
    std::map<std::string, std::string> refused_;
};

}  // namespace tavik
