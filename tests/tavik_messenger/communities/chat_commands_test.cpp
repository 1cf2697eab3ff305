// The chat screen's community and conversation commands on a scripted server: what they send, where they
// lead the screen, and which of them the app bar offers for each kind of conversation.
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>

#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/plain_chat_app_bar.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::test {
namespace {

const std::string kGroup(32, '1');
const std::string kChannel(32, '2');
const std::string kOther(32, '3');
const std::string kDirect(32, '4');

bj::object community(const std::string& id, const std::string& type, const std::string& role) {
    return {{"id", id},         {"type", type},           {"mode", "cloud"},
            {"title", type},    {"viewer_role", role},    {"viewer_joined_sequence", 0}};
}

bj::object post(std::int64_t sequence, const std::string& chatId, const std::string& type) {
    bj::object message = legacyMessage(sequence, "alice");
    message["chat_id"] = chatId;
    message["chat_type"] = type;
    message["recipient_id"] = "community:" + chatId;
    return message;
}

class ChatCommandsTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        records = {{kGroup, community(kGroup, "group", "member")},
                   {kChannel, community(kChannel, "channel", "")},
                   {kDirect, bj::object{{"id", kDirect}, {"type", "direct"}, {"mode", "dh"}, {"title", ""},
                                        {"creator_id", "me"}, {"peer_id", "bob"}}}};
        seed(bj::object{{"chats", records}});
        transport->routes["GET /api/v1/chats"] = [this](const RecordedRequest&) {
            bj::array list;
            // Direct chats, and the communities the account has a role in.
            for (const auto& kv : records) {
                const auto* role = kv.value().as_object().if_contains("viewer_role");
                if (role == nullptr || role->as_string() != "") list.push_back(kv.value());
            }
            return bj::object{{"chats", list}};
        };
        open(900, 700);
    }

    ChatCommandHost host() {
        ChatCommandHost h;
        h.screen = navigator;
        h.directory = dir;
        h.transport = transport;
        h.openKey = [this] { return openKey; };
        h.openPeer = [this](const std::string& key) { opened.push_back(key); };
        h.showList = [this] { listShown = true; };
        h.refresh = [this]() -> QCoro::Task<void> { return countRefresh(this); };
        h.rebuild = [this] { ++rebuilds; };
        return h;
    }
    static QCoro::Task<void> countRefresh(ChatCommandsTest* test) {
        ++test->refreshes;
        co_return;
    }

    bj::object records;
    std::string openKey;
    std::vector<std::string> opened;
    bool listShown = false;
    int refreshes = 0;
    int rebuilds = 0;
};

TEST_F(ChatCommandsTest, CommunityPageShowsTheListOnlyWhenTheSubscriptionEnded) {
    transport->routes["GET /api/v1/communities/info?id=" + kGroup] = [this](const RecordedRequest&) {
        return bj::object{{"chat", records.at(kGroup)}, {"members", bj::array{}}};
    };
    transport->routes["POST /api/v1/communities/leave"] = [this](const RecordedRequest&) {
        records[kGroup].as_object()["viewer_role"] = "";
        return records.at(kGroup).as_object();
    };
    // Closed with back: still a member, the open conversation stays in front.
    openKey = "@" + kDirect;
    auto first = watch(chat_commands::communityInfo(host(), "@" + kGroup));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "infoRemove") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "infoRemove")->isVisibleTo(window.get()); }));
    click(find(window.get(), "infoBack"));
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    EXPECT_FALSE(listShown);
    EXPECT_EQ(refreshes, 1);

    // Left on the page: the list comes to the front although the group was not the open conversation.
    auto second = watch(chat_commands::communityInfo(host(), "@" + kGroup));
    ASSERT_TRUE(waitUntil([&] {
        QWidget* remove = find(window.get(), "infoRemove");
        return remove != nullptr && remove->isVisibleTo(window.get());
    }));
    click(find(window.get(), "infoRemove"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(listShown);
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(dir->subscribed("@" + kGroup));
}

TEST_F(ChatCommandsTest, JoinFromTheWriteBarAndItsFailure) {
    openKey = "@" + kChannel;
    bool refuse = true;
    transport->routes["POST /api/v1/communities/join"] = [&](const RecordedRequest&) {
        if (refuse) throw ApiException(403, "forbidden");
        records[kChannel].as_object()["viewer_role"] = "member";
        return records.at(kChannel).as_object();
    };
    runTask(chat_commands::joinCommunity(host()));
    EXPECT_EQ(ui::SnackBar::of(navigator)->currentText(), l10n::tr("s106"));
    EXPECT_EQ(rebuilds, 0);
    refuse = false;
    runTask(chat_commands::joinCommunity(host()));
    EXPECT_EQ(posts().back(), R"(POST /api/v1/communities/join {"id":")" + kChannel + R"("})");
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(dir->entry(openKey).viewerRole, "member");
    // A plain member of a channel still reads only: the write bar stays, now without the join button.
    EXPECT_FALSE(dir->entry(openKey).canWrite());
}

TEST_F(ChatCommandsTest, ImagesSwitchReportAndBlockWorkOnTheOpenConversation) {
    openKey = "@" + kDirect;
    const bool before = dir->autoImages(openKey);
    runTask(chat_commands::toggleImages(host()));
    EXPECT_EQ(dir->autoImages(openKey), !before);
    runTask(chat_commands::toggleImages(host()));
    EXPECT_EQ(dir->autoImages(openKey), before);
    EXPECT_EQ(rebuilds, 2);

    transport->routes["POST /api/v1/safety/reports"] = [](const RecordedRequest&) { return bj::object{}; };
    auto reporting = watch(chat_commands::report(host()));
    ASSERT_TRUE(waitUntil([&] { return find(top(), "reportDialog") != nullptr; }));
    type(find<QPlainTextEdit>(top(), "reportReason"), "spam");
    click(button("reportSubmit"));
    ASSERT_TRUE(waitUntil([&] { return reporting->done; }));
    ASSERT_FALSE(posts().empty());
    const bj::object sent = transport->requests.back().body->as_object();
    EXPECT_EQ(sent.at("user_id").as_string(), "bob");
    EXPECT_FALSE(sent.contains("message_id")) << "a report of the user carries no message";

    auto blocking = watch(chat_commands::block(host()));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    click(button("confirmCancel"));
    ASSERT_TRUE(waitUntil([&] { return blocking->done; }));
    EXPECT_EQ(posts().size(), 1u) << "a declined block sends nothing";
}

TEST_F(ChatCommandsTest, NextUnreadChannelOnlyBelowAChannel) {
    records[kOther] = community(kOther, "channel", "member");
    records[kChannel].as_object()["viewer_role"] = "member";
    seed(bj::object{{"chats", records}}, nullptr, bj::array{post(1, kOther, "channel"), post(2, kGroup, "group")});
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"a channel offers the other unread channel", "@" + kChannel, "@" + kOther},
        {"the unread channel itself offers none", "@" + kOther, std::nullopt},
        {"a group never offers one", "@" + kGroup, std::nullopt},
        {"a direct chat never offers one", "@" + kDirect, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = chat_commands::nextUnreadChannel(*dir, dir->entry(c.key));
        EXPECT_EQ(next ? std::optional<std::string>(next->key()) : std::nullopt, c.next);
        openKey = c.key;
        opened.clear();
        EXPECT_EQ(chat_commands::advance(host()), c.next.has_value());
        EXPECT_EQ(opened, c.next ? std::vector<std::string>{*c.next} : std::vector<std::string>{});
    }
}

TEST_F(ChatCommandsTest, TheBarOffersTheCommandsByKindRoleAndMode) {
    // Icons of the commands filled here, and of the key and pad entries that stay empty for now.
    const std::set<std::string> watched = {"shield", "info", "more_vert", "lock", "menu_book", "groups"};
    struct Case {
        const char* name;
        ChatEntry entry;
        bool listShown;
        std::set<std::string> shown;
    };
    const auto entry = [](std::string peer, std::string chatId, std::string mode, std::string type,
                          std::string role) {
        ChatEntry e;
        e.peer = std::move(peer);
        e.chatId = std::move(chatId);
        e.mode = std::move(mode);
        e.type = std::move(type);
        e.viewerRole = std::move(role);
        return e;
    };
    const Case cases[] = {
        {"the list", {}, true, {"groups"}},
        {"direct cloud", entry("bob", "d", "cloud", "direct", ""), false, {"shield", "more_vert"}},
        {"direct dh: no key entry yet", entry("bob", "d", "dh", "direct", ""), false, {"shield", "more_vert"}},
        {"direct otp: no pad entry yet", entry("bob", "d", "otp", "direct", ""), false, {"shield", "more_vert"}},
        {"legacy", entry("bob", "", "legacy", "", ""), false, {"shield", "more_vert"}},
        {"group as member", entry("community:g", "g", "cloud", "group", "member"), false, {"info", "more_vert"}},
        {"channel as outsider", entry("community:k", "k", "cloud", "channel", ""), false, {"info", "more_vert"}},
        {"channel as owner", entry("community:k", "k", "cloud", "channel", "owner"), false, {"info", "more_vert"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatBarState state;
        state.hasPresentation = true;
        state.listShown = c.listShown;
        state.entry = c.entry;
        state.peerText = c.entry.peer;
        ChatBarCommands commands;
        chat_commands::fill(commands, host());
        EXPECT_FALSE(commands.keyDialog) << "the key dialog is not built yet";
        EXPECT_FALSE(commands.padDialog) << "the pad dialog is not built yet";
        std::set<std::string> shown;
        for (const AppBarAction& action : chatAppBarActions(state, commands)) {
            const std::string icon = std::holds_alternative<IconAction>(action)
                                         ? std::get<IconAction>(action).icon
                                         : std::get<MenuAction>(action).icon;
            if (watched.contains(icon)) shown.insert(icon);
        }
        EXPECT_EQ(shown, c.shown);
    }
    // A command the screen set itself is kept.
    ChatBarCommands commands;
    bool own = false;
    commands.communityInfo = [&] { own = true; };
    chat_commands::fill(commands, host());
    commands.communityInfo();
    EXPECT_TRUE(own);
}

TEST_F(ChatCommandsTest, CataloguesChoiceOpensTheCommunity) {
    transport->routes["GET /api/v1/communities?after="] = [this](const RecordedRequest&) {
        return bj::object{{"communities", bj::array{records.at(kGroup)}}, {"next_cursor", "1"}};
    };
    transport->routes["GET /api/v1/communities/info?id=" + kGroup] = [this](const RecordedRequest&) {
        bj::object chat = records.at(kGroup).as_object();
        chat["visibility"] = "public";
        return bj::object{{"chat", chat}, {"members", bj::array{}}};
    };
    auto browsing = watch(chat_commands::communities(host()));
    ASSERT_TRUE(waitUntil([&] { return find(window.get(), "catalogRow.0") != nullptr; }));
    click(find(window.get(), "catalogRow.0"));
    ASSERT_TRUE(waitUntil([&] { return browsing->done; }));
    EXPECT_EQ(opened, std::vector<std::string>{"@" + kGroup}) << "a member opens without a question";
}

TEST_F(ChatCommandsTest, CommandMenusOfTheBar) {
    struct Case {
        const char* name;
        std::string key;
        const char* menuIcon;
        std::vector<const char*> entries;
    };
    const Case cases[] = {
        {"direct", "@" + kDirect, "shield", {"safety_report", "safety_block"}},
        {"group", "@" + kGroup, "more_vert", {"s089"}},
    };
    for (const std::string& language : {std::string("en"), std::string("hi")}) {
        if (language != "en" && !screenshotsEnabled()) continue;
        this->language(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            openKey = c.key;
            ChatBarState state;
            state.listShown = false;
            state.entry = dir->entry(c.key);
            state.peerText = state.entry.peer;
            ChatBarCommands commands;
            chat_commands::fill(commands, host());
            AppBarRequest request;
            request.actions = chatAppBarActions(state, commands);
            request.isRoot = false;
            QMainWindow bar;
            auto* plain = new PlainChatAppBar;
            bar.setCentralWidget(plain);
            showAt(&bar, 700, 72);
            plain->update(request, "me", "online");
            int index = -1;
            for (std::size_t i = 0; i < request.actions.size(); ++i) {
                const auto* menu = std::get_if<MenuAction>(&request.actions[i]);
                if (menu != nullptr && menu->icon == c.menuIcon) index = static_cast<int>(i);
            }
            ASSERT_GE(index, 0);
            QMenu* menu = plain->openMenu(index);
            ASSERT_NE(menu, nullptr);
            std::vector<QString> texts, expected;
            for (QAction* entry : menu->actions()) texts.push_back(entry->text());
            for (const char* key : c.entries) expected.push_back(l10n::tr(key));
            EXPECT_EQ(texts, expected);
            settle(30);
            screenshot(&bar, QStringLiteral("chat-command-bar-%1-%2").arg(c.name).arg(QString::fromStdString(language)));
            screenshot(menu, QStringLiteral("chat-command-menu-%1-%2").arg(c.name).arg(QString::fromStdString(language)));
            menu->close();
        }
    }
}

}  // namespace
}  // namespace tavik::test
