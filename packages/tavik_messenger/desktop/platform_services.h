#pragma once

#include "platform/platform_registry.h"

namespace tavik {

// The registry the app was started with (the runner's), or an empty one of its own before that.
platform::PlatformRegistry& platformServices();
// Makes `registry` the app's registry; null goes back to the app's own empty one. Tests pass theirs.
void usePlatformServices(platform::PlatformRegistry* registry);

}  // namespace tavik
