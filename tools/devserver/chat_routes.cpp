#include <algorithm>

#include "devserver/chat_records.h"
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

constexpr std::size_t kMaxTitleLength = 80;

using json::stringOf;

// The user's direct chats and the communities the user belongs to, oldest first.
Reply listChats(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    std::vector<const Chat*> mine;
    for (const auto& [id, chat] : state.chats) {
        if (chat.hasMember(user.id)) mine.push_back(&chat);
    }
    std::sort(mine.begin(), mine.end(), [](const Chat* a, const Chat* b) { return a->serial < b->serial; });
    boost::json::array list;
    for (const Chat* chat : mine) list.push_back(chat_records::recordFor(*chat, user.id));
    boost::json::object answer;
    answer["chats"] = std::move(list);
    return Reply::json(answer);
}

// Creates a direct chat. The creating client picks the id, so a repeated request (after a lost answer) gets
// the stored chat back; an id already in use by anything else is refused.
Reply createChat(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "id");
    const std::string peer = json::requireString(body, "peer_id");
    const std::string mode = json::requireString(body, "mode");
    const std::string title = json::optionalString(body, "title").value_or("");
    if (!ids::isId(id) || (mode != "cloud" && mode != "dh" && mode != "otp")) throw Refusal(400, "invalid_request");
    // Named apart, as for communities, so that the client can tell the user what to change.
    if (!chat_records::fitsLength(title, kMaxTitleLength)) throw Refusal(400, "invalid_title");
    if (peer == user.id) throw Refusal(400, "invalid_request");
    if (!ids::isSimpleName(peer) || !state.users.contains(peer)) throw Refusal(404, "user_not_found");

    if (const auto known = state.chats.find(id); known != state.chats.end()) {
        const Chat& chat = known->second;
        if (chat.isCommunity() || chat.creatorId != user.id || chat.peerId != peer || chat.mode != mode)
            throw Refusal(409, "chat_exists");
        return Reply::json(chat_records::recordFor(chat, user.id));
    }
    // Messages may name a chat id before the chat is created; only the same two users may take it then.
    for (const auto& message : state.messages) {
        if (stringOf(message, "chat_id") != id) continue;
        const std::string from = stringOf(message, "sender_id");
        const std::string to = stringOf(message, "recipient_id");
        if (!((from == user.id && to == peer) || (from == peer && to == user.id)))
            throw Refusal(409, "chat_exists");
    }

    state.refuseIfBlocked(user.id, peer);
    Chat chat;
    chat.id = id;
    chat.type = "direct";
    chat.mode = mode;
    chat.title = title;
    chat.creatorId = user.id;
    chat.peerId = peer;
    chat.serial = ++state.lastChatSerial;
    const auto& stored = state.chats.emplace(id, std::move(chat)).first->second;
    return Reply::json(chat_records::recordFor(stored, user.id));
}

boost::json::object deletionJson(const DeletionMark& mark) {
    boost::json::object out;
    out["chat_id"] = mark.chatId;
    out["peer_id"] = mark.peerId;
    out["revision"] = mark.revision;
    out["through"] = mark.through;
    return out;
}

Reply listDeletions(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::array list;
    if (const auto marks = state.deletions.find(user.id); marks != state.deletions.end()) {
        for (const auto& [key, mark] : marks->second) list.push_back(deletionJson(mark));
    }
    boost::json::object answer;
    answer["deletions"] = std::move(list);
    return Reply::json(answer);
}

// Hides a conversation for the user up to its latest message. Only the user's own direct chats and
// conversations without a chat; communities are left through their own endpoint.
Reply deleteChat(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string peer = json::requireString(body, "peer_id");
    const std::string chatId = json::optionalString(body, "chat_id").value_or("");
    if (!ids::isSimpleName(peer) || peer == user.id) throw Refusal(400, "invalid_request");

    std::string key = peer;
    if (!chatId.empty()) {
        const Chat& chat = chat_records::requireChat(state, chatId);
        if (chat.isCommunity()) throw Refusal(400, "invalid_request");
        if (!chat.hasMember(user.id)) throw Refusal(403, "forbidden");
        const std::string other = chat.creatorId == user.id ? chat.peerId : chat.creatorId;
        if (peer != other) throw Refusal(400, "invalid_request");
        key = "@" + chatId;
    }

    DeletionMark& mark = state.deletions[user.id][key];
    for (const auto& message : state.messages) {
        if (!state.canSee(user, message) || chat_records::conversationKey(message, user.id) != key) continue;
        mark.through = std::max(mark.through, message.at("sequence").as_int64());
    }
    mark.chatId = chatId;
    mark.peerId = peer;
    mark.revision += 1;
    return Reply::json(deletionJson(mark));
}

}  // namespace

void addChatRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/chats", [s](const Request& r) { return listChats(*s, r); });
    router.add("POST", "/api/v1/chats", [s](const Request& r) { return createChat(*s, r); });
    router.add("GET", "/api/v1/chats/deletions", [s](const Request& r) { return listDeletions(*s, r); });
    router.add("POST", "/api/v1/chats/delete", [s](const Request& r) { return deleteChat(*s, r); });
}

}  // namespace tavik::devserver
