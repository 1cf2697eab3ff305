#pragma once

#include "message_pipeline/pipeline/string_map.h"

namespace tavik {

// What the client tells bots and the heartbeat about itself: "app", "version", "platform", "timezone" and,
// from the chat screen, "locale". Keeps insertion order, so JSON made from it is stable.
using ClientContext = StringMap;

}  // namespace tavik
