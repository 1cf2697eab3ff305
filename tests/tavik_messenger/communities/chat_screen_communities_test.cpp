// The community commands on the real chat screen against the local server: the plain list's catalogue
// button, the bar's community page, the write bar's join, deleting a community from the list, and which
// commands the bar offers by kind, role and mode.
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "support/watch.h"
#include "tavik_messenger/bots/group_bot_settings.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/chat/plain_chat_app_bar.h"
#include "tavik_messenger/communities/community_info_screen.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::test {
namespace {

namespace bj = boost::json;

class ChatScreenCommunitiesTest : public ChatScreenTest {
public:
    static void SetUpTestSuite() {
        ChatScreenTest::SetUpTestSuite();
        ui::Theme theme;
        theme.pageBackground = 0xFFF6F7FB;
        theme.appBarBackground = 0xFFF6F7FB;
        ui::installTheme(theme);
    }

    // A community made at the server by `owner`, as its id.
    std::string community(Account& owner, const std::string& type, const std::string& title) {
        const std::string id = DirectoryController::newId();
        runTask(owner.transport->request(
            "POST", "/api/v1/communities/create",
            bj::value(bj::object{{"id", id}, {"type", type}, {"title", title}, {"description", "about " + title}})));
        return id;
    }
    static QWidget* shown(Account& who, const QString& name) {
        QWidget* widget = find(who.window.get(), name);
        return widget != nullptr && widget->isVisibleTo(who.window.get()) ? widget : nullptr;
    }
    static QPushButton* accept(Account& who) {
        QPushButton* button = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            button = find<QPushButton>(who.window.get(), "confirmAccept");
            return button != nullptr && button->isVisible();
        }));
        return button;
    }
    // The bar's commands by icon name, as shown now.
    static std::set<std::string> barIcons(Account& who) {
        std::set<std::string> icons;
        for (auto* button : who.window->findChildren<QToolButton*>()) {
            const QString name = button->objectName();
            if (name.startsWith("chatAppBar.") && button->isVisibleTo(who.window.get()))
                icons.insert(name.mid(11).toStdString());
        }
        return icons;
    }
};

TEST_F(ChatScreenCommunitiesTest, CatalogueAndCommunityPageFromTheScreen) {
    Account& alice = open("alice");
    ChatScreen& screen = *alice.screen();
    // The plain list's communities button opens the catalogue; a community created there opens at once.
    click(shown(alice, "directoryView.communities"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "catalogCreate") != nullptr; }));
    click(shown(alice, "catalogCreate"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "communityEditTitle.input") != nullptr; }));
    type(find(alice.window.get(), "communityEditTitle.input"), "Garden Club");
    click(find(alice.window.get(), "communityEditSave"));
    ASSERT_TRUE(waitUntil([&] { return !screen.openConversation().listShown(); }));
    const std::string key = screen.openConversation().openKey();
    EXPECT_EQ(screen.directory().entry(key).title, "Garden Club");
    EXPECT_EQ(screen.directory().entry(key).viewerRole, "owner");

    // The bar's info button pushes the community page; back returns to the open conversation.
    click(shown(alice, "chatAppBar.info"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "infoName") != nullptr; }));
    click(shown(alice, "infoBack"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "infoName") == nullptr && idle(screen); }));
    EXPECT_FALSE(screen.openConversation().listShown());
    EXPECT_EQ(screen.openConversation().openKey(), key);
}

// With group bots on, the community page's entry pushes the grants page: owner rights only for the owner.
TEST_F(ChatScreenCommunitiesTest, CommunityPageOpensTheBotGrants) {
    server_.state().groupBots = true;
    Account& alice = open("alice");
    const std::string id = community(alice, "group", "Garden Club");
    ChatScreen& screen = *alice.screen();
    runTask(screen.directory().fetchChats());
    screen.openPeer("@" + id);
    ASSERT_TRUE(waitUntil([&] { return screen.openConversation().openKey() == "@" + id && idle(screen); }));
    click(shown(alice, "chatAppBar.info"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "infoGroupBots") != nullptr; }));
    click(shown(alice, "infoGroupBots"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "groupBotsTitle") != nullptr; }));
    auto* page = need<GroupBotSettings>(alice.window.get(), "groupBots");
    ASSERT_TRUE(waitUntil([&] { return page->loading() == 0; }));
    EXPECT_FALSE(shown(alice, "groupBotsError")) << "the page did not load the community's grants";
    // Only the owner gets approve: Bob's pending grant shows it to Alice.
    Account& bob = open("bob");
    runTask(bob.transport->request("POST", "/api/v1/communities/join", bj::value(bj::object{{"id", id}})));
    runTask(bob.transport->request("POST", "/api/v1/bots",
                                   bj::value(bj::object{{"id", "helper"}, {"name", "Helper"},
                                                        {"url", "https://hooks.example.test/helper"}})));
    runTask(bob.transport->request(
        "POST", "/api/v1/communities/bots/request",
        bj::value(bj::object{{"bot_id", "helper"}, {"chat_id", id}, {"grant_id", DirectoryController::newId()},
                             {"previous_grant_id", ""}, {"reply", false}})));
    click(shown(alice, "groupBotsRefresh"));
    ASSERT_TRUE(waitUntil([&] { return shown(alice, "groupBotsGrant.0.approve") != nullptr; }));
}

