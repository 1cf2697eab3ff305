/*
 * Turns the server's bot objects into card texts, a decision on whether a bot belongs to a chat,
 * and request bodies. The functions keep no state and work on their arguments alone. readList() is
 * the strict entry that checks the overall shape; after it, small helpers let missing or mistyped
 * lists count as empty. subtitle() joins the results of status() and processingStatus(), and
 * toggleBody() builds on fields().
 */
#include "tavik_messenger/bots/bot_record.h"

#include <QUrl>

#include <algorithm>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::bot_record {
namespace bj = boost::json;
namespace {

constexpr const char* kEditableKeys[] = {"id",
                                         "name",
                                         "url",
                                         "chat_ids",
                                         "enabled",
                                         "allow_bots",
                                         "permissions",
                                         "auto_connect",
                                         "all_personal_chats",
                                         "incoming_processor",
                                         "outgoing_processor"};

std::size_t listSize(const bj::object& object, std::string_view key) {
    const auto* list = object.if_contains(key);
    return list != nullptr && list->is_array() ? list->get_array().size() : 0;
}

// Compares strings only; elements of another type are skipped rather than treated as an error.
bool listHolds(const bj::object& object, std::string_view key, std::string_view value) {
    const auto* list = object.if_contains(key);
    if (list == nullptr || !list->is_array()) return false;
    for (const auto& item : list->get_array()) {
        if (item.is_string() && item.get_string() == value) return true;
    }
    return false;
}

// The webhook's last HTTP status, or `zeroKey`'s text when there was no answer.
QString httpStatus(const bj::object& bot, const char* zeroKey) {
    const auto* status = bot.if_contains("http_status");
    // A status that is missing or no integer becomes 0 and so reads the same as no answer.
    const std::int64_t code =
        status != nullptr && json::isInteger(*status) ? json::asInt(*status, "http_status") : 0;
    return code == 0 ? l10n::tr(zeroKey) : QString::number(code);
}

// All the conditions must hold for "on": switching the bot off shows both processors as off,
// whatever their own "enabled" says.
QString processorPart(const bj::object& bot, const char* key, const char* permission, const char* title) {
    const bj::object* processor = json::objectAt(bot, key);
    const bool on = json::isTrue(bot, "enabled") && processor != nullptr &&
                    json::isTrue(*processor, "enabled") && listHolds(bot, "permissions", permission);
    return l10n::tr(title) + QStringLiteral(": ") + l10n::tr(on ? "tools_enabled" : "tools_disabled");
}

// Takes a bot or one of its processors, as both carry the same two keys. A listed chat id always
// counts, but "all_personal_chats" does not cover a community chat, which has to be listed by its
// id.
bool servesChat(const bj::object& object, const ChatEntry& scope) {
    if (listHolds(object, "chat_ids", scope.chatId)) return true;
    if (scope.community()) return false;
    return json::isTrue(object, "all_personal_chats");
}

}  // namespace

std::vector<bj::object> readList(const bj::object& answer) {
    const auto* bots = answer.if_contains("bots");
    if (bots == nullptr || !bots->is_array()) throw TypeError("Bot list without bots");
    std::vector<bj::object> out;
    for (const auto& bot : bots->get_array()) {
        // One element of the wrong type fails the whole list, so a card is never silently left
        // out.
        if (!bot.is_object()) throw TypeError("Bot that is no object");
        out.push_back(bot.get_object());
    }
    return out;
}

QString status(const bj::object& bot) {
    const std::string_view state = json::textOf(bot, "status");
    // The first match wins, so the order decides. An enabled, non-pending bot with "auto_connect"
    // and state "connected" shows "s230" even without chats, whereas one without chats in state
    // "delivered" stops at the chat test and never reaches "s233".
    if (!json::isTrue(bot, "enabled")) return l10n::tr("s228");
    if (json::isTrue(bot, "connection_pending")) return l10n::tr("s229", {httpStatus(bot, "waiting")});
    if (json::isTrue(bot, "auto_connect") && state == "connected") return l10n::tr("s230");
    if (listSize(bot, "chat_ids") == 0 && !json::isTrue(bot, "all_personal_chats"))
        return l10n::tr(listSize(bot, "permissions") == 0 ? "s231" : "s232");
    if (state == "delivered") return l10n::tr("s233");
    if (state == "retrying") return l10n::tr("s234", {httpStatus(bot, "no_response")});
    if (state == "waiting") return l10n::tr("s235");
    return l10n::tr("s236");
}

