// Community bot grants against the local server: a member asks for their bot through the page, the owner
// approves, the member sees it in effect, a refused request shows the error, the owner revokes; and the
// server's rules for who may change which grant.
#include <QCheckBox>
#include <QComboBox>

#include <atomic>

#include <gtest/gtest.h>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/bots/group_bot_settings.h"
#include "tavik_messenger/communities/community_server_fixture.h"

namespace tavik::test {
namespace {

namespace bj = boost::json;

const std::string kGroup(32, 'd');

// Each test works on two levels: post() and grants() talk to the server directly as a given
// account, while openPage() and confirmClick() go through the page's widgets in the fixture's
// window.
class GroupBotsServerTest : public CommunityServerTest {
public:
    void SetUp() override {
        CommunityServerTest::SetUp();
        server.state().groupBots = true;
    }
    // Waits for the answer. A refusal comes out as ApiException, so a failed preparation step ends
    // the test, and change() can turn the same exception into a status.
    bj::object post(Account& who, const std::string& path, bj::object body) {
        return runTask(who.transport->request("POST", path, bj::value(std::move(body))));
    }
    // The status the server answers a grant change with; 200 when it accepted.
    int change(Account& who, const std::string& action, bj::object body) {
        try {
            post(who, "/api/v1/communities/bots/" + action, std::move(body));
            // The transport returns a body without a status, so an answer that does not throw
            // counts as 200.
            return 200;
        } catch (const ApiException& e) {
            return e.status();
        }
    }
    bj::array grants(Account& who) {
        const auto answer = runTask(
            who.transport->request("GET", "/api/v1/communities/bots?chat_id=" + kGroup, std::nullopt));
        return answer.at("bots").as_array();
    }
    void makeBot(Account& who, const std::string& id, const std::string& name, bool enabled = true) {
        post(who, "/api/v1/bots",
             {{"id", id},
              {"name", name},
              {"url", "https://hooks.example.test:8443/" + id},
              {"enabled", enabled}});
    }

    Found<GroupBotSettings> page() { return lookUp<GroupBotSettings>(window.get(), "groupBots"); }
    // isOwner is taken from the caller rather than worked out here, so it must match the account:
    // the page chooses its buttons by it.
    std::shared_ptr<Watched<void>> openPage(Account& who, bool isOwner) {
        open(900, 760);
        auto shown = watch(showGroupBotSettings(navigator, who.directory, kGroup, isOwner));
        EXPECT_TRUE(waitUntil([&] { return page() != nullptr && page()->loading() == 0; }));
        settle();
        return shown;
    }
    // Clicks the named button, accepts its question and waits out the command. A failed ASSERT
    // leaves just this helper, so the calling test goes on.
    void confirmClick(const QString& name) {
        // The command starts once the question's answer is taken, a turn of the loop later, and may end
        // within one wait: wait for its request to reach the server and then for the page to be idle.
        std::atomic<bool> sent = false;
        // Set before the click, so that a request sent at once is not missed. The filter skips the
        // page's GETs, which say nothing about the command.
        server.setRequestObserver([&](const devserver::Request& request) {
            if (request.method == "POST" && request.path.startsWith(QStringLiteral("/api/v1/communities/bots/")))
                sent = true;
        });
        click(find(window.get(), name));
        acceptQuestion();
        const bool ended = waitUntil([&] { return sent && !page()->busy() && page()->loading() == 0; });
        // The observer refers to the local sent, so it is removed before a failed ASSERT can leave
        // the function; hence the result is kept in ended first.
        server.setRequestObserver({});
        ASSERT_TRUE(ended) << "the command did not run to its end";
        settle();
    }
    QString stateText() { return text("groupBotsGrant.0.state"); }
};

// One grant goes from pending to granted to revoked. Each block opens a fresh page for its user,
// so what that user sees was loaded from the server and not left over from the page before.
TEST_F(GroupBotsServerTest, MemberRequestsOwnerApprovesMemberSeesItOwnerRevokes) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    post(alice, "/api/v1/communities/create", {{"id", kGroup}, {"type", "group"}, {"title", "Garden Club"}});
    post(bob, "/api/v1/communities/join", {{"id", kGroup}});
    makeBot(bob, "helper", "Helper");
    makeBot(bob, "sleepy", "Sleepy", false);

