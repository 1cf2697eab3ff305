#pragma once

// How the community screens read a community record from the server: every field may be absent or of
// another type, and each reader says what counts then.

#include <QString>

#include <cstdint>
#include <string>

#include "tavik_messenger/directory/directory_state.h"

namespace tavik::community_record {

std::string id(const ChatRecord& record);
QString title(const ChatRecord& record);
// "" when absent.
QString description(const ChatRecord& record);
// Type "channel"; anything else is a group.
bool isChannel(const ChatRecord& record);
// The kind as shown: the channel or the group text.
QString kindText(const ChatRecord& record);
// 0 when absent or not a number; clamped into 0..2^53 and rounded to a whole number.
std::int64_t memberCount(const ChatRecord& record);
// "" (no member), "owner", "admin" or any other text for a plain member.
std::string viewerRole(const ChatRecord& record);
bool viewerMuted(const ChatRecord& record);
// The text of a member's role: owner, admin, anything else a member.
QString roleText(const std::string& role);

}  // namespace tavik::community_record
