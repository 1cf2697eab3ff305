#include "tavik_messenger/directory/directory_controller.h"

#include <boost/json/monotonic_resource.hpp>

#include <QString>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <unordered_map>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using directory_state::isCommunity;
using directory_state::kModuleName;

bj::string_view sv(std::string_view s) {
    return bj::string_view(s.data(), s.size());
}

using json::textOf;

std::int64_t intOr(const bj::object& object, std::string_view key, std::int64_t fallback) {
    const auto* v = object.if_contains(sv(key));
    return (v != nullptr && json::isInteger(*v)) ? json::asInt(*v, key) : fallback;
}

using json::isTrue;

bool sameValue(const bj::object& a, const bj::object& b, std::string_view key) {
    const auto* x = a.if_contains(sv(key));
    const auto* y = b.if_contains(sv(key));
    if (x == nullptr || y == nullptr) return x == y;
    return *x == *y;
}

// Equal JSON values; objects are walked in their stored order while it matches, which spares the lookups
// the library's comparison makes for every key.
bool sameJson(const bj::value& a, const bj::value& b);

bool sameObject(const bj::object& x, const bj::object& y) {
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->key() != j->key()) return x == y;
        if (!sameJson(i->value(), j->value())) return false;
    }
    return true;
}

bool sameJson(const bj::value& a, const bj::value& b) {
    if (a.is_object() && b.is_object()) return sameObject(a.get_object(), b.get_object());
    return a == b;
}

// The object at `key`, moved out of `object`; an empty one when there is none.
bj::object takeObject(bj::object& object, std::string_view key) {
    auto* value = object.if_contains(sv(key));
    if (value == nullptr || !value->is_object()) return {};
    return std::move(value->get_object());
}

// Orders texts by UTF-16 code units, the order the lists are shown in on every platform.
bool utf16Less(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

QString folded(const std::string& text) {
    return QString::fromStdString(text).toLower();
}

ChatEntry makeEntry(const bj::object& chats, const std::string& key, std::string_view me) {
    ChatEntry e;
    if (!key.starts_with('@')) {
        e.peer = key;
        e.mode = "legacy";
        return e;
    }
    const std::string chatId = key.substr(1);
    const auto* value = chats.if_contains(sv(chatId));
    if (value == nullptr || !value->is_object()) throw StateError("Unknown chat");
    const auto& record = value->get_object();
    e.chatId = chatId;
    if (isCommunity(record)) {
        e.peer = "community:" + chatId;
    } else {
        e.peer = std::string(textOf(record, "creator_id") == me ? textOf(record, "peer_id")
                                                                : textOf(record, "creator_id"));
    }
    e.mode = std::string(textOf(record, "mode"));
    e.title = std::string(textOf(record, "title"));
    e.type = std::string(textOf(record, "type"));
    e.viewerRole = std::string(textOf(record, "viewer_role"));
    e.muted = isTrue(record, "viewer_muted");
    return e;
}

bool subscribedIn(const bj::object& chats, const std::string& key) {
    if (!key.starts_with('@')) return true;
    const auto* value = chats.if_contains(sv(std::string_view(key).substr(1)));
    if (value == nullptr || !value->is_object()) return false;
    const auto& record = value->get_object();
    return !isCommunity(record) || !textOf(record, "viewer_role").empty();
}

bool incomingIn(const bj::object& chats, const bj::object& message, std::string_view me) {
    const StoredMessage stored(message);
    if (stored.recipientId() == me) return true;
    if (!reliable_client::isCommunityMessage(message)) return false;
    const std::string chatId(stored.chatId());
    if (!subscribedIn(chats, "@" + chatId)) return false;
    const auto sequence = stored.sequence();
    return sequence && *sequence > intOr(json::objectOrEmpty(chats, chatId), "viewer_joined_sequence", 0);
}

// A record without an integer sequence (an account file may hold one) is never visible.
bool visibleIn(const bj::object& deletions, const bj::object& message, std::string_view me) {
    const StoredMessage stored(message);
    const std::string key = stored.conversationKey(me);
    const auto* mark = deletions.if_contains(sv(key));
    const std::int64_t through =
        (mark != nullptr && mark->is_object()) ? intOr(mark->get_object(), "through", -1) : -1;
    const auto sequence = stored.sequence();
    return sequence && *sequence > through;
}

// The object at `key` in `object`, made an empty one first where there is none. Edited in place: the read
// marks change once per message seen, and the module copy being edited lives in an arena that gives back
// nothing until the edit ends.
bj::object& objectAt(bj::object& object, std::string_view key) {
    bj::value& value = object[sv(key)];
    if (!value.is_object()) value = bj::object(object.storage());
    return value.get_object();
}

// The stored messages above sequence `after` in ascending sequence order (the document keeps them so; a
// stable sort makes sure).
std::vector<const bj::object*> messagesBySequence(const ClientDocument& document, std::int64_t after = INT64_MIN) {
    // Each sequence is looked up once; the stored list is normally in order already, which spares the sort.
    std::vector<std::pair<std::int64_t, const bj::object*>> keyed;
    for (const auto& m : document.messages()) {
        if (!m.value().is_object()) continue;
        const std::int64_t sequence = StoredMessage(m.value().get_object()).sequence().value_or(INT64_MIN);
        // Without a floor, messages lacking a sequence are kept too (first, as before).
        if (after == INT64_MIN || sequence > after) keyed.emplace_back(sequence, &m.value().get_object());
    }
    const auto bySequence = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(keyed.begin(), keyed.end(), bySequence))
        std::stable_sort(keyed.begin(), keyed.end(), bySequence);
    std::vector<const bj::object*> out;
    out.reserve(keyed.size());
    for (const auto& [sequence, message] : keyed) out.push_back(message);
    return out;
}

bool isAction(std::string_view action) {
    if (action.empty() || action.size() > 32) return false;
    return std::all_of(action.begin(), action.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

std::shared_ptr<DirectoryController> DirectoryController::create(
    std::shared_ptr<ReliableClient> client, std::shared_ptr<MessageTransport> transport) {
    return std::make_shared<DirectoryController>(Private(), std::move(client), std::move(transport));
}

DirectoryController::DirectoryController(Private, std::shared_ptr<ReliableClient> client,
                                         std::shared_ptr<MessageTransport> transport)
    : client_(std::move(client)), transport_(std::move(transport)) {}

// ---- change queue and caches ----

template <class T>
QCoro::Task<T> DirectoryController::change(Edit<T> edit, Needed needed, WriteMode write) {
    // The queued operation holds the controller; the edits it runs may use `this` because of that.
    std::function<QCoro::Task<T>()> operation = [self = shared_from_this(), edit = std::move(edit),
                                                 needed = std::move(needed), write]() {
        return self->runChange<T>(edit, needed, write);
    };
    return changes_.run<T>(std::move(operation));
}

template <class T>
QCoro::Task<T> DirectoryController::runChange(Edit<T> edit, const Needed& needed, WriteMode write) {
    // The edit works on a fresh copy, so a failure anywhere in it leaves the stored module untouched. The copy
    // lives in an arena of its own, made and dropped whole: a large account's module is thousands of small
    // values, copied by every poll's merges, and most of those change nothing. The stored state is compared
    // in place afterwards; only a changed module is copied out to be kept.
    const FrozenJson before = latestModule();
    const bj::object empty;
    const bj::object& stored = before.value().is_object() ? before.value().get_object() : empty;
    if (needed && !needed(stored)) {
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return T{};
        }
    }
    bj::object module(stored, bj::make_shared_resource<bj::monotonic_resource>());
    const auto changed = [&] { return !sameObject(module, stored); };
    Discard discard;
    if constexpr (std::is_void_v<T>) {
        edit(module, discard);
        if (!discard.empty() || changed()) {
            auto save = client_->saveModuleState(kModuleName, bj::object(module, bj::storage_ptr()),
                                                 std::move(discard), write);
            co_await std::move(save);
        }
    } else {
        T result = edit(module, discard);
        if (!discard.empty() || changed()) {
            auto save = client_->saveModuleState(kModuleName, bj::object(module, bj::storage_ptr()),
                                                 std::move(discard), write);
            co_await std::move(save);
        }
        co_return result;
    }
}

FrozenJson DirectoryController::storedModule() const {
    const FrozenJson* stored = client_->document().module(kModuleName);
    return stored != nullptr ? *stored : FrozenJson(bj::object());
}

FrozenJson DirectoryController::latestModule() const {
    const FrozenJson* stored = client_->latest().module(kModuleName);
    return stored != nullptr ? *stored : FrozenJson(bj::object());
}

const bj::object& DirectoryController::readState() {
    if (moduleRevision_ == client_->revision() && module_ != nullptr) return *module_;
    moduleState_ = storedModule();
    const bj::object& module = moduleState_->value().get_object();
    module_ = &module;
    moduleRevision_ = client_->revision();

    Contacts contacts;
    for (const auto& kv : json::objectOrEmpty(module, "contacts")) {
        if (kv.value().is_string()) contacts[std::string(kv.key())] = std::string(kv.value().get_string());
    }
    // The view keeps its identity while its contents stay, so the search caches survive other commits.
    if (contacts != *contactsView_) {
        contactsView_ = std::make_shared<const Contacts>(std::move(contacts));
        sortedContactIds_.reset();
        lastContactQuery_.reset();
        contactQueryResult_.reset();
    }
    // The records are the stored chats map itself, shared with the module state, unless it holds entries
    // that are no records.
    const auto& chats = json::objectOrEmpty(module, "chats");
    if (std::all_of(chats.begin(), chats.end(), [](const bj::key_value_pair& kv) { return kv.value().is_object(); })) {
        auto holder = std::make_shared<const FrozenJson>(*moduleState_);
        recordsView_ = std::shared_ptr<const bj::object>(holder, &chats);
    } else {
        auto records = std::make_shared<bj::object>();
        for (const auto& kv : chats) {
            if (kv.value().is_object()) records->emplace(kv.key(), kv.value());
        }
        recordsView_ = std::move(records);
    }
    return module;
}

bj::object DirectoryController::state() const {
    return client_->moduleSnapshot(kModuleName);
}

std::shared_ptr<const bj::object> DirectoryController::records() {
    readState();
    return recordsView_;
}

std::string DirectoryController::newId() {
    return ids::newId();
}

// ---- server merge ----

QCoro::Task<void> DirectoryController::fetchChats(WriteMode write) {
    const auto self = shared_from_this();
    const std::uint64_t generation = ++chatFetchesStarted_;
    auto get = transport_->request("GET", "/api/v1/chats");
    bj::object answer = co_await std::move(get);
    auto merge = mergeChats(generation, std::move(answer), write);
    co_await std::move(merge);
}

QCoro::Task<void> DirectoryController::mergeChats(std::uint64_t generation, bj::object answer, WriteMode write) {
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(), generation,
                                                    answer = std::move(answer), write]() {
        return self->runMergeChats(generation, answer, write);
    };
    auto run = changes_.run<void>(std::move(operation));
    co_await std::move(run);
}

