#pragma once

// Registers the runner's implementations of the platform services, each under its key, in the documented
// order.

#include <memory>

#include "main_window.h"
#include "media_module.h"
#include "platform/platform_registry.h"

namespace tavik::runner {

class QtIncomingLinks;
class QtWindowManager;

// The services the runner itself drives besides registering them.
struct RunnerServices {
    std::shared_ptr<QtIncomingLinks> links;
    std::shared_ptr<QtWindowManager> window;
};

// The sound services (calls, voice capture and playback) come from the media module, opened on first use.
RunnerServices registerPlatformServices(platform::PlatformRegistry& registry, MainWindow& window,
                                        std::shared_ptr<MediaModule> media);

}  // namespace tavik::runner
