// The community bot grants page against scripted answers: the buttons each role gets, which bots are
// offered, the grant ids sent by request, retry and re-request, and that a late answer of an older load
// never replaces a newer one.
#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

#include "message_pipeline/core/ids.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/bots/group_bot_settings.h"
#include "tavik_messenger/dialogs/dialogs_fixture.h"

namespace tavik::test {
namespace {

const std::string kChat(32, 'c');
// Method and path with a space between, the form in which the routes are keyed. kChat must pass
// the page's own id check, or the page would send nothing.
const std::string kGrantsPath = "GET /api/v1/communities/bots?chat_id=" + kChat;

// Routed answers computed when asked; the grants GET can be held back behind a gate of its own.
class HoldingTransport : public RoutedTransport {
public:
    // Null lets the grants GET through. A gate set here holds just the next one, which takes it
    // out.
    std::shared_ptr<Gate> holdGrants;

    // Records the request, computes its answer at once and returns it later if a gate is set. A
    // held answer thus carries the data of the moment it was asked for, which is what makes it out
    // of date in the late-answer test.
    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        RecordedRequest recorded{std::move(method), std::move(path), std::move(body)};
        requests.push_back(recorded);
        std::optional<bj::object> answer;
        std::exception_ptr failure;
        try {
            answer = handler(recorded);
        } catch (...) {
            // Kept and thrown after the gate: co_await is not allowed inside a catch block, and a
            // failure should wait like an answer does.
            failure = std::current_exception();
        }
        if (recorded.method + " " + recorded.path == kGrantsPath && holdGrants) {
            // Emptying holdGrants lets the following grants GET pass, and the local pointer keeps
            // the gate alive during the wait.
            const std::shared_ptr<Gate> gate = std::exchange(holdGrants, nullptr);
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        if (failure) std::rethrow_exception(failure);
        co_return *answer;
    }
};

// state and effective are given apart, so a test can build a grant that is granted but not in
// effect. The owner "me" stands for the signed-in user.
bj::object grantOf(const std::string& botId, const std::string& owner, const std::string& state,
                   bool effective, bool reply = false, const std::string& id = std::string(32, 'a')) {
    return {{"bot_id", botId},        {"name", "Bot " + botId},
            {"owner_id", owner},      {"service_origin", "https://" + botId + ".example.test"},
            {"effective", effective}, {"grant", bj::object{{"id", id}, {"state", state}, {"reply", reply}}}};
}

// The defaults describe a bot the page offers; turning off enabled, setting pending or giving an
// empty url each takes it out of the picker.
bj::object botOf(const std::string& id, const std::string& name, bool enabled = true, bool pending = false,
                 const std::string& url = "https://hooks.example.test:8443/in?x=1") {
    return {{"id", id}, {"name", name}, {"enabled", enabled}, {"connection_pending", pending}, {"url", url}};
}

// The routes read grants, bots and the two flags when a request comes in, so a test changes them
// and then makes the page load again. Nothing updates them on a POST: a test that wants the page
// to see a new grant has to put it in grants itself.
class GroupBotSettingsTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        seed({}, held);
        held->routes[kGrantsPath] = [this](const RecordedRequest&) {
            if (grantsFail) throw ApiException(500, "internal");
            return bj::object{{"bots", grants}};
        };
        held->routes["GET /api/v1/bots"] = [this](const RecordedRequest&) {
            return bj::object{{"bots", bots}};
        };
        for (const char* action : {"request", "approve", "revoke"}) {
            held->routes[std::string("POST /api/v1/communities/bots/") + action] =
                [this](const RecordedRequest& r) {
                    // A refused command leaves no trace in sent, so sent holds the accepted bodies
                    // and held->requests holds every attempt.
                    if (refuse) throw ApiException(403, "forbidden");
                    sent.push_back(r.body->as_object());
                    return bj::object{};
                };
        }
    }

