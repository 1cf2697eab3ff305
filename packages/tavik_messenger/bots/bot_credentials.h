#pragma once

// The credentials a bot POST hands out (API token and webhook secret), shown once in a dialog and never
// stored or logged. The text is a JSON object with two-space indentation and its keys in a fixed order,
// written here rather than by a general serializer, whose layout and key order we do not control.

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tavik::bot_credentials {

struct BotCredentials {
    std::string apiBase;
    std::string botId;
    std::string apiToken;
    std::string webhookSecret;
};

// The credentials of a bot change reply for the server `origin`; none when its "token" is null or missing.
// FormatError when a token comes without a bot id or webhook secret.
std::optional<BotCredentials> fromReply(const std::string& origin, const boost::json::object& reply);

// {"api_base", "bot_id", "api_token", "webhook_secret"}, one key a line, two spaces in, no final newline.
std::string text(const BotCredentials& credentials);

}  // namespace tavik::bot_credentials
