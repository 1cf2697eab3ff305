// The poll cycle against the local server with faults: its status keys, the delivery flag and the pruning
// of send times, the contact-list gate, single flight, and the flags that stop it.
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "devserver/fault.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/json.h"
#include "support/gate.h"
#include "support/watch.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/presentation/messenger_presentation.h"

namespace tavik {
namespace {

using devserver::Fault;
using test::runTask;
using test::waitUntil;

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
        {"peer key",
         {{"/api/v1/chats", Fault::reply(409, R"({"error":"dh_key_changed"})")}},
         "dh_peer_changed",
         true},
        {"sync", {{"/api/v1/messages", Fault::reply(500, R"({"error":"internal"})")}}, "s058", true},
        {"both",
         {{"/api/v1/chats", Fault::reply(500, R"({"error":"internal"})")},
          {"/api/v1/messages", Fault::reply(500, R"({"error":"internal"})")}},
         "s058",
         true},
        {"contacts only",
         {{"/api/v1/contacts", Fault::reply(500, R"({"error":"internal"})")}},
         "s053",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearFaults();
        for (const auto& [path, fault] : c.faults) server_.injectFault(path, fault);
        clock += std::chrono::seconds(20);
        cycle(a);
        EXPECT_EQ(a.session().statusKey(), c.status);
        EXPECT_EQ(a.session().refreshFailed(), c.failed);
        EXPECT_FALSE(a.session().refreshing());
        EXPECT_FALSE(a.session().deliveryFailed());
    }
}

TEST_F(ChatPollCycleTest, AFailedFlushMarksDeliveryAndLaterCyclesPruneSendTimes) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    signedIn("bob");
    const std::string id = runTask(a.account().client->enqueue(
        "bob", MessageDraft::fromText("hi", "text/plain"), MessagePipeline(), ""));
    a.composer().recordSendTime(id, clock);
    a.composer().recordSendTime("0123456789abcdef0123456789abcdef", clock);

    server_.injectFault("/api/v1/messages", Fault::reply(500, R"({"error":"internal"})"));
    cycle(a);
    EXPECT_TRUE(a.session().deliveryFailed());
    EXPECT_EQ(a.session().statusKey(), "s058");
    ASSERT_EQ(a.composer().sendTimes().size(), 1u);
    EXPECT_TRUE(a.composer().sendTimes().contains(id));

    server_.clearFaults();
    cycle(a);
    EXPECT_FALSE(a.session().deliveryFailed());
    EXPECT_FALSE(a.session().refreshFailed());
    EXPECT_TRUE(a.composer().sendTimes().empty());
}

// A recipient who blocked the user refuses the message: the open conversation says so instead of a
// connection failure, the message stays queued, and it goes out once the block is lifted.
TEST_F(ChatPollCycleTest, AMessageToSomeoneWhoBlockedTheUserSaysSoAndGoesOnceUnblocked) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    signedIn("bob");
    a.openPeer("bob");
    server_.state().blocks["bob"].insert("alice");
    runTask(a.account().client->enqueue("bob", MessageDraft::fromText("hi", "text/plain"), MessagePipeline(),
                                        ""));

    cycle(a);
    EXPECT_EQ(a.session().statusKey(), "delivery_blocked");
    EXPECT_TRUE(a.session().deliveryFailed());
    auto* banner = test::need<QLabel>(&a, "conversation.bannerText");
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), l10n::tr("delivery_blocked"));

    server_.state().blocks["bob"].clear();
    cycle(a);
    EXPECT_EQ(a.session().statusKey(), "s053");
    EXPECT_FALSE(a.session().deliveryFailed());
    EXPECT_FALSE(banner->isVisible());
    ASSERT_EQ(server_.state().messages.size(), 1u);
    EXPECT_EQ(server_.state().messages[0].at("sender_id").as_string(), "alice");
}