    Found<GroupBotSettings> page() { return lookUp<GroupBotSettings>(window.get(), "groupBots"); }
    std::shared_ptr<Watched<void>> openPage(bool isOwner, int height = 760) {
        open(900, height);
        auto shown = watch(showGroupBotSettings(navigator, dir, kChat, isOwner));
        EXPECT_TRUE(waitUntil([&] { return page() != nullptr && page()->loading() == 0; }));
        settle();
        return shown;
    }
    void waitIdle() {
        ASSERT_TRUE(waitUntil([&] { return !page()->busy() && page()->loading() == 0; }));
        settle();
    }
    // isVisibleTo() asks whether the widget is hidden within the window, so a missing widget and a
    // hidden one both give false.
    bool shownIn(const QString& name) {
        QWidget* widget = find(window.get(), name);
        return widget != nullptr && widget->isVisibleTo(window.get());
    }
    void answer(bool yes) {
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(top(), "confirmAccept") != nullptr; }));
        click(find<QPushButton>(top(), yes ? "confirmAccept" : "confirmCancel"));
    }
    // The index counts the offered bots, not the entries of bots. setCurrentIndex() does not emit
    // activated(), so it is emitted here.
    void choose(int index) {
        QComboBox* picker = need<QComboBox>(window.get(), "groupBotsPicker");
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    }
    QStringList pickerNames() {
        QStringList names;
        QComboBox* picker = need<QComboBox>(window.get(), "groupBotsPicker");
        for (int i = 0; i < picker->count(); ++i) names << picker->itemText(i);
        return names;
    }
    // A bot must have been chosen before, or the button is disabled and no question appears.
    void requestAndConfirm() {
        click(find(window.get(), "groupBotsRequest"));
        answer(true);
        waitIdle();
    }

    std::shared_ptr<HoldingTransport> held = std::make_shared<HoldingTransport>();
    bj::array grants;
    bj::array bots;
    bool grantsFail = false;
    bool refuse = false;
    std::vector<bj::object> sent;
};

// Approve shows for the community's owner while the grant is pending. Revoke shows for that owner
// in each state, even revoked, and for the bot's owner. Another member gets neither.
TEST_F(GroupBotSettingsTest, GrantButtonsAndStateByRole) {
    struct Case {
        const char* what;
        bool isOwner;
        std::string botOwner;
        std::string state;
        bool effective;
        bool approve;
        bool revoke;
        const char* stateKey;
    };
    const Case cases[] = {
        {"owner, pending", true, "bob", "pending", false, true, true, "group_ai_pending"},
        {"owner, granted and effective", true, "bob", "granted", true, false, true, "group_ai_active"},
        {"owner, granted, not effective", true, "bob", "granted", false, false, true, "group_ai_inactive"},
        {"owner, revoked", true, "bob", "revoked", false, false, true, "group_ai_inactive"},
        {"bot owner, pending", false, "me", "pending", false, false, true, "group_ai_pending"},
        {"bot owner, effective", false, "me", "granted", true, false, true, "group_ai_active"},
        {"other member, pending", false, "bob", "pending", false, false, false, "group_ai_pending"},
        {"other member, effective", false, "bob", "granted", true, false, false, "group_ai_active"},
        {"owner of the community and the bot", true, "me", "pending", false, true, true, "group_ai_pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grants = {grantOf("b1", c.botOwner, c.state, c.effective, true)};
        auto shown = openPage(c.isOwner);
        EXPECT_EQ(shownIn("groupBotsGrant.0.approve"), c.approve);
        EXPECT_EQ(shownIn("groupBotsGrant.0.revoke"), c.revoke);
        EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.state")->text(), l10n::tr(c.stateKey));
        EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.title")->text(),
                  QString::fromStdString("Bot b1 · " + c.botOwner));
        EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.access")->text(), l10n::tr("group_ai_reply"));
        EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.command")->text(),
                  "/companion b1 " + l10n::tr("group_ai_question"));
        window.reset();
    }
}

// Three bots each miss one condition: off is disabled, wait has a pending connection, nourl has no
// address. Just ok passes, so the picker holds a single name.
TEST_F(GroupBotSettingsTest, OnlyEligibleBotsAreOffered) {
    bots = {botOf("off", "Sleepy", false), botOf("wait", "Waiting", true, true),
            botOf("nourl", "Nowhere", true, false, ""), botOf("ok", "Helper")};
    auto shown = openPage(false);
    EXPECT_EQ(pickerNames(), QStringList{"Helper"});
    EXPECT_FALSE(need(window.get(), "groupBotsRequest")->isEnabled()) << "enabled before a bot was chosen";
    choose(0);
    EXPECT_EQ(page()->selectedBotId(), std::optional<std::string>("ok"));
    EXPECT_TRUE(need(window.get(), "groupBotsRequest")->isEnabled());

    // The chosen bot was switched off meanwhile: the reload drops the choice.
    bots = {botOf("ok", "Helper", false)};
    click(find(window.get(), "groupBotsRefresh"));
    waitIdle();
    EXPECT_TRUE(pickerNames().isEmpty());
    EXPECT_EQ(page()->selectedBotId(), std::nullopt);
    EXPECT_FALSE(need(window.get(), "groupBotsRequest")->isEnabled());
}

