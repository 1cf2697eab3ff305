// The community page against scripted answers: which controls each role sees, the commands' bodies, and
// failures of loading and of commands.
#include <QAction>
#include <QCheckBox>

#include <gtest/gtest.h>

#include "support/fill.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/communities/community_info_screen.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"

namespace tavik::test {
namespace {

// The lower-case form matters: the same length in upper case is one of the malformed ids further
// down.
const std::string kId(32, 'c');

// The fields below are the state of a small scripted server. The routes read them when a request
// comes, so a test sets a field and the next load of the page shows it. Join and mute write their
// effect back; role, leave and delete answer without changing anything.
class CommunityInfoTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        transport->routes["GET /api/v1/communities/info?id=" + kId] = [this](const RecordedRequest&) {
            if (infoFails) throw ApiException(500, "internal");
            return bj::object{{"chat", chat()}, {"members", members}, {"group_bots_enabled", groupBots}};
        };
        for (const char* action : {"join", "mute", "role", "leave", "delete"}) {
            transport->routes[std::string("POST /api/v1/communities/") + action] = [this](const RecordedRequest& r) {
                // Refused before the state is touched, so a reload after a refusal would show the
                // old record.
                if (refuse) throw ApiException(409, "refused");
                const auto& body = r.body->as_object();
                if (r.path.ends_with("/join")) role = "member";
                if (r.path.ends_with("/mute")) muted = body.at("muted").as_bool();
                return chat();
            };
        }
        // The commands also fetch the chat list. It stays empty here, so a community record found
        // in the directory comes from the answers of the community routes.
        transport->routes["GET /api/v1/chats"] = [](const RecordedRequest&) {
            return bj::object{{"chats", bj::array{}}};
        };
    }
    // Built afresh on each call, so the answer to a mute or a join already holds the value that
    // command has just set.
    bj::object chat() const {
        return {{"id", kId},          {"type", type},        {"mode", "cloud"},       {"title", "Garden Club"},
                {"member_count", 3}, {"viewer_role", role}, {"viewer_muted", muted}};
    }

    Found<CommunityInfoScreen> info() { return lookUp<CommunityInfoScreen>(window.get(), "communityInfo"); }
    std::shared_ptr<Watched<void>> openInfo(std::string id = kId, QSize size = QSize(900, 700)) {
        open(size.width(), size.height());
        auto result = watch(showCommunityInfo(navigator, dir, std::move(id),
                                             [this](QWidget*, const std::string& chatId, bool isOwner) {
                                                 botsOpened.emplace_back(chatId, isOwner);
                                             }));
        // A loaded record or a shown error ends the wait, so the tests of failing loads can open
        // the page through this helper too.
        EXPECT_TRUE(waitUntil([&] { return info() != nullptr && (info()->chat() || visible("infoError")); }));
        settle();
        return result;
    }
    // False for a widget that does not exist as well as for a hidden one, so callers can ask about
    // member rows that were never built.
    bool visible(const QString& name) {
        QWidget* widget = find(window.get(), name);
        return widget != nullptr && widget->isVisibleTo(window.get());
    }
    // Returns at once when the page is not busy, so it is of use only after a command has started.
    // A failed ASSERT leaves only this helper; the calling test runs on.
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !info()->busy(); }));
        settle();
    }

    std::string type = "group";
    std::string role = "owner";
    bool muted = false;
    bool groupBots = true;
    bool infoFails = false;
    bool refuse = false;
    // The order fixes the row numbers in the widget names: infoMember.0 is alice, infoMember.1
    // carol, infoMember.2 bob.
    bj::array members{bj::object{{"user_id", "alice"}, {"role", "owner"}},
                      bj::object{{"user_id", "carol"}, {"role", "admin"}},
                      bj::object{{"user_id", "bob"}, {"role", "member"}}};
    // One entry for each opening of the bot grants: the community's id and whether the page called
    // the viewer its owner.
    std::vector<std::pair<std::string, bool>> botsOpened;
};

