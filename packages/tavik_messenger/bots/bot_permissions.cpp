/*
 * Pairs permission keys with translated labels by reading two tables at the same index. The labels
 * are looked up during the call, while the keys go out unchanged.
 */
#include "tavik_messenger/bots/bot_permissions.h"

#include <cstddef>

#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

// Entry i belongs to entry i of kLabelKeys: "contacts.create" at index 2 gets "s209". Adding or
// moving a permission means changing both tables alike.
constexpr std::array<const char*, 8> kKeys = {
    "messages.process_incoming", "messages.process_outgoing", "contacts.create", "chats.create",
    "groups.create",             "channels.create",           "audio.read",      "communities.join"};
constexpr std::array<const char*, 8> kLabelKeys = {"incoming_permission", "outgoing_permission", "s209", "s210",
                                                   "s211",                "s212",                "s213", "s214"};

}  // namespace

const std::array<const char*, 8>& botPermissionKeys() {
    return kKeys;
}

std::vector<std::pair<std::string, QString>> botPermissionLabels() {
    std::vector<std::pair<std::string, QString>> labels;
    labels.reserve(kKeys.size());
    for (std::size_t i = 0; i < kKeys.size(); ++i) labels.emplace_back(kKeys[i], l10n::tr(kLabelKeys[i]));
    return labels;
}

}  // namespace tavik
