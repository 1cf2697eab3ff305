#pragma once

#include <cstdint>
#include <string>

namespace tavik {

// One row of the chat list. Made by DirectoryController::entry; chats() fills sequence, unread and pending.
struct ChatEntry {
    std::string peer;    // other user; "community:" + chat id; or the whole key of a legacy conversation
    std::string chatId;  // "" for a legacy conversation
    std::string mode;    // "cloud", "dh", "otp"; "legacy" without a chat
    std::string title;
    std::string type;
    std::string viewerRole;
    bool muted = false;
    std::int64_t sequence = 0;
    std::int64_t unread = 0;
    bool pending = false;

    // "@" + chat id, else the peer: the conversation key.
    std::string key() const;
    // Type "group" or "channel".
    bool community() const;
    // Outside communities always; in a community only with a role, and in a channel only as owner or admin.
    bool canWrite() const;

    friend bool operator==(const ChatEntry&, const ChatEntry&) = default;
};

}  // namespace tavik
