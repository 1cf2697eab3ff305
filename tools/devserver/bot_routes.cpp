/*
 * Lets users create, change and delete their bots, and lets a bot ask who it is with its own API
 * token. Each bot is a JSON object in its owner's list in `state.bots`, and `state.botTokens`
 * leads from a token to a key made of owner and bot id. Creating and rotating both go through
 * withCredentials, which replaces the bot's token; deleting drops it. Changes from the client pass
 * checkFields before they reach a stored object.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// What an owner may set on a bot; everything else of the stored object is the server's.
constexpr const char* kEditable[] = {
    "name",          "url",      "enabled",     "auto_connect",       "all_personal_chats",
    "allow_bots",    "chat_ids", "permissions", "incoming_processor", "outgoing_processor",
    "client_context"};

Reply listBots(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::array bots;
    // Looked up with find, so that listing does not leave an empty entry for a user without bots.
    // The stored objects go out as they are; the API token is kept apart from them and is not in
    // the list.
    if (const auto mine = state.bots.find(user.id); mine != state.bots.end()) {
        for (const auto& bot : mine->second) bots.push_back(bot);
    }
    boost::json::object answer;
    answer["bots"] = std::move(bots);
    return Reply::json(answer);
}

// A bot's webhook is either none ("") or an https address.
void checkFields(const boost::json::object& body) {
    // A missing field passes throughout, as an update names only what it changes; createBot
    // demands the name itself.
    if (const auto* name = body.if_contains("name")) {
        if (!name->is_string() || name->as_string().empty()) throw Refusal(400, "invalid_bot");
    }
    if (const auto* url = body.if_contains("url")) {
        if (!url->is_string()) throw Refusal(400, "invalid_bot");
        const std::string_view text = url->as_string();
        if (!text.empty() && !text.starts_with("https://")) throw Refusal(400, "invalid_bot");
    }
    for (const char* key : {"chat_ids", "permissions"}) {
        if (const auto* list = body.if_contains(key); list != nullptr && !list->is_array())
            throw Refusal(400, "invalid_bot");
    }
    for (const char* key : {"enabled", "auto_connect", "all_personal_chats", "allow_bots"}) {
        if (const auto* flag = body.if_contains(key); flag != nullptr && !flag->is_bool())
            throw Refusal(400, "invalid_bot");
    }
}

// The key is split again in botSelf at its first slash, so a user id must not contain one; a bot
// id may. "user_1" and "a/b" make "user_1/a/b", which comes apart as "user_1" and "a/b".
std::string tokenKey(const std::string& userId, std::string_view botId) {
    return userId + "/" + std::string(botId);
}

// The map is keyed by token, so finding a bot's tokens means going through all entries.
void dropTokens(State& state, const std::string& key) {
    std::erase_if(state.botTokens, [&key](const auto& entry) { return entry.second == key; });
}

// The answer that hands out a new API token and webhook secret; any earlier token of the bot stops working.
Reply withCredentials(State& state, const std::string& userId, const boost::json::object& bot) {
    const std::string key = tokenKey(userId, bot.at("id").as_string());
    // Old tokens must go before the new one is stored: it is filed under the same key, and
    // dropping afterwards would remove it as well.
    dropTokens(state, key);
    std::string token = randomHex(32);
    state.botTokens[token] = key;
    boost::json::object answer;
    answer["bot"] = bot;
    answer["token"] = token;
    answer["webhook_secret"] = randomHex(32);
    return Reply::json(answer);
}

// Searches the user's own list alone, so another user's bot is a 404 like an unknown one. The
// reference is to the stored object: what updateBot and rotateBot write through it is kept.
boost::json::object& ownBot(State& state, const User& user, const boost::json::object& body) {
    const std::string id = json::requireString(body, "id");
    for (auto& bot : state.bots[user.id]) {
        if (bot.at("id").as_string() == id) return bot;
    }
    throw Refusal(404, "bot_not_found");
}

// The client chooses the id, so a repeated creation of the same bot is refused with 409 rather than
// making a second one.
Reply createBot(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "id");
    // Called for its refusal alone, since checkFields lets a missing name pass; the value is read
    // again below.
    json::requireString(body, "name");
    const std::string url = json::optionalString(body, "url").value_or("");
    if (id.empty()) throw Refusal(400, "invalid_bot");
    checkFields(body);
    auto& bots = state.bots[user.id];
    // Ids need to be unique per owner only, because the token key contains the owner. Two users
    // may each have a bot "helper".
    for (const auto& bot : bots) {
        if (bot.at("id").as_string() == id) throw Refusal(409, "bot_exists");
    }
    boost::json::object bot;
    bot["id"] = id;
    bot["owner_id"] = user.id;
    bot["name"] = json::requireString(body, "name");
    bot["url"] = url;
    bot["enabled"] = json::optionalBool(body, "enabled").value_or(true);
    bot["chat_ids"] = boost::json::array{};
    bot["permissions"] = boost::json::array{};
    bot["connection_pending"] = false;
    bot["http_status"] = 0;
    bot["status"] = url.empty() ? "idle" : "waiting";
    // Runs after the defaults so that what the client sent replaces them: "enabled": false wins
    // over the true above. Keys outside the list, such as "owner_id", are ignored, and name and
    // url have already been set.
    for (const char* key : kEditable) {
        if (const auto* value = body.if_contains(key);
            value != nullptr && std::string_view(key) != "name" && std::string_view(key) != "url") {
            bot[key] = *value;
        }
    }
    bots.push_back(bot);
    return withCredentials(state, user.id, bot);
}

Reply updateBot(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    boost::json::object& bot = ownBot(state, user, body);
    // All fields are checked before the first is written, so a refused update leaves the bot
    // wholly unchanged.
    checkFields(body);
    for (const char* key : kEditable) {
        if (const auto* value = body.if_contains(key)) bot[key] = *value;
    }
    // as_string relies on checkFields having refused a url that is not a string.
    if (const auto* url = body.if_contains("url"); url != nullptr && url->as_string().empty())
        bot["status"] = "idle";
    boost::json::object answer;
    answer["bot"] = bot;
    // The null tells the client that no new token was made; the one it holds goes on working.
    answer["token"] = nullptr;
    return Reply::json(answer);
}

Reply rotateBot(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    boost::json::object& bot = ownBot(state, user, body);
    // The one field a rotation may change; it is stored first, so that the bot in the answer
    // already shows it.
    if (const auto* context = body.if_contains("client_context")) bot["client_context"] = *context;
    return withCredentials(state, user.id, bot);
}

Reply deleteBot(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    // Copied out of the stored object, because erase_if moves or destroys the list's elements
    // while the id is still being compared, and the token key is built from it afterwards.
    const std::string id(ownBot(state, user, body).at("id").as_string());
    std::erase_if(state.bots[user.id], [&id](const auto& bot) { return bot.at("id").as_string() == id; });
    dropTokens(state, tokenKey(user.id, id));
    boost::json::object answer;
    answer["deleted"] = true;
    answer["token"] = nullptr;
    return Reply::json(answer);
}

// What a bot sees of itself under its API token; an unknown, rotated or deleted token is refused.
Reply botSelf(State& state, const Request& request) {
    // The bearer token is looked up among the bots' tokens, not the users' sessions, so a user's
    // session token does not work here.
    const auto found = state.botTokens.find(request.bearerToken());
    if (found == state.botTokens.end()) throw Refusal(401, "unauthorized");
    const std::string& key = found->second;
    const std::string owner = key.substr(0, key.find('/'));
    const std::string id = key.substr(key.find('/') + 1);
    // A token whose bot is no longer in the owner's list ends in the same 401 as an unknown token.
    for (const auto& bot : state.bots[owner]) {
        if (bot.at("id").as_string() != id) continue;
        boost::json::object answer;
        answer["id"] = id;
        answer["name"] = bot.at("name");
        answer["owner_id"] = owner;
        return Reply::json(answer);
    }
    throw Refusal(401, "unauthorized");
}

}  // namespace

// The handlers keep a pointer to `state`, so it must outlive the router.
void addBotRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/bots", [s](const Request& r) { return listBots(*s, r); });
    router.add("POST", "/api/v1/bots", [s](const Request& r) { return createBot(*s, r); });
    router.add("POST", "/api/v1/bots/update", [s](const Request& r) { return updateBot(*s, r); });
    router.add("POST", "/api/v1/bots/rotate", [s](const Request& r) { return rotateBot(*s, r); });
    router.add("POST", "/api/v1/bots/delete", [s](const Request& r) { return deleteBot(*s, r); });
    router.add("GET", "/api/v1/bot/me", [s](const Request& r) { return botSelf(*s, r); });
}

}  // namespace tavik::devserver
