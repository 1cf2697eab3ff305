/*
 * Applies one conversation-key test to the stored messages and then to the outbox, with the
 * deletion mark held against the stored messages alone.
 */
#include "tavik_messenger/conversation/conversation_lists.h"

#include "message_pipeline/client/stored_message.h"

namespace tavik::conversation_lists {

Lists of(const ClientDocument& document, std::string_view userId, std::string_view key, std::int64_t deletedThrough) {
    Lists lists;
    for (const FrozenJson& frozen : document.messages()) {
        const auto message = StoredMessage::of(frozen);
        if (!message) continue;
        // Without a sequence a message is never above the deletion mark.
        if (message->sequence().value_or(-1) <= deletedThrough) continue;
        if (message->conversationKey(userId) == key) lists.messages.push_back(frozen);
    }
    // No sequence is looked at here, so a pending entry stays listed whatever the mark: with 7, a
    // stored message needs at least 8.
    for (const FrozenJson& frozen : document.outbox()) {
        const auto message = StoredMessage::of(frozen);
        if (message && message->conversationKey(userId) == key) lists.pending.push_back(frozen);
    }
    return lists;
}

}  // namespace tavik::conversation_lists
