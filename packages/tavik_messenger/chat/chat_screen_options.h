#pragma once

// What a chat screen takes from outside besides the signed-in account: its session's options and the few
// pages it cannot build itself yet. Defaults are the program's; tests steer the pages.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "tavik_messenger/conversation/chat_session_options.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/safety/deletion_step.h"

class QWidget;

namespace tavik {

// The session's options are the screen's: the screen hands them on to the session it owns.
struct ChatScreenOptions : ChatSessionOptions {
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

    // None: the program's settings page.
    SettingsPage settingsPage;
};

}  // namespace tavik
