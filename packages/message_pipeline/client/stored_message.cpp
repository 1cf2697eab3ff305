/*
 * Reads fields out of a borrowed JSON object on each call and caches nothing. The named text
 * accessors share one lenient lookup, and the peer and the conversation key are built on top of
 * them, so a missing field reaches those as an empty text.
 */
#include "message_pipeline/client/stored_message.h"

#include "message_pipeline/core/json.h"

namespace tavik {

std::optional<StoredMessage> StoredMessage::of(const boost::json::value& record) noexcept {
    if (const auto* object = record.if_object()) return StoredMessage(*object);
    return std::nullopt;
}

std::optional<std::int64_t> StoredMessage::sequence() const noexcept {
    const auto* value = message_->if_contains("sequence");
    if (value == nullptr) return std::nullopt;
    // Must come first: a value that passes the check below is read with get_uint64, which requires
    // the unsigned kind.
    if (value->is_int64()) return value->get_int64();
    // A builder may hold a non-negative integer unsigned; the parser never does within range.
    if (json::isInteger(*value)) return static_cast<std::int64_t>(value->get_uint64());
    return std::nullopt;
}

std::string_view StoredMessage::text(std::string_view key) const noexcept {
    return json::textOf(*message_, key);
}

std::string_view StoredMessage::id() const noexcept { return text("id"); }
std::string_view StoredMessage::senderId() const noexcept { return text("sender_id"); }
std::string_view StoredMessage::recipientId() const noexcept { return text("recipient_id"); }
std::string_view StoredMessage::chatId() const noexcept { return text("chat_id"); }
std::string_view StoredMessage::chatType() const noexcept { return text("chat_type"); }
std::string_view StoredMessage::clientMessageId() const noexcept { return text("client_message_id"); }

std::string_view StoredMessage::peerOf(std::string_view userId) const noexcept {
    const std::string_view sender = senderId();
    return sender == userId ? recipientId() : sender;
}

std::string StoredMessage::conversationKey(std::string_view userId) const {
    const std::string_view chat = chatId();
    // A chat takes precedence over the peer. For user "a", chat "c" gives "@c"; without a chat, a
    // message from "a" to "b" and one from "b" to "a" both give "b".
    if (!chat.empty()) return "@" + std::string(chat);
    return std::string(peerOf(userId));
}

}  // namespace tavik
