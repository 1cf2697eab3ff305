#pragma once

#include <string>

namespace tavik {

// What a contextual transform binds a message to, so that its envelope cannot be moved to another message.
struct MessageContext {
    std::string chatId;  // "" for a conversation without a chat
    std::string senderId;
    std::string recipientId;
    std::string clientMessageId;  // 32 hex for outbox messages; "<call id>:<signal type>" for call signals

    bool operator==(const MessageContext&) const = default;
};

}  // namespace tavik
