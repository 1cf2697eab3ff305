#include "tavik_messenger/incoming/incoming_processing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "incoming_test_support.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/gate.h"
#include "support/run_task.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::pause;
using test::processedResult;
using test::ProcessingServer;
using test::runTask;
using test::settle;
using test::waitFor;

const std::string kA = test::messageIdFor(1);
const std::string kB = test::messageIdFor(2);

// Long enough that the periodic timer never fires on its own during a test.
constexpr auto kQuiet = std::chrono::hours(1);

void pollNow(IncomingProcessing& processing) {
    runTask(processing.poll());
}

TEST(IncomingProcessingTest, FirstWatchAsksAtOnceThenOnEveryTick) {
    ProcessingServer server;
    server.results[kA] = processedResult("hello");
    auto processing = IncomingProcessing::create(server.transportPtr);
    // Short enough for a quick test, long enough that a slow (sanitized) settle() never sees a tick.
    processing->setPollInterval(250ms);

    auto holder = processing->watch(kA);
    int changes = 0;
    QObject::connect(holder.get(), &IncomingResult::changed, [&] { ++changes; });
    EXPECT_FALSE(holder->value().has_value());
    // Not within the watch call itself, but right after the current event, long before a tick.
    EXPECT_TRUE(server.transport.requests.empty());
    settle();
    ASSERT_EQ(server.transport.requests.size(), 1u);
    const auto& request = server.transport.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/messages/incoming-results");
    EXPECT_EQ(json::compact(*request.body), "{\"ids\":[\"" + kA + "\"]}");
    ASSERT_TRUE(holder->value().has_value());
    EXPECT_EQ(json::compact(*holder->value()), json::compact(processedResult("hello")));
    EXPECT_EQ(changes, 1);

    // The timer keeps asking; an unchanged result tells nobody.
    ASSERT_TRUE(waitFor([&] { return server.transport.requests.size() >= 3; }));
    EXPECT_EQ(changes, 1);

    // A new result is passed on, and so is its disappearance.
    server.results[kA] = processedResult("hello again");
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_EQ(json::compact(*holder->value()), json::compact(processedResult("hello again")));
    server.results.erase(kA);
    ASSERT_TRUE(waitFor([&] { return changes == 3; }));
    EXPECT_FALSE(holder->value().has_value());

    // With nothing watched the poller goes idle.
    processing->unwatch(kA);
    EXPECT_FALSE(processing->timerActive());
    const auto asked = server.transport.requests.size();
    pause(600);  // more than two intervals
    EXPECT_EQ(server.transport.requests.size(), asked);
    pollNow(*processing);
    EXPECT_EQ(server.transport.requests.size(), asked);
}

TEST(IncomingProcessingTest, ViewsOfOneMessageShareAHolderUntilTheLastIsGone) {
    ProcessingServer server;
    server.results[kA] = processedResult("shared");
    auto processing = IncomingProcessing::create(server.transportPtr);
    processing->setPollInterval(kQuiet);

    auto first = processing->watch(kA);
    auto second = processing->watch(kA);
    processing->watch(kB);
    EXPECT_EQ(first, second);
    EXPECT_EQ(processing->watchCount(kA), 2);
    settle();
    // Watches made in one event share one request.
    ASSERT_EQ(server.transport.requests.size(), 1u);
    EXPECT_EQ(server.idsOf(0), (std::vector<std::string>{kA, kB}));

    processing->unwatch(kA);
    EXPECT_EQ(processing->watchedIds(), (std::vector<std::string>{kA, kB}));
    processing->unwatch(kA);
    EXPECT_EQ(processing->watchedIds(), (std::vector<std::string>{kB}));
    EXPECT_TRUE(processing->timerActive());
    // The removed holder keeps its last value for whoever still has it, and is no longer updated.
    server.results[kA] = processedResult("changed");
    pollNow(*processing);
    EXPECT_EQ(server.idsOf(1), (std::vector<std::string>{kB}));
    EXPECT_EQ(json::compact(*first->value()), json::compact(processedResult("shared")));

    // Unwatching what is not watched changes nothing.
    processing->unwatch(kA);
    EXPECT_EQ(processing->watchedIds(), (std::vector<std::string>{kB}));

    // Watched again, the id gets a fresh holder at the end of the polling order.
    auto again = processing->watch(kA);
    EXPECT_NE(again, first);
    EXPECT_EQ(processing->watchedIds(), (std::vector<std::string>{kB, kA}));
    processing->unwatch(kB);
    processing->unwatch(kA);
    EXPECT_FALSE(processing->timerActive());
}

