/*
 * Collects the key-value pairs with which the client describes itself: the host's part is awaited,
 * or built here when there is no host, and then placed between the app title and the locale.
 */
#include "tavik_messenger/device/bot_client_context.h"

#include <utility>

#include "tavik_messenger/desktop/offset_timezone.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::bot_client_context {

std::string buildPlatform() {
#if defined(Q_OS_MACOS) || defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

QCoro::Task<PlatformContext> platformClientContext(DesktopHost* host,
                                                   std::optional<long long> offsetSeconds) {
    if (host != nullptr) {
        auto asked = host->clientContext();
        co_return co_await std::move(asked);
    }
    PlatformContext context;
    context.set("version", "unknown");
    context.set("platform", buildPlatform());
    // The optional is tested, not its value, so a given offset of 0 counts and yields "UTC+00:00".
    context.set("timezone", offsetSeconds ? offsetTimezone(*offsetSeconds) : offsetTimezone());
    co_return context;
}

QCoro::Task<ClientContext> botClientContext(std::optional<std::string> presentationTitle, DesktopHost* host,
                                            std::optional<long long> offsetSeconds) {
    // Read before the wait below, so a language switched while the host answers does not change
    // this context.
    const std::string locale = l10n::language();
    auto platform = platformClientContext(host, offsetSeconds);
    const PlatformContext platformContext = co_await std::move(platform);
    ClientContext context;
    context.set("app", presentationTitle.value_or("Tavik"));
    for (const auto& [key, value] : platformContext) context.set(key, value);
    context.set("locale", locale);
    co_return context;
}

}  // namespace tavik::bot_client_context
