/*
 * Collects the messages and the outbox entries that belong to one conversation, each list in the
 * order the document holds them.
 */
#include "tavik_messenger/chat/conversation_lists.h"

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/core/json.h"

namespace tavik::conversation_lists {
namespace {

// The type is tested before the conversion, because to_number would throw on a string or a
// fraction.
std::int64_t sequenceOr(const boost::json::object& message, std::int64_t fallback) {
    const auto* sequence = message.if_contains("sequence");
    return sequence != nullptr && json::isInteger(*sequence) ? sequence->to_number<std::int64_t>() : fallback;
}

}  // namespace

Lists of(const ClientDocument& document, std::string_view userId, std::string_view key, std::int64_t deletedThrough) {
    Lists lists;
    for (const FrozenJson& frozen : document.messages()) {
        const boost::json::value& value = frozen.value();
        if (!value.is_object()) continue;
        const boost::json::object& message = value.get_object();
        // The bound is inclusive: with deletedThrough 5, sequence 5 is dropped and 6 is kept. A
        // message without an integer sequence counts as -1.
        if (sequenceOr(message, -1) <= deletedThrough) continue;
        if (reliable_client::conversationKey(message, userId) == key) lists.messages.push_back(frozen);
    }
    // Outbox entries are matched by key alone; deletedThrough does not cut them.
    for (const FrozenJson& frozen : document.outbox()) {
        const boost::json::value& value = frozen.value();
        if (!value.is_object()) continue;
        if (reliable_client::conversationKey(value.get_object(), userId) == key) lists.pending.push_back(frozen);
    }
    return lists;
}

}  // namespace tavik::conversation_lists
