#pragma once

// The chat screen's app-bar commands and titles, worked out from the screen's state on every refresh: which
// commands exist, which are disabled, and what the bar's two lines say. Pure functions, so the rules are
// tested without a screen.

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/presentation/app_bar_actions.h"

namespace tavik {

struct ChatBarState {
    bool hasPresentation = false, hasDesktopHost = false, listShown = true;
    bool leaving = false, sending = false, deleting = false, refreshing = false;
    bool callTracked = false, callBusy = false, notificationsActive = false, autoImages = true;
    ChatEntry entry;
    std::string peerText;
};

// An empty std::function means the command does not exist yet in this build: its action is left out of the
// list. A rule that disables an action gives an IconAction without onPressed (or a disabled menu).
struct ChatBarCommands {
    std::function<void()> browseHistory, browseMedia, report, block, minimize, quit, agents, callHistory,
        startCall, settings, notificationSettings, padDialog, keyDialog, communityInfo, toggleImages, deleteChat,
        refresh, logout, communities, addContact;
};

// The bar's commands in their fixed order; with a presentation one leading button goes first (communities
// while the list is in front, add-contact in front of a conversation that is not a community).
std::vector<AppBarAction> chatAppBarActions(const ChatBarState& state, const ChatBarCommands& commands);

struct ChatTitles {
    QString title, subtitle;
};

// productTitle: the presentation's title; displayName: directory.name(peer text).
ChatTitles chatAppBarTitles(const ChatBarState& state, const QString& productTitle, const std::string& userId,
                            const QString& status, const QString& displayName);

}  // namespace tavik
