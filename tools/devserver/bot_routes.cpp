#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

Reply listBots(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::array bots;
    if (const auto mine = state.bots.find(user.id); mine != state.bots.end()) {
        for (const auto& bot : mine->second) bots.push_back(bot);
    }
    boost::json::object answer;
    answer["bots"] = std::move(bots);
    return Reply::json(answer);
}

// The client chooses the id, so a repeated creation of the same bot is refused with 409 rather than
// making a second one.
Reply createBot(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "id");
    const std::string name = json::requireString(body, "name");
    const std::string url = json::requireString(body, "url");
    if (id.empty() || name.empty() || url.rfind("https://", 0) != 0) throw Refusal(400, "invalid_bot");
    auto& bots = state.bots[user.id];
    for (const auto& bot : bots) {
        if (bot.at("id").as_string() == id) throw Refusal(409, "bot_exists");
    }
    boost::json::object bot;
    bot["id"] = id;
    bot["owner_id"] = user.id;
    bot["name"] = name;
    bot["url"] = url;
    bot["enabled"] = json::optionalBool(body, "enabled").value_or(true);
    bot["connection_pending"] = false;
    for (const char* key :
         {"auto_connect", "all_personal_chats", "allow_bots", "chat_ids", "permissions", "client_context"}) {
        if (const auto* value = body.if_contains(key)) bot[key] = *value;
    }
    bots.push_back(bot);
    boost::json::object answer;
    answer["bot"] = std::move(bot);
    return Reply::json(answer);
}

}  // namespace

void addBotRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/bots", [s](const Request& r) { return listBots(*s, r); });
    router.add("POST", "/api/v1/bots", [s](const Request& r) { return createBot(*s, r); });
}

}  // namespace tavik::devserver
