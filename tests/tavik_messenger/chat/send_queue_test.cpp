// A conversation's send queue: texts go out one at a time in the order they were taken, a text that does
// not reach the outbox comes back whole (to the owner or as unsent), and nothing is merged or sent twice.
#include "tavik_messenger/chat/send_queue.h"
#include "tavik_messenger/chat/send_queue_book.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/gate.h"
#include "support/wait_until.h"

namespace tavik {
namespace {

using Item = SendQueue::Item;
using Outcome = SendQueue::Outcome;

// What the sends of one queue share with the test. It is held by shared_ptr because a send
// suspended at the gate still needs it after the test has moved on to another recorder.
struct Recorder {
    std::vector<std::string> log;
    // Texts whose send fails, and how.
    QStringList failing, throwing;
    // While closed, it holds each send between its "start" and "end" entries; a test that never
    // closes it has its sends run through.
    test::Gate gate;
};

// The send these queues run. Its parameters are taken by value so that they live in the coroutine
// across the suspension. "start" is logged before the gate and "end" after it, so two overlapping
// sends would show as two starts in a row. The failure lists are consulted only once the gate has
// let the send through.
QCoro::Task<Outcome> recordedSend(std::shared_ptr<Recorder> recorder, Item item) {
    const std::string text = item.text.toStdString();
    recorder->log.push_back("start " + text);
    auto waiting = recorder->gate.wait();
    co_await std::move(waiting);
    recorder->log.push_back("end " + text);
    if (recorder->throwing.contains(item.text)) throw std::runtime_error("broken");
    if (recorder->failing.contains(item.text)) co_return Outcome{false, {}, QStringLiteral("refused")};
    co_return Outcome{true, "id of " + text, std::nullopt};
}

Item text(const char* words) {
    Item item;
    item.text = QString::fromUtf8(words);
    return item;
}

QStringList texts(const std::deque<Item>& items) {
    QStringList list;
    for (const Item& item : items) list << item.text;
    return list;
}

// One call of the queue's second callback, which hears of sent texts as well as failed ones.
struct Ended {
    QString text;
    Outcome outcome;
};

class SendQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<Ended> ended;
    // What the owner answers for a text that came back: whether it takes it.
    bool ownerTakes = false;
    // The first callback performs a send, the second hears how it ended and answers whether the
    // owner takes the text back. The recorder is captured by copy, so a queue keeps the one it was
    // made with even when the member is replaced.
    std::shared_ptr<SendQueue> queue = SendQueue::make(
        [r = recorder](Item item) { return recordedSend(r, std::move(item)); },
        [this](const Item& item, const Outcome& outcome) {
            ended.push_back({item.text, outcome});
            // Only a failed text can be taken back. Answering false for one leaves it in the
            // queue's unsent() list.
            return !outcome.queued && ownerTakes;
        });
};

TEST_F(SendQueueTest, TextsTakenWhileOneRunsWaitAndGoOutOneAtATimeInOrder) {
    recorder->gate.close();
    const QFuture<Outcome> first = queue->take(text("quick one"));
    const QFuture<Outcome> second = queue->take(text("quick two"));
    const QFuture<Outcome> third = queue->take(text("quick three"));
    // Only the first runs; the others wait, each whole.
    EXPECT_EQ(recorder->log, std::vector<std::string>{"start quick one"});
    // waiting() includes the text whose send is running: three entries, although "quick one" has
    // already started.
    EXPECT_EQ(texts(queue->waiting()), QStringList({"quick one", "quick two", "quick three"}));
    EXPECT_FALSE(first.isFinished());

    recorder->gate.open();
    // Waiting for the last future is enough, since texts go out in order and the two before it
    // have ended by then.
    ASSERT_TRUE(test::waitUntil([&] { return third.isFinished(); }));
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"start quick one", "end quick one", "start quick two",
                                                       "end quick two", "start quick three", "end quick three"}));
    EXPECT_EQ(first.result().id, "id of quick one");
    EXPECT_EQ(second.result().id, "id of quick two");
    EXPECT_EQ(third.result().id, "id of quick three");
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[1].text, "quick two");
    EXPECT_TRUE(queue->waiting().empty());
    EXPECT_TRUE(queue->unsent().empty());

    // An idle queue starts the next text at once.
    const QFuture<Outcome> later = queue->take(text("after a pause"));
    ASSERT_TRUE(test::waitUntil([&] { return later.isFinished(); }));
    EXPECT_TRUE(later.result().queued);
}