TEST(IncomingProcessingTest, MoreThanFiftyIdsAreAskedInTurn) {
    ProcessingServer server;
    auto processing = IncomingProcessing::create(server.transportPtr);
    processing->setPollInterval(kQuiet);
    std::vector<std::string> ids;
    for (int n = 1; n <= 120; ++n) {
        ids.push_back(test::messageIdFor(n));
        processing->watch(ids.back());
    }
    settle();
    pollNow(*processing);
    pollNow(*processing);
    ASSERT_EQ(server.transport.requests.size(), 3u);

    auto range = [&](int from, int to) {  // 1-based, inclusive
        return std::vector<std::string>(ids.begin() + (from - 1), ids.begin() + to);
    };
    EXPECT_EQ(server.idsOf(0), range(1, 50));
    EXPECT_EQ(server.idsOf(1), range(51, 100));
    auto wrapped = range(101, 120);
    const auto head = range(1, 30);
    wrapped.insert(wrapped.end(), head.begin(), head.end());
    EXPECT_EQ(server.idsOf(2), wrapped);

    // When the list shrinks below the cursor, the turn goes on from the cursor modulo its size.
    for (int n = 21; n <= 120; ++n) processing->unwatch(ids[n - 1]);
    pollNow(*processing);  // cursor 150 of 20 ids: starts at the 11th
    auto next = range(11, 20);
    const auto first10 = range(1, 10);
    next.insert(next.end(), first10.begin(), first10.end());
    EXPECT_EQ(server.idsOf(3), next);
}

TEST(IncomingProcessingTest, APollWhileOneRunsIsDroppedAndLateValuesGoOnlyToWatchedIds) {
    ProcessingServer server;
    server.results[kA] = processedResult("a");
    server.results[kB] = processedResult("b");
    server.transport.delay = 100ms;
    auto processing = IncomingProcessing::create(server.transportPtr);
    processing->setPollInterval(kQuiet);
    auto a = processing->watch(kA);
    auto b = processing->watch(kB);
    settle();
    ASSERT_EQ(server.transport.requests.size(), 1u);
    EXPECT_TRUE(processing->busy());

    // Asked meanwhile: returns at once and is not queued.
    pollNow(*processing);
    processing->unwatch(kB);
    ASSERT_TRUE(waitFor([&] { return !processing->busy(); }));
    pause(150);
    EXPECT_EQ(server.transport.requests.size(), 1u);
    EXPECT_TRUE(a->value().has_value());
    EXPECT_FALSE(b->value().has_value());
}

