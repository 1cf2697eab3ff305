/*
 * Returns the two host names compiled in through macros, as new strings.
 */
#include "tavik_messenger/desktop/product_hosts.h"

namespace tavik::product_hosts {

std::string agentStoreHost() {
    return TAVIK_AGENT_STORE_HOST;
}
std::string presetBotWebhookHost() {
    return TAVIK_PRESET_BOT_HOST;
}

}  // namespace tavik::product_hosts
