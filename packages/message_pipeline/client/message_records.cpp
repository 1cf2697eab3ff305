/*
 * Checks message records that come from sync and history answers and merges them into the stored
 * history. readSyncPage and checkHistoryPage only validate, and throw on the first record that
 * doesn't fit; mergeRecords changes the list it is given. It finds the stored place of each
 * incoming id, decides which records bring a change, packs those together and restores the order
 * by sequence. Ids are compared through views into the incoming records, which must stay in place
 * during the merge.
 */
#include "message_pipeline/client/message_records.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::reliable_client {
namespace {

// A record without the flag, or with one that isn't a boolean, counts as a full record.
bool isMetadataOnly(const boost::json::value& record) {
    const auto* flag = record.is_object() ? record.get_object().if_contains("metadata_only") : nullptr;
    return flag != nullptr && flag->is_bool() && flag->get_bool();
}

// Records without an integer sequence sort first; the stable sort keeps their stored order.
std::int64_t sequenceOf(const FrozenJson& record) {
    const auto message = StoredMessage::of(record);
    return message ? message->sequence().value_or(INT64_MIN) : INT64_MIN;
}

}  // namespace

std::string chatIdOf(const boost::json::object& message) {
    return std::string(StoredMessage(message).chatId());
}

std::string conversationKey(const boost::json::object& message, std::string_view userId) {
    return StoredMessage(message).conversationKey(userId);
}

// Both conditions must agree: for a group or channel with chat id X, the recipient has to be
// exactly "community:X".
bool isCommunityMessage(const boost::json::object& message) {
    const StoredMessage stored(message);
    const std::string_view type = stored.chatType();
    const std::string chatId(stored.chatId());
    return (type == "group" || type == "channel") && ids::isId(chatId) &&
           stored.recipientId() == "community:" + chatId;
}

// A community message concerns the account whatever userId is; other messages must be sent by the
// user or addressed to them.
bool concernsAccount(const boost::json::object& message, std::string_view userId) {
    const StoredMessage stored(message);
    return stored.sentBy(userId) || stored.recipientId() == userId || isCommunityMessage(message);
}

namespace {

// The least that a merge needs: a string id to find the stored place and an integer sequence to
// sort by.
bool isRecord(const boost::json::value& record) {
    const auto* object = record.if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    const auto* seq = object ? object->if_contains("sequence") : nullptr;
    return id != nullptr && id->is_string() && seq != nullptr && json::isInteger(*seq);
}

}  // namespace