// Runs in the change queue's turn, so the mark is set before the next merge looks at it.
QCoro::Task<void> DirectoryController::runMergeChats(std::uint64_t generation, bj::object answer,
                                                    WriteMode write) {
    const auto self = shared_from_this();
    Edit<bool> edit = [this, generation, answer = std::move(answer)](bj::object& m, Discard& discard) {
        // Fetches overlap; an answer requested before one that was already merged is stale.
        if (generation < chatFetchMerged_) return false;
        directory_controller::mergeChatList(m, answer, client_->userId(), discard);
        return true;
    };
    auto run = runChange<bool>(std::move(edit), {}, write);
    const bool merged = co_await std::move(run);
    if (merged) chatFetchMerged_ = std::max(chatFetchMerged_, generation);
}

QCoro::Task<void> DirectoryController::fetchDeletions(WriteMode write) {
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(), write] {
        return self->loadDeletions(write);
    };
    return deletionsFetch_.run(std::move(operation));
}

QCoro::Task<void> DirectoryController::loadDeletions(WriteMode write) {
    const auto self = shared_from_this();
    auto get = transport_->request("GET", "/api/v1/chats/deletions");
    bj::object answer = co_await std::move(get);
    bj::array list = json::requireArray(answer, "deletions");
    auto apply = applyDeletions(std::move(list), write);
    co_await std::move(apply);
}

QCoro::Task<void> DirectoryController::applyDeletions(bj::array list, WriteMode write) {
    const auto self = shared_from_this();
    Edit<void> edit = [list = std::move(list)](bj::object& m, Discard& discard) {
        directory_controller::mergeDeletions(m, list, discard);
    };
    auto run = change<void>(std::move(edit), {}, write);
    co_await std::move(run);
}

// ---- entries and the chat list ----

ChatEntry DirectoryController::entry(const std::string& key) {
    readState();
    return makeEntry(*recordsView_, key, client_->userId());
}

bool DirectoryController::subscribed(const std::string& key) {
    readState();
    return subscribedIn(*recordsView_, key);
}

bool DirectoryController::incoming(const bj::object& message) {
    readState();
    return incomingIn(*recordsView_, message, client_->userId());
}

bool DirectoryController::visible(const bj::object& message) {
    return visibleIn(json::objectOrEmpty(readState(), "deletions"), message, client_->userId());
}

bool DirectoryController::visible(const bj::object& message, const bj::object& deletions) {
    return visibleIn(deletions, message, client_->userId());
}

std::int64_t DirectoryController::deletedThrough(const std::string& key) {
    const auto* mark = json::objectOrEmpty(readState(), "deletions").if_contains(key);
    return (mark != nullptr && mark->is_object()) ? intOr(mark->get_object(), "through", -1) : -1;
}

// What the last chat list was computed from, and its rows by conversation. A commit replaces only the parts
// it changes, and every part is immutable, so comparing identities tells which messages and outbox entries
// are new; the module state is compared per conversation.
struct DirectoryController::ListCache {
    struct Row {
        std::optional<ChatEntry> entry;  // none: the key forms no row
        QString sortKey;
        bool pinned = false;
    };

    std::optional<ClientDocument> document;
    std::optional<FrozenJson> module;
    using Groups = std::unordered_map<std::string, std::vector<const bj::object*>>;
    Groups messagesByKey;
    // Parallel to the document's messages: the conversation of each object (null for other values), as its
    // entry in messagesByKey (elements of an unordered map stay where they are while they exist).
    std::vector<Groups::value_type*> messageKeys;
    std::set<std::string> outboxKeys;
    std::unordered_map<std::string, Row> rows;
    // The rows in list order; a commit re-sorts only the rows it touched into it.
    using Node = std::pair<const std::string, Row>;
    std::vector<const Node*> order;

    // Pinned first, then those with queued messages, then the latest message first, then by key in UTF-16
    // code units, the order the lists are shown in on every platform.
    static bool before(const Node* x, const Node* y) {
        const Row& a = x->second;
        const Row& b = y->second;
        if (a.pinned != b.pinned) return a.pinned;
        if (a.entry->pending != b.entry->pending) return a.entry->pending;
        if (a.entry->sequence != b.entry->sequence) return a.entry->sequence > b.entry->sequence;
        const int texts = QString::compare(a.sortKey, b.sortKey, Qt::CaseSensitive);
        // Keys that are not valid UTF-8 may read the same; their bytes still tell them apart.
        return texts != 0 ? texts < 0 : x->first < y->first;
    }
};

