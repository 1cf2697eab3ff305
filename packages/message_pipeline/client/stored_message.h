#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/client/frozen_json.h"

namespace tavik {

// A read-only view of one message as the client keeps it: a stored server record, a history page's message
// or an outbox entry. It owns nothing: the object it views must outlive it. Fields read leniently, as the
// lists, read marks and bubbles read them: a missing field, null or a value of another type reads as nothing
// (an empty text, no sequence). Strict readers (a sync page, the pipeline's context) keep their own checks.
class StoredMessage {
public:
    explicit StoredMessage(const boost::json::object& message) noexcept : message_(&message) {}
    // The view of a kept record; none for a record that is no object.
    static std::optional<StoredMessage> of(const boost::json::value& record) noexcept;
    static std::optional<StoredMessage> of(const FrozenJson& record) noexcept { return of(record.value()); }

    const boost::json::object& object() const noexcept { return *message_; }

    // An integer (no fraction or exponent, within 64 signed bits; negatives too); none for anything else.
    std::optional<std::int64_t> sequence() const noexcept;
    std::string_view id() const noexcept;
    std::string_view senderId() const noexcept;
    std::string_view recipientId() const noexcept;
    // Empty for a direct message.
    std::string_view chatId() const noexcept;
    std::string_view chatType() const noexcept;
    std::string_view clientMessageId() const noexcept;

    bool sentBy(std::string_view userId) const noexcept { return senderId() == userId; }
    // The other party as `userId` sees it: the recipient of what `userId` sent, the sender of anything else.
    std::string_view peerOf(std::string_view userId) const noexcept;
    // "@" + chat id for a message in a chat; otherwise peerOf(userId).
    std::string conversationKey(std::string_view userId) const;

private:
    std::string_view text(std::string_view key) const noexcept;

    const boost::json::object* message_;
};

}  // namespace tavik