TEST_F(CommunityInfoTest, ControlsFollowTheRoleAndTheKind) {
    struct Case {
        const char* role;
        const char* type;
        bool join, notices, edit, members;
        // A false covers both a row without a menu and a missing row, as when the viewer has not
        // joined and sees no members.
        std::vector<bool> menus;  // per member row: alice (owner), carol (admin), bob (member)
        const char* joinKey;
        const char* removeKey;
    };
    // Only the owner gets menus, and not on the owner's own row. An admin may edit but has the
    // same removal text as a plain member of a group. For members that text depends on the kind,
    // s361 in a group and s360 in a channel.
    const Case cases[] = {
        {"", "group", true, false, false, false, {false, false, false}, "s108", nullptr},
        {"", "channel", true, false, false, false, {false, false, false}, "s107", nullptr},
        {"member", "group", false, true, false, true, {false, false, false}, nullptr, "s361"},
        {"member", "channel", false, true, false, true, {false, false, false}, nullptr, "s360"},
        {"admin", "group", false, true, true, true, {false, false, false}, nullptr, "s361"},
        {"owner", "channel", false, true, true, true, {false, true, true}, nullptr, "s359"},
        // A role the page does not know is a plain member.
        {"moderator", "group", false, true, false, true, {false, false, false}, nullptr, "s361"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " of a " + c.type);
        role = c.role;
        type = c.type;
        // The record of openings lives as long as the fixture, and each case expects exactly one
        // entry.
        botsOpened.clear();
        auto page = openInfo();
        EXPECT_EQ(visible("infoJoin"), c.join);
        if (c.joinKey) {
            EXPECT_EQ(button("infoJoin")->text(), l10n::tr(c.joinKey));
        }
        EXPECT_EQ(visible("infoNotices"), c.notices);
        EXPECT_EQ(visible("infoEdit"), c.edit);
        EXPECT_EQ(visible("infoMembers"), c.members);
        EXPECT_EQ(visible("infoRemove"), c.removeKey != nullptr);
        if (c.removeKey) {
            EXPECT_EQ(button("infoRemove")->text(), l10n::tr(c.removeKey));
            // Deleting and leaving are destructive: the error colour, never the primary one.
            EXPECT_EQ(fillOf(button("infoRemove")).rgb(), QColor::fromRgb(ui::currentTheme().colors.error).rgb());
        }
        for (std::size_t i = 0; i < c.menus.size(); ++i)
            EXPECT_EQ(visible(QStringLiteral("infoMember.%1.menu").arg(i)), c.menus[i]) << "row " << i;
        if (c.members) {
            // Row 1 is carol, an admin in every case: the roles in the rows do not follow the
            // viewer's role.
            EXPECT_EQ(shown("infoMember.1.role"), l10n::tr("s331"));
        }
        // Wrapped in std::string to compare the characters; two plain pointers would be compared
        // by address.
        EXPECT_EQ(shown("infoKind"), l10n::tr("s094", {l10n::tr(c.type == std::string("channel") ? "s190" : "s191")}));
        EXPECT_EQ(shown("infoMemberCount"), l10n::tr("s351", {3}));
        // The bot grants are offered to everyone; only the owner opens them as owner.
        ASSERT_TRUE(visible("infoGroupBots"));
        test::click(button("infoGroupBots"));
        ASSERT_EQ(botsOpened.size(), 1u);
        EXPECT_EQ(botsOpened[0], std::make_pair(kId, std::string(c.role) == "owner"));
        window.reset();
    }
}

