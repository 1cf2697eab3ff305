#pragma once

// What the signed-in account's session takes from outside besides the account: its intervals, its clock, the
// preset bot's question and the stores it would otherwise make itself. Defaults are the program's; tests
// shorten the intervals and steer the clock.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/credential_store.h"
#include "tavik_messenger/device/device_identity.h"
#include "tavik_messenger/presentation/preset_bot.h"

namespace tavik {

class ServerPreferences;

struct ChatSessionOptions {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    std::chrono::milliseconds pollInterval{2000};
    std::chrono::milliseconds heartbeatInterval{30000};
    // The wall clock of the poll cycle's gates; none: the system clock.
    Clock now;
    // The preset bot's consent question. None: the consent dialog over the screen.
    preset_bot::Ask askPreset;
    // The installation's device id for the heartbeat; none: the program's.
    std::shared_ptr<DeviceIdentity> deviceIdentity;
    // The credential store that keeps the drafts key; none: the program's.
    std::shared_ptr<platform::CredentialStore> draftKeys;
    // Typing is saved this long after the last change of the composer text.
    std::chrono::milliseconds draftSaveDelay{250};
    // Where a server change stores the new origin; none: the program's.
    std::shared_ptr<ServerPreferences> preferences;
};

}  // namespace tavik