TEST_F(SendQueueTest, ATextThatFailsComesBackWholeAndTheOnesBehindItStillGo) {
    struct Case {
        const char* name;
        bool ownerTakes;
        bool throws;
        QStringList unsent;
    };
    // All cases fail the middle text of "one", "two", "three". It lands in unsent() unless the
    // owner took it, and a send that throws counts as a failure like a refused one.
    const Case cases[] = {
        {"refused, taken by the owner", true, false, {}},
        {"refused, the composer holds newer text", false, false, {"two"}},
        {"the send throws", false, true, {"two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh recorder and queue, so that log entries and unsent texts of the
        // case before cannot leak in.
        recorder = std::make_shared<Recorder>();
        ended.clear();
        ownerTakes = c.ownerTakes;
        (c.throws ? recorder->throwing : recorder->failing).push_back("two");
        queue = SendQueue::make([r = recorder](Item item) { return recordedSend(r, std::move(item)); },
                                [this](const Item& item, const Outcome& outcome) {
                                    ended.push_back({item.text, outcome});
                                    return !outcome.queued && ownerTakes;
                                });
        recorder->gate.close();
        queue->take(text("one"));
        const QFuture<Outcome> failing = queue->take(text("two"));
        const QFuture<Outcome> last = queue->take(text("three"));
        recorder->gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return last.isFinished(); }));

        EXPECT_FALSE(failing.result().queued);
        EXPECT_TRUE(last.result().queued);
        ASSERT_EQ(ended.size(), 3u);
        EXPECT_EQ(ended[1].text, "two");
        EXPECT_FALSE(ended[1].outcome.queued);
        // A refusal carries its reason on to the owner; an exception leaves the reason empty, so
        // "broken" does not appear here.
        EXPECT_EQ(ended[1].outcome.failure, c.throws ? std::nullopt : std::optional<QString>("refused"));
        EXPECT_EQ(texts(queue->unsent()), c.unsent);
    }

    // Sent again, the unsent text goes out by itself, once, after what was taken before it.
    recorder->throwing.clear();
    // This goes on with the queue of the last case, whose "two" is still unsent and no longer set
    // to throw. Clearing the log leaves just the sends from here on.
    recorder->log.clear();
    recorder->gate.close();
    queue->take(text("four"));
    const auto retriedAt = std::chrono::system_clock::now();
    const std::optional<QFuture<Outcome>> again = queue->retry(retriedAt);
    ASSERT_TRUE(again.has_value());
    // retry() moves the text out of the unsent list at once, before its send starts, so a second
    // retry cannot send it again.
    EXPECT_TRUE(queue->unsent().empty());
    // The retried text joins the end of the line, behind "four", and carries the time of the retry
    // instead of its first one.
    EXPECT_EQ(queue->waiting().back().takenAt, retriedAt);
    recorder->gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return again->isFinished(); }));
    EXPECT_TRUE(again->result().queued);
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"start four", "end four", "start two", "end two"}));
    EXPECT_FALSE(queue->retry(retriedAt).has_value());
}

TEST_F(SendQueueTest, AnUnsentTextCanBeTakenBackAndAClosedQueueHandsBackWhatHasNotStarted) {
    recorder->failing.push_back("lost?");
    const QFuture<Outcome> failed = queue->take(text("lost?"));
    ASSERT_TRUE(test::waitUntil([&] { return failed.isFinished(); }));
    // reclaim() removes the text as it hands it back, so the second call below finds nothing.
    const std::optional<Item> back = queue->reclaim();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text, "lost?");
    EXPECT_FALSE(queue->reclaim().has_value());

    recorder->gate.close();
    const QFuture<Outcome> running = queue->take(text("running"));
    const QFuture<Outcome> waiting = queue->take(text("waiting"));
    // "running" is not handed back: its send has started and may still succeed, so returning it
    // too could get the text sent twice.
    EXPECT_EQ(texts(queue->close()), QStringList({"waiting"}));
    // close() also finishes the futures of the texts it hands back, as not queued, so that nobody
    // keeps waiting for a send that will not come.
    ASSERT_TRUE(waiting.isFinished());
    EXPECT_FALSE(waiting.result().queued);
    // The running send ends by itself; nothing starts after it, and nothing new is taken.
    recorder->gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return running.isFinished(); }));
    EXPECT_TRUE(running.result().queued);
    // After close(), take() answers with a future that is already finished, so no wait is needed
    // here.
    const QFuture<Outcome> refused = queue->take(text("too late"));
    EXPECT_TRUE(refused.isFinished());
    EXPECT_FALSE(refused.result().queued);
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"start lost?", "end lost?", "start running", "end running"}));
}

// Closing the book hands back each conversation's texts in the order they were typed: the unsent ones
// (oldest first), then the ones still waiting, so that they join the draft as written.
TEST_F(SendQueueTest, AClosedBookHandsBackUnsentThenWaitingTextsOldestFirst) {
    // The book calls this to make a conversation's queue; later queue("bob") calls reach the same
    // one. The owner callback refuses every text, so failed ones stay unsent.
    SendQueueBook book([r = recorder](const std::string&) {
        return SendQueue::make([r](Item item) { return recordedSend(r, std::move(item)); },
                               [](const Item&, const Outcome&) { return false; });
    });
    recorder->failing << "first" << "second";
    const QFuture<Outcome> first = book.queue("bob")->take(text("first"));
    const QFuture<Outcome> second = book.queue("bob")->take(text("second"));
    ASSERT_TRUE(test::waitUntil([&] { return first.isFinished() && second.isFinished(); }));
    recorder->gate.close();
    const QFuture<Outcome> running = book.queue("bob")->take(text("running"));
    (void)book.queue("bob")->take(text("third"));
    (void)book.queue("carol");

    // "first" and "second" failed and come from the unsent list, "third" was still waiting behind
    // "running". The running text is left out, and carol's queue exists but is empty.
    const auto held = book.closeAll();
    ASSERT_EQ(held.size(), 1u) << "a conversation holding nothing is left out";
    EXPECT_EQ(texts(held.at("bob")), QStringList({"first", "second", "third"}));
    // The send that was under way still ends normally after the book has closed.
    recorder->gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return running.isFinished(); }));
}

}  // namespace
}  // namespace tavik
