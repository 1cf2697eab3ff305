// The bot answers read by the preset bot's install and a community's bot page: the user's bot list and a
// community's grants, one input read both ways. The list is taken whole or refused with the system's own
// error; the preset bot counts as installed only for an entry whose URL is exactly its own; an offered bot's
// origin is an http(s) scheme, host and port with nothing else (never a name or password from the address);
// and the buttons offer approval only to the owner of a pending grant, revoking only to the community's owner or
// the bot's.
#include <QUrl>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/bots/group_bot_settings.h"
#include "tavik_messenger/presentation/preset_bot.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

constexpr std::string_view kPresetUrl = "https://bots.example.org/webhook";

const bj::array* listOf(const bj::object& answer) {
    const bj::value* bots = answer.if_contains("bots");
    return bots != nullptr && bots->is_array() ? &bots->get_array() : nullptr;
}

void checkOrigin(const std::string& url) {
    const std::string origin = group_bots::webOrigin(url);
    if (origin.empty()) return;
    const QUrl parsed(QString::fromStdString(origin), QUrl::StrictMode);
    const QUrl source(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "https" && parsed.scheme() != "http") || parsed.host().isEmpty())
        __builtin_trap();
    if (!parsed.userInfo().isEmpty() || !parsed.path().isEmpty() || parsed.hasQuery() || parsed.hasFragment())
        __builtin_trap();
    if (parsed.scheme() != source.scheme() || parsed.host() != source.host() || parsed.port() != source.port())
        __builtin_trap();
}

void checkGrant(const bj::object& grant) {
    const std::string owner(json::textOf(grant, "owner_id"));
    const bool pending = json::textOf(json::objectOrEmpty(grant, "grant"), "state") == "pending";
    for (const bool isOwner : {false, true}) {
        for (const std::string& user : {std::string(), std::string("alice"), owner}) {
            const group_bots::GrantButtons buttons = group_bots::buttonsFor(grant, isOwner, user);
            if (buttons.approve && !(isOwner && pending)) __builtin_trap();
            if (buttons.revoke && !isOwner && (user.empty() || user != owner)) __builtin_trap();
        }
    }
    const char* key = group_bots::stateKey(grant);
    if (std::strcmp(key, "group_ai_active") != 0 && std::strcmp(key, "group_ai_pending") != 0 &&
        std::strcmp(key, "group_ai_inactive") != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<bj::object> input = fuzz::inputObject(data, size);
    if (!input) return 0;
    const bj::object& answer = *input;
    const bj::array* list = listOf(answer);

    bool installed = false;
    if (list != nullptr) {
        for (const bj::value& item : *list) {
            const bj::value* url = item.is_object() ? item.get_object().if_contains("url") : nullptr;
            installed = installed || (url != nullptr && url->is_string() && url->get_string() == kPresetUrl);
        }
    }
    if (preset_bot::lists(answer, std::string(kPresetUrl)) != installed) __builtin_trap();

    bool wellFormed = list != nullptr;
    if (list != nullptr) {
        for (const bj::value& item : *list) wellFormed = wellFormed && item.is_object();
    }
    const std::optional<std::vector<bj::object>> read =
        fuzz::readExactlyWhen(wellFormed, [&] { return group_bots::botsOf(answer); });
    if (!read) return 0;
    const std::vector<bj::object>& bots = *read;
    if (bots.size() != list->size()) __builtin_trap();
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (bots[i] != (*list)[i].get_object()) __builtin_trap();
        if (group_bots::eligible(bots[i]) && json::stringOf(bots[i], "url").empty()) __builtin_trap();
        checkOrigin(json::stringOf(bots[i], "url"));
        checkGrant(bots[i]);
    }
    return 0;
}