bool mergeRecords(std::vector<FrozenJson>& messages, const std::vector<boost::json::value>& given) {
    // Records too large to keep whole are weighed and kept in their refused form.
    std::vector<boost::json::value> refused;
    std::vector<const boost::json::value*> incoming;
    incoming.reserve(given.size());
    for (const auto& record : given) {
        std::optional<boost::json::object> form = refusedForm(record);
        if (!form) {
            incoming.push_back(&record);
            continue;
        }
        // Reserved once for the largest possible number, because incoming keeps pointers to these
        // elements and a reallocation would leave them dangling.
        if (refused.empty()) refused.reserve(given.size());
        incoming.push_back(&refused.emplace_back(std::move(*form)));
    }

    // Where each incoming id is stored, found in one pass over the history without copying its ids: a sync
    // page is small, the history large, and this runs on the event loop.
    constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    // The keys are views of ids held in given or refused, both of which outlive this map.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(incoming.size());
    for (const auto* item : incoming) {
        const auto* object = item->if_object();
        const auto* id = object ? object->if_contains("id") : nullptr;
        // A record without a string id is passed over here and rejected by isRecord below.
        if (id != nullptr && id->is_string()) index.emplace(std::string_view(id->get_string()), kAbsent);
    }
    // If the history holds an id twice, the later place wins. With nothing to look for, the pass
    // is skipped.
    for (std::size_t i = 0; i < messages.size() && !index.empty(); ++i) {
        const auto& v = messages[i].value();
        if (v.is_object()) {
            if (const auto* id = v.get_object().if_contains("id"); id != nullptr && id->is_string()) {
                if (auto it = index.find(std::string_view(id->get_string())); it != index.end())
                    it->second = i;
            }
        }
    }

    // The records that change something, with the place each takes; packed together once all are known. A
    // later record of this page with the same id is weighed against the earlier one, as if that were stored.
    std::vector<std::pair<std::size_t, const boost::json::value*>> taken;
    std::unordered_map<std::size_t, std::size_t> takenAt;  // place -> index in `taken`
    for (const auto* item : incoming) {
        const boost::json::value& record = *item;
        if (!isRecord(record)) throw StateError("Invalid message");
        const auto* id = record.get_object().if_contains("id");
        // The lookup can't fail: isRecord has required a string id, and each such id was indexed
        // above.
        const auto it = index.find(std::string_view(id->get_string()));
        const auto earlier = it->second == kAbsent ? takenAt.end() : takenAt.find(it->second);
        if (it->second != kAbsent) {
            const bool pending = earlier != takenAt.end();
            // When this page already supplied a record for the place, messages still holds the old
            // value or an empty one there, so the comparison has to use the record waiting in
            // taken.
            const boost::json::value& current = pending ? *taken[earlier->second].second : messages[it->second].value();
            // A record with metadata only must not replace one that has its full content.
            if (isMetadataOnly(record) && !isMetadataOnly(current)) continue;
            // Equal compact text means nothing to store. The comparison is textual, so the same
            // keys in another order count as a change.
            if ((pending ? json::compact(current) : messages[it->second].text()) == json::compact(record)) continue;
        } else {
            // Reserves a place at the end and notes it in the index. With 10 stored messages, a
            // new id gets place 10; if it occurs again in the page, the second record finds place
            // 10 and replaces the first in taken, so one message is added.
            it->second = messages.size();
            messages.emplace_back();
        }
        if (earlier != takenAt.end()) {
            taken[earlier->second].second = &record;
        } else {
            takenAt.emplace(it->second, taken.size());
            taken.emplace_back(it->second, &record);
        }
    }
    const bool changed = !taken.empty();
    std::vector<const boost::json::value*> records;
    records.reserve(taken.size());
    for (const auto& [place, record] : taken) records.push_back(record);
    std::vector<FrozenJson> packed = FrozenJson::packedAll(records);
    // packed has the order of taken, so the same index gives the place. The places are positions
    // in the unsorted list, which is why sorting has to wait until after this loop.
    for (std::size_t k = 0; k < packed.size(); ++k) messages[taken[k].first] = std::move(packed[k]);
    if (changed) {
        // A sync page only appends newer messages: one pass tells, and sorting a large history on the event
        // loop for every page would stall it.
        const auto bySequence = [](const FrozenJson& a, const FrozenJson& b) {
            return sequenceOf(a) < sequenceOf(b);
        };
        if (!std::is_sorted(messages.begin(), messages.end(), bySequence)) {
            std::stable_sort(messages.begin(), messages.end(), bySequence);
        }
    }
    return changed;
}

// Checks the whole answer before it copies any message into the page. With cursor 10, messages 11
// and 13 and next_cursor 13 are accepted, since gaps are allowed; the same messages with
// next_cursor 14 are refused.
SyncPage readSyncPage(const boost::json::object& answer, std::int64_t cursor, std::string_view userId) {
    SyncPage page;
    page.nextCursor = json::requireInt(answer, "next_cursor");
    const boost::json::array& messages = json::requireArray(answer, "messages");
    page.hasMore = json::requireBool(answer, "has_more");

    // The cursor may not go back, and if more is promised it must advance, or asking again from it
    // would request the same page.
    if (page.nextCursor < cursor || (page.hasMore && page.nextCursor <= cursor)) {
        throw StateError("Invalid sync cursor");
    }
    // Only an answer that neither advances nor brings messages means up to date. An empty page
    // with a higher cursor goes on and fails the final comparison with position.
    if (messages.empty() && page.nextCursor == cursor && !page.hasMore) {
        page.upToDate = true;
        return page;
    }

    std::int64_t position = cursor;
    for (const auto& item : messages) {
        const auto& message = json::asObject(item, "message");
        const std::int64_t sequence = json::requireInt(message, "sequence");
        // Sequences must rise strictly from the cursor, which also rules out duplicates, and none
        // may lie beyond next_cursor.
        if (sequence <= position || sequence > page.nextCursor || !concernsAccount(message, userId)) {
            throw StateError("Invalid sync page");
        }
        position = sequence;
    }
    for (const auto& item : messages) {
        if (!isRecord(item)) throw StateError("Invalid message");
    }
    // The next sync starts at next_cursor, so it has to be the sequence of the last message
    // received; otherwise the span between them would be skipped.
    if (position != page.nextCursor) throw StateError("Cursor does not match saved messages");
    page.messages.assign(messages.begin(), messages.end());
    return page;
}

// Each message must belong to the requested conversation and concern the account. The order of
// sequences isn't checked here, and an empty page passes.
void checkHistoryPage(const std::vector<boost::json::value>& messages, std::string_view key,
                      std::string_view userId) {
    for (const auto& item : messages) {
        const auto& message = json::asObject(item, "message");
        if (conversationKey(message, userId) != key || !concernsAccount(message, userId)) {
            throw StateError("Invalid history page");
        }
    }
}

}  // namespace tavik::reliable_client