namespace {

// Adds to `out` the keys whose values differ between two objects, or that only one of them holds. Edits keep
// the order of untouched keys, so most keys are found at the same position.
void differingKeys(const bj::object& before, const bj::object& after, const std::string& prefix,
                   std::set<std::string>& out) {
    std::size_t found = 0;
    std::size_t i = 0;
    for (const auto& kv : after) {
        const bj::value* old = nullptr;
        if (i < before.size() && (before.begin() + static_cast<std::ptrdiff_t>(i))->key() == kv.key()) {
            old = &(before.begin() + static_cast<std::ptrdiff_t>(i))->value();
        } else {
            old = before.if_contains(kv.key());
        }
        ++i;
        if (old != nullptr) ++found;
        if (old == nullptr || !sameJson(*old, kv.value())) out.insert(prefix + std::string(kv.key()));
    }
    if (found == before.size()) return;
    for (const auto& kv : before) {
        if (!after.contains(kv.key())) out.insert(prefix + std::string(kv.key()));
    }
}

}  // namespace

std::shared_ptr<const DirectoryController::ChatList> DirectoryController::chats() {
    if (chatListRevision_ == client_->revision()) return chatList_;
    const bj::object& m = readState();
    const std::shared_ptr<const bj::object> records = recordsView_;
    const ClientDocument document = client_->document();
    const std::string& me = client_->userId();
    const auto& read = json::objectOrEmpty(m, "read");
    const auto& deletions = json::objectOrEmpty(m, "deletions");
    const auto& pinnedFlags = json::objectOrEmpty(m, "pinned");

    if (!listCache_) listCache_ = std::make_shared<ListCache>();
    ListCache& cache = *listCache_;
    // A failure half way leaves the cache out of step with what it was computed from: start over next time.
    struct Restart {
        std::shared_ptr<ListCache>& cache;
        bool done = false;
        ~Restart() {
            if (!done) cache.reset();
        }
    } restart{listCache_};
    const bool full = !cache.document || !cache.module;
    std::set<std::string> dirty;

    // Messages: only entries that are not the very ones of the last list change their conversations.
    const auto& messages = document.messages();
    if (full || &messages != &cache.document->messages()) {
        const ClientDocument::Entries* before = full ? nullptr : &cache.document->messages();
        // Each key is held once, by its group: a message costs a pointer.
        std::vector<ListCache::Groups::value_type*> keys(messages.size(), nullptr);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const bool same = before != nullptr && i < before->size() && &(*before)[i].value() == &messages[i].value();
            if (same) {
                keys[i] = cache.messageKeys[i];
                continue;
            }
            if (before != nullptr && i < before->size() && cache.messageKeys[i]) dirty.insert(cache.messageKeys[i]->first);
            if (messages[i].value().is_object()) {
                keys[i] = &*cache.messagesByKey
                                .try_emplace(reliable_client::conversationKey(messages[i].value().get_object(), me))
                                .first;
                dirty.insert(keys[i]->first);
            }
        }
        for (std::size_t i = messages.size(); before != nullptr && i < before->size(); ++i) {
            if (cache.messageKeys[i]) dirty.insert(cache.messageKeys[i]->first);
        }
        cache.messageKeys = std::move(keys);
        // The groups are refilled in place (their keys stay where the pointers above point) and those left
        // empty go.
        for (auto& [key, group] : cache.messagesByKey) group.clear();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (cache.messageKeys[i]) cache.messageKeys[i]->second.push_back(&messages[i].value().get_object());
        }
        std::erase_if(cache.messagesByKey, [](const auto& entry) { return entry.second.empty(); });
    }

    // The outbox: the conversations gaining or losing a queued message.
    if (full || &document.outbox() != &cache.document->outbox()) {
        std::set<std::string> outboxKeys;
        for (const auto& queued : document.outbox()) {
            if (queued.value().is_object())
                outboxKeys.insert(reliable_client::conversationKey(queued.value().get_object(), me));
        }
        std::set_symmetric_difference(outboxKeys.begin(), outboxKeys.end(), cache.outboxKeys.begin(),
                                      cache.outboxKeys.end(), std::inserter(dirty, dirty.end()));
        cache.outboxKeys = std::move(outboxKeys);
    }

    // The module: records, deletion and read marks, pins, per conversation.
    if (full) {
        for (const auto& kv : *records) dirty.insert("@" + std::string(kv.key()));
    } else if (&cache.module->value() != &moduleState_->value()) {
        const auto& before = cache.module->value().get_object();
        differingKeys(json::objectOrEmpty(before, "chats"), json::objectOrEmpty(m, "chats"), "@", dirty);
        for (const std::string_view part : {"deletions", "read", "pinned"}) {
            differingKeys(json::objectOrEmpty(before, part), json::objectOrEmpty(m, part), "", dirty);
        }
    }

    // Whether a key can become a row: "@" keys need a stored record.
    auto known = [&](const std::string& key) {
        return !key.starts_with('@') || records->contains(sv(std::string_view(key).substr(1)));
    };
    static const std::vector<const bj::object*> kNoMessages;
    // The untouched rows keep their relative order; the touched ones leave it before they are replaced.
    std::erase_if(cache.order, [&](const ListCache::Node* node) { return dirty.contains(node->first); });
    for (const std::string& key : dirty) {
        ListCache::Row row;
        if (known(key)) {
            const bool subscribed = subscribedIn(*records, key);
            // A deleted chat comes back only with a visible or queued message.
            bool shown = key.starts_with('@') && subscribed && !deletions.contains(key);
            ChatEntry e;
            if (subscribed) {
                const auto group = cache.messagesByKey.find(key);
                for (const bj::object* message : group == cache.messagesByKey.end() ? kNoMessages : group->second) {
                    if (!visibleIn(deletions, *message, me)) continue;
                    shown = true;
                    const StoredMessage stored(*message);
                    const std::int64_t sequence = stored.sequence().value();  // visible: it has one
                    e.sequence = std::max(e.sequence, sequence);
                    if (!incomingIn(*records, *message, me) || stored.sentBy(me)) continue;
                    if (sequence > intOr(read, key, 0)) ++e.unread;
                }
            }
            if (cache.outboxKeys.contains(key)) {
                shown = true;
                e.pending = true;
            }
            if (shown) {
                ChatEntry made = makeEntry(*records, key, me);
                made.sequence = e.sequence;
                made.unread = e.unread;
                made.pending = e.pending;
                row.entry = std::move(made);
                row.sortKey = QString::fromStdString(key);
                row.pinned = isTrue(pinnedFlags, key);
            }
        }
        if (row.entry) {
            cache.rows[key] = std::move(row);
        } else {
            cache.rows.erase(key);
        }
    }

    std::vector<const ListCache::Node*> touched;
    for (const std::string& key : dirty) {
        if (const auto row = cache.rows.find(key); row != cache.rows.end()) touched.push_back(&*row);
    }
    std::sort(touched.begin(), touched.end(), ListCache::before);
    std::vector<const ListCache::Node*> order;
    order.reserve(cache.order.size() + touched.size());
    std::merge(cache.order.begin(), cache.order.end(), touched.begin(), touched.end(), std::back_inserter(order),
               ListCache::before);
    cache.order = std::move(order);
    cache.document = document;
    cache.module = moduleState_;
    restart.done = true;
    ChatList sorted;
    sorted.reserve(cache.order.size());
    for (const auto* node : cache.order) sorted.push_back(*node->second.entry);

    chatListRevision_ = client_->revision();
    listChangedFrom_ = chatList_;
    listChangedKeys_ = std::move(dirty);
    chatList_ = std::make_shared<const ChatList>(std::move(sorted));
    return chatList_;
}

