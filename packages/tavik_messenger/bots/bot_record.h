#pragma once

// Reading the server's bot objects for the bot list: the status lines of a card, whether a bot concerns the
// chat the list was opened for, and the bodies of the list's own changes. Missing "chat_ids" and
// "permissions" count as empty lists, a missing "url" as "".

#include <QString>
#include <boost/json/object.hpp>

#include <optional>
#include <vector>

#include "tavik_messenger/device/client_context.h"
#include "tavik_messenger/directory/chat_entry.h"

namespace tavik::bot_record {

// The answer's "bots", each element copied; TypeError when it holds no list of objects.
std::vector<boost::json::object> readList(const boost::json::object& answer);

// The first line of the card's state: switched off, waiting for the webhook, connected, without chats, ...
QString status(const boost::json::object& bot);
// "<incoming>: on|off · <outgoing>: on|off"; a processor counts as on only with the bot enabled, the
// processor enabled and its permission granted.
QString processingStatus(const boost::json::object& bot);
// The webhook address as a card shows it: without the user name and password it may carry ("" when the bot
// has none).
QString shownWebhook(const boost::json::object& bot);
// The card's subtitle: `webhook` (shownWebhook, maybe shortened; the "no webhook" text when empty), chats,
// number of permissions, then both status lines.
QString subtitle(const boost::json::object& bot, const QString& webhook);
// Whether the bot serves `scope` (always true without one).
bool relevant(const boost::json::object& bot, const std::optional<ChatEntry>& scope);

// The bot's editable keys that it holds, in their fixed order.
boost::json::object fields(const boost::json::object& bot);
// The switch-on/off body: fields(bot), "enabled" inverted, then the client context.
boost::json::object toggleBody(const boost::json::object& bot, const ClientContext& context);
boost::json::object contextObject(const ClientContext& context);

}  // namespace tavik::bot_record
