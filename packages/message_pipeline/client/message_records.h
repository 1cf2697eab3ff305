#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

// Rules on message objects, outbox entries and server records alike.
namespace tavik::reliable_client {

// "@" + chat id for a message in a chat; otherwise the other party of a direct message.
std::string conversationKey(const boost::json::object& message, std::string_view userId);
// A community message: chat type "group" or "channel", a 32-hex chat id and recipient "community:" + chat id.
bool isCommunityMessage(const boost::json::object& message);
// Sent or received by `userId`, or a community message.
bool concernsAccount(const boost::json::object& message, std::string_view userId);
// A string value, or "" when the key is missing or holds another type.
std::string stringOf(const boost::json::object& message, std::string_view key);
// The chat id with a missing or null one read as "".
std::string chatIdOf(const boost::json::object& message);

// Merges server records into `messages` (kept sorted by sequence, one record per id): a metadata-only record
// never replaces a full one, an identical record changes nothing. StateError "Invalid message" for a record
// without a string "id" or an integer "sequence". Returns whether anything changed.
bool mergeRecords(std::vector<FrozenJson>& messages, const std::vector<boost::json::value>& incoming);

}  // namespace tavik::reliable_client
