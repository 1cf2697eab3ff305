/*
 * Checks how a ChatBarState and a set of commands become a chat app bar: chatAppBarActions
 * supplies the buttons and menus, chatAppBarTitles the two lines of text. The states are built by
 * hand with the entry and conversation helpers, and the actions are flattened into short strings,
 * so a whole bar compares as one vector, order included. The commands are recorders that append
 * their name to a list in the fixture; a test presses a button or picks a menu entry and then
 * reads that list to see what ran.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/dialog_window.h"
#include "tavik_messenger/chat/chat_app_bar_actions.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/icons.h"

namespace tavik {
namespace {

class ChatAppBarTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::prepareScreens(); }

    // Every command, each recording its name when run.
    ChatBarCommands allCommands() {
        ChatBarCommands c;
        // The commands capture the fixture, so they must not be run after it is gone. The name is
        // kept as a bare pointer, which holds because the callers below pass string literals.
        const auto record = [this](const char* name) { return [this, name] { ran.push_back(name); }; };
        c.browseHistory = record("browseHistory");
        c.browseMedia = record("browseMedia");
        c.report = record("report");
        c.block = record("block");
        c.minimize = record("minimize");
        c.quit = record("quit");
        c.agents = record("agents");
        c.callHistory = record("callHistory");
        c.startCall = record("startCall");
        c.settings = record("settings");
        c.notificationSettings = record("notificationSettings");
        c.padDialog = record("padDialog");
        c.keyDialog = record("keyDialog");
        c.communityInfo = record("communityInfo");
        c.toggleImages = record("toggleImages");
        c.deleteChat = record("deleteChat");
        c.refresh = record("refresh");
        c.logout = record("logout");
        c.communities = record("communities");
        c.addContact = record("addContact");
        return c;
    }

    // Names in the order the commands ran. gtest builds a new fixture for each test, but a test
    // that presses several actions has to clear this between them.
    std::vector<std::string> ran;
};

// One action as "tooltip|icon", with " menu" for a popup menu and " off" when disabled.
std::string describe(const AppBarAction& action) {
    // The two kinds show "disabled" differently: a button has no onPressed, a menu has its enabled
    // flag off. Both end in the same " off" here.
    if (const auto* button = std::get_if<IconAction>(&action)) {
        return button->tooltip.toStdString() + "|" + button->icon + (button->onPressed ? "" : " off");
    }
    // Throws if the action is neither of the two kinds, so a new kind of action fails the test
    // instead of being described wrongly.
    const auto& menu = std::get<MenuAction>(action);
    return menu.tooltip.toStdString() + "|" + menu.icon + " menu" + (menu.enabled ? "" : " off");
}

// Builds the expected side in the format describe gives: flags "menu off" becomes "tooltip|icon
// menu off", and empty flags add no trailing space. The tooltip is looked up by key, so the
// expectations follow the selected language.
std::string row(const char* key, const char* icon, const char* flags = "") {
    const std::string tail = flags[0] == '\0' ? "" : std::string(" ") + flags;
    return l10n::tr(key).toStdString() + "|" + icon + tail;
}

std::vector<std::string> describeAll(const std::vector<AppBarAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(describe(a));
    return out;
}

// Type, role and title may be left out and are then empty, as for a plain one-to-one chat. Members
// not set here keep the defaults of ChatEntry.
ChatEntry entry(std::string peer, std::string chatId, std::string mode, std::string type = "",
                std::string role = "", std::string title = "") {
    ChatEntry e;
    e.peer = std::move(peer);
    e.chatId = std::move(chatId);
    e.mode = std::move(mode);
    e.type = std::move(type);
    e.viewerRole = std::move(role);
    e.title = std::move(title);
    return e;
}

// A default ChatBarState serves as the list in these tests, so a conversation has to clear
// listShown. peerText is passed apart from the entry, and the callers give both the same peer.
ChatBarState conversation(ChatEntry e, std::string peerText) {
    ChatBarState s;
    s.listShown = false;
    s.peerText = std::move(peerText);
    s.entry = std::move(e);
    return s;
}

// Hands in the full set of commands, so whatever is absent or disabled is due to the state alone.
// Comparing complete rows also catches an action that is extra or has moved.
TEST_F(ChatAppBarTest, PresentDisabledAndOrderFollowTheState) {
    struct Case {
        const char* name;
        ChatBarState state;
        std::vector<std::string> expected;
    };
    ChatBarState list;
    ChatBarState listWithEverything;
    // Against the plain list's seven actions this one has ten: groups comes first, minimize and
    // quit follow search, and the notifications icon changes to its active form.
    listWithEverything.hasPresentation = true;
    listWithEverything.hasDesktopHost = true;
    listWithEverything.notificationsActive = true;
    ChatBarState listLeaving;
    // Two flags in one case. The otp case below sets leaving without refreshing and keeps sync
    // enabled, so the disabled sync expected here belongs to refreshing.
    listLeaving.leaving = true;
    listLeaving.refreshing = true;
    ChatBarState listCallBusy;
    // A busy call blocks settings and logout, while the call history stays open to the user.
    listCallBusy.callBusy = true;

    ChatBarState cloud = conversation(entry("bob", "c1", "cloud"), "bob");
    cloud.hasPresentation = true;
    // The chat has an id, so the call button is present but disabled, as are the key dialog and
    // the chat menu. Sync and logout are not held back by a tracked call or a running send.
    ChatBarState dhBusy = conversation(entry("bob", "c2", "dh"), "bob");
    dhBusy.callTracked = true;
    dhBusy.sending = true;
    // Otp shows the pad button where dh and legacy show the lock. There is no call button even
    // though the chat has an id, so an id alone is not enough for one.
    ChatBarState otpLeaving = conversation(entry("bob", "c3", "otp"), "bob");
    otpLeaving.leaving = true;
    ChatBarState legacy = conversation(entry("carol", "", "legacy"), "carol");
    // Deleting turns off the chat menu but leaves the key dialog enabled, unlike the dh case
    // above.
    legacy.deleting = true;
    // A community gets its own menu (s088) and an info button in place of the safety menu, the
    // call button and the chat menu. The add-contact button is missing too, although a
    // presentation is set.
    ChatBarState channel = conversation(entry("community:k1", "k1", "cloud", "channel", "member"), "community:k1");
    channel.hasPresentation = true;
    // With no peer both the safety menu and the chat menu disappear, while the lock stays because
    // the mode is neither cloud nor pad.
    ChatBarState empty = conversation(entry("", "", "legacy"), "");
    empty.hasPresentation = true;

    const std::vector<Case> cases{
        {"list",
         list,
         {row("tools_search", "search"), row("s239", "smart_toy"), row("s083", "phone"), row("s085", "settings"),
          row("s071", "notifications"), row("s092", "sync"), row("s093", "logout")}},
        {"list with presentation and desktop host",
         listWithEverything,
         {row("s187", "groups"), row("tools_search", "search"), row("desktop_minimize", "minimize"),
          row("desktop_quit", "power_settings_new"), row("s239", "smart_toy"), row("s083", "phone"),
          row("s085", "settings"), row("s071", "notifications_active"), row("s092", "sync"),
          row("s093", "logout")}},
        {"list while leaving and refreshing",
         listLeaving,
         {row("tools_search", "search"), row("s239", "smart_toy", "off"), row("s083", "phone"),
          row("s085", "settings", "off"), row("s071", "notifications"), row("s092", "sync", "off"),
          row("s093", "logout", "off")}},
        {"list while a call is busy",
         listCallBusy,
         {row("tools_search", "search"), row("s239", "smart_toy"), row("s083", "phone"),
          row("s085", "settings", "off"), row("s071", "notifications"), row("s092", "sync"),
          row("s093", "logout", "off")}},
        {"cloud conversation with presentation",
         cloud,
         {row("s095", "person_add"), row("tools_search", "search"), row("tools_media", "perm_media"),
          row("safety_title", "shield", "menu"), row("s239", "smart_toy"), row("s084", "add_ic_call"),
          row("s071", "notifications"), row("s091", "more_vert", "menu"), row("s092", "sync"),
          row("s093", "logout")}},
        {"dh conversation while a call is tracked and a send runs",
         dhBusy,
         {row("tools_search", "search"), row("tools_media", "perm_media"), row("safety_title", "shield", "menu"),
          row("s239", "smart_toy"), row("s084", "add_ic_call", "off"), row("s071", "notifications"),
          row("s087", "lock", "off"), row("s091", "more_vert", "menu off"), row("s092", "sync"),
          row("s093", "logout")}},
        {"otp conversation while leaving",
         otpLeaving,
         {row("tools_search", "search"), row("tools_media", "perm_media"), row("safety_title", "shield", "menu"),
          row("s239", "smart_toy", "off"), row("s071", "notifications"), row("s086", "menu_book", "off"),
          row("s091", "more_vert", "menu"), row("s092", "sync"), row("s093", "logout", "off")}},
        // No chat id: no call button; neither cloud nor pad, so the key dialog.
        {"legacy conversation while deleting",
         legacy,
         {row("tools_search", "search"), row("tools_media", "perm_media"), row("safety_title", "shield", "menu"),
          row("s239", "smart_toy"), row("s071", "notifications"), row("s087", "lock"),
          row("s091", "more_vert", "menu off"), row("s092", "sync"), row("s093", "logout")}},
        {"channel with presentation",
         channel,
         {row("tools_search", "search"), row("tools_media", "perm_media"), row("s239", "smart_toy"),
          row("s071", "notifications"), row("s088", "more_vert", "menu"), row("s090", "info"),
          row("s092", "sync"), row("s093", "logout")}},
        {"conversation without peer",
         empty,
         {row("s095", "person_add"), row("tools_search", "search"), row("tools_media", "perm_media"),
          row("s239", "smart_toy"), row("s071", "notifications"), row("s087", "lock"), row("s092", "sync"),
          row("s093", "logout")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto actions = chatAppBarActions(c.state, allCommands());
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of the ones after
        // it.
        EXPECT_EQ(describeAll(actions), c.expected);
        // A name missing from the icon font would draw an empty button.
        for (const auto& a : actions) {
            // Buttons and menus both carry an icon, so one generic visitor serves the two. The
            // explicit return type hands back a reference into actions, which outlives its use
            // here.
            const std::string& icon = std::visit([](const auto& v) -> const std::string& { return v.icon; }, a);
            EXPECT_FALSE(ui::iconGlyph(icon).isEmpty()) << icon;
        }
    }
}

TEST_F(ChatAppBarTest, CommandsThatDoNotExistYetAreLeftOut) {
    // Four commands are set and the others stay empty. Two of them are buttons of their own, and
    // the other two live inside menus.
    ChatBarCommands some;
    some.refresh = [] {};
    some.logout = [] {};
    some.report = [] {};
    some.deleteChat = [] {};
    // With the full set of commands a cloud chat with a presentation shows ten actions in the
    // table above. Here four remain, so the missing ones are due to the empty commands and not to
    // the state.
    ChatBarState cloud = conversation(entry("bob", "c1", "cloud"), "bob");
    cloud.hasPresentation = true;
    cloud.hasDesktopHost = true;
    const auto actions = chatAppBarActions(cloud, some);
    EXPECT_EQ(describeAll(actions),
              (std::vector<std::string>{row("safety_title", "shield", "menu"), row("s091", "more_vert", "menu"),
                                        row("s092", "sync"), row("s093", "logout")}));
    // Menus keep only the entries whose command exists.
    const auto safety = std::get<MenuAction>(actions[0]).items();
    // ASSERT, because the next line reads the first entry. The full safety menu also has "block",
    // which must be gone when its command is empty.
    ASSERT_EQ(safety.size(), 1u);
    EXPECT_EQ(std::get<MenuItem>(safety[0]).value, "report");
    const auto chat = std::get<MenuAction>(actions[1]).items();
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(std::get<MenuItem>(chat[0]).value, "delete");

    // A menu with no existing entry is not there at all.
    EXPECT_TRUE(chatAppBarActions(cloud, ChatBarCommands{}).empty());
}

TEST_F(ChatAppBarTest, EachActionRunsItsOwnCommand) {
    // Maps the icon of a button to the name its command records. It covers the plain buttons; the
    // menus have a test of their own below.
    const std::map<std::string, std::string> byIcon{
        {"groups", "communities"},      {"person_add", "addContact"},   {"search", "browseHistory"},
        {"perm_media", "browseMedia"},  {"minimize", "minimize"},       {"power_settings_new", "quit"},
        {"smart_toy", "agents"},        {"phone", "callHistory"},       {"add_ic_call", "startCall"},
        {"settings", "settings"},       {"notifications", "notificationSettings"},
        {"menu_book", "padDialog"},     {"lock", "keyDialog"},          {"info", "communityInfo"},
        {"sync", "refresh"},            {"logout", "logout"}};
    // The four states together reach all sixteen icons: the list brings groups, minimize, quit,
    // phone and settings, otp the pad and add-contact buttons, dh the call and key buttons, and
    // the group its info button. notificationsActive stays off, since the map knows the inactive
    // icon only.
    ChatBarState list;
    list.hasPresentation = true;
    list.hasDesktopHost = true;
    ChatBarState otp = conversation(entry("bob", "c1", "otp"), "bob");
    otp.hasPresentation = true;
    ChatBarState dh = conversation(entry("bob", "c1", "dh"), "bob");
    ChatBarState group = conversation(entry("community:g", "g", "cloud", "group", "member"), "community:g");
    std::set<std::string> seen;
    for (const ChatBarState& state : {list, otp, dh, group}) {
        for (const AppBarAction& action : chatAppBarActions(state, allCommands())) {
            const auto* button = std::get_if<IconAction>(&action);
            if (button == nullptr) continue;
            SCOPED_TRACE(button->icon);
            ran.clear();
            // The states leave the busy flags unset, so the buttons are enabled and onPressed is
            // there to call.
            button->onPressed();
            // The list was cleared just before, so a size of one proves that the press ran one
            // command and no second one with it.
            ASSERT_EQ(ran.size(), 1u);
            // at() throws for an icon the map does not know, so a new button fails here until it
            // is added.
            EXPECT_EQ(ran[0], byIcon.at(button->icon));
            seen.insert(button->icon);
        }
    }
    // Icons shared by several states, such as sync, count once in the set. As at() has let through
    // known icons only, equal sizes mean that each entry of the map was really pressed.
    EXPECT_EQ(seen.size(), byIcon.size());
}

TEST_F(ChatAppBarTest, MenusOfferTheirEntriesAndRunTheChosenCommand) {
    struct Case {
        const char* name;
        ChatBarState state;
        // Picks the menu out of the bar, since an action carries no other name here than its
        // tooltip and icon.
        const char* tooltipKey;
        std::vector<std::pair<std::string, bool>> entries;  // value, checked
        std::vector<std::string> commands;                   // run for each entry in turn
    };
    ChatBarState cloud = conversation(entry("bob", "c1", "cloud"), "bob");
    // Switched off here and left at its default for the channel, so the "images" entry is seen
    // both unchecked and checked.
    cloud.autoImages = false;
    // A community's menu offers the image switch but no "delete", which the chat menu has.
    ChatBarState channel = conversation(entry("community:k", "k", "cloud", "channel"), "community:k");
    const std::vector<Case> cases{
        {"safety", cloud, "safety_title", {{"report", false}, {"block", false}}, {"report", "block"}},
        {"chat", cloud, "s091", {{"images", false}, {"delete", false}}, {"toggleImages", "deleteChat"}},
        {"community", channel, "s088", {{"images", true}}, {"toggleImages"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MenuAction* menu = nullptr;
        // Has to outlive the search below, because menu points into this vector.
        const auto actions = chatAppBarActions(c.state, allCommands());
        for (const auto& a : actions) {
            const auto* m = std::get_if<MenuAction>(&a);
            if (m != nullptr && m->tooltip == l10n::tr(c.tooltipKey)) menu = m;
        }
        ASSERT_NE(menu, nullptr);
        const auto items = menu->items();
        // Stops the case on a wrong count, because the loop indexes both entries and commands by
        // the position of the item.
        ASSERT_EQ(items.size(), c.entries.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& item = std::get<MenuItem>(items[i]);
            EXPECT_EQ(item.value.toStdString(), c.entries[i].first);
            // The image switch is the one entry with a check mark; report, block and delete are
            // plain.
            EXPECT_EQ(item.checkable, item.value == "images");
            EXPECT_EQ(item.checked, c.entries[i].second);
            ran.clear();
            menu->onSelected(item.value);
            // Compares the whole list, so a second command run by the same choice would fail as
            // well.
            EXPECT_EQ(ran, std::vector<std::string>{c.commands[i]});
        }
    }
}

TEST_F(ChatAppBarTest, TitlesFollowWhatIsInFront) {
    struct Case {
        const char* name;
        ChatBarState state;
        QString title, subtitle;
    };
    // Takes the state by value, so wrapping list for one case leaves the plain bar's own case
    // without a presentation.
    const auto withPresentation = [](ChatBarState s) {
        s.hasPresentation = true;
        return s;
    };
    // Each mode in the interface's words, in English and in Hindi alike; the abbreviations stay as they are.
    for (const char* code : {"en", "hi"}) {
        SCOPED_TRACE(code);
        test::runTask(l10n::selectLanguage(code));
        ChatBarState list;
        // Built inside the language loop, after the switch, because the expected subtitles are
        // translated at this moment.
        const std::vector<Case> cases{
            {"plain bar, list", list, "Tavik · alice", "online"},
            {"plain bar, conversation", conversation(entry("bob", "c1", "dh"), "bob"), "Tavik · alice", "online"},
            {"list", withPresentation(list), "Tavik Velmo", "alice · online"},
            {"channel with title", withPresentation(conversation(entry("community:k", "k", "cloud", "channel", "", "News"), "community:k")),
             "News", l10n::tr("s190")},
            {"group without title", withPresentation(conversation(entry("community:g", "g", "cloud", "group"), "community:g")),
             "Bob B.", l10n::tr("s191")},
            {"cloud", withPresentation(conversation(entry("bob", "c1", "cloud"), "bob")), "Bob B.", l10n::tr("s060")},
            {"cloud with title", withPresentation(conversation(entry("bob", "c1", "cloud", "", "", "Plans"), "bob")),
             "Plans", l10n::tr("s060")},
            {"dh", withPresentation(conversation(entry("bob", "c1", "dh"), "bob")), "Bob B.", "DH"},
            {"otp", withPresentation(conversation(entry("bob", "c1", "otp"), "bob")), "Bob B.", "OTP"},
            {"legacy", withPresentation(conversation(entry("bob", "", "legacy"), "bob")), "Bob B.",
             l10n::tr("chat_mode_legacy")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The same four texts go in for each case. A title of the entry's own wins over "Bob
            // B.": the chat titled "Plans" shows that, while the untitled group falls back to "Bob
            // B.". Without a presentation the conversation is ignored, and the account and its
            // status are shown.
            const ChatTitles titles = chatAppBarTitles(c.state, "Tavik Velmo", "alice", "online", "Bob B.");
            EXPECT_EQ(titles.title, c.title);
            EXPECT_EQ(titles.subtitle, c.subtitle);
        }
        // The table compares one translation with another, so it would also pass if Hindi had no
        // word for this mode. Looking for the untranslated text closes that gap. The string_view
        // makes it a comparison of characters, not of pointers.
        if (std::string_view(code) == "hi") {
            EXPECT_NE(l10n::tr("chat_mode_legacy"), "LEGACY");
        }
    }
    // The language is not tied to the fixture, so it is put back for the tests that run after this
    // one.
    test::runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik
