#include <QString>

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
constexpr std::size_t kMaxDescriptionLength = 1000;
constexpr std::int64_t kMaxCatalogPage = 100;

std::int64_t lastSequence(const State& state) {
    return static_cast<std::int64_t>(state.messages.size());
}

// The community a body names; a direct chat under that id counts as no community.
Chat& requireCommunity(State& state, const boost::json::object& body) {
    Chat& chat = chat_records::requireChat(state, json::requireString(body, "id"));
    if (!chat.isCommunity()) throw Refusal(404, "not_found");
    return chat;
}

Member& requireMember(Chat& chat, const std::string& userId) {
    if (chat.deleted) throw Refusal(404, "not_found");
    const auto member = chat.members.find(userId);
    if (member == chat.members.end()) throw Refusal(403, "forbidden");
    return member->second;
}

void requireRole(Chat& chat, const std::string& userId, bool adminsToo) {
    const std::string& role = requireMember(chat, userId).role;
    if (role != "owner" && !(adminsToo && role == "admin")) throw Refusal(403, "forbidden");
}

// Title and description as a community keeps them: a title of 1 to 80 characters that is not only
// white space, a description of at most 1000.
void readTexts(const boost::json::object& body, std::string& title, std::string& description) {
    title = json::requireString(body, "title");
    description = json::optionalString(body, "description").value_or("");
    if (QString::fromStdString(title).trimmed().isEmpty() ||
        !chat_records::fitsLength(title, kMaxTitleLength))
        throw Refusal(400, "invalid_title");
    if (!chat_records::fitsLength(description, kMaxDescriptionLength))
        throw Refusal(400, "invalid_description");
}

Reply recordReply(const Chat& chat, const User& user) {
    return Reply::json(chat_records::recordFor(chat, user.id));
}

// Public communities that exist, in creation order, a page at a time. The cursor is the creation serial of
// the page's last community as decimal text; "" starts from the beginning.
Reply catalog(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const QString after = request.queryValue("after").value_or(QString());
    std::int64_t from = 0;
    if (!after.isEmpty()) {
        bool ok = false;
        from = after.toLongLong(&ok);
        if (!ok || from < 0 || QString::number(from) != after) throw Refusal(400, "invalid_request");
    }
    std::int64_t limit = std::clamp<std::int64_t>(state.catalogPageSize, 1, kMaxCatalogPage);
    if (const auto text = request.queryValue("limit")) {
        bool ok = false;
        limit = text->toLongLong(&ok);
        if (!ok || limit < 1 || limit > kMaxCatalogPage) throw Refusal(400, "invalid_request");
    }
    std::vector<const Chat*> listed;
    for (const auto& [id, chat] : state.chats) {
        if (chat.isCommunity() && !chat.deleted && chat.visibility == "public" && chat.serial > from)
            listed.push_back(&chat);
    }
    std::sort(listed.begin(), listed.end(),
              [](const Chat* a, const Chat* b) { return a->serial < b->serial; });
    boost::json::array page;
    std::int64_t next = from;
    for (const Chat* chat : listed) {
        if (static_cast<std::int64_t>(page.size()) == limit) break;
        page.push_back(chat_records::recordFor(*chat, user.id));
        next = chat->serial;
    }
    boost::json::object answer;
    answer["has_more"] = static_cast<std::int64_t>(listed.size()) > limit;
    answer["communities"] = std::move(page);
    answer["next_cursor"] = next == 0 ? std::string() : std::to_string(next);
    return Reply::json(answer);
}

// One community with its members. Private communities are shown to members only; members are listed only
// to members; a deleted community still answers, marked deleted.
Reply info(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto id = request.queryValue("id");
    if (!id) throw Refusal(400, "invalid_request");
    const Chat& chat = chat_records::requireChat(state, id->toStdString());
    if (!chat.isCommunity()) throw Refusal(404, "not_found");
    const bool member = chat.hasMember(user.id);
    if (chat.visibility != "public" && !member) throw Refusal(404, "not_found");
    boost::json::array members;
    if (member) {
        for (const auto& [userId, held] : chat.members) {
            boost::json::object entry;
            entry["user_id"] = userId;
            entry["role"] = held.role;
            members.push_back(std::move(entry));
        }
    }
    boost::json::object answer;
    answer["chat"] = chat_records::recordFor(chat, user.id);
    answer["members"] = std::move(members);
    answer["group_bots_enabled"] = state.groupBots;
    return Reply::json(answer);
}

