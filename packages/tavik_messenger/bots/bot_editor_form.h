#pragma once

// The bot editor's form: first values from a stored bot or a bot link, the chat lists it offers, the
// validation in its fixed order and the create/update body. No widgets here, so every rule is testable as a
// table.

#include <QString>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/device/client_context.h"

namespace tavik {

class ActionLink;

// One of the two optional message processors (incoming, outgoing).
struct BotProcessorForm {
    // The bot's stored processor object, if it had one: then it is always sent back.
    std::optional<boost::json::object> stored;
    bool enabled = false;
    bool all = false;
    // Ordered set: stored ids first, then each in the order it was ticked.
    std::vector<std::string> chats;
    QString url;
    QString timeout = QStringLiteral("3000");
    QString priority = QStringLiteral("100");
};

struct BotEditorForm {
    bool isNew = true;
    QString name;
    QString url;
    // Drawn at the first save that passes validation, then reused by every later attempt.
    std::optional<std::string> id;
    std::vector<std::string> selected;
    bool allPersonalChats = false;
    bool enabled = true;
    bool autoConnect = true;
    bool allowBots = false;
    std::vector<std::string> permissions;
    BotProcessorForm incoming;
    BotProcessorForm outgoing;
};

namespace bot_editor_form {

// The form of a stored bot (missing lists count as empty).
BotEditorForm fromBot(const boost::json::object& bot);
// The form of a new bot, prefilled from `link` when given. Chat ids of the link count only when `records`
// (chat id -> record) holds a chat the processor or scope may serve; unknown permissions are left out.
BotEditorForm forNewBot(const ActionLink* link, const boost::json::object& records);

// The chat lists, in the order of `records`: direct cloud chats (the bot's scope); for the processors,
// direct cloud chats and communities with a role, the outgoing one without channels the user may not post
// to; while a processor's all-chats switch is on, only its communities.
std::vector<std::string> scopeChats(const boost::json::object& records);
std::vector<std::string> incomingChats(const boost::json::object& records, bool all);
std::vector<std::string> outgoingChats(const boost::json::object& records, bool all);

// Adds or removes `value` keeping the set's order.
void tick(std::vector<std::string>& set, const std::string& value, bool on);
// Ticks a permission; unticking a processing permission also turns its processor off.
void setPermission(BotEditorForm& form, const std::string& key, bool on);

// The trimmed text as a decimal integer (an optional sign), or none.
std::optional<std::int64_t> readInteger(const QString& text);
// The trimmed text parses as a URI with the https scheme and a host.
bool isHttpsAddress(const QString& text);

// The text key of the first rule the form breaks ("incoming_invalid", "outgoing_invalid" or "s249"), or
// none when it may be sent.
std::optional<std::string> validate(const BotEditorForm& form);

// The create and update body in its fixed key order; `id` is the form's id.
boost::json::object body(const BotEditorForm& form, const ClientContext& context, const std::string& id);

}  // namespace bot_editor_form
}  // namespace tavik