std::shared_ptr<const DirectoryController::ChatMap> DirectoryController::chatByKey() {
    auto list = chats();
    readState();
    if (list == chatMapListSeen_ && contactsView_ == chatMapContactsSeen_) return chatMap_;
    auto keys = std::make_shared<KeyList>();
    keys->reserve(list->size());
    for (const auto& row : *list) keys->push_back(row.key());
    std::shared_ptr<ChatMap> map;
    if (chatMapListSeen_ && (list == chatMapListSeen_ || chatMapListSeen_ == listChangedFrom_)) {
        // Only the rows of the conversations the last change touched can differ from the map already made.
        map = std::make_shared<ChatMap>(*chatMap_);
        if (list != chatMapListSeen_) {
            for (const std::string& key : listChangedKeys_) {
                map->erase(key);
                const auto row = listCache_->rows.find(key);
                if (row != listCache_->rows.end()) map->emplace(key, *row->second.entry);
            }
        }
    } else {
        map = std::make_shared<ChatMap>();
        for (const auto& row : *list) map->emplace(row.key(), row);
    }
    chatMapListSeen_ = list;
    chatMapContactsSeen_ = contactsView_;
    chatMap_ = std::move(map);
    chatKeys_ = std::move(keys);
    lastChatQuery_.reset();
    chatQueryResult_.reset();
    return chatMap_;
}

std::shared_ptr<const DirectoryController::KeyList> DirectoryController::chatIds(const std::string& query) {
    const auto map = chatByKey();
    const QString needle = QString::fromStdString(query).trimmed().toLower();
    if (needle.isEmpty()) return chatKeys_;
    const std::string needleText = needle.toStdString();
    if (lastChatQuery_ == needleText && chatQueryResult_) return chatQueryResult_;
    auto result = std::make_shared<KeyList>();
    for (const auto& key : *chatKeys_) {
        const ChatEntry& row = map->at(key);
        const auto contact = contactsView_->find(row.peer);
        const std::string contactName = contact == contactsView_->end() ? std::string() : contact->second;
        if (folded(contactName + " " + row.title + " " + row.peer + " " + key).contains(needle))
            result->push_back(key);
    }
    lastChatQuery_ = needleText;
    chatQueryResult_ = std::move(result);
    return chatQueryResult_;
}

bool DirectoryController::pinned(const std::string& key) {
    return isTrue(json::objectOrEmpty(readState(), "pinned"), key);
}

bool DirectoryController::archived(const std::string& key) {
    return isTrue(json::objectOrEmpty(readState(), "archived"), key);
}

bool DirectoryController::autoImages(const std::string& key) {
    const auto* flag = json::objectOrEmpty(readState(), "auto_images").if_contains(key);
    return !(flag != nullptr && flag->is_bool() && !flag->get_bool());
}

