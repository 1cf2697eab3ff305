/*
 * Builds the JSON view of a chat for one viewer and holds the lookups and checks that request
 * handlers share. Nothing here changes the state itself, but requireChat returns a reference to
 * the stored chat, so handlers edit it in place.
 */
#include "devserver/chat_records.h"

#include <QString>

#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver::chat_records {
namespace {

using json::stringOf;

}  // namespace

boost::json::object recordFor(const Chat& chat, const std::string& viewerId) {
    boost::json::object record;
    record["id"] = chat.id;
    record["type"] = chat.type;
    record["mode"] = chat.mode;
    record["title"] = chat.title;
    record["creator_id"] = chat.creatorId;
    if (!chat.isCommunity()) {
        record["peer_id"] = chat.peerId;
        return record;
    }
    record["description"] = chat.description;
    record["visibility"] = chat.visibility;
    record["deleted"] = chat.deleted;
    record["member_count"] = static_cast<std::int64_t>(chat.members.size());
    const auto member = chat.members.find(viewerId);
    // Settled before the reads below, which may dereference the iterator only when it is not
    // end().
    const bool joined = !chat.deleted && member != chat.members.end();
    record["viewer_role"] = joined ? member->second.role : std::string();
    record["viewer_muted"] = joined && member->second.muted;
    record["viewer_joined_sequence"] = joined ? member->second.joinedSequence : 0;
    return record;
}

std::string conversationKey(const boost::json::object& message, const std::string& userId) {
    const std::string chatId = stringOf(message, "chat_id");
    if (!chatId.empty()) return "@" + chatId;
    const std::string sender = stringOf(message, "sender_id");
    // Each side files under the other: for a message from ann to bob, ann gets "bob" and bob gets
    // "ann".
    return sender == userId ? stringOf(message, "recipient_id") : sender;
}

Chat& requireChat(State& state, const std::string& id) {
    if (!ids::isId(id)) throw Refusal(400, "invalid_request");
    const auto found = state.chats.find(id);
    if (found == state.chats.end()) throw Refusal(404, "not_found");
    // Deleted communities stay in the map and are returned too, so callers must check `deleted`
    // themselves.
    return found->second;
}

bool fitsLength(const std::string& text, std::size_t maxLength) {
    // Code points of valid UTF-8 (the JSON reader checked it): every byte that does not continue one.
    std::size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, where C3 counts and A9 does
        // not, giving 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count <= maxLength;
}

}  // namespace tavik::devserver::chat_records
