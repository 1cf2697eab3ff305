#pragma once

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/frozen_json.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/write_mode.h"
#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/async/single_flight.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/directory/directory_state.h"

namespace tavik {

class ReliableClient;

// The per-account model of chats, contacts, communities, read marks, deletion marks, pins, archive and image
// flags. Its durable state is the "directory-v1" module of the reliable client; everything held here is a
// cache rebuilt when the client's revision moves, plus the in-memory set of messages shown decoded.
// Lives on the event loop, in a shared_ptr (made by `create`). Each operation holds the controller (and
// through it the client and the transport) until it has ended, so the owner may drop it at any time: running
// and queued work completes on the kept-alive controller.
class DirectoryController : public std::enable_shared_from_this<DirectoryController> {
    struct Private {
        explicit Private() = default;
    };

public:
    using Contacts = std::map<std::string, std::string>;
    using ChatList = std::vector<ChatEntry>;
    using ChatMap = std::map<std::string, ChatEntry>;
    using KeyList = std::vector<std::string>;

    // Nothing is read or fetched here.
    static std::shared_ptr<DirectoryController> create(std::shared_ptr<ReliableClient> client,
                                                       std::shared_ptr<MessageTransport> transport);
    DirectoryController(Private, std::shared_ptr<ReliableClient> client,
                        std::shared_ptr<MessageTransport> transport);
    DirectoryController(const DirectoryController&) = delete;
    DirectoryController& operator=(const DirectoryController&) = delete;

    ReliableClient& client() const { return *client_; }
    MessageTransport& transport() const { return *transport_; }

    // ---- state and server merge ----
    // A deep copy of the module (empty when absent).
    boost::json::object state() const;
    // chat id -> stored record, in stored order; the same object until the client's revision moves.
    std::shared_ptr<const boost::json::object> records();
    static bool isCommunity(const ChatRecord& record) { return directory_state::isCommunity(record); }
    // GET /api/v1/chats and merge. Every call fetches; an answer older than one already merged is dropped.
    // `write`: when the merge reaches the account file (the poll cycle holds its changes for one write).
    QCoro::Task<void> fetchChats(WriteMode write = WriteMode::now);
    // Single-flight GET /api/v1/chats/deletions and merge.
    QCoro::Task<void> fetchDeletions(WriteMode write = WriteMode::now);
    static std::string newId();

    // ---- chat entries and the chat list ----
    // StateError "Unknown chat" for "@" + an unknown chat id.
    ChatEntry entry(const std::string& key);
    bool subscribed(const std::string& key);
    bool incoming(const boost::json::object& message);
    bool visible(const boost::json::object& message);
    bool visible(const boost::json::object& message, const boost::json::object& deletions);
    // The deletion mark's "through", -1 without a mark.
    std::int64_t deletedThrough(const std::string& key);
    std::shared_ptr<const ChatList> chats();
    std::shared_ptr<const ChatMap> chatByKey();
    std::shared_ptr<const KeyList> chatIds(const std::string& query);
    bool pinned(const std::string& key);
    bool archived(const std::string& key);
    // `flag` "pinned" or "archived"; ArgumentError "Unknown chat flag" otherwise, before anything is queued.
    QCoro::Task<void> setChatFlag(std::string key, std::string flag, bool value);
    bool autoImages(const std::string& key);
    QCoro::Task<void> setAutoImages(std::string key, bool value);

    // ---- contacts and chat commands ----
    std::shared_ptr<const Contacts> contacts();
    std::string name(const std::string& id);
    std::shared_ptr<const KeyList> contactIds(const std::string& query);
    QCoro::Task<void> fetchContacts();
    QCoro::Task<void> saveContact(std::string id, std::string name);
    QCoro::Task<void> deleteContact(std::string id);
    // Returns "@" + id once the new record is merged.
    QCoro::Task<std::string> createChat(std::string id, std::string peer, std::string mode,
                                        std::string title);
    QCoro::Task<void> deleteChat(std::string key);
    // POST /api/v1/communities/<action>; `action` is a lower-case word (ArgumentError otherwise).
    QCoro::Task<void> communityAction(std::string action, boost::json::object body);
    // Stores a community record from a community operation. StateError "Invalid community" for a record that
    // is no community in mode "cloud" with a 32-hex id, or that would replace a direct chat.
    QCoro::Task<void> rememberCommunity(ChatRecord record);

    // ---- read marks and announcements ----
    // Marks the open conversation read up to `readUpTo` and returns the messages to announce, oldest first.
    // Held changes of the client count as stored: the poll cycle observes what it has just synchronised.
    QCoro::Task<std::vector<boost::json::object>> observe(std::optional<std::string> currentKey,
                                                          std::int64_t readUpTo,
                                                          WriteMode write = WriteMode::now);
    QCoro::Task<void> markRead(std::string key, std::optional<std::int64_t> through = std::nullopt);
    // The conversation's read mark: the unread messages begin above it.
    std::int64_t readThrough(const std::string& key);

private:
    using Discard = std::set<std::string>;
    template <class T>
    using Edit = std::function<T(boost::json::object& module, Discard& discard)>;