QCoro::Task<void> DirectoryController::setChatFlag(std::string key, std::string flag, bool value) {
    const auto self = shared_from_this();
    if (flag != "pinned" && flag != "archived") throw ArgumentError("Unknown chat flag");
    Edit<void> edit = [key = std::move(key), flag = std::move(flag), value](bj::object& m, Discard&) {
        bj::object flags = json::objectOrEmpty(m, flag);
        flags[key] = value;
        m[flag] = std::move(flags);
    };
    auto run = change<void>(std::move(edit));
    co_await std::move(run);
}

QCoro::Task<void> DirectoryController::setAutoImages(std::string key, bool value) {
    const auto self = shared_from_this();
    Edit<void> edit = [key = std::move(key), value](bj::object& m, Discard&) {
        bj::object flags = json::objectOrEmpty(m, "auto_images");
        flags[key] = value;
        m["auto_images"] = std::move(flags);
    };
    auto run = change<void>(std::move(edit));
    co_await std::move(run);
}

// ---- contacts and chat commands ----

std::shared_ptr<const DirectoryController::Contacts> DirectoryController::contacts() {
    readState();
    return contactsView_;
}

std::string DirectoryController::name(const std::string& id) {
    readState();
    const auto it = contactsView_->find(id);
    return it == contactsView_->end() ? id : it->second;
}

std::shared_ptr<const DirectoryController::KeyList> DirectoryController::contactIds(
    const std::string& query) {
    readState();
    if (!sortedContactIds_) {
        std::vector<std::pair<QString, QString>> order;
        order.reserve(contactsView_->size());
        for (const auto& [id, display] : *contactsView_) {
            order.emplace_back(QString::fromStdString(display), QString::fromStdString(id));
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return utf16Less(a.first, b.first);
            return utf16Less(a.second, b.second);
        });
        auto ids = std::make_shared<KeyList>();
        for (const auto& entry : order) ids->push_back(entry.second.toStdString());
        sortedContactIds_ = std::move(ids);
    }
    const QString needle = QString::fromStdString(query).trimmed().toLower();
    if (needle.isEmpty()) return sortedContactIds_;
    const std::string needleText = needle.toStdString();
    if (lastContactQuery_ == needleText && contactQueryResult_) return contactQueryResult_;
    auto result = std::make_shared<KeyList>();
    for (const auto& id : *sortedContactIds_) {
        if (folded(contactsView_->at(id) + " " + id).contains(needle)) result->push_back(id);
    }
    lastContactQuery_ = needleText;
    contactQueryResult_ = std::move(result);
    return contactQueryResult_;
}

QCoro::Task<void> DirectoryController::fetchContacts() {
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this()] {
        return self->loadContacts();
    };
    return contactsFetch_.run(std::move(operation));
}

QCoro::Task<void> DirectoryController::loadContacts() {
    const auto self = shared_from_this();
    auto get = transport_->request("GET", "/api/v1/contacts");
    bj::object answer = co_await std::move(get);
    bj::object contacts =
        directory_controller::readContacts(answer, l10n::tr("safety_deleted_user").toStdString());
    Edit<void> edit = [contacts = std::move(contacts)](bj::object& m, Discard&) { m["contacts"] = contacts; };
    auto run = change<void>(std::move(edit));
    co_await std::move(run);
}

QCoro::Task<void> DirectoryController::refetchContacts() {
    const auto self = shared_from_this();
    // A fetch that was already running may have been answered before the change; wait for it, then ask again.
    if (contactsFetch_.running()) {
        auto running = fetchContacts();
        co_await std::move(running);
    }
    auto fresh = fetchContacts();
    co_await std::move(fresh);
}

QCoro::Task<void> DirectoryController::saveContact(std::string id, std::string name) {
    const auto self = shared_from_this();
    bj::value body = bj::object{{"peer_id", id}, {"name", name}};
    auto post = transport_->request("POST", "/api/v1/contacts", std::move(body));
    co_await std::move(post);
    auto refetch = refetchContacts();
    co_await std::move(refetch);
}

QCoro::Task<void> DirectoryController::deleteContact(std::string id) {
    const auto self = shared_from_this();
    bj::value body = bj::object{{"peer_id", id}};
    auto post = transport_->request("POST", "/api/v1/contacts/delete", std::move(body));
    co_await std::move(post);
    auto refetch = refetchContacts();
    co_await std::move(refetch);
}

QCoro::Task<std::string> DirectoryController::createChat(std::string id, std::string peer, std::string mode,
                                                         std::string title) {
    const auto self = shared_from_this();
    bj::value body = bj::object{{"id", id}, {"peer_id", peer}, {"mode", mode}, {"title", title}};
    auto post = transport_->request("POST", "/api/v1/chats", std::move(body));
    co_await std::move(post);
    auto fetch = fetchChats();
    co_await std::move(fetch);
    co_return "@" + id;
}

