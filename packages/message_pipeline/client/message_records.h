#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

// Rules on message objects, outbox entries and server records alike.
namespace tavik::reliable_client {

// StoredMessage::conversationKey: "@" + chat id for a message in a chat; otherwise the other party of a
// direct message.
std::string conversationKey(const boost::json::object& message, std::string_view userId);
// A community message: chat type "group" or "channel", a 32-hex chat id and recipient "community:" + chat id.
bool isCommunityMessage(const boost::json::object& message);
// Sent or received by `userId`, or a community message.
bool concernsAccount(const boost::json::object& message, std::string_view userId);
// StoredMessage::chatId as a copy: a missing, null or non-text one reads as "".
std::string chatIdOf(const boost::json::object& message);

// Merges server records into `messages` (kept sorted by sequence, one record per id): a metadata-only record
// never replaces a full one, an identical record changes nothing. A record too large to keep whole is merged
// in its refused form (refused_records.h). StateError "Invalid message" for a record
// without a string "id" or an integer "sequence". Returns whether anything changed.
bool mergeRecords(std::vector<FrozenJson>& messages, const std::vector<boost::json::value>& incoming);

// One checked page of GET /api/v1/messages, read against the account's cursor.
struct SyncPage {
    std::int64_t nextCursor = 0;
    bool hasMore = false;
    // Nothing new and nothing more: the account is up to date and nothing was checked beyond the cursor.
    bool upToDate = false;
    std::vector<boost::json::value> messages;
};
// Reads a sync answer {"next_cursor", "messages", "has_more"}: TypeError for a missing or mistyped member;
// StateError "Invalid sync cursor" for a cursor that goes back (or stands still with more to come), "Invalid
// sync page" for sequences that do not rise strictly within (cursor, next_cursor] or a message that does not
// concern `userId`, "Invalid message" for a record mergeRecords would refuse, and "Cursor does not match
// saved messages" when the last sequence (the cursor without messages) is not next_cursor.
SyncPage readSyncPage(const boost::json::object& answer, std::int64_t cursor, std::string_view userId);
// A history page of the conversation `key`: StateError "Invalid history page" unless every message is an
// object of that conversation that concerns `userId`.
void checkHistoryPage(const std::vector<boost::json::value>& messages, std::string_view key,
                      std::string_view userId);

}  // namespace tavik::reliable_client
