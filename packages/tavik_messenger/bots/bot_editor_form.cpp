/*
 * Turns a stored bot record or a bot link into form values, picks the chats that may be offered,
 * checks the form and writes the request body. Values enter through fromBot() or forNewBot(),
 * edits to the lists go through tick() and setPermission(), validate() names the first broken
 * rule, and body() expects a form that has passed it. No state is kept between calls. The lists
 * are plain vectors used as ordered sets, so additions must go through tick() to stay free of
 * duplicates.
 */
#include "tavik_messenger/bots/bot_editor_form.h"

#include <QUrl>

#include <algorithm>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/bots/bot_record.h"
#include "tavik_messenger/directory/directory_state.h"

namespace tavik::bot_editor_form {
namespace bj = boost::json;
namespace {

// Each processor depends on its own permission: processorValid() demands it, and setPermission()
// switches the processor off when it is unticked.
constexpr const char* kIncomingPermission = "messages.process_incoming";
constexpr const char* kOutgoingPermission = "messages.process_outgoing";
constexpr std::size_t kMaxChats = 100;

// A missing key or a value that is not an array gives an empty list. Items that are not strings
// are skipped and repeats dropped, so ["a", 5, "a", "b"] becomes a, b.
std::vector<std::string> stringList(const bj::object& object, std::string_view key) {
    std::vector<std::string> out;
    const auto* list = object.if_contains(key);
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& item : list->get_array()) {
        if (item.is_string()) tick(out, std::string(item.get_string()), true);
    }
    return out;
}

bool contains(const std::vector<std::string>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Null stands both for an unknown chat id and for a record that is not an object, so callers need
// a single check.
const bj::object* record(const bj::object& records, std::string_view chatId) {
    const auto* found = records.if_contains(chatId);
    return found != nullptr && found->is_object() ? &found->get_object() : nullptr;
}

bool cloud(const bj::object& chat) {
    return json::textOf(chat, "mode") == "cloud";
}
bool directCloud(const bj::object& chat) {
    return cloud(chat) && !directory_state::isCommunity(chat);
}
bool hasRole(const bj::object& chat) {
    return !json::textOf(chat, "viewer_role").empty();
}
// A direct cloud chat qualifies at once, while a community also needs a non-empty viewer_role.
bool processorBase(const bj::object& chat) {
    return cloud(chat) && (!directory_state::isCommunity(chat) || hasRole(chat));
}
// Outgoing processing of a channel needs a role that may post there.
bool outgoingBase(const bj::object& chat) {
    if (!processorBase(chat)) return false;
    if (!directory_state::isCommunity(chat) || json::textOf(chat, "type") == "group") return true;
    // Only communities that are not groups get here. One of type "channel" with the role "member"
    // is refused, while a group passed above with any role.
    const std::string_view role = json::textOf(chat, "viewer_role");
    return role == "owner" || role == "admin";
}

template <class Keep>
std::vector<std::string> chatsOf(const bj::object& records, Keep keep) {
    std::vector<std::string> out;
    for (const auto& [id, value] : records) {
        if (value.is_object() && keep(value.get_object())) out.emplace_back(id);
    }
    return out;
}

// The link's values of `key` that name a chat `keep` accepts.
template <class Keep>
std::vector<std::string> linkedChats(const ActionLink& link, std::string_view key, const bj::object& records,
                                     Keep keep) {
    std::vector<std::string> out;
    // The result follows the link's order, not that of the records, and tick() keeps an id the
    // link repeats only once.
    for (const std::string& id : link.values(key)) {
        const bj::object* chat = record(records, id);
        if (chat != nullptr && keep(*chat)) tick(out, id, true);
    }
    return out;
}

BotProcessorForm storedProcessor(const bj::object& bot, std::string_view key) {
    BotProcessorForm form;
    const bj::object* config = json::objectAt(bot, key);
    if (config == nullptr) return form;
    // Kept because body() looks at its presence: a processor that was stored is sent again even
    // when it is now off, which is how switching it off reaches the server.
    form.stored = *config;
    form.enabled = json::isTrue(*config, "enabled");
    form.all = json::isTrue(*config, "all_personal_chats");
    form.chats = stringList(*config, "chat_ids");
    form.url = text(json::textOf(*config, "url"));
    for (auto [field, name] :
         {std::pair{&form.timeout, "timeout_ms"}, std::pair{&form.priority, "priority"}}) {
        const auto* value = config->if_contains(name);
        // A missing or non-integer value leaves the form's default text, "3000" or "100", in
        // place.
        if (value != nullptr && json::isInteger(*value)) *field = QString::number(json::asInt(*value, name));
    }
    return form;
}

template <class Keep>
BotProcessorForm linkedProcessor(const ActionLink& link, const std::string& prefix, const bj::object& records,
                                 Keep keep) {
    BotProcessorForm form;
    form.url = text(link.value(prefix + "_url"));
    // The address alone switches the processor on. Its permission is not ticked here, so
    // validate() refuses the form until the link's permissions or the user supply it.
    form.enabled = !link.value(prefix + "_url").empty();
    form.all = link.value(prefix + "_scope") == "all_personal";
    form.chats = linkedChats(link, prefix + "_chat_id", records, keep);
    // Going through readInteger() normalises the text: " +0500 " is shown as "500", and an
    // unreadable value leaves the default. The range is checked only in validate().
    if (const auto timeout = readInteger(text(link.value(prefix + "_timeout_ms"))))
        form.timeout = QString::number(*timeout);
    if (const auto priority = readInteger(text(link.value(prefix + "_priority"))))
        form.priority = QString::number(*priority);
    return form;
}

bool processorValid(const BotProcessorForm& processor, const BotEditorForm& form, const char* permission) {
    if (!contains(form.permissions, permission) || !isHttpsAddress(processor.url)) return false;
    const auto timeout = readInteger(processor.timeout);
    const auto priority = readInteger(processor.priority);
    // Both bounds are inclusive: 100 and 5000 pass, 99 and 5001 do not. Text that is no integer
    // fails the same way.
    if (!timeout || *timeout < 100 || *timeout > 5000) return false;
    if (!priority || *priority < 0 || *priority > 10000) return false;
    return processor.all || !processor.chats.empty();
}

bj::array array(const std::vector<std::string>& values) {
    bj::array out;
    for (const auto& value : values) out.emplace_back(value);
    return out;
}

bj::object processorBody(const BotProcessorForm& processor) {
    // The fallbacks serve a processor that is switched off, since validate() does not look at its
    // fields: a timeout left as "abc" is then sent as 3000.
    return {{"enabled", processor.enabled},
            {"url", processor.url.trimmed().toStdString()},
            {"timeout_ms", readInteger(processor.timeout).value_or(3000)},
            {"priority", readInteger(processor.priority).value_or(100)},
            {"all_personal_chats", processor.all},
            {"chat_ids", array(processor.chats)}};
}

}  // namespace

BotEditorForm fromBot(const bj::object& bot) {
    BotEditorForm form;
    form.isNew = false;
    form.name = text(json::textOf(bot, "name"));
    form.url = text(json::textOf(bot, "url"));
    if (const auto* id = json::stringAt(bot, "id")) form.id = std::string(*id);
    form.selected = stringList(bot, "chat_ids");
    form.allPersonalChats = json::isTrue(bot, "all_personal_chats");
    const auto* enabled = bot.if_contains("enabled");
    // Only an explicit false disables the bot; a missing or non-boolean value counts as enabled.
    form.enabled = enabled == nullptr || !enabled->is_bool() || enabled->get_bool();
    form.autoConnect = json::isTrue(bot, "auto_connect");
    form.allowBots = json::isTrue(bot, "allow_bots");
    form.permissions = stringList(bot, "permissions");
    form.incoming = storedProcessor(bot, "incoming_processor");
    form.outgoing = storedProcessor(bot, "outgoing_processor");
    return form;
}

BotEditorForm forNewBot(const ActionLink* link, const bj::object& records) {
    BotEditorForm form;
    if (link == nullptr) return form;
    form.name = text(link->value("name"));
    form.url = text(link->value("url"));
    // The same test as in scopeChats(), so a prefilled chat is also one the scope list offers.
    form.selected = linkedChats(*link, "chat_id", records, directCloud);
    form.allPersonalChats = link->value("scope") == "all_personal";
    const auto& known = action_link::knownPermissions();
    for (const std::string& permission : link->values("permission")) {
        if (contains(known, permission)) tick(form.permissions, permission, true);
    }
    form.incoming = linkedProcessor(*link, "incoming", records, processorBase);
    form.outgoing = linkedProcessor(*link, "outgoing", records, outgoingBase);
    return form;
}

std::vector<std::string> scopeChats(const bj::object& records) {
    return chatsOf(records, directCloud);
}

std::vector<std::string> incomingChats(const bj::object& records, bool all) {
    return chatsOf(records, [all](const bj::object& chat) {
        return processorBase(chat) && (!all || directory_state::isCommunity(chat));
    });
}

std::vector<std::string> outgoingChats(const bj::object& records, bool all) {
    return chatsOf(records, [all](const bj::object& chat) {
        return outgoingBase(chat) && (!all || directory_state::isCommunity(chat));
    });
}

void tick(std::vector<std::string>& set, const std::string& value, bool on) {
    const auto found = std::find(set.begin(), set.end(), value);
    // Adding a value already present changes nothing, so it keeps its first position; a new one
    // goes to the end.
    if (on && found == set.end()) set.push_back(value);
    if (!on && found != set.end()) set.erase(found);
}

void setPermission(BotEditorForm& form, const std::string& key, bool on) {
    tick(form.permissions, key, on);
    // Ticking a permission never starts a processor. Unticking has to stop it, or validate() would
    // refuse the form for an enabled processor without its permission.
    if (on) return;
    if (key == kIncomingPermission) form.incoming.enabled = false;
    if (key == kOutgoingPermission) form.outgoing.enabled = false;
}

std::optional<std::int64_t> readInteger(const QString& raw) {
    const QString value = raw.trimmed();
    qsizetype start = 0;
    bool negative = false;
    // A sign on its own leaves no digits and gives none, just as empty text does.
    if (!value.isEmpty() && (value[0] == u'-' || value[0] == u'+')) {
        negative = value[0] == u'-';
        start = 1;
    }
    // 18 digits always fit; longer texts are far outside every range the form takes.
    if (value.size() == start || value.size() - start > 18) return std::nullopt;
    std::int64_t number = 0;
    for (qsizetype i = start; i < value.size(); ++i) {
        // Only ASCII digits count, so "12.5", "1 000" and digits of other scripts give none rather
        // than a partial number.
        if (value[i] < u'0' || value[i] > u'9') return std::nullopt;
        number = number * 10 + (value[i].unicode() - u'0');
    }
    return negative ? -number : number;
}

bool isHttpsAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::optional<std::string> validate(const BotEditorForm& form) {
    // The processors come first, so a form with a bad incoming processor and an empty name reports
    // "incoming_invalid". A processor that is off is not checked at all.
    if (form.incoming.enabled && !processorValid(form.incoming, form, kIncomingPermission))
        return "incoming_invalid";
    if (form.outgoing.enabled && !processorValid(form.outgoing, form, kOutgoingPermission))
        return "outgoing_invalid";
    const QString url = form.url.trimmed();
    if (form.name.trimmed().isEmpty()) return "s249";
    if (!url.isEmpty() && !isHttpsAddress(url)) return "s249";
    // The webhook may stay empty only while the bot serves no chats; a bot with permissions alone
    // can do without it.
    if ((!form.selected.empty() || form.allPersonalChats) && url.isEmpty()) return "s249";
    // A new bot must have a chat, the all-personal switch or a permission. A stored bot may be
    // saved with none of them.
    if (form.isNew && !form.allPersonalChats && form.selected.empty() && form.permissions.empty())
        return "s249";
    // Exactly 100 chats still pass; 101 do not.
    if (form.selected.size() > kMaxChats) return "s249";
    return std::nullopt;
}

bj::object body(const BotEditorForm& form, const ClientContext& context, const std::string& id) {
    // A boost::json object keeps its keys in insertion order, so the order of these assignments is
    // the order in the request.
    bj::object out;
    if (form.incoming.enabled || form.incoming.stored)
        out["incoming_processor"] = processorBody(form.incoming);
    if (form.outgoing.enabled || form.outgoing.stored)
        out["outgoing_processor"] = processorBody(form.outgoing);
    out["client_context"] = bot_record::contextObject(context);
    out["id"] = id;
    const std::string url = form.url.trimmed().toStdString();
    out["name"] = form.name.trimmed().toStdString();
    out["url"] = url;
    out["chat_ids"] = array(form.selected);
    out["all_personal_chats"] = form.allPersonalChats;
    out["enabled"] = form.enabled;
    out["allow_bots"] = form.allowBots;
    out["permissions"] = array(form.permissions);
    // Without a webhook address the switch is sent as false, whatever the form shows.
    out["auto_connect"] = form.autoConnect && !url.empty();
    return out;
}

}  // namespace tavik::bot_editor_form
