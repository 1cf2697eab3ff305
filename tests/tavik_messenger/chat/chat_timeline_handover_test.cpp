// The chat screen's hand-over to the message timeline, with two accounts against the local server: one
// timeline per opening, read marks stored from the timeline's reports only while the window is active.
#include <gtest/gtest.h>

#include <QPointer>

#include "message_pipeline/client/reliable_client.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/timeline/message_timeline.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

class ChatTimelineHandoverTest : public test::ChatScreenTest {
protected:
    static std::int64_t shownUnread(const Account& account, const std::string& key) {
        const auto rows = account.screen()->directory().chatByKey();
        const auto row = rows->find(key);
        return row == rows->end() ? -1 : row->second.unread;
    }
    static MessageTimeline* timelineOf(const Account& account) {
        return account.window->findChild<MessageTimeline*>("messageTimeline");
    }

    // Alice writes `count` messages to Bob in a new chat; Bob's cycle brings them in. Returns the chat's key.
    std::string converse(ChatScreen& a, ChatScreen& b, int count) {
        const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "cloud", ""));
        for (int i = 0; i < count; ++i) {
            runTask(a.account().client->enqueue("bob", MessageDraft::fromText("hello " + std::to_string(i),
                                                                              "text/plain"),
                                                MessagePipeline(), key.substr(1)));
        }
        cycle(a);
        cycle(b);
        return key;
    }
};

TEST_F(ChatTimelineHandoverTest, EachOpeningMakesAFreshTimelineAndTheListEndsIt) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& b = *bob.screen();
    const std::string key = converse(*alice.screen(), b, 3);

    host->setFocused(true);
    b.openPeer(key);
    ASSERT_TRUE(
        waitUntil([&] { return timelineOf(bob) != nullptr && b.openConversation().timelineReported(); }));
    const QPointer<MessageTimeline> first = timelineOf(bob);
    EXPECT_EQ(first->entryCount(), 3u);

    // A later rebuild keeps it; opening the same conversation again replaces it.
    b.rebuild();
    EXPECT_EQ(timelineOf(bob), first.data());
    b.openPeer(key);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(timelineOf(bob), nullptr);

    b.back();
    ASSERT_TRUE(b.openConversation().listShown());
    EXPECT_EQ(timelineOf(bob), nullptr);
}

TEST_F(ChatTimelineHandoverTest, ReportsOfAnInactiveWindowStoreNoReadMarkUntilItIsActive) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& b = *bob.screen();
    const std::string key = converse(*alice.screen(), b, 2);
    ASSERT_EQ(shownUnread(bob, key), 2);

    host->setFocused(false);
    b.openPeer(key);
    const std::int64_t opened = b.openConversation().openReadMark();
    // The timeline reports what it showed; the read-through follows, the stored mark does not.
    ASSERT_TRUE(waitUntil([&] { return b.openConversation().readThrough() > opened; }));
    test::settle(50);
    EXPECT_EQ(shownUnread(bob, key), 2);

    // Active again: the next cycle stores it.
    host->setFocused(true);
    cycle(b);
    EXPECT_TRUE(waitUntil([&] { return shownUnread(bob, key) == 0; }));
}

// Bob jumps to the end of a dh conversation whose key is locked (a restart locked it): none of its bubbles was
// ever decoded, yet what he jumped past is read, and it stays read after the next restart.
TEST_F(ChatTimelineHandoverTest, AJumpToTheEndReadsALockedDhConversationForGood) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "dh", ""));
    const std::string chatId = key.substr(1);
    {
        DhController& aliceKeys = *a.account().dh;
        DhController& bobKeys = *accounts.back()->screen()->account().dh;
        runTask(aliceKeys.create("alice's key password"));
        runTask(bobKeys.create("bob's key password"));
        runTask(aliceKeys.trust("bob", *bobKeys.ownPublic()));
        runTask(bobKeys.trust("alice", *aliceKeys.ownPublic()));
    }
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        MessagePipeline sealed = runTask(a.account().dh->outgoing("bob", {}, chatId));
        runTask(a.account().client->enqueue(
            "bob", MessageDraft::fromText("sealed " + std::to_string(i), "text/plain"), std::move(sealed), chatId));
    }
    cycle(a);

    Account& bob = restart(*accounts.back());
    ChatScreen& b = *bob.screen();
    ASSERT_FALSE(b.account().dh->identity().has_value());
    host->setFocused(true);
    cycle(b);
    ASSERT_EQ(shownUnread(bob, key), kCount);
    const std::int64_t last =
        b.account().client->snapshot().at("messages").as_array().back().as_object().at("sequence").as_int64();

    b.openPeer(key);
    ASSERT_TRUE(
        waitUntil([&] { return timelineOf(bob) != nullptr && b.openConversation().timelineReported(); }));
    QWidget* jump = test::find(timelineOf(bob), "jump-to-latest");
    ASSERT_NE(jump, nullptr);
    ASSERT_TRUE(waitUntil([&] { return jump->isVisible(); }));
    test::click(jump);
    ASSERT_TRUE(waitUntil([&] { return b.openConversation().readThrough() == last; }, 20000));
    cycle(b);
    EXPECT_TRUE(waitUntil([&] { return shownUnread(bob, key) == 0; })) << shownUnread(bob, key);
    EXPECT_EQ(b.directory().readThrough(key), last);

    // The next start opens it at its end, with nothing unread.
    b.back();
    ChatScreen& again = *restart(bob).screen();
    cycle(again);
    EXPECT_EQ(shownUnread(bob, key), 0);
    again.openPeer(key);
    EXPECT_FALSE(again.openConversation().openHadUnread());
    EXPECT_EQ(again.openConversation().openReadMark(), last);
}

}  // namespace
}  // namespace tavik
