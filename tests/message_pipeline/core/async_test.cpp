/*
 * Exercises coroutine helpers that serialize operations, merge concurrent calls into one, or move
 * a function onto a thread pool. Small coroutines write start and end entries to a Journal on the
 * test's stack, and the tests compare its events, call count and peak overlap with what each
 * helper has to guarantee. Work can begin as soon as run is called; runTask then drives the
 * returned task to its result or exception. The journal has no lock, so operations that write to
 * it must stay on the test's thread, while the counters that worker threads may touch are atomic.
 */
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/async/single_flight.h"
#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "support/run_task.h"

namespace tavik::async {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// What the operations under test did, in order, and how many ran at once.
struct Journal {
    // Entries are "start " or "end " followed by the operation's name, so an overlap shows up as
    // two starts in a row.
    std::vector<std::string> events;
    int active = 0;
    // High-water mark of active: a value of 1 proves that no two operations were open at once.
    int mostActive = 0;
    // Counts starts and is not lowered by end, so a caller that joined a running operation leaves
    // it unchanged.
    int calls = 0;

    void begin(const std::string& name) {
        ++calls;
        ++active;
        // Taken after the increment, so the operation that is starting counts itself: with one
        // already open this records 2.
        mostActive = std::max(mostActive, active);
        events.push_back("start " + name);
    }
    void end(const std::string& name) {
        --active;
        events.push_back("end " + name);
    }
};

// The name is taken by value because it is needed again after the suspension, when a temporary
// passed by the caller would be gone. The journal is only pointed to and has to outlive the task.
QCoro::Task<int> timed(Journal* journal, std::string name, std::chrono::milliseconds delay, int result) {
    journal->begin(name);
    // Suspending gives control back to the event loop, which is the moment when a second operation
    // could slip in between the two entries.
    co_await QCoro::sleepFor(delay);
    journal->end(name);
    co_return result;
}

QCoro::Task<std::string> timedText(Journal* journal, std::string name, std::chrono::milliseconds delay,
                                   std::string result) {
    journal->begin(name);
    co_await QCoro::sleepFor(delay);
    journal->end(name);
    co_return result;
}

QCoro::Task<void> timedVoid(Journal* journal, std::string name, std::chrono::milliseconds delay) {
    journal->begin(name);
    co_await QCoro::sleepFor(delay);
    journal->end(name);
}

QCoro::Task<int> failing(Journal* journal, std::string name, std::chrono::milliseconds delay) {
    journal->begin(name);
    co_await QCoro::sleepFor(delay);
    // Closed before the throw, so active returns to its earlier value and mostActive still means
    // something for the operations that follow.
    journal->end(name);
    throw StateError("failed " + name);
}

// There is no suspension point, and a QCoro task starts eagerly, so both entries are written
// before the caller receives the task.
QCoro::Task<int> immediate(Journal* journal, std::string name, int result) {
    journal->begin(name);
    journal->end(name);
    co_return result;
}

// ---- SerialQueue

TEST(SerialQueueTest, RunsInCallOrderOneAtATimeWhateverTheAwaitOrder) {
    SerialQueue queue;
    Journal journal;
    // The longest first: any overlap would let a shorter one finish before it.
    auto a = queue.run<int>([&journal] { return timed(&journal, "a", 40ms, 1); });
    auto b = queue.run<int>([&journal] { return timed(&journal, "b", 5ms, 2); });
    auto c = queue.run<int>([&journal] { return timed(&journal, "c", 20ms, 3); });
    // Only the first factory may have run so far.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"start a"}));

    // Awaited last first: the queue's order must not follow the callers' awaits.
    EXPECT_EQ(runTask(std::move(c)), 3);
    // The operation of b ended while the loop was running for c, since c may not start before b is
    // over. The result has to wait in the task until it is asked for.
    EXPECT_EQ(runTask(std::move(b)), 2);
    EXPECT_EQ(runTask(std::move(a)), 1);

    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
    EXPECT_EQ(journal.mostActive, 1);
}

TEST(SerialQueueTest, VoidOperationsAndUnawaitedTasksKeepTheirPlace) {
    SerialQueue queue;
    Journal journal;
    // Nobody awaits the first two; they must still run, and in order.
    queue.run<void>([&journal] { return timedVoid(&journal, "a", 30ms); });
    queue.run<void>([&journal] { return timedVoid(&journal, "b", 1ms); });
    // Waiting for the last operation is enough: it cannot start until the two unawaited ones have
    // ended.
    runTask(queue.run<void>([&journal] { return timedVoid(&journal, "c", 1ms); }));

    EXPECT_EQ(journal.events,
              (std::vector<std::string>{"start a", "end a", "start b", "end b", "start c", "end c"}));
    EXPECT_EQ(journal.mostActive, 1);
}

// An operation can fail after suspending or in its factory, before any task exists.
struct FailureCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and consist
    // of letters, digits or underscores.
    const char* name;
    std::function<QCoro::Task<int>(Journal*)> failingOperation;
};

class SerialQueueFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SerialQueueFailureTest, FailureReachesOnlyItsCallerAndTheQueueGoesOn) {
    SerialQueue queue;
    Journal journal;
    auto first = queue.run<int>([&journal] { return timed(&journal, "first", 10ms, 1); });
    // In the factory case this lambda throws before it has a task to return. The exception still
    // has to come out of broken and not stop the queue from reaching the next operation.
    auto broken = queue.run<int>([&journal] { return GetParam().failingOperation(&journal); });
    auto after = queue.run<int>([&journal] { return timed(&journal, "after", 1ms, 3); });

    // Awaiting the last one first makes the queue get past the failure before anybody has asked
    // for its result.
    EXPECT_EQ(runTask(std::move(after)), 3);
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_THROW(runTask(std::move(broken)), StateError);
    // Only the last entry is compared, because the cases differ before it: the failing coroutine
    // logs a start and an end, the throwing factory logs nothing.
    EXPECT_EQ(journal.events.back(), "end after");
    EXPECT_EQ(journal.mostActive, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SerialQueueFailureTest,
    ::testing::Values(FailureCase{"AfterSuspending", [](Journal* j) { return failing(j, "broken", 5ms); }},
                      FailureCase{"InTheFactory",
                                  [](Journal*) -> QCoro::Task<int> { throw StateError("factory failed"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialQueueTest, PendingOperationsRunAfterTheQueueIsGone) {
    Journal journal;
    auto queue = std::make_unique<SerialQueue>();
    auto a = queue->run<int>([&journal] { return timed(&journal, "a", 10ms, 1); });
    auto b = queue->run<int>([&journal] { return timed(&journal, "b", 1ms, 2); });
    // At this point a is suspended in its sleep and b has not started, so whatever they need to go
    // on must be kept alive by something other than the queue object.
    queue.reset();

    EXPECT_EQ(runTask(std::move(b)), 2);
    EXPECT_EQ(runTask(std::move(a)), 1);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
}

// ---- SingleFlight

TEST(SingleFlightTest, CallersWhileRunningJoinOneCallAndANewCallStartsAfterwards) {
    SingleFlight<int> flight;
    Journal journal;
    EXPECT_FALSE(flight.running());
    auto first = flight.run([&journal] { return timed(&journal, "one", 20ms, 7); });
    EXPECT_TRUE(flight.running());
    // This callable must not be invoked: the joiner gets 7 from the running call and not the 8
    // written here.
    auto second = flight.run([&journal] { return timed(&journal, "two", 1ms, 8); });
    auto third = flight.run([&journal] { return timed(&journal, "three", 1ms, 9); });

    // A joiner is awaited before the caller that started the operation, so its result must not
    // depend on the starter being awaited.
    EXPECT_EQ(runTask(std::move(second)), 7);
    EXPECT_EQ(runTask(std::move(first)), 7);
    EXPECT_EQ(runTask(std::move(third)), 7);
    EXPECT_EQ(journal.calls, 1);
    // The flight is idle again once the call is over, which is why the next run executes its own
    // callable and gives 42 instead of a remembered 7.
    EXPECT_FALSE(flight.running());

    EXPECT_EQ(runTask(flight.run([&journal] { return timed(&journal, "again", 1ms, 42); })), 42);
    EXPECT_EQ(journal.calls, 2);
}

TEST(SingleFlightTest, ExceptionReachesEveryJoinerAndDoesNotStick) {
    SingleFlight<int> flight;
    Journal journal;
    auto first = flight.run([&journal] { return failing(&journal, "broken", 10ms); });
    auto second = flight.run([&journal] { return timed(&journal, "unused", 1ms, 1); });

    // The starter and the joiner must fail alike; going through pointers lets the loop move out of
    // each task variable in place.
    for (auto* task : {&first, &second}) {
        try {
            runTask(std::move(*task));
            // Reached only when nothing was thrown; without it, a task that returned normally
            // would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "failed broken");
        }
    }
    EXPECT_EQ(journal.calls, 1);
    EXPECT_FALSE(flight.running());

    // A failure must not be remembered: the retry runs its own operation, yields 5 and brings the
    // call count to 2.
    EXPECT_EQ(runTask(flight.run([&journal] { return timed(&journal, "retry", 1ms, 5); })), 5);
    EXPECT_EQ(journal.calls, 2);
}

TEST(SingleFlightTest, OperationThatDoesNotSuspendCompletesAndIsNotReused) {
    SingleFlight<int> flight;
    Journal journal;
    auto first = flight.run([&journal] { return immediate(&journal, "one", 1); });
    // The operation was over before run returned. If the flight still counted as running, the
    // second call would join the finished one and give 1 instead of 2.
    EXPECT_FALSE(flight.running());
    auto second = flight.run([&journal] { return immediate(&journal, "two", 2); });
    EXPECT_EQ(runTask(std::move(first)), 1);
    EXPECT_EQ(runTask(std::move(second)), 2);
    EXPECT_EQ(journal.calls, 2);
}

TEST(SingleFlightTest, VoidJoinersShareOneCall) {
    SingleFlight<void> flight;
    Journal journal;
    auto first = flight.run([&journal] { return timedVoid(&journal, "one", 10ms); });
    auto second = flight.run([&journal] { return timedVoid(&journal, "two", 1ms); });
    runTask(std::move(second));
    // Checked between the two awaits: the joiner's completion alone implies that the shared
    // operation has ended.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"start one", "end one"}));
    runTask(std::move(first));
    EXPECT_EQ(journal.calls, 1);
}

TEST(SingleFlightTest, OwnerMayGoAwayWhileTheOperationRuns) {
    Journal journal;
    auto flight = std::make_unique<SingleFlight<std::string>>();
    auto first = flight->run([&journal] { return timedText(&journal, "one", 10ms, "value"); });
    auto second = flight->run([&journal] { return timedText(&journal, "two", 1ms, "other"); });
    // Dropped while the operation sleeps. Both tasks must still deliver "value", so the shared
    // result cannot depend on the flight object staying alive.
    flight.reset();

    EXPECT_EQ(runTask(std::move(first)), "value");
    EXPECT_EQ(runTask(std::move(second)), "value");
    EXPECT_EQ(journal.calls, 1);
}

// ---- lifetimes

// Counts its live copies, so a capture destroyed twice or never shows up as a non-zero balance.
struct Counted {
    static inline std::atomic<int> live = 0;  // the worker's copy dies on its thread
    int value;
    explicit Counted(int v) : value(v) { ++live; }
    // Declaring the copy constructor suppresses the implicit move, so moving a lambda that
    // captured a Counted copies it and the new instance is counted too.
    Counted(const Counted& other) : value(other.value) { ++live; }
    ~Counted() { --live; }
};

TEST(AsyncLifetimeTest, CapturedStateIsDestroyedExactlyOnce) {
    Journal journal;
    // This original lives until the test ends, so the balance to come back to is 1, not 0.
    const Counted counted(5);

    SerialQueue queue;
    EXPECT_EQ(
        runTask(queue.run<int>([&journal, counted] { return timed(&journal, "q", 1ms, counted.value); })), 5);
    EXPECT_EQ(Counted::live, 1);

    SingleFlight<int> flight;
    auto first = flight.run([&journal, counted] { return timed(&journal, "f", 1ms, counted.value); });
    // The joiner's callable goes unused, but the copy it captured has to be destroyed all the
    // same.
    auto joiner = flight.run([&journal, counted] { return timed(&journal, "g", 1ms, counted.value); });
    EXPECT_EQ(runTask(std::move(first)), 5);
    EXPECT_EQ(runTask(std::move(joiner)), 5);
    EXPECT_EQ(Counted::live, 1);

    EXPECT_EQ(runTask(runOnWorker([counted] { return counted.value; })), 5);
    // The pool drops its copy of the job just after the result is out.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(Counted::live, 1);
}

// ---- runOnWorker

TEST(RunOnWorkerTest, ReturnsTheValueComputedOffTheLoopThread) {
    QThread* const loopThread = QThread::currentThread();
    const auto [value, onWorker] = runTask(runOnWorker(
        [loopThread] { return std::pair<int, bool>(6 * 7, QThread::currentThread() != loopThread); }));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(onWorker);
}

TEST(RunOnWorkerTest, RethrowsTheWorkersExceptionWithItsType) {
    try {
        // The return type is spelled out because a body that only throws would deduce void; that
        // void form is what the last check uses.
        runTask(runOnWorker([]() -> int { throw ArgumentError("bad iterations"); }));
        ADD_FAILURE() << "no exception";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "bad iterations");
    }
    EXPECT_THROW(runTask(runOnWorker([] { throw FormatError("void work"); })), FormatError);
}

// A result that counts its copies and the destructions of instances that still hold their value (a
// moved-from one holds none).
struct Tracked {
    static inline std::atomic<int> copies = 0;
    static inline std::atomic<int> fullDestroyed = 0;
    std::vector<int> data;

    explicit Tracked(std::vector<int> d) : data(std::move(d)) {}
    Tracked(const Tracked& other) : data(other.data) { ++copies; }
    // Moving a vector leaves the source empty, which is what keeps moved-from instances out of
    // fullDestroyed.
    Tracked(Tracked&& other) noexcept = default;
    Tracked& operator=(const Tracked&) = delete;
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        // Empty data is taken to mean moved-from, so an instance needs at least one element to be
        // counted here.
        if (!data.empty()) ++fullDestroyed;
    }
};

TEST(RunOnWorkerTest, HandsTheResultOverWithoutCopyingIt) {
    // A result may be a whole account document: a copy on the loop, or one freed there later, stalls it.
    Tracked::copies = 0;
    // The counters are static and outlive a test run, so they are reset in case the test is
    // repeated in the same process.
    Tracked::fullDestroyed = 0;
    {
        const Tracked result = runTask(runOnWorker([] { return Tracked({1, 2, 3}); }));
        // Deferred deletions (the future's watcher) run now, and the pool lets go of the job.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(result.data, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(Tracked::copies, 0);
        // The result itself is still alive here, so any count above zero would come from another
        // instance that died holding the data.
        EXPECT_EQ(Tracked::fullDestroyed, 0);
    }
    // The single destruction is that of the result at the end of the block.
    EXPECT_EQ(Tracked::fullDestroyed, 1);
}

TEST(RunOnWorkerTest, ResultMayBeMoveOnly) {
    // A unique_ptr cannot be copied, so this would not even compile if the hand-over needed a
    // copy.
    auto value = runTask(runOnWorker([] { return std::make_unique<int>(7); }));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
}

TEST(RunOnWorkerTest, EventLoopKeepsTurningWhileTheWorkerRuns) {
    // The worker waits for a flag that only a timer on the loop sets; a blocked loop leaves it unset.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    // The flag is owned jointly by the timer's callback and the worker, so it stays valid for
    // whichever of them finishes last.
    QTimer::singleShot(10ms, [fired] { fired->store(true); });
    const bool sawTimer = runTask(runOnWorker([fired] {
        // Bounds the wait: a blocked loop ends in a failed check after 5 seconds and not in a
        // hang.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fired->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return fired->load();
    }));
    EXPECT_TRUE(sawTimer);
}

}  // namespace
}  // namespace tavik::async
