/*
 * Brings a preset bot into the user's account at most once and remembers the decision. ensure()
 * first reads the saved module state, then looks for the bot's URL in the account's list, asks the
 * user if it is missing, creates it on consent and finally saves the outcome. The state key and
 * the bot id are derived from hashes, so repeated runs arrive at the same names.
 */
#include "tavik_messenger/presentation/preset_bot.h"

#include <optional>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"

namespace tavik {
namespace {

std::string sha256Hex(std::string_view text) {
    return hex::encode(crypto::sha256(asBytes(text)));
}

boost::json::object decided(const char* key) {
    boost::json::object state;
    state[key] = true;
    return state;
}

using json::isTrue;

// Whether the account's bot list holds a bot with this URL; an answer without a list holds none.
QCoro::Task<bool> listed(std::shared_ptr<MessageTransport> transport, std::string url) {
    auto fetch = transport->request("GET", "/api/v1/bots");
    const boost::json::object answer = co_await std::move(fetch);
    co_return preset_bot::lists(answer, url);
}

// Creates the bot. Another device may have created the same bot meanwhile: that counts as created once it
// is listed.
QCoro::Task<void> create(PresetBot bot, std::shared_ptr<MessageTransport> transport, std::string baseUri,
                         std::string userId, ClientContext context) {
    // The error is stored because co_await is not allowed inside a catch block; the second listing
    // has to happen after it.
    std::optional<ApiException> conflict;
    try {
        auto post = transport->request("POST", "/api/v1/bots", bot.installBody(baseUri, userId, context));
        co_await std::move(post);
    } catch (const ApiException& e) {
        if (e.status() != 409) throw;
        conflict = e;
    }
    if (!conflict) co_return;
    auto again = listed(transport, bot.url);
    // A conflict without the URL in the list was about something else, so the original 409 goes to
    // the caller.
    if (!co_await std::move(again)) throw *conflict;
}

}  // namespace

const std::array<const char*, 6>& PresetBot::permissions() {
    static const std::array<const char*, 6> kPermissions = {"contacts.create", "chats.create",
                                                            "groups.create",   "channels.create",
                                                            "audio.read",      "communities.join"};
    return kPermissions;
}

// Depends on the URL alone, so a bot whose URL changes starts with fresh state and the user can be
// asked again.
std::string PresetBot::moduleName() const {
    return "preset-bot-" + sha256Hex(url);
}

// The same server, user and URL give the same id on each device, so two devices installing at once
// request one id. The first 32 hex characters keep 128 bits of the hash.
std::string PresetBot::botId(const std::string& baseUri, const std::string& userId) const {
    return sha256Hex(baseUri + "|" + userId + "|" + url).substr(0, 32);
}

boost::json::object PresetBot::installBody(const std::string& baseUri, const std::string& userId,
                                           const ClientContext& context) const {
    boost::json::object body;
    body["id"] = botId(baseUri, userId);
    body["name"] = name;
    body["url"] = url;
    body["enabled"] = true;
    body["auto_connect"] = true;
    body["all_personal_chats"] = false;
    body["allow_bots"] = false;
    body["chat_ids"] = boost::json::array();
    boost::json::array permissionList;
    for (const char* permission : permissions()) permissionList.emplace_back(permission);
    body["permissions"] = std::move(permissionList);
    boost::json::object contextObject;
    for (const auto& [key, value] : context) contextObject[key] = value;
    body["client_context"] = std::move(contextObject);
    return body;
}

namespace preset_bot {

// Entries that are not objects or have no text URL are skipped. The match is exact: a URL that
// differs by a trailing slash counts as another bot.
bool lists(const boost::json::object& answer, const std::string& url) {
    const auto* bots = answer.if_contains("bots");
    if (bots == nullptr || !bots->is_array()) return false;
    for (const auto& bot : bots->get_array()) {
        if (!bot.is_object()) continue;
        const auto* botUrl = bot.get_object().if_contains("url");
        if (botUrl != nullptr && botUrl->is_string() && botUrl->get_string() == url) return true;
    }
    return false;
}

QCoro::Task<void> ensure(PresetBot bot, std::shared_ptr<MessageTransport> transport, std::string baseUri,
                         std::shared_ptr<ReliableClient> client, ClientContext context, Ask ask) {
    const std::string module = bot.moduleName();
    const boost::json::object state = client->moduleSnapshot(module);
    // Either flag ends the run before any request, so a bot removed after installation is neither
    // recreated nor asked about again.
    if (isTrue(state, "installed") || isTrue(state, "declined")) co_return;

    // This value stands both for a bot that was already listed and for one just created; only a
    // refusal changes it.
    const char* decision = "installed";
    auto found = listed(transport, bot.url);
    if (!co_await std::move(found)) {
        auto asked = ask();
        if (co_await std::move(asked)) {
            auto install = create(bot, transport, baseUri, client->userId(), context);
            co_await std::move(install);
        } else {
            decision = "declined";
        }
    }
    // Reached only when the earlier steps succeeded. If listing, asking or creating throws,
    // nothing is saved and the next call starts over.
    auto save = client->saveModuleState(module, decided(decision));
    co_await std::move(save);
}

}  // namespace preset_bot

}  // namespace tavik
