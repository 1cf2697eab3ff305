// The poll cycle against the local server with faults: its status keys, the delivery flag and the pruning
// of send times, the contact-list gate, single flight, and the flags that stop it.
#include <gtest/gtest.h>

#include "devserver/fault.h"
#include "message_pipeline/client/reliable_client.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/presentation/messenger_presentation.h"

namespace tavik {
namespace {

using devserver::Fault;
using test::runTask;

class ChatPollCycleTest : public test::ChatScreenTest {};

// An edition with a preset bot and nothing else of its own.
class PresetPresentation : public MessengerPresentation {
public:
    QString title() const override { return QStringLiteral("Tavik Velmo"); }
    std::optional<PresetBot> presetBot() const override {
        return PresetBot{"Parley", "https://bots.example.org/webhook"};
    }
    ui::Theme theme() const override { return {}; }
    QWidget* appBar(QWidget*, const AppBarRequest&) const override { return nullptr; }
    PageFrame* navigation(QWidget*, bool, std::function<void()>) const override { return nullptr; }
    DirectoryList* directory(const DirectoryActions&, QWidget*) const override { return nullptr; }
};

QCoro::Task<bool> decline(int* asked) {
    ++*asked;
    co_return false;
}

TEST_F(ChatPollCycleTest, StatusTellsWhichPhaseFailed) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    struct Case {
        const char* name;
        std::vector<std::pair<QString, Fault>> faults;
        const char* status;
        bool failed;
    };
    const Case cases[] = {
        {"none", {}, "s053", false},
        {"chats", {{"/api/v1/chats", Fault::reply(500, R"({"error":"internal"})")}}, "s054", true},
        {"deletions", {{"/api/v1/chats/deletions", Fault::reply(503, R"({"error":"busy"})")}}, "s054", true},
        {"peer key", {{"/api/v1/chats", Fault::reply(409, R"({"error":"dh_key_changed"})")}}, "dh_peer_changed",
         true},
        {"sync", {{"/api/v1/messages", Fault::reply(500, R"({"error":"internal"})")}}, "s058", true},
        {"both",
         {{"/api/v1/chats", Fault::reply(500, R"({"error":"internal"})")},
          {"/api/v1/messages", Fault::reply(500, R"({"error":"internal"})")}},
         "s058",
         true},
        {"contacts only", {{"/api/v1/contacts", Fault::reply(500, R"({"error":"internal"})")}}, "s053", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        for (const auto& [path, fault] : c.faults) server_.injectFault(path, fault);
        clock += std::chrono::seconds(20);
        cycle(a);
        EXPECT_EQ(a.state().status, l10n::tr(c.status));
        EXPECT_EQ(a.state().refreshFailed, c.failed);
        EXPECT_FALSE(a.state().refreshing);
        EXPECT_FALSE(a.state().deliveryFailed);
    }
}

TEST_F(ChatPollCycleTest, AFailedFlushMarksDeliveryAndLaterCyclesPruneSendTimes) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    signedIn("bob");
    const std::string id = runTask(a.account().client->enqueue(
        "bob", MessageDraft::fromText("hi", "text/plain"), MessagePipeline(), ""));
    a.state().sendTimes[id] = clock;
    a.state().sendTimes["0123456789abcdef0123456789abcdef"] = clock;

    server_.injectFault("/api/v1/messages", Fault::reply(500, R"({"error":"internal"})"));
    cycle(a);
    EXPECT_TRUE(a.state().deliveryFailed);
    EXPECT_EQ(a.state().status, l10n::tr("s058"));
    ASSERT_EQ(a.state().sendTimes.size(), 1u);
    EXPECT_TRUE(a.state().sendTimes.contains(id));

    server_.clearFaults();
    cycle(a);
    EXPECT_FALSE(a.state().deliveryFailed);
    EXPECT_FALSE(a.state().refreshFailed);
    EXPECT_TRUE(a.state().sendTimes.empty());
}

TEST_F(ChatPollCycleTest, ContactsAreFetchedAtMostEveryFifteenSecondsAndRetriedAfterAFailure) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    // The screen's first cycle fetched them.
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 1);
    const auto fetchedAt = a.state().contactsFetchedAt;

    clock += std::chrono::milliseconds(14'999);
    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 1);
    clock = fetchedAt + std::chrono::seconds(15);
    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 2);

    server_.injectFault("/api/v1/contacts", Fault::reply(500, R"({"error":"internal"})"));
    clock += std::chrono::seconds(15);
    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 3);
    EXPECT_FALSE(a.state().refreshFailed);
    // The clock stayed: the next cycle tries again at once.
    server_.clearFaults();
    clock += std::chrono::seconds(1);
    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 4);
}

TEST_F(ChatPollCycleTest, CallsDuringACycleJoinIt) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    const int before = requestsTo("/api/v1/chats", "GET");
    auto first = a.refresh();
    auto second = a.refresh();
    auto third = a.refresh();
    runTask(std::move(second));
    runTask(std::move(first));
    runTask(std::move(third));
    EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), before + 1);
}

TEST_F(ChatPollCycleTest, NoCycleRunsWhileTheSessionEndsOrAChatIsDeleted) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    for (bool ChatScreenState::*flag : {&ChatScreenState::leaving, &ChatScreenState::deleting}) {
        const int before = requestsTo("/api/v1/chats", "GET");
        a.state().*flag = true;
        cycle(a);
        EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), before);
        EXPECT_FALSE(a.state().refreshing);
        a.state().*flag = false;
    }
}

// The first cycle runs before the edition is known and makes no attempt; the next one asks, and a decided
// answer is never asked again.
TEST_F(ChatPollCycleTest, ThePresetBotIsOfferedFromTheSecondCycleOnAndOnlyOnce) {
    presentation = std::make_shared<PresetPresentation>();
    int asked = 0;
    ChatScreenOptions chat = options();
    chat.askPreset = [&asked] { return decline(&asked); };
    Account& alice = open("alice", chat);
    ChatScreen& a = *alice.screen();
    EXPECT_EQ(asked, 0);
    cycle(a);
    EXPECT_EQ(asked, 1);
    clock += std::chrono::seconds(31);
    cycle(a);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(a.state().refreshFailed);
}

}  // namespace
}  // namespace tavik
