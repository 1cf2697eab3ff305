#pragma once

// How the server describes chats to a user, shared by the chat, community and message endpoints.

#include <boost/json/object.hpp>

#include <cstddef>
#include <string>

namespace tavik::devserver {

struct Chat;
struct State;
struct User;

namespace chat_records {

// The chat as `viewerId` sees it. Direct chats: id, type, mode, title, creator_id, peer_id. Communities add
// description, visibility, deleted, member_count and the viewer's own viewer_role ("" when not a member),
// viewer_muted and viewer_joined_sequence.
boost::json::object recordFor(const Chat& chat, const std::string& viewerId);

// The key under which the user files the message: "@" + chat id, or the other user's id.
std::string conversationKey(const boost::json::object& message, const std::string& userId);

// The chat a request names: Refusal 400 "invalid_request" for a malformed id, 404 "not_found" for an unknown
// one.
Chat& requireChat(State& state, const std::string& id);

// A text of at most `maxLength` characters (code points, as the client's fields count them).
bool fitsLength(const std::string& text, std::size_t maxLength);

}  // namespace chat_records
}  // namespace tavik::devserver