// A grant id outlives failed attempts and ends with a success. The first id is sent twice, once
// refused and once accepted; the request after that gets a new id and names the first as previous.
TEST_F(GroupBotSettingsTest, RequestGrantIdsAcrossFailureRetryAndRequestAgain) {
    bots = {botOf("ok", "Helper")};
    auto shown = openPage(false);
    choose(0);
    need<ui::Switch>(window.get(), "groupBotsReply")->setChecked(true);

    // Declined: nothing is sent.
    click(find(window.get(), "groupBotsRequest"));
    ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(top(), "confirmAccept") != nullptr; }));
    answer(false);
    settle();
    // The two requests are the grants and bots GETs of the page's opening.
    EXPECT_EQ(held->requests.size(), 2u) << "something was sent after a declined question";

    // Refused by the server: the error line shows, and the retry sends the same grant id.
    refuse = true;
    requestAndConfirm();
    EXPECT_TRUE(shownIn("groupBotsError"));
    EXPECT_EQ(need<QLabel>(window.get(), "groupBotsError")->text(), l10n::tr("group_ai_error"));
    EXPECT_TRUE(need(window.get(), "groupBotsRequest")->isEnabled()) << "controls stay off after a failure";
    // Read from held->requests, because the refused attempt is not in sent.
    const auto posts = [&] {
        std::vector<std::string> out;
        for (const auto& r : held->requests)
            if (r.method == "POST") out.push_back(json::compact(*r.body));
        return out;
    };
    ASSERT_EQ(posts().size(), 1u);
    const std::string firstId(bj::parse(posts()[0]).at("grant_id").as_string());
    EXPECT_TRUE(ids::isId(firstId));

    refuse = false;
    // What the server holds once it accepted the request; the page sees it on its reload.
    grants = {grantOf("ok", "me", "pending", false, true, firstId)};
    requestAndConfirm();
    ASSERT_EQ(sent.size(), 1u);
    // grants holds firstId already, but the page had not loaded it when it sent this, so
    // previous_grant_id is empty.
    EXPECT_EQ(json::compact(sent[0]), json::compact(bj::object{{"bot_id", "ok"},
                                                               {"chat_id", kChat},
                                                               {"grant_id", firstId},
                                                               {"previous_grant_id", ""},
                                                               {"reply", true}}));
    EXPECT_FALSE(shownIn("groupBotsError")) << "the reload after success keeps the old error";
    EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.state")->text(), l10n::tr("group_ai_pending"));

    // Accepted: the next request of the bot is a new grant that replaces the current one.
    need<ui::Switch>(window.get(), "groupBotsReply")->setChecked(false);
    requestAndConfirm();
    ASSERT_EQ(sent.size(), 2u);
    const std::string secondId(sent[1].at("grant_id").as_string());
    EXPECT_NE(secondId, firstId);
    EXPECT_TRUE(ids::isId(secondId));
    EXPECT_EQ(sent[1].at("previous_grant_id").as_string(), firstId);
    EXPECT_EQ(sent[1].at("reply").as_bool(), false);
}

// grants is not changed after the page opens, so the row stays pending after the approval; revoke
// is offered to the owner in that state too.
TEST_F(GroupBotSettingsTest, ApproveAndRevokeSendTheGrantAndNoAccess) {
    grants = {grantOf("b1", "bob", "pending", false, true, std::string(32, 'e'))};
    auto shown = openPage(true);
    // The question shows what the grant asks for (replies), not the page's own switch (off).
    const auto question = [&] {
        EXPECT_TRUE(waitUntil([&] { return find<QLabel>(top(), "confirmText") != nullptr; }));
        return need<QLabel>(top(), "confirmText")->text();
    };
    // The switch must be off, or the reply line in the question would not show whether it came
    // from the grant.
    ASSERT_FALSE(need<ui::Switch>(window.get(), "groupBotsReply")->isChecked());
    click(find(window.get(), "groupBotsGrant.0.approve"));
    EXPECT_EQ(question(), QStringList({l10n::tr("group_ai_consent"), "Bot b1", "https://b1.example.test",
                                       l10n::tr("group_ai_reply")})
                              .join('\n'));
    answer(true);
    waitIdle();
    click(find(window.get(), "groupBotsGrant.0.revoke"));
    EXPECT_EQ(question(), l10n::tr("group_ai_stop_notice"));
    answer(true);
    waitIdle();
    ASSERT_EQ(sent.size(), 2u);
    const bj::object expected{{"bot_id", "b1"}, {"chat_id", kChat}, {"grant_id", std::string(32, 'e')}};
    EXPECT_EQ(json::compact(sent[0]), json::compact(expected));
    EXPECT_EQ(json::compact(sent[1]), json::compact(expected));
    // Requests 0 and 1 are the opening GETs, 2 is approve, 3 and 4 the reload after it, and 5 is
    // revoke.
    const std::vector<std::string> paths{held->requests[2].path, held->requests[5].path};
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/communities/bots/approve",
                                               "/api/v1/communities/bots/revoke"}));
}