    // Bob, a member, asks reply access for his enabled bot; the disabled one is not offered.
    {
        auto shown = openPage(bob, false);
        auto* picker = need<QComboBox>(window.get(), "groupBotsPicker");
        ASSERT_EQ(picker->count(), 1);
        EXPECT_EQ(picker->itemText(0), "Helper");
        picker->setCurrentIndex(0);
        // Qt emits activated() when a user picks an item, not on setCurrentIndex(), so the test
        // emits it itself for the page to take the choice.
        emit picker->activated(0);
        need<ui::Switch>(window.get(), "groupBotsReply")->setChecked(true);
        confirmClick("groupBotsRequest");
        EXPECT_FALSE(visible("groupBotsError"));
        EXPECT_EQ(stateText(), l10n::tr("group_ai_pending"));
        EXPECT_EQ(text("groupBotsGrant.0.title"), "Helper · bob");
        // The row shows scheme, host and port of the bot's address; the path that makeBot() added,
        // here /helper, is left out.
        EXPECT_EQ(text("groupBotsGrant.0.origin"), "https://hooks.example.test:8443");
        EXPECT_EQ(text("groupBotsGrant.0.access"), l10n::tr("group_ai_reply"));
        EXPECT_FALSE(visible("groupBotsGrant.0.approve")) << "a member may not approve";
        EXPECT_TRUE(visible("groupBotsGrant.0.revoke")) << "the bot's owner may revoke";
        window.reset();
    }
    // Alice, the owner, approves.
    {
        auto shown = openPage(alice, true);
        ASSERT_TRUE(visible("groupBotsGrant.0.approve"));
        confirmClick("groupBotsGrant.0.approve");
        EXPECT_EQ(stateText(), l10n::tr("group_ai_active"));
        EXPECT_FALSE(visible("groupBotsGrant.0.approve"));
        window.reset();
    }
    // Bob sees it in effect. While group bots are off, the server refuses his new request: the error shows.
    {
        auto shown = openPage(bob, false);
        EXPECT_EQ(stateText(), l10n::tr("group_ai_active"));
        // Turned off with the page already open: the row still reads active from the last load,
        // and the request goes out and is refused by the server.
        server.state().groupBots = false;
        auto* picker = need<QComboBox>(window.get(), "groupBotsPicker");
        picker->setCurrentIndex(0);
        emit picker->activated(0);
        confirmClick("groupBotsRequest");
        EXPECT_TRUE(visible("groupBotsError"));
        EXPECT_EQ(text("groupBotsError"), l10n::tr("group_ai_error"));
        // The refused request leaves the stored grant as it was: still granted, yet not effective
        // while group bots are off.
        EXPECT_EQ(json::textOf(grants(bob)[0].as_object().at("grant").as_object(), "state"), "granted");
        EXPECT_FALSE(grants(bob)[0].as_object().at("effective").as_bool()) << "in effect with group bots off";
        server.state().groupBots = true;
        window.reset();
    }
    // Alice revokes.
    {
        auto shown = openPage(alice, true);
        confirmClick("groupBotsGrant.0.revoke");
        EXPECT_EQ(stateText(), l10n::tr("group_ai_inactive"));
        window.reset();
    }
    // A revoked grant stays in the list with its state changed; it is not removed.
    EXPECT_EQ(json::textOf(grants(bob)[0].as_object().at("grant").as_object(), "state"), "revoked");
}

// The steps share one server and run in order, so each status depends on the steps before it. The
// live grant is g1 until g2 replaces it.
TEST_F(GroupBotsServerTest, WhoMayChangeWhichGrant) {
    Account& alice = signIn("alice");
    Account& bob = signIn("bob");
    Account& carol = signIn("carol");
    Account& dave = signIn("dave");
    post(alice, "/api/v1/communities/create", {{"id", kGroup}, {"type", "group"}, {"title", "Garden Club"}});
    post(bob, "/api/v1/communities/join", {{"id", kGroup}});
    post(carol, "/api/v1/communities/join", {{"id", kGroup}});
    makeBot(bob, "helper", "Helper");
    // Dave has a bot of his own but never joins, so his request is refused for not being a member
    // and not for the bot.
    makeBot(dave, "outsider", "Outsider");
    const std::string g1(32, '1');
    const std::string g2(32, '2');
    const auto body = [](const std::string& grantId, const std::string& bot = "helper") {
        return bj::object{{"bot_id", bot}, {"chat_id", kGroup}, {"grant_id", grantId}};
    };
    // body() holds what approve and revoke send; a request adds the grant it replaces, empty for
    // none, and whether the bot may reply.
    const auto request = [&](const std::string& grantId, const std::string& previous,
                             const std::string& bot = "helper") {
        bj::object b = body(grantId, bot);
        b["previous_grant_id"] = previous;
        b["reply"] = false;
        return b;
    };

    struct Step {
        const char* what;
        Account* who;
        std::string action;
        bj::object body;
        int status;
    };
    // Asking for g1 with no previous grant gives 200, and repeating it gives 200 again. Asking for
    // g2 the same way gives 409, as g1 already stands. Once g1 is named as previous, g2 is
    // accepted; going back to g1 then gives 409, since a used id cannot be taken again.
    const Step steps[] = {
        {"a non-member asks for his bot", &dave, "request", request(g1, "", "outsider"), 403},
        {"a member asks for someone else's bot", &carol, "request", request(g1, ""), 403},
        {"a grant id that is not an id", &bob, "request", request("nope", ""), 400},
        {"the bot's owner asks", &bob, "request", request(g1, ""), 200},
        {"the same request again", &bob, "request", request(g1, ""), 200},
        {"a new request naming no previous grant", &bob, "request", request(g2, ""), 409},
        {"a member approves", &carol, "approve", body(g1), 403},
        {"the bot's owner approves", &bob, "approve", body(g1), 403},
        {"another member revokes", &carol, "revoke", body(g1), 403},
        {"the owner approves", &alice, "approve", body(g1), 200},
        {"the owner approves again", &alice, "approve", body(g1), 200},
        {"the bot's owner revokes", &bob, "revoke", body(g1), 200},
        {"approving a revoked grant", &alice, "approve", body(g1), 409},
        {"a new request replacing the grant", &bob, "request", request(g2, g1), 200},
        {"approving the replaced grant", &alice, "approve", body(g1), 409},
        {"an old grant id for a new request", &bob, "request", request(g1, g2), 409},
        {"the owner revokes", &alice, "revoke", body(g2), 200},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(change(*step.who, step.action, step.body), step.status) << step.what;
    }
    const bj::array listed = grants(dave);  // a public community's grants are open to anyone signed in
    // The replaced g1 is not listed beside g2.
    ASSERT_EQ(listed.size(), 1u);
    const bj::object& grant = listed[0].as_object();
    EXPECT_EQ(json::textOf(grant, "bot_id"), "helper");
    EXPECT_EQ(json::textOf(grant, "owner_id"), "bob");
    EXPECT_EQ(json::compact(grant.at("grant")),
              json::compact(bj::object{{"id", g2}, {"state", "revoked"}, {"reply", false}}));
    EXPECT_FALSE(grant.at("effective").as_bool());
}

}  // namespace
}  // namespace tavik::test
