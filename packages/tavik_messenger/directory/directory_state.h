#pragma once

// The account's "directory-v1" module as other controllers read it. Only DirectoryController writes it.

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

class ReliableClient;

// The server's description of a chat or community, stored exactly as received.
using ChatRecord = boost::json::object;

namespace directory_state {

inline constexpr const char* kModuleName = "directory-v1";

// Type "group" or "channel".
bool isCommunity(const ChatRecord& record);
// A community record the directory accepts from a server answer: mode "cloud" and a 32-hex id.
bool isWellFormedCommunity(const ChatRecord& record);

// The stored record of a chat, or none. Reads the committed document without copying the module.
std::optional<ChatRecord> chatRecord(const ReliableClient& client, std::string_view chatId);
// The stored protection mode of a chat ("cloud", "dh", "otp"), or none for an unknown chat or a record
// without a text mode.
std::optional<std::string> chatMode(const ReliableClient& client, std::string_view chatId);

}  // namespace directory_state
}  // namespace tavik