QString processingStatus(const bj::object& bot) {
    return processorPart(bot, "incoming_processor", "messages.process_incoming", "incoming_enable") +
           QStringLiteral(" · ") +
           processorPart(bot, "outgoing_processor", "messages.process_outgoing", "outgoing_enable");
}

QString shownWebhook(const bj::object& bot) {
    const std::string_view url = json::textOf(bot, "url");
    const QString text = QString::fromUtf8(url.data(), qsizetype(url.size()));
    const QUrl parsed(text, QUrl::TolerantMode);
    // Valid is not enough: "u:p@q@h/x" parses with "u" as its scheme and no host, so
    // RemoveUserInfo would find nothing to remove. Such text goes through the search below.
    if (parsed.isValid() && !parsed.host().isEmpty())
        return parsed.toString(QUrl::RemoveUserInfo);
    // Not an address QUrl takes: still no "name:password@" before the host.
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    const qsizetype from = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = text.size();
    // The host part ends at the first of these characters, so an "@" in the path or query is not
    // taken for the end of a password.
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = text.indexOf(stop, from);
        if (at >= 0) end = std::min(end, at);
    }
    // Covers empty text and text that starts with a stop. There end - 1 would be -1, which
    // lastIndexOf() takes as the last character of the whole text.
    if (end <= from) return text;
    // The last "@" counts, since a password may hold one itself: in "u:p@q@h/x" end is 7, the
    // search from 6 finds index 5, and "h/x" is returned.
    const qsizetype at = text.lastIndexOf(u'@', end - 1);
    if (at < from) return text;
    return text.left(from) + text.mid(at + 1);
}

QString subtitle(const bj::object& bot, const QString& webhook) {
    // The flag takes precedence over the list: with it set, the number of "chat_ids" is not shown.
    const QString chats = json::isTrue(bot, "all_personal_chats")
                              ? l10n::tr("all_open")
                              : QString::number(listSize(bot, "chat_ids"));
    return l10n::tr("s244", {webhook.isEmpty() ? l10n::tr("no_webhook") : webhook, chats,
                             QString::number(listSize(bot, "permissions")),
                             status(bot) + QStringLiteral("\n") + processingStatus(bot)});
}

bool relevant(const bj::object& bot, const std::optional<ChatEntry>& scope) {
    if (!scope) return true;
    if (scope->mode != "cloud") return false;
    if (servesChat(bot, *scope)) return true;
    // A processor has its own chat scope, so it can make a bot relevant that does not serve the
    // chat itself. "enabled" plays no part here, which keeps switched-off bots in the list, where
    // they can be switched on again.
    for (const char* key : {"incoming_processor", "outgoing_processor"}) {
        if (const bj::object* processor = json::objectAt(bot, key);
            processor != nullptr && servesChat(*processor, *scope))
            return true;
    }
    return false;
}

bj::object fields(const bj::object& bot) {
    bj::object out;
    for (const char* key : kEditableKeys) {
        // A key the bot lacks stays out of the body instead of being sent as null. Server state
        // such as "status" or "http_status" is not copied.
        if (const auto* value = bot.if_contains(key)) out[key] = *value;
    }
    return out;
}

bj::object contextObject(const ClientContext& context) {
    bj::object out;
    for (const auto& [key, value] : context) out[key] = value;
    return out;
}

bj::object toggleBody(const bj::object& bot, const ClientContext& context) {
    bj::object out = fields(bot);
    // Has to follow fields(), which copies the old value; a bot without the key gets it added
    // here.
    out["enabled"] = !json::isTrue(bot, "enabled");
    out["client_context"] = contextObject(context);
    return out;
}

}  // namespace tavik::bot_record