QCoro::Task<void> DirectoryController::deleteChat(std::string key) {
    const auto self = shared_from_this();
    const ChatEntry row = entry(key);
    bj::object body{{"peer_id", row.peer}};
    if (!row.chatId.empty()) body["chat_id"] = row.chatId;
    bj::value payload = std::move(body);
    auto post = transport_->request("POST", "/api/v1/chats/delete", std::move(payload));
    bj::object mark = co_await std::move(post);
    bj::array list;
    list.push_back(std::move(mark));
    auto apply = applyDeletions(std::move(list));
    co_await std::move(apply);
}

QCoro::Task<void> DirectoryController::communityAction(std::string action, bj::object body) {
    const auto self = shared_from_this();
    // The action becomes part of the path: only a plain word may, so no caller can reach another endpoint.
    if (!isAction(action)) throw ArgumentError("Unknown community action");
    bj::value payload = std::move(body);
    auto post = transport_->request("POST", "/api/v1/communities/" + action, std::move(payload));
    bj::object record = co_await std::move(post);
    auto remember = rememberCommunity(std::move(record));
    co_await std::move(remember);
    auto fetch = fetchChats();
    co_await std::move(fetch);
}

QCoro::Task<void> DirectoryController::rememberCommunity(ChatRecord record) {
    const auto self = shared_from_this();
    if (!directory_state::isWellFormedCommunity(record)) throw StateError("Invalid community");
    Edit<void> edit = [record = std::move(record)](bj::object& m, Discard&) {
        const std::string id(record.at("id").get_string());
        bj::object chats = json::objectOrEmpty(m, "chats");
        if (const auto* stored = chats.if_contains(id);
            stored != nullptr && stored->is_object() && !isCommunity(stored->get_object())) {
            throw StateError("Invalid community");
        }
        chats[id] = record;
        m["chats"] = std::move(chats);
    };
    auto run = change<void>(std::move(edit));
    co_await std::move(run);
}

// ---- read marks and announcements ----

// What the user scrolled or jumped past is read, encrypted or not, and whether or not its text could be shown.
void DirectoryController::seen(bj::object& module, const bj::object& message) {
    const StoredMessage stored(message);
    const std::string key = stored.conversationKey(client_->userId());
    const std::int64_t sequence = stored.sequence().value();  // only visible messages are seen
    if (intOr(json::objectOrEmpty(module, "read"), key, 0) >= sequence) return;
    objectAt(module, "read")[key] = sequence;
}

QCoro::Task<std::vector<bj::object>> DirectoryController::observe(std::optional<std::string> currentKey,
                                                                  std::int64_t readUpTo, WriteMode write) {
    Edit<std::vector<bj::object>> edit = [this, currentKey = std::move(currentKey), readUpTo](bj::object& m,
                                                                                              Discard&) {
        const std::string& me = client_->userId();
        const ClientDocument document = client_->latest();
        const std::int64_t cursor = document.cursor();
        const auto* stored = m.if_contains("notified");
        // Without a mark nothing is announced yet: the first observe only sets it.
        const bool hasNotified = stored != nullptr && json::isInteger(*stored);
        const std::int64_t notified = hasNotified ? json::asInt(*stored, "notified") : 0;
        // Read from the state `m` is a fresh copy of: seen() adds keys to `m`, which may move its values, and
        // changes neither of these.
        const FrozenJson current = latestModule();
        const bj::object& chats = json::objectOrEmpty(current.value().get_object(), "chats");
        const bj::object& deletions = json::objectOrEmpty(current.value().get_object(), "deletions");
        // Only messages above both marks can change anything: announcements start above `notified`, and in the
        // open conversation a message at or below its read mark is already seen. Every poll runs this over the
        // whole history otherwise.
        std::int64_t floor = hasNotified ? notified : INT64_MAX;
        if (currentKey) floor = std::min(floor, intOr(json::objectOrEmpty(m, "read"), *currentKey, 0));
        // Earlier builds held encrypted messages back as unread after the mark passed them; those are read.
        m.erase("unread_crypto");
        std::vector<bj::object> announce;
        for (const bj::object* message : messagesBySequence(document, floor)) {
            if (!visibleIn(deletions, *message, me) || !incomingIn(chats, *message, me)) continue;
            const StoredMessage stored(*message);
            if (stored.sentBy(me)) continue;
            const std::string key = stored.conversationKey(me);
            if (!subscribedIn(chats, key)) continue;
            const std::int64_t sequence = stored.sequence().value();  // visible: it has one
            const bool open = currentKey && key == *currentKey;
            if (open && readUpTo >= sequence) seen(m, *message);
            if (!hasNotified || sequence <= notified || sequence > cursor) continue;
            if (!open && !makeEntry(chats, key, me).muted) announce.push_back(*message);
        }
        m["notified"] = cursor;
        return announce;
    };
    return change<std::vector<bj::object>>(std::move(edit), {}, write);
}

QCoro::Task<void> DirectoryController::markRead(std::string key, std::optional<std::int64_t> through) {
    const auto self = shared_from_this();
    Edit<void> edit = [this, key = std::move(key), through](bj::object& m, Discard&) {
        const std::string& me = client_->userId();
        const ClientDocument document = client_->latest();
        const FrozenJson current = latestModule();  // as in observe: seen() leaves these alone
        const bj::object& chats = json::objectOrEmpty(current.value().get_object(), "chats");
        const bj::object& deletions = json::objectOrEmpty(current.value().get_object(), "deletions");
        for (const bj::object* message : messagesBySequence(document)) {
            const StoredMessage stored(*message);
            if (stored.conversationKey(me) != key) continue;
            // A record without a sequence is never visible: nothing to mark, whatever the bound.
            const auto sequence = stored.sequence();
            if (!sequence || (through && *sequence > *through)) continue;
            if (incomingIn(chats, *message, me) && visibleIn(deletions, *message, me)) seen(m, *message);
        }
    };
    auto run = change<void>(std::move(edit));
    co_await std::move(run);
}

std::int64_t DirectoryController::readThrough(const std::string& key) {
    return intOr(json::objectOrEmpty(readState(), "read"), key, 0);
}

namespace directory_controller {

void mergeChatList(bj::object& m, const bj::object& answer, std::string_view me,
                   std::set<std::string>& discard) {
    const auto& list = json::requireArray(answer, "chats");
    // Taken, not copied: the module is the caller's working copy, put back whole at the end.
    bj::object chats = takeObject(m, "chats");

    std::set<std::string> listed;
    for (const auto& element : list)
        listed.insert(json::requireString(json::asObject(element, "chat"), "id"));

    for (auto& kv : chats) {
        if (!kv.value().is_object() || !isCommunity(kv.value().get_object())) continue;
        if (listed.contains(std::string(kv.key()))) continue;
        auto& record = kv.value().get_object();
        record["viewer_role"] = "";
        record["viewer_muted"] = true;
    }

    for (const auto& element : list) {
        const bj::object& record = json::asObject(element, "chat");
        const std::string id = json::requireString(record, "id");
        const bool community = isCommunity(record);
        // A community is plain "cloud" by nature: accepting one in another shape, or over a direct
        // chat's record, would let the server strip a chat's protection.
        if (community && !directory_state::isWellFormedCommunity(record))
            throw StateError("Invalid community");
        if (!community && textOf(record, "creator_id") != me && textOf(record, "peer_id") != me) {
            throw StateError("Invalid chat membership");
        }
        if (const auto* stored = chats.if_contains(id); stored != nullptr && stored->is_object()) {
            const auto& old = stored->get_object();
            if (!sameValue(old, record, "mode") || !sameValue(old, record, "creator_id") ||
                !sameValue(old, record, "peer_id") || isCommunity(old) != community) {
                throw StateError("Chat changed");
            }
            if (sameObject(old, record)) continue;  // the usual answer: nothing to copy
        }
        chats[id] = record;
    }

    for (const auto& kv : chats) {
        if (!kv.value().is_object() || !isCommunity(kv.value().get_object())) continue;
        const auto& record = kv.value().get_object();
        const auto role = textOf(record, "viewer_role");
        if (role.empty() || (textOf(record, "type") == "channel" && role != "owner" && role != "admin")) {
            discard.insert("@" + std::string(kv.key()));
        }
    }
    m["chats"] = std::move(chats);
}

void mergeDeletions(bj::object& m, const bj::array& list, std::set<std::string>& discard) {
    bj::object deletions = json::objectOrEmpty(m, "deletions");
    for (const auto& element : list) {
        const auto& mark = json::asObject(element, "deletion");
        const std::string chatId = json::optionalString(mark, "chat_id").value_or("");
        const std::string key = chatId.empty() ? json::requireString(mark, "peer_id") : "@" + chatId;
        const std::int64_t revision = json::requireInt(mark, "revision");
        const std::int64_t through = json::requireInt(mark, "through");
        if (revision < 1 || through < 0) throw StateError("Invalid chat deletion");
        const auto& stored = json::objectOrEmpty(deletions, key);
        const std::int64_t storedRevision = intOr(stored, "revision", 0);
        const std::int64_t storedThrough = intOr(stored, "through", 0);
        if (storedRevision >= revision) continue;
        if (through < storedThrough) throw StateError("Deletion moved backwards");
        deletions[key] = bj::object{{"revision", revision}, {"through", through}};
        discard.insert(key);
    }
    m["deletions"] = std::move(deletions);
}

bj::object readContacts(const bj::object& answer, const std::string& deletedName) {
    bj::object contacts;
    for (const auto& element : json::requireArray(answer, "contacts")) {
        const auto& contact = json::asObject(element, "contact");
        const std::string id = json::requireString(contact, "peer_id");
        if (json::optionalBool(contact, "peer_deleted").value_or(false)) {
            contacts[id] = deletedName;
        } else {
            contacts[id] = json::requireString(contact, "name");
        }
    }
    return contacts;
}

std::optional<ChatEntry> nextUnreadChannel(const std::vector<ChatEntry>& chats,
                                           const std::optional<std::string>& key) {
    const auto count = static_cast<std::int64_t>(chats.size());
    std::int64_t current = -1;
    for (std::int64_t i = 0; key && i < count; ++i) {
        if (chats[static_cast<std::size_t>(i)].key() == *key) {
            current = i;
            break;
        }
    }
    for (std::int64_t step = 1; step <= count; ++step) {
        const auto& row = chats[static_cast<std::size_t>(((current + step) % count + count) % count)];
        if ((!key || row.key() != *key) && row.type == "channel" && row.unread > 0) return row;
    }
    return std::nullopt;
}

}  // namespace directory_controller
}  // namespace tavik
