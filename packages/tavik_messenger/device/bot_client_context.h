#pragma once

// What the client tells bots, the heartbeat and the about sheet about itself.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/device/client_context.h"

namespace tavik::bot_client_context {

// The platform this build runs on: "macos" on macOS, "linux" on Linux.
std::string buildPlatform();

// The desktop host's part of the context; without a host {"version": "unknown", "platform", "timezone"}.
// A failure of the host passes through. `offsetSeconds` replaces the local UTC offset (tests).
QCoro::Task<PlatformContext> platformClientContext(DesktopHost* host,
                                                   std::optional<long long> offsetSeconds = std::nullopt);

// "app" (the edition's title, else "Tavik"), the platform context in its order, then "locale" (the
// interface language when the call began).
QCoro::Task<ClientContext> botClientContext(std::optional<std::string> presentationTitle, DesktopHost* host,
                                            std::optional<long long> offsetSeconds = std::nullopt);

}  // namespace tavik::bot_client_context
