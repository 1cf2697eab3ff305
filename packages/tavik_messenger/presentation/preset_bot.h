#pragma once

// The edition's preset conversational bot and its one-time installation per account. The outcome
// (installed or declined) is kept as a module of the account document, so the user is asked once.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/device/client_context.h"

namespace tavik {

class ReliableClient;

struct PresetBot {
    std::string name;
    // https, path "/webhook".
    std::string url;

    bool operator==(const PresetBot&) const = default;

    // The permissions the install asks for, in the order of the request.
    static const std::array<const char*, 6>& permissions();

    // "preset-bot-" + hex SHA-256 of the URL: the same on every server.
    std::string moduleName() const;
    // The first 32 hex characters of SHA-256(baseUri + "|" + userId + "|" + url): stable for one server, user
    // and bot, so a repeated attempt creates the same bot.
    std::string botId(const std::string& baseUri, const std::string& userId) const;
    boost::json::object installBody(const std::string& baseUri, const std::string& userId,
                                    const ClientContext& context) const;
};

namespace preset_bot {

// Whether an answer of GET /api/v1/bots holds a bot with exactly this URL; an answer without a list holds
// none, and entries that are no objects or have no text URL are passed over.
bool lists(const boost::json::object& answer, const std::string& url);

// Asks the user whether to install the bot. Fails, rather than answering false, when there is nobody left to
// ask (the screen is gone): a stored decline must come from the user.
using Ask = std::function<QCoro::Task<bool>()>;

// Completes when the bot is installed, found on the server, or declined (each stored in the module, and a
// decided module ends the matter without a request); fails otherwise. `baseUri` is the text of the
// transport's base origin.
QCoro::Task<void> ensure(PresetBot bot, std::shared_ptr<MessageTransport> transport, std::string baseUri,
                         std::shared_ptr<ReliableClient> client, ClientContext context, Ask ask);

}  // namespace preset_bot

}  // namespace tavik