    // Asked in turn, on the latest module, before an edit: false skips the edit (and its copy of the
    // module), which then yields T{}.
    using Needed = std::function<bool(const boost::json::object& module)>;

    template <class T>
    QCoro::Task<T> change(Edit<T> edit, Needed needed = {}, WriteMode write = WriteMode::now);
    template <class T>
    QCoro::Task<T> runChange(Edit<T> edit, const Needed& needed, WriteMode write);

    const boost::json::object& readState();
    // The committed module state, shared with the document; an empty object before the first save.
    FrozenJson storedModule() const;
    // The module with the client's held changes: what an edit builds on, so that it keeps them.
    FrozenJson latestModule() const;
    QCoro::Task<void> mergeChats(std::uint64_t generation, boost::json::object answer, WriteMode write);
    QCoro::Task<void> runMergeChats(std::uint64_t generation, boost::json::object answer, WriteMode write);
    QCoro::Task<void> loadDeletions(WriteMode write);
    QCoro::Task<void> applyDeletions(boost::json::array list, WriteMode write = WriteMode::now);
    QCoro::Task<void> loadContacts();
    QCoro::Task<void> refetchContacts();

    void seen(boost::json::object& module, const boost::json::object& message);

    std::shared_ptr<ReliableClient> client_;
    std::shared_ptr<MessageTransport> transport_;
    async::SerialQueue changes_;
    async::SingleFlight<void> contactsFetch_;
    async::SingleFlight<void> deletionsFetch_;

    // Chat list fetches overlap; only an answer requested after the last merged one may be merged. The mark
    // moves only once a merge is stored: a failed save must not make older answers stale.
    std::uint64_t chatFetchesStarted_ = 0;
    std::uint64_t chatFetchMerged_ = 0;

    std::int64_t moduleRevision_ = -1;
    // The committed module state, read in place: the document's parts are immutable.
    std::optional<FrozenJson> moduleState_;
    const boost::json::object* module_ = nullptr;
    std::shared_ptr<const Contacts> contactsView_ = std::make_shared<const Contacts>();
    std::shared_ptr<const boost::json::object> recordsView_ = std::make_shared<const boost::json::object>();
    std::shared_ptr<const KeyList> sortedContactIds_;
    std::optional<std::string> lastContactQuery_;
    std::shared_ptr<const KeyList> contactQueryResult_;

    std::shared_ptr<const ChatList> chatMapListSeen_;
    std::shared_ptr<const Contacts> chatMapContactsSeen_;
    std::shared_ptr<const ChatMap> chatMap_ = std::make_shared<const ChatMap>();
    std::shared_ptr<const KeyList> chatKeys_ = std::make_shared<const KeyList>();
    std::shared_ptr<const KeyList> chatQueryResult_;
    std::optional<std::string> lastChatQuery_;

    std::int64_t chatListRevision_ = -1;
    std::shared_ptr<const ChatList> chatList_ = std::make_shared<const ChatList>();
    // Per-conversation rows of the last list, recomputed only for the conversations a commit touched.
    struct ListCache;
    std::shared_ptr<ListCache> listCache_;
    // The list the last one was derived from, and the keys whose rows may differ between the two.
    std::shared_ptr<const ChatList> listChangedFrom_;
    std::set<std::string> listChangedKeys_;
};

namespace directory_controller {

// The server answers, each merged into a copy of the "directory-v1" module; `discard` collects the
// conversations whose queued messages are dropped. Failures leave the copy half-changed: throw it away.
// GET /api/v1/chats as account `me`: StateError "Invalid community", "Invalid chat membership" or "Chat
// changed" for a record the account may not take; TypeError for a malformed answer.
void mergeChatList(boost::json::object& module, const boost::json::object& answer, std::string_view me,
                   std::set<std::string>& discard);
// The deletion marks of GET /api/v1/chats/deletions (or the one mark a deletion answers with): StateError
// "Invalid chat deletion" or "Deletion moved backwards"; TypeError for a malformed mark.
void mergeDeletions(boost::json::object& module, const boost::json::array& list,
                    std::set<std::string>& discard);
// GET /api/v1/contacts as the "contacts" map (peer id -> name; `deletedName` for a deleted account).
boost::json::object readContacts(const boost::json::object& answer, const std::string& deletedName);

// The first channel with unread messages after the row of `key` (from the top without one), wrapping around;
// never the current row, never a group.
std::optional<ChatEntry> nextUnreadChannel(const std::vector<ChatEntry>& chats,
                                           const std::optional<std::string>& key);

}  // namespace directory_controller
}  // namespace tavik