// On a wide window the page reads in a centred column, and the notifications switch stands beside its title.
TEST_F(CommunityInfoTest, TheNotificationsSwitchIsBesideItsTitleInAReadingColumn) {
    // The two languages give the title different lengths, and the gap to the switch must stay
    // small in both.
    for (const char* code : {"en", "hi"}) {
        language(code);
        for (const QSize size : {QSize(1280, 800), QSize(800, 700)}) {
            SCOPED_TRACE(code + std::string(" ") + std::to_string(size.width()));
            auto page = openInfo(kId, size);
            auto* notices = need<ui::Switch>(window.get(), "infoNotices");
            EXPECT_EQ(notices->text(), l10n::tr("s352"));
            // The title starts at the left edge of the widget, so its measured width is also the
            // place where it ends. The track's rectangle is in the same coordinates, and the
            // difference is the gap between them.
            const int labelEnd = notices->fontMetrics().horizontalAdvance(notices->text());
            EXPECT_LE(notices->trackRect().left() - labelEnd, 2 * ui::spacing::kL) << "beside its title";
            QWidget* name = need(window.get(), "infoName");
            const int left = name->mapTo(window.get(), QPoint(0, 0)).x();
            EXPECT_LE(name->width(), ui::spacing::kReadingMaxWidth);
            // Both edges are mapped to the window, since the widgets may have different parents.
            // The switch's right edge must lie within one column width of the name's left edge.
            EXPECT_LE(notices->mapTo(window.get(), QPoint(notices->width(), 0)).x(),
                      left + ui::spacing::kReadingMaxWidth);
            // Only a window clearly wider than the column leaves a margin worth measuring. The
            // left edge must then reach half of the spare width, less one pixel for rounding.
            if (size.width() > ui::spacing::kReadingMaxWidth + 100) {
                EXPECT_GT(left, (size.width() - ui::spacing::kReadingMaxWidth) / 2 - 1) << "centred";
            }
            shot(QStringLiteral("community-info-%1").arg(size.width()));
            window.reset();
        }
    }
}