// The first load gives one grant and one bot. The second fails on the grants, and the page keeps
// what it had rather than showing an empty list.
TEST_F(GroupBotSettingsTest, FailedLoadKeepsTheListsAndShowsTheError) {
    grants = {grantOf("b1", "bob", "pending", false)};
    bots = {botOf("ok", "Helper")};
    auto shown = openPage(false);
    grantsFail = true;
    grants = {};
    click(find(window.get(), "groupBotsRefresh"));
    waitIdle();
    EXPECT_TRUE(shownIn("groupBotsError"));
    EXPECT_EQ(page()->grants().size(), 1u);
    EXPECT_TRUE(shownIn("groupBotsGrant.0"));
    EXPECT_EQ(pickerNames(), QStringList{"Helper"});
}

// Two loads overlap: the older holds one pending grant and is stopped at the gate, the newer
// brings two and lands first. Opening the gate then must not bring the list back to one.
TEST_F(GroupBotSettingsTest, LateAnswerOfAnOlderLoadIsDropped) {
    auto shown = openPage(true);
    grants = {grantOf("b1", "bob", "pending", false)};
    held->holdGrants = Gate::closedShared();
    // A second reference, since request() clears holdGrants when it takes the gate.
    const std::shared_ptr<Gate> older = held->holdGrants;
    click(find(window.get(), "groupBotsRefresh"));
    // The arrival shows that the older answer is already computed. Changing grants sooner could
    // give both loads the same data, and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return older->arrivals() == 1; }));

    grants = {grantOf("b1", "bob", "granted", true), grantOf("b2", "carol", "pending", false)};
    click(find(window.get(), "groupBotsRefresh"));
    ASSERT_TRUE(waitUntil([&] { return page()->grants().size() == 2; }));
    older->open();
    // Waits for the older load to end too, so its answer has had its chance to replace the list
    // before the check.
    ASSERT_TRUE(waitUntil([&] { return page()->loading() == 0; }));
    settle();
    ASSERT_EQ(page()->grants().size(), 2u) << "the older answer replaced the newer one";
    EXPECT_EQ(need<QLabel>(window.get(), "groupBotsGrant.0.state")->text(), l10n::tr("group_ai_active"));
}

// Put into the query as it stands, this value would add a second chat_id parameter. The page sends
// neither GET, ends its load and shows the error.
TEST_F(GroupBotSettingsTest, AChatIdThatIsNotAnIdIsNeverSent) {
    open(900, 700);
    auto shown = watch(showGroupBotSettings(navigator, dir, "x&chat_id=" + kChat, false));
    ASSERT_TRUE(waitUntil([&] { return page() != nullptr && page()->loading() == 0; }));
    settle();
    EXPECT_TRUE(held->requests.empty());
    EXPECT_TRUE(shownIn("groupBotsError"));
}

TEST_F(GroupBotSettingsTest, Screenshots) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    grants = {grantOf("helper", "me", "granted", true, true), grantOf("scribe", "bob", "pending", false),
              grantOf("archive", "carol", "revoked", false)};
    bots = {botOf("helper", "Helper"), botOf("digest", "Daily digest")};
    for (const char* code : {"en", "hi"}) {
        language(code);
        auto shown = openPage(true, 1000);
        // Index 1 is Daily digest, the bot without a grant yet.
        choose(1);
        shot("group-bots-owner");
        click(find(window.get(), "groupBotsRequest"));
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(top(), "confirmAccept") != nullptr; }));
        shot("group-bots-confirm");
        // Each question is declined, so no command is sent and the rows stay the same for the next
        // picture.
        answer(false);
        click(find(window.get(), "groupBotsGrant.0.revoke"));
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(top(), "confirmAccept") != nullptr; }));
        shot("group-bots-revoke");
        answer(false);
        window.reset();
    }
}

}  // namespace
}  // namespace tavik::test
