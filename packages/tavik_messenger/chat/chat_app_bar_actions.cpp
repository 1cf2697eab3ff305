/*
 * Turns a snapshot of the chat screen's state and a set of callbacks into the ordered list of
 * app-bar actions, and into the two lines of text beside them. Candidates are visited in display
 * order, and two small helpers settle each one: absent when its callback is empty, present but
 * disabled when a busy flag forbids it, active otherwise. Nothing is kept between calls. The
 * callbacks are copied into the result, so whatever they capture must stay valid for as long as
 * the returned actions are held.
 */
#include "tavik_messenger/chat/chat_app_bar_actions.h"

#include <utility>

#include "tavik_messenger/directory/chat_mode_text.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {


// A button for an existing command; without `enabled` it is shown disabled.
void addButton(std::vector<AppBarAction>& actions, const char* icon, const char* tooltipKey,
               const std::function<void()>& command, bool enabled = true) {
    // Tested before `enabled`, so a missing command gives no button even where the state would
    // have disabled it.
    if (!command) return;
    // The disabled state travels as an empty callback, and the tooltip is translated now, so a
    // language change reaches it only when the list is built again.
    actions.push_back(IconAction{icon, l10n::tr(tooltipKey), enabled ? command : std::function<void()>{}});
}

// One menu row. `value` identifies the row when the menu reports a selection. Both pointers are
// kept by the menu's closures without copying the text, so they must point at string literals or
// other text that outlives the menu.
struct Entry {
    const char* value;
    const char* textKey;
    std::function<void()> command;
    bool checkable = false;
    bool checked = false;
};

// A popup menu of the entries whose command exists; left out when none does.
void addMenu(std::vector<AppBarAction>& actions, const char* icon, const char* tooltipKey,
             std::vector<Entry> entries, bool enabled = true) {
    // Runs before the closures copy the entries, so onSelected can call a command without testing
    // it; calling an empty std::function would throw.
    std::erase_if(entries, [](const Entry& e) { return !e.command; });
    if (entries.empty()) return;
    MenuAction menu;
    menu.icon = icon;
    menu.tooltip = l10n::tr(tooltipKey);
    menu.enabled = enabled;
    // Texts are read when the menu opens, so a language change in between shows in the menu.
    menu.items = [entries] {
        std::vector<MenuEntry> items;
        for (const Entry& e : entries) {
            items.push_back(MenuItem{QString::fromLatin1(e.value), l10n::tr(e.textKey), e.checkable, e.checked});
        }
        return items;
    };
    // Values must be unique within a menu, since the first match wins; an unknown value does
    // nothing.
    menu.onSelected = [entries](const QString& value) {
        for (const Entry& e : entries) {
            if (value == QLatin1String(e.value)) {
                e.command();
                return;
            }
        }
    };
    actions.push_back(std::move(menu));
}

}  // namespace

std::vector<AppBarAction> chatAppBarActions(const ChatBarState& state, const ChatBarCommands& commands) {
    const ChatEntry& entry = state.entry;
    // Says only that the list is not in front. The entry may still lack a peer or a chat id, which
    // is why the conditions below test those fields separately.
    const bool conversation = !state.listShown;
    const bool community = entry.community();
    const std::string& mode = entry.mode;
    std::vector<AppBarAction> actions;

    if (state.hasPresentation) {
        if (state.listShown) {
            addButton(actions, "groups", "s187", commands.communities);
        } else if (!community) {
            addButton(actions, "person_add", "s095", commands.addContact);
        }
    }

    addButton(actions, "search", "tools_search", commands.browseHistory);
    if (conversation) addButton(actions, "perm_media", "tools_media", commands.browseMedia);
    if (conversation && !community && !entry.peer.empty()) {
        addMenu(actions, "shield", "safety_title",
                {{"report", "safety_report", commands.report}, {"block", "safety_block", commands.block}});
    }
    if (state.hasDesktopHost) {
        addButton(actions, "minimize", "desktop_minimize", commands.minimize);
        addButton(actions, "power_settings_new", "desktop_quit", commands.quit);
    }
    addButton(actions, "smart_toy", "s239", commands.agents, !state.leaving);
    if (state.listShown) addButton(actions, "phone", "s083", commands.callHistory);
    // A tracked call only disables this button, while an entry without a chat id or with another
    // mode gets none at all.
    if (conversation && !community && !entry.chatId.empty() && (mode == "cloud" || mode == "dh")) {
        addButton(actions, "add_ic_call", "s084", commands.startCall, !state.callTracked);
    }
    if (state.listShown) addButton(actions, "settings", "s085", commands.settings, !state.leaving && !state.callBusy);
    addButton(actions, state.notificationsActive ? "notifications_active" : "notifications", "s071",
              commands.notificationSettings);
    const bool writeCommandsFree = !state.sending && !state.leaving;
    if (conversation && mode == "otp") addButton(actions, "menu_book", "s086", commands.padDialog, writeCommandsFree);
    // Together with the line above this splits the modes: "otp" gets the pad button, "cloud" gets
    // neither, and any other mode, an empty one included, gets the key button.
    if (conversation && mode != "cloud" && mode != "otp") {
        addButton(actions, "lock", "s087", commands.keyDialog, writeCommandsFree);
    }
    if (conversation && community) {
        addMenu(actions, "more_vert", "s088",
                {{"images", "s089", commands.toggleImages, true, state.autoImages}});
        addButton(actions, "info", "s090", commands.communityInfo);
    }
    // Leaving communities out keeps this menu and the one above from appearing together. While a
    // send or a deletion runs the whole menu is disabled, the image switch included.
    if (conversation && !state.peerText.empty() && !community) {
        addMenu(actions, "more_vert", "s091",
                {{"images", "s089", commands.toggleImages, true, state.autoImages},
                 {"delete", "s067", commands.deleteChat}},
                !state.sending && !state.deleting);
    }
    addButton(actions, "sync", "s092", commands.refresh, !state.refreshing);
    addButton(actions, "logout", "s093", commands.logout, !state.leaving && !state.callBusy);
    return actions;
}

ChatTitles chatAppBarTitles(const ChatBarState& state, const QString& productTitle, const std::string& userId,
                            const QString& status, const QString& displayName) {
    const QString account = QString::fromStdString(userId) + QStringLiteral(" · ") + status;
    if (!state.hasPresentation) {
        // The plain bar names the account whatever is in front.
        return {QStringLiteral("Tavik · ") + QString::fromStdString(userId), status};
    }
    if (state.listShown) return {productTitle, account};
    const ChatEntry& entry = state.entry;
    // The entry's own title wins; displayName is only the fallback for an entry without one.
    const QString title = entry.title.empty() ? displayName : QString::fromStdString(entry.title);
    if (entry.community()) return {title, l10n::tr(entry.type == "channel" ? "s190" : "s191")};
    return {title, chatModeText(entry.mode)};
}

}  // namespace tavik