TEST(IncomingProcessingTest, AnswersThatSwitchProcessingOffStopItForGood) {
    struct Case {
        const char* name;
        std::function<boost::json::object()> answer;  // throws for a failure
        bool disables;
    };
    const Case cases[] = {
        {"enabled false", [] { return json::parseObject(R"({"enabled":false,"results":{}})"); }, true},
        {"404", []() -> boost::json::object { throw ApiException(404, "not_found"); }, true},
        {"connection failure", []() -> boost::json::object { throw ConnectionError("refused"); }, false},
        {"time-out", []() -> boost::json::object { throw TimeoutError("slow"); }, false},
        {"500", []() -> boost::json::object { throw ApiException(500, "internal"); }, false},
        {"unreadable answer", []() -> boost::json::object { throw FormatError("Response too large"); },
         false},
        {"enabled not a boolean", [] { return json::parseObject(R"({"enabled":"no"})"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingServer server;
        server.results[kA] = processedResult("before");
        auto processing = IncomingProcessing::create(server.transportPtr);
        processing->setPollInterval(kQuiet);
        auto holder = processing->watch(kA);
        settle();
        ASSERT_TRUE(holder->value().has_value());
        const std::string before = json::compact(*holder->value());

        server.transport.handler = [&c](const test::RecordedRequest&) { return c.answer(); };
        pollNow(*processing);
        EXPECT_EQ(processing->disabled(), c.disables);
        EXPECT_FALSE(processing->busy());
        if (c.disables) {
            // The holder keeps its last value; the poller stops and no later watch or poll asks again.
            ASSERT_TRUE(holder->value().has_value());
            EXPECT_EQ(json::compact(*holder->value()), before);
            EXPECT_FALSE(processing->timerActive());
            processing->watch(kB);
            settle();
            pollNow(*processing);
            EXPECT_EQ(server.transport.requests.size(), 2u);
        } else {
            EXPECT_TRUE(processing->timerActive());
            pollNow(*processing);
            EXPECT_EQ(server.transport.requests.size(), 3u);
        }
    }
}

TEST(IncomingProcessingTest, ReadsOnlyWhatTheBatchAskedForAndAnythingOddAsNoResult) {
    ProcessingServer server;
    auto processing = IncomingProcessing::create(server.transportPtr);
    processing->setPollInterval(kQuiet);
    auto a = processing->watch(kA);
    auto b = processing->watch(kB);
    // What the server says about a message nobody asked for goes nowhere.
    const std::string stranger = test::messageIdFor(99);
    server.transport.handler = [&](const test::RecordedRequest&) {
        boost::json::object results;
        results[kA] = processedResult("a");
        results[kB] = processedResult("b");
        results[stranger] = processedResult("c");
        boost::json::object answer;
        answer["results"] = std::move(results);  // "enabled" absent: not switched off
        return answer;
    };
    settle();
    ASSERT_TRUE(a->value().has_value());
    ASSERT_TRUE(b->value().has_value());
    auto late = processing->watch(stranger);
    EXPECT_FALSE(late->value().has_value());
    processing->unwatch(stranger);

    const char* answers[] = {
        R"({"enabled":true,"results":[]})",
        R"({"enabled":true,"results":"none"})",
        R"({"enabled":true})",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        a->setValue(processedResult("a"));
        b->setValue(processedResult("b"));
        server.transport.handler = [answer](const test::RecordedRequest&) {
            return json::parseObject(answer);
        };
        pollNow(*processing);
        EXPECT_FALSE(a->value().has_value());
        EXPECT_FALSE(b->value().has_value());
        EXPECT_FALSE(processing->disabled());
    }

    // An entry that is not an object is no result; the other ids still get theirs.
    server.transport.handler = [&](const test::RecordedRequest&) {
        boost::json::object results;
        results[kA] = "complete";
        results[kB] = processedResult("b");
        boost::json::object answer;
        answer["enabled"] = true;
        answer["results"] = std::move(results);
        return answer;
    };
    a->setValue(processedResult("a"));
    pollNow(*processing);
    EXPECT_FALSE(a->value().has_value());
    EXPECT_TRUE(b->value().has_value());
}

// The owner may drop the poller while its request is out: the poll still ends, on the kept-alive poller,
// and what it brings goes to whoever still holds the holder; nothing new is asked.
TEST(IncomingProcessingTest, DroppedWhileAskingFinishesThePollAndTheHolderOutlivesIt) {
    ProcessingServer server;
    server.results[kA] = processedResult("late");
    auto gate = test::Gate::closedShared();
    server.transport.gate = gate;
    std::shared_ptr<IncomingResult> holder;
    std::weak_ptr<IncomingProcessing> watch;
    {
        auto processing = IncomingProcessing::create(server.transportPtr);
        processing->setPollInterval(kQuiet);
        holder = processing->watch(kA);
        ASSERT_TRUE(waitFor([&] { return gate->arrivals() == 1; }));
        watch = processing;
    }
    EXPECT_FALSE(watch.expired()) << "nothing kept the poller for its running request";
    gate->open();
    ASSERT_TRUE(waitFor([&] { return watch.expired(); }));
    EXPECT_EQ(server.transport.requests.size(), 1u);
    ASSERT_TRUE(holder->value().has_value());
    EXPECT_EQ(json::compact(*holder->value()), json::compact(processedResult("late")));
}

}  // namespace
}  // namespace tavik
