#pragma once

// Host names of the product's web pages; build settings (CMake cache variables). The public link host is
// action_link::publicLinkHost().

#include <string>

namespace tavik::product_hosts {

// The host of the agent store page, opened at https://<host>/.
std::string agentStoreHost();
// The host of the preset bot's webhook (https://<host>/webhook).
std::string presetBotWebhookHost();

}  // namespace tavik::product_hosts
