#pragma once

// What a chat screen takes from outside besides the signed-in account: its intervals, its clock and the
// few pages it cannot build itself yet. Defaults are the program's; tests shorten the intervals and steer
// the clock and the pages.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"
#include "tavik_messenger/presentation/preset_bot.h"
#include "tavik_messenger/device/device_identity.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/safety/deletion_step.h"

class QWidget;

namespace tavik {

class ServerPreferences;

struct ChatScreenOptions {
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // What the settings page is opened for: the settings command, the bot list of a chat (agentsOnly) or a
    // bot action link.
    struct SettingsRequest {
        bool agentsOnly = false;
        std::optional<ChatEntry> scopeChat;
        std::optional<std::string> actionLink;
        // Set by the screen: told of an account deletion request's steps, before the page closes with
        // "account-deletion-pending".
        safety_ui::DeletionListener deletionListener;
    };
    // Completes with the page's result when it closes: "account-deletion-pending", a new server origin, or
    // none.
    using SettingsPage =
        std::function<QCoro::Task<std::optional<std::string>>(QWidget* context, SettingsRequest request)>;

    std::chrono::milliseconds pollInterval{2000};
    std::chrono::milliseconds heartbeatInterval{30000};
    // The wall clock of the poll cycle's gates; none: the system clock.
    Clock now;
    // None: the program's settings page.
    SettingsPage settingsPage;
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