Reply create(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "id");
    const std::string type = json::requireString(body, "type");
    const std::string visibility = json::optionalString(body, "visibility").value_or("public");
    if (!ids::isId(id) || (type != "group" && type != "channel") ||
        (visibility != "public" && visibility != "private")) {
        throw Refusal(400, "invalid_request");
    }
    std::string title;
    std::string description;
    readTexts(body, title, description);
    // The dialog repeats its id on a retry: a community this user already created under it is answered again.
    if (const auto known = state.chats.find(id); known != state.chats.end()) {
        const Chat& chat = known->second;
        if (!chat.isCommunity() || chat.creatorId != user.id || chat.type != type || chat.deleted)
            throw Refusal(409, "chat_exists");
        return recordReply(chat, user);
    }
    for (const auto& message : state.messages) {
        const auto* chatId = message.if_contains("chat_id");
        if (chatId != nullptr && chatId->is_string() && chatId->get_string() == id)
            throw Refusal(409, "chat_exists");
    }
    Chat chat;
    chat.id = id;
    chat.type = type;
    chat.mode = "cloud";
    chat.title = title;
    chat.description = description;
    chat.creatorId = user.id;
    chat.visibility = visibility;
    chat.serial = ++state.lastChatSerial;
    chat.members[user.id] = Member{"owner", false, lastSequence(state)};
    return recordReply(state.chats.emplace(id, std::move(chat)).first->second, user);
}

Reply update(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    requireRole(chat, user.id, true);
    std::string title;
    std::string description;
    readTexts(body, title, description);
    chat.title = std::move(title);
    chat.description = std::move(description);
    return recordReply(chat, user);
}

// Joining a community one already belongs to changes nothing.
Reply join(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    if (chat.deleted) throw Refusal(404, "not_found");
    if (!chat.members.contains(user.id)) {
        if (chat.visibility != "public") throw Refusal(403, "forbidden");
        chat.members[user.id] = Member{"member", false, lastSequence(state)};
    }
    return recordReply(chat, user);
}

Reply leave(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    // The owner deletes the community instead.
    if (requireMember(chat, user.id).role == "owner") throw Refusal(409, "owner_cannot_leave");
    chat.members.erase(user.id);
    return recordReply(chat, user);
}

Reply remove(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    requireRole(chat, user.id, false);
    chat.deleted = true;
    chat.members.clear();
    return recordReply(chat, user);
}

Reply mute(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    const bool muted = json::requireBool(body, "muted");
    requireMember(chat, user.id).muted = muted;
    return recordReply(chat, user);
}

// The owner makes a member an admin or an admin a member; the owner's own role never changes.
Reply role(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = requireCommunity(state, body);
    const std::string target = json::requireString(body, "user_id");
    const std::string newRole = json::requireString(body, "role");
    if (newRole != "admin" && newRole != "member") throw Refusal(400, "invalid_request");
    requireRole(chat, user.id, false);
    const auto member = chat.members.find(target);
    if (member == chat.members.end()) throw Refusal(404, "not_member");
    if (member->second.role == "owner") throw Refusal(409, "invalid_role");
    member->second.role = newRole;
    return recordReply(chat, user);
}

}  // namespace

void addCommunityRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/communities", [s](const Request& r) { return catalog(*s, r); });
    router.add("GET", "/api/v1/communities/info", [s](const Request& r) { return info(*s, r); });
    router.add("POST", "/api/v1/communities/create", [s](const Request& r) { return create(*s, r); });
    router.add("POST", "/api/v1/communities/update", [s](const Request& r) { return update(*s, r); });
    router.add("POST", "/api/v1/communities/join", [s](const Request& r) { return join(*s, r); });
    router.add("POST", "/api/v1/communities/leave", [s](const Request& r) { return leave(*s, r); });
    router.add("POST", "/api/v1/communities/delete", [s](const Request& r) { return remove(*s, r); });
    router.add("POST", "/api/v1/communities/mute", [s](const Request& r) { return mute(*s, r); });
    router.add("POST", "/api/v1/communities/role", [s](const Request& r) { return role(*s, r); });
}

}  // namespace tavik::devserver
