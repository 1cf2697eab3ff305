#include <QString>
#include <QUrl>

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

// ---- bot grants ----

// The community a grant body or query names, open to the user: a member, or anyone for a public one.
Chat& grantCommunity(State& state, const std::string& chatId, const User& user) {
    Chat& chat = chat_records::requireChat(state, chatId);
    if (!chat.isCommunity() || chat.deleted) throw Refusal(404, "not_found");
    if (chat.visibility != "public" && !chat.hasMember(user.id)) throw Refusal(404, "not_found");
    return chat;
}

// The owner's bot with this id, or null when the owner has none such (any more).
const boost::json::object* findBot(const State& state, const std::string& ownerId, const std::string& botId) {
    const auto mine = state.bots.find(ownerId);
    if (mine == state.bots.end()) return nullptr;
    for (const auto& bot : mine->second) {
        if (json::stringOf(bot, "id") == botId) return &bot;
    }
    return nullptr;
}

// A bot that may take part anywhere: switched on, its webhook confirmed and an address to call.
bool eligible(const boost::json::object& bot) {
    return json::isTrue(bot, "enabled") && !json::isTrue(bot, "connection_pending") &&
           !json::stringOf(bot, "url").empty();
}

// Scheme, host and port of the bot's webhook; "" without a web address.
std::string serviceOrigin(const boost::json::object& bot) {
    const QUrl url(QString::fromStdString(json::stringOf(bot, "url")));
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http"))
        return {};
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString()
        .toStdString();
}

// In effect: approved, group bots on, and the bot still there, eligible and owned by a member.
bool effective(const State& state, const Chat& chat, const BotGrant& grant) {
    if (grant.state != "granted" || !state.groupBots || !chat.hasMember(grant.ownerId)) return false;
    const boost::json::object* bot = findBot(state, grant.ownerId, grant.botId);
    return bot != nullptr && eligible(*bot);
}

BotGrant* grantOf(State& state, const std::string& chatId, const std::string& botId) {
    auto& grants = state.botGrants[chatId];
    for (auto& grant : grants) {
        if (grant.botId == botId) return &grant;
    }
    return nullptr;
}

Reply listGrants(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto chatId = request.queryValue("chat_id");
    if (!chatId) throw Refusal(400, "invalid_request");
    const Chat& chat = grantCommunity(state, chatId->toStdString(), user);
    boost::json::array bots;
    for (const BotGrant& grant : state.botGrants[chat.id]) {
        const boost::json::object* bot = findBot(state, grant.ownerId, grant.botId);
        boost::json::object entry;
        entry["bot_id"] = grant.botId;
        entry["name"] = bot != nullptr ? json::stringOf(*bot, "name") : grant.name;
        entry["owner_id"] = grant.ownerId;
        if (bot != nullptr) entry["service_origin"] = serviceOrigin(*bot);
        entry["effective"] = effective(state, chat, grant);
        entry["grant"] =
            boost::json::object{{"id", grant.id}, {"state", grant.state}, {"reply", grant.reply}};
        bots.push_back(std::move(entry));
    }
    boost::json::object answer;
    answer["bots"] = std::move(bots);
    return Reply::json(answer);
}

// The current grant of the body's bot in the body's community, which must carry the body's grant id: a
// change made for a grant that was since replaced is refused.
BotGrant& requireCurrentGrant(State& state, const boost::json::object& body, const std::string& chatId) {
    BotGrant* grant = grantOf(state, chatId, json::requireString(body, "bot_id"));
    if (grant == nullptr) throw Refusal(404, "not_found");
    if (grant->id != json::requireString(body, "grant_id")) throw Refusal(409, "stale_grant");
    return *grant;
}

Reply grantReply(const BotGrant& grant) {
    boost::json::object answer;
    answer["grant"] = boost::json::object{{"id", grant.id}, {"state", grant.state}, {"reply", grant.reply}};
    return Reply::json(answer);
}

// A member asks for one of their own eligible bots. The client picks the grant id and repeats it on a retry,
// so a grant id already accepted for this bot is the same request again; `previous_grant_id` must name the
// grant it replaces ("" for none), so two racing requests cannot both win.
Reply requestGrant(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string chatId = json::requireString(body, "chat_id");
    const std::string botId = json::requireString(body, "bot_id");
    const std::string grantId = json::requireString(body, "grant_id");
    const std::string previous = json::optionalString(body, "previous_grant_id").value_or("");
    const bool reply = json::requireBool(body, "reply");
    if (!ids::isId(grantId)) throw Refusal(400, "invalid_request");
    Chat& chat = grantCommunity(state, chatId, user);
    requireMember(chat, user.id);
    BotGrant* current = grantOf(state, chat.id, botId);
    if (current != nullptr && current->id == grantId && current->ownerId == user.id)
        return grantReply(*current);
    if (state.botGrantIds.contains(grantId)) throw Refusal(409, "grant_exists");
    if (!state.groupBots) throw Refusal(403, "group_bots_off");
    const boost::json::object* bot = findBot(state, user.id, botId);
    if (bot == nullptr) throw Refusal(403, "forbidden");
    if (!eligible(*bot)) throw Refusal(409, "bot_not_eligible");
    if ((current != nullptr ? current->id : std::string()) != previous) throw Refusal(409, "stale_grant");
    BotGrant grant{grantId, botId, user.id, json::stringOf(*bot, "name"), "pending", reply};
    state.botGrantIds.insert(grantId);
    if (current != nullptr) {
        *current = std::move(grant);
        return grantReply(*current);
    }
    auto& grants = state.botGrants[chat.id];
    grants.push_back(std::move(grant));
    return grantReply(grants.back());
}

// The community's owner approves a pending grant; approving it again changes nothing.
Reply approveGrant(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = grantCommunity(state, json::requireString(body, "chat_id"), user);
    requireRole(chat, user.id, false);
    BotGrant& grant = requireCurrentGrant(state, body, chat.id);
    if (grant.state == "pending")
        grant.state = "granted";
    else if (grant.state != "granted")
        throw Refusal(409, "grant_revoked");
    return grantReply(grant);
}

// The community's owner or the bot's owner ends a grant, pending or granted; revoking it again changes
// nothing.
Reply revokeGrant(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    Chat& chat = grantCommunity(state, json::requireString(body, "chat_id"), user);
    BotGrant& grant = requireCurrentGrant(state, body, chat.id);
    const auto member = chat.members.find(user.id);
    const bool owner = member != chat.members.end() && member->second.role == "owner";
    if (!owner && grant.ownerId != user.id) throw Refusal(403, "forbidden");
    grant.state = "revoked";
    return grantReply(grant);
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
    router.add("GET", "/api/v1/communities/bots", [s](const Request& r) { return listGrants(*s, r); });
    router.add("POST", "/api/v1/communities/bots/request",
               [s](const Request& r) { return requestGrant(*s, r); });
    router.add("POST", "/api/v1/communities/bots/approve",
               [s](const Request& r) { return approveGrant(*s, r); });
    router.add("POST", "/api/v1/communities/bots/revoke",
               [s](const Request& r) { return revokeGrant(*s, r); });
}

}  // namespace tavik::devserver
