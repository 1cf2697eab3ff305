/*
 * Hands out one process-wide registry through a plain pointer that owns nothing: a registry set
 * here must outlive its use.
 */
#include "tavik_messenger/desktop/platform_services.h"

namespace tavik {
namespace {

platform::PlatformRegistry& ownRegistry() {
    static platform::PlatformRegistry registry;
    return registry;
}

platform::PlatformRegistry* current = nullptr;

}  // namespace

platform::PlatformRegistry& platformServices() {
    return current != nullptr ? *current : ownRegistry();
}

void usePlatformServices(platform::PlatformRegistry* registry) {
    current = registry;
}

}  // namespace tavik