TEST_F(ChatScreenCommunitiesTest, JoinFromTheWriteBarThenLeaveThroughTheListsDelete) {
    Account& alice = open("alice");
    const std::string group = community(alice, "group", "Garden Club");
    Account& bob = open("bob");
    ChatScreen& screen = *bob.screen();
    // Bob knows the group without belonging to it (as a catalogue record) and opens it: the join button.
    const auto info = runTask(bob.transport->request("GET", "/api/v1/communities/info?id=" + group, std::nullopt));
    runTask(screen.directory().rememberCommunity(info.at("chat").as_object()));
    screen.openPeer("@" + group);
    ASSERT_NE(shown(bob, "conversation.join"), nullptr);
    click(shown(bob, "conversation.join"));
    ASSERT_TRUE(waitUntil([&] { return shown(bob, "conversation.join") == nullptr; }));
    EXPECT_EQ(screen.directory().entry("@" + group).viewerRole, "member");
    EXPECT_EQ(shown(bob, "conversation.writeBar"), nullptr) << "a group member writes";

    // Deleting a community from the list opens its page; leaving there brings the list to the front.
    screen.back();
    auto looking = watch(screen.deleteChat("@" + group));
    ASSERT_TRUE(waitUntil([&] { return shown(bob, "infoRemove") != nullptr; }));
    click(shown(bob, "infoBack"));
    ASSERT_TRUE(waitUntil([&] { return looking->done; }));
    ASSERT_TRUE(screen.openConversation().listShown());
    EXPECT_TRUE(screen.directory().subscribed("@" + group)) << "closing the page with back leaves nothing";
    screen.openPeer("@" + group);
    auto deleting = watch(screen.deleteChat("@" + group));
    ASSERT_TRUE(waitUntil([&] { return shown(bob, "infoRemove") != nullptr; }));
    click(shown(bob, "infoRemove"));
    click(accept(bob));
    ASSERT_TRUE(waitUntil([&] { return deleting->done; }));
    EXPECT_TRUE(screen.openConversation().listShown());
    EXPECT_FALSE(screen.directory().subscribed("@" + group));
}

TEST_F(ChatScreenCommunitiesTest, TheBarOffersCommandsByKindRoleAndMode) {
    Account& alice = open("alice");
    const std::string group = community(alice, "group", "Garden Club");
    const std::string channel = community(alice, "channel", "Daily News");
    Account& bob = open("bob");
    runTask(bob.transport->request("POST", "/api/v1/communities/join", bj::value(bj::object{{"id", group}})));
    runTask(bob.transport->request("POST", "/api/v1/communities/join", bj::value(bj::object{{"id", channel}})));
    ChatScreen& screen = *bob.screen();
    std::map<std::string, std::string> direct;
    for (const char* mode : {"cloud", "dh", "otp"}) {
        direct[mode] = runTask(screen.directory().createChat(DirectoryController::newId(), "alice", mode, ""));
    }
    cycle(screen);

    // The commands of this table: report and block (shield), the conversation or community menu
    // (more_vert), the community page (info), the key dialog (lock: direct chats in dh mode) and the pad
    // dialog (menu_book: otp mode), the call (add_ic_call: direct chats in cloud or dh mode only).
    const std::set<std::string> watched = {"shield", "more_vert", "info", "lock", "menu_book", "add_ic_call"};
    struct Case {
        const char* name;
        std::string key;
        std::set<std::string> offered;
    };
    const Case cases[] = {
        {"direct cloud", direct["cloud"], {"shield", "more_vert", "add_ic_call"}},
        {"direct dh", direct["dh"], {"shield", "more_vert", "add_ic_call", "lock"}},
        {"direct otp", direct["otp"], {"shield", "more_vert", "menu_book"}},
        {"group member", "@" + group, {"more_vert", "info"}},
        {"channel member", "@" + channel, {"more_vert", "info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.openPeer(c.key);
        std::set<std::string> offered;
        for (const std::string& icon : barIcons(bob)) {
            if (watched.contains(icon)) offered.insert(icon);
        }
        EXPECT_EQ(offered, c.offered);
    }
    // A plain member of a channel reads only; a group member writes.
    screen.openPeer("@" + channel);
    EXPECT_NE(shown(bob, "conversation.readOnly"), nullptr);
    screen.openPeer("@" + group);
    EXPECT_EQ(shown(bob, "conversation.writeBar"), nullptr);
}

TEST_F(ChatScreenCommunitiesTest, CommandMenuScreenshots) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    const std::tuple<std::string, std::string, std::string> runs[] = {{"en", "alice", "bob"}, {"hi", "asha", "ravi"}};
    for (const auto& [language, user, peer] : runs) {
        runTask(l10n::selectLanguage(language));
        open(peer);
        Account& alice = open(user);
        const std::string group = community(alice, "group", "Garden Club");
        ChatScreen& screen = *alice.screen();
        cycle(screen);
        const std::string direct =
            runTask(screen.directory().createChat(DirectoryController::newId(), peer, "cloud", ""));
        for (const auto& [name, key] : {std::pair<std::string, std::string>{"community", "@" + group},
                                        std::pair<std::string, std::string>{"direct", direct}}) {
            screen.openPeer(key);
            auto* bar = alice.window->findChild<PlainChatAppBar*>();
            ASSERT_NE(bar, nullptr);
            QMenu* menu = nullptr;
            for (int i = 0; i < 20 && menu == nullptr; ++i) menu = bar->openMenu(i);
            ASSERT_NE(menu, nullptr);
            settle(50);
            const QString suffix = QString::fromStdString(name + "-" + language);
            screenshot(alice.window.get(), "chat-commands-" + suffix);
            screenshot(menu, "chat-command-menu-" + suffix);
            menu->close();
        }
        accounts.clear();
    }
    runTask(l10n::selectLanguage("en"));
}

}  // namespace
}  // namespace tavik::test
