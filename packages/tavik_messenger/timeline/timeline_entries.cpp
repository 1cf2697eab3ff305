/*
 * Merges loaded history, own messages that arrived live and the outbox into one list of pointers.
 * collectArrivals fills the live map with messages that were pending before; compose drops those
 * that history has caught up with and lays out the rest. appendNew grows the loaded history page
 * by page. The client message id ties the copies of one message together across the three sources.
 */
#include "tavik_messenger/timeline/timeline_entries.h"

#include <algorithm>
#include <set>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/timeline/history_page.h"

namespace tavik::timeline_entries {

namespace bj = boost::json;

namespace {

// A message with a string id is known by that id alone, so it does not match a copy that carries
// only the client message id.
std::string listKey(const bj::object& message) {
    if (const bj::string* id = json::stringAt(message, "id")) return std::string(*id);
    return json::stringOf(message, "client_message_id");
}

}  // namespace

// Leaves status at 0, since nothing in the entry tells it; two revisions from here therefore
// differ only by what the message and its pending flag show.
Revision revisionOf(const Entry& entry) {
    const bj::object& message = *entry.message;
    Revision revision;
    revision.pending = entry.pending;
    revision.sequence = history_page::sequence(message);
    revision.metadataOnly = json::isTrue(message, "metadata_only");
    revision.refused = reliable_client::isRefused(message);
    revision.moderated = json::isTrue(message, "moderated");
    revision.senderDeleted = json::isTrue(message, "sender_deleted");
    if (const bj::value* content = message.if_contains("content"); content != nullptr && content->is_object()) {
        if (const bj::string* body = json::stringAt(content->get_object(), "body")) revision.bodySize = body->size();
    }
    return revision;
}

std::vector<Entry> compose(const std::vector<bj::object>& loaded, LiveArrivals& live,
                           const std::vector<FrozenJson>& pending) {
    // Erasing comes before the entries are collected: they point into the map, and an erased
    // message would leave its entry dangling.
    if (!live.empty()) {
        for (const bj::object& message : loaded) {
            if (const bj::string* client = json::stringAt(message, "client_message_id")) live.erase(std::string(*client));
        }
    }
    std::vector<Entry> all;
    all.reserve(loaded.size() + live.size() + pending.size());
    for (const bj::object& message : loaded) all.push_back({&message, false});
    for (const auto& [client, message] : live) all.push_back({&message, false});
    // With no live arrival left, the loaded order is kept as it came. Otherwise loaded 5 and 7
    // with live 6 give 5, 6, 7; a message without a sequence counts as 0 and moves to the front,
    // and equal ones keep their order.
    if (!live.empty()) {
        std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
            return history_page::sequence(*a.message).value_or(0) < history_page::sequence(*b.message).value_or(0);
        });
    }
    if (pending.empty()) return all;
    // Holds the client ids of loaded and live messages alike, so an outbox entry that lingers
    // after its message was acknowledged is not shown a second time.
    std::set<std::string> shown;
    for (const Entry& entry : all) {
        if (const bj::string* client = json::stringAt(*entry.message, "client_message_id")) shown.emplace(*client);
    }
    for (const FrozenJson& frozen : pending) {
        const bj::object* entry = frozen.value().if_object();
        if (entry == nullptr) continue;
        const bj::string* client = json::stringAt(*entry, "client_message_id");
        if (client != nullptr && shown.contains(std::string(*client))) continue;
        // Added after the sort, so outbox order holds. An outbox object that already has a
        // sequence still lands here at the end, but not as pending.
        all.push_back({entry, !history_page::sequence(*entry).has_value()});
    }
    return all;
}

std::size_t appendNew(std::vector<bj::object>& loaded, const std::vector<bj::object>& page) {
    std::set<std::string> taken;
    for (const bj::object& message : loaded) taken.insert(listKey(message));
    std::size_t added = 0;
    for (const bj::object& message : page) {
        // The set takes in keys from the page too: with a and b loaded, a page of b, c, c adds one
        // message.
        if (!taken.insert(listKey(message)).second) continue;
        loaded.push_back(message);
        ++added;
    }
    return added;
}

void collectArrivals(LiveArrivals& live, const std::vector<FrozenJson>& previousPending,
                     const std::vector<FrozenJson>& messages) {
    std::set<std::string> wasPending;
    for (const FrozenJson& frozen : previousPending) {
        const bj::object* entry = frozen.value().if_object();
        if (entry == nullptr) continue;
        if (const bj::string* client = json::stringAt(*entry, "client_message_id")) wasPending.emplace(*client);
    }
    if (wasPending.empty()) return;
    for (const FrozenJson& frozen : messages) {
        if (!frozen.value().is_object()) continue;
        const bj::object& message = frozen.value().get_object();
        const bj::string* client = json::stringAt(message, "client_message_id");
        if (client == nullptr || !wasPending.contains(std::string(*client))) continue;
        // compose places live arrivals by sequence, so one without it would jump to the front of
        // the list.
        if (json::isTrue(message, "metadata_only") || !history_page::sequence(message)) continue;
        // One copy per client id: a later record replaces the earlier one.
        live[std::string(*client)] = message;
    }
}

}  // namespace tavik::timeline_entries