// Deletions come in before the outbox goes out: a message waiting for a conversation that was deleted on
// another device is dropped, never sent.
TEST_F(ChatPollCycleTest, AMessageOfAConversationDeletedElsewhereIsNeverSent) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    signedIn("bob");
    runTask(a.account().client->enqueue("bob", MessageDraft::fromText("hi", "text/plain"), MessagePipeline(),
                                        ""));
    devserver::DeletionMark& mark = server_.state().deletions["alice"]["bob"];
    mark.peerId = "bob";
    mark.revision = 1;

    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/messages", "POST"), 0);
    EXPECT_FALSE(a.session().deliveryFailed());
    const auto snapshot = a.account().client->snapshot();
    const auto* outbox = snapshot.if_contains("outbox");
    EXPECT_TRUE(outbox == nullptr || outbox->as_array().empty());
}

// What one cycle brings (the chat list, its own messages sent, the peer's synchronised, the mark of what was
// announced) reaches the account file in one write, and none of it shows before that write has landed.
TEST_F(ChatPollCycleTest, ACycleWritesTheAccountFileOnceAndShowsItsChangesOnlyOnceWritten) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
    const auto say = [&](ChatScreen& screen, const std::string& to) {
        runTask(screen.account().client->enqueue(to, MessageDraft::fromText("short", "text/plain"),
                                                 MessagePipeline(), key.substr(1)));
    };
    say(a, "bob");
    cycle(a);
    cycle(b);
    const auto count = [&](const char* part) {
        return b.account().client->snapshot().at(part).as_array().size();
    };

    struct Case {
        const char* name;
        int incoming;
        bool reply;
    };
    const Case cases[] = {
        {"a message in", 1, false},
        {"two messages in and a reply out", 2, true},
        {"nothing new", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.incoming; ++i) say(a, "bob");
        cycle(a);
        if (c.reply) say(b, "alice");
        const int writes = bob.counted->writes;
        const std::int64_t revision = b.account().client->revision();
        const std::size_t messages = count("messages");
        const std::size_t queued = count("outbox");
        auto gate = test::Gate::closedShared();
        bob.counted->gate = gate;
        auto cycling = test::watch(b.refresh());
        ASSERT_TRUE(waitUntil([&] { return gate->arrivals() == 1 || cycling->done; }));
        EXPECT_EQ(b.account().client->revision(), revision);
        EXPECT_EQ(count("messages"), messages);
        EXPECT_EQ(count("outbox"), queued);
        gate->open();
        ASSERT_TRUE(waitUntil([&] { return cycling->done; }));
        bob.counted->gate.reset();
        EXPECT_EQ(bob.counted->writes, writes + (c.incoming > 0 || c.reply ? 1 : 0));
        EXPECT_EQ(count("messages"), messages + c.incoming + (c.reply ? 1 : 0));
        EXPECT_EQ(count("outbox"), 0u);
    }
}

TEST_F(ChatPollCycleTest, ContactsAreFetchedAtMostEveryFifteenSecondsAndRetriedAfterAFailure) {
    Account& alice = open("alice");
    ChatScreen& a = *alice.screen();
    // The screen's first cycle fetched them.
    EXPECT_EQ(requestsTo("/api/v1/contacts", "GET"), 1);
    const auto fetchedAt = a.session().contactsFetchedAt();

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
    EXPECT_FALSE(a.session().refreshFailed());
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
    using namespace std::chrono_literals;
    Account& alice = open("alice", changingServer(options()));
    ChatScreen& a = *alice.screen();
    // The session ends by a server change held while it clears the saved session.
    std::optional<QCoro::Task<void>> changing;
    std::optional<QCoro::Task<void>> deletion;
    struct Case {
        const char* name;
        std::function<void()> hold, release;
    };
    const Case cases[] = {
        {"the session ends", [&] { changing.emplace(holdLeaving(alice)); },
         [&] { releaseLeaving(alice, std::move(*changing)); }},
        // The server holds the deletion a moment, then refuses it.
        {"a chat is deleted",
         [&] {
             server_.injectFault("/api/v1/chats/delete", Fault::trickle({{300ms, R"({"error":"late"})"}}, 500));
             deletion.emplace(a.deleteChat("bob"));
             QWidget* accept = nullptr;
             ASSERT_TRUE(waitUntil([&] {
                 accept = test::find(alice.window.get(), "confirmAccept");
                 return accept != nullptr && accept->isVisible();
             }));
             test::click(accept);
             ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/chats/delete") > 0; }));
             ASSERT_TRUE(a.openConversation().deleting());
         },
         [&] {
             runTask(std::move(*deletion));
             server_.clearFaults();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold();
        const int before = requestsTo("/api/v1/chats", "GET");
        cycle(a);
        EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), before);
        EXPECT_FALSE(a.session().refreshing());
        c.release();
    }
    EXPECT_FALSE(a.openConversation().deleting());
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
    EXPECT_FALSE(a.session().refreshFailed());
}