TEST_F(CommunityInfoTest, CommandsSendTheirBodiesAndReloadThePage) {
    auto page = openInfo();
    auto* notices = need<ui::Switch>(window.get(), "infoNotices");
    // The switch stands for notifications, the reverse of the record's flag: muted is false, so it
    // is checked, and the first click sends muted as true.
    ASSERT_TRUE(notices->isChecked());
    test::click(notices);
    waitIdle();
    EXPECT_FALSE(notices->isChecked()) << "the switch shows the reloaded record";
    test::click(notices);
    waitIdle();
    EXPECT_TRUE(notices->isChecked());
    // Bob is a member already: choosing his current role still sends it.
    test::need<QAction>(window.get(), "infoMember.2.member")->trigger();
    waitIdle();
    EXPECT_EQ(posts(), (std::vector<std::string>{
                           R"(POST /api/v1/communities/mute {"id":")" + kId + R"(","muted":true})",
                           R"(POST /api/v1/communities/mute {"id":")" + kId + R"(","muted":false})",
                           R"(POST /api/v1/communities/role {"id":")" + kId +
                               R"(","user_id":"bob","role":"member"})"}));
    // Each command stored the record, fetched the chat list and loaded the page again.
    std::size_t infoLoads = 0;
    // Each matching line adds one. Opening the page loads it once and the three commands reload it
    // once each, which makes four.
    for (const std::string& line : transport->lines()) infoLoads += line.starts_with("GET /api/v1/communities/info");
    EXPECT_EQ(infoLoads, 4u);
    EXPECT_EQ(dir->entry("@" + kId).viewerRole, "owner");

    // A refused delete keeps the page open with the command error; an accepted one closes it.
    refuse = true;
    test::click(button("infoRemove"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    EXPECT_EQ(button("confirmAccept")->text(), l10n::tr("s350"));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return visible("infoError"); }));
    EXPECT_EQ(shown("infoError"), l10n::tr("s345"));
    // A refusal must not end the page, and the button has to work again because the delete is
    // repeated below.
    EXPECT_FALSE(page->done);
    EXPECT_TRUE(button("infoRemove")->isEnabled());

    // A declined question sends nothing.
    refuse = false;
    // The refused delete was sent as well, so the count is taken here, after it, and must not move
    // when the question is declined.
    const std::size_t before = posts().size();
    test::click(button("infoRemove"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmCancel") != nullptr; }));
    test::click(button("confirmCancel"));
    // There is no event to wait for when nothing should happen; the pause gives a wrongly sent
    // request time to show up.
    settle(100);
    EXPECT_EQ(posts().size(), before);

    test::click(button("infoRemove"));
    ASSERT_TRUE(waitUntil([&] { return button("confirmAccept") != nullptr; }));
    test::click(button("confirmAccept"));
    ASSERT_TRUE(waitUntil([&] { return page->done; }));
    EXPECT_EQ(posts().back(), R"(POST /api/v1/communities/delete {"id":")" + kId + R"("})");
}

TEST_F(CommunityInfoTest, JoinFromThePageAndOneCommandAtATime) {
    role = "";
    auto page = openInfo();
    // Closed only after the page has loaded; a gate closed earlier would hold back the load itself
    // and openInfo would not get its record.
    transport->gate = Gate::closedShared();
    test::click(button("infoJoin"));
    ASSERT_TRUE(waitUntil([&] { return info()->busy(); }));
    EXPECT_FALSE(button("infoJoin")->isEnabled());
    EXPECT_TRUE(visible("infoProgress"));
    EXPECT_TRUE(button("infoGroupBots")->isEnabled()) << "the bot-grant entry is no command";
    transport->gate->open();
    waitIdle();
    EXPECT_EQ(posts(), std::vector<std::string>{R"(POST /api/v1/communities/join {"id":")" + kId + R"("})"});
    // The join's handler set the role to member, so the reloaded page trades the join button for
    // the member's controls.
    EXPECT_FALSE(visible("infoJoin"));
    EXPECT_TRUE(visible("infoNotices"));
}

// The owner's role menus (carol's and bob's rows) take no second command while one runs.
TEST_F(CommunityInfoTest, MemberMenusAreOffWhileACommandRuns) {
    auto page = openInfo();
    const auto menusEnabled = [this] {
        std::vector<bool> enabled;
        for (int row : {1, 2})
            enabled.push_back(need(window.get(), QStringLiteral("infoMember.%1.menu").arg(row))->isEnabled());
        return enabled;
    };
    // The menus are on before the command and on again after it, which shows that the command
    // alone turns them off.
    EXPECT_EQ(menusEnabled(), (std::vector<bool>{true, true}));
    transport->gate = Gate::closedShared();
    test::click(need(window.get(), "infoNotices"));
    ASSERT_TRUE(waitUntil([&] { return info()->busy(); }));
    EXPECT_EQ(menusEnabled(), (std::vector<bool>{false, false}));
    transport->gate->open();
    waitIdle();
    EXPECT_EQ(menusEnabled(), (std::vector<bool>{true, true}));
}

TEST_F(CommunityInfoTest, LoadFailuresShowOnlyTheErrorAndAMalformedIdAsksNothing) {
    infoFails = true;
    {
        auto page = openInfo();
        EXPECT_EQ(shown("infoError"), l10n::tr("s344"));
        EXPECT_TRUE(visible("infoProgress"));
        EXPECT_FALSE(visible("infoName"));
        EXPECT_FALSE(visible("infoJoin"));
        window.reset();
    }
    // The first has a path and a query in it, the second is a good id with a further parameter,
    // the third has the right length but upper-case letters.
    for (const std::string& bad : {std::string("../chats?x="), kId + "&id=x", std::string(32, 'C')}) {
        SCOPED_TRACE(bad);
        transport->requests.clear();
        auto page = openInfo(bad);
        EXPECT_EQ(shown("infoError"), l10n::tr("s344"));
        // This check carries the case: infoFails is still set, so a request that did go out would
        // end in the same error text.
        EXPECT_TRUE(transport->requests.empty());
        window.reset();
    }
    // Without the server's switch the bot-grant entry stays hidden.
    infoFails = false;
    groupBots = false;
    auto page = openInfo();
    // The name shows that the page did load, so the missing entry below follows from the flag and
    // not from a failed load.
    EXPECT_TRUE(visible("infoName"));
    EXPECT_FALSE(visible("infoGroupBots"));
}

}  // namespace
}  // namespace tavik::test
