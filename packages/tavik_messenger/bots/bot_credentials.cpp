/*
 * Turns the server's reply to a bot change into a credentials record, and such a record into the
 * JSON text shown to the user. The two functions share no state: fromReply decides whether there
 * is anything to show, and text lays it out.
 */
#include "tavik_messenger/bots/bot_credentials.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::bot_credentials {
namespace {

// A JSON string literal, escaped as the compact writer does.
std::string quoted(const std::string& value) {
    return boost::json::serialize(boost::json::string(value));
}

}  // namespace

// Checks the token first, because a reply without one is a normal outcome and must not fail over
// the other fields. Once a token is present, it has to be a string and come with both companions.
std::optional<BotCredentials> fromReply(const std::string& origin, const boost::json::object& reply) {
    const auto* token = reply.if_contains("token");
    if (token == nullptr || token->is_null()) return std::nullopt;
    // Null when the reply has no bot object as well as when that object has no id, so one check
    // below covers both.
    const auto* botId = [&]() -> const boost::json::string* {
        const boost::json::object* bot = json::objectAt(reply, "bot");
        return bot != nullptr ? json::stringAt(*bot, "id") : nullptr;
    }();
    const auto* secret = json::stringAt(reply, "webhook_secret");
    if (!token->is_string() || botId == nullptr || secret == nullptr)
        throw FormatError("Incomplete bot credentials");
    return BotCredentials{origin, std::string(*botId), std::string(token->get_string()),
                          std::string(*secret)};
}

// The values are reached through pointers, so building the table makes no further copies of the
// secrets. Keys are fixed plain words and need no escaping; values go through quoted.
std::string text(const BotCredentials& credentials) {
    const std::pair<const char*, const std::string*> entries[] = {
        {"api_base", &credentials.apiBase},
        {"bot_id", &credentials.botId},
        {"api_token", &credentials.apiToken},
        {"webhook_secret", &credentials.webhookSecret}};
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        out += "  \"";
        out += entries[i].first;
        out += "\": ";
        out += quoted(*entries[i].second);
        // The last entry gets no comma, which JSON would not allow.
        out += i + 1 < std::size(entries) ? ",\n" : "\n";
    }
    out += "}";
    return out;
}

}  // namespace tavik::bot_credentials