// Without a question of its own the screen asks through the consent dialog. The cycle waits for the answer
// (a timer's cycle joins it), the answer is stored for the account, and a decided account is never asked
// again.
TEST_F(ChatPollCycleTest, WithoutAQuestionOfItsOwnTheScreenAsksThroughTheConsentDialog) {
    presentation = std::make_shared<PresetPresentation>();
    const PresetBot bot = *presentation->presetBot();
    struct Case {
        const char* user;
        const char* button;  // none: Esc
        const char* module;
        int posts;
    };
    const Case cases[] = {
        {"alice", "presetConsentCancel", R"({"declined":true})", 0},
        {"bob", nullptr, R"({"declined":true})", 0},
        {"carol", "presetConsentContinue", R"({"installed":true})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Account& account = open(c.user);
        ChatScreen& screen = *account.screen();
        QWidget* window = account.window.get();
        // The screen's own first cycle ran before the edition was known.
        EXPECT_EQ(test::find(window, "presetConsentDialog"), nullptr);
        const int chatsBefore = requestsTo("/api/v1/chats", "GET");

        auto cycling = test::watch(screen.refresh());
        ASSERT_TRUE(test::waitUntil([&] { return test::find(window, "presetConsentDialog") != nullptr; }));
        QWidget* dialog = test::need(window, "presetConsentDialog")->window();
        EXPECT_EQ(test::need<QLabel>(dialog, "adaptiveTitle")->text(),
                  l10n::tr("safety_ai_title", {"Parley"}));
        auto joining = test::watch(screen.refresh());
        test::settle();
        EXPECT_FALSE(cycling->done);
        EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), chatsBefore);

        if (c.button != nullptr) {
            test::click(test::find(dialog, c.button));
        } else {
            test::press(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(test::waitUntil([&] { return cycling->done && joining->done; }));
        EXPECT_EQ(requestsTo("/api/v1/chats", "GET"), chatsBefore + 1);
        EXPECT_EQ(json::compact(screen.account().client->moduleSnapshot(bot.moduleName())), c.module);
        EXPECT_EQ(requestsTo("/api/v1/bots", "POST"), c.posts);
        EXPECT_FALSE(screen.session().preset().bot());

        // Set again (the edition is looked up anew), the decided module ends the attempt without a request.
        screen.session().setPresetBot(bot);
        clock += std::chrono::seconds(31);
        const int listsBefore = requestsTo("/api/v1/bots", "GET");
        cycle(screen);
        EXPECT_EQ(test::find(window, "presetConsentDialog"), nullptr);
        EXPECT_EQ(requestsTo("/api/v1/bots", "GET"), listsBefore);
        EXPECT_FALSE(screen.session().preset().bot());
        server_.clearRequests();
    }
}

// The screen going away under its dialog is no answer: nothing is stored, so the account is asked again
// on its next screen.
TEST_F(ChatPollCycleTest, AScreenGoneUnderItsConsentDialogDecidesNothing) {
    presentation = std::make_shared<PresetPresentation>();
    Account& alice = open("alice");
    const std::shared_ptr<ReliableClient> client = alice.screen()->account().client;
    QWidget* window = alice.window.get();
    auto cycling = test::watch(alice.screen()->refresh());
    ASSERT_TRUE(test::waitUntil([&] { return test::find(window, "presetConsentDialog") != nullptr; }));
    alice.navigator->replace(new QLabel("elsewhere"));
    ASSERT_TRUE(test::waitUntil([&] { return test::find(window, "presetConsentDialog") == nullptr; }));
    test::settle(100);
    EXPECT_EQ(alice.screen(), nullptr);
    EXPECT_EQ(json::compact(client->moduleSnapshot(presentation->presetBot()->moduleName())), "{}");
    EXPECT_EQ(requestsTo("/api/v1/bots", "POST"), 0);
}

}  // namespace
}  // namespace tavik
