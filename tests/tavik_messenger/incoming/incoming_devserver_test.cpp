// The poller through the real transport against the local server, over TLS.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "incoming_test_support.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/incoming/incoming_processing.h"

namespace tavik {
namespace {

using test::processedResult;
using test::runTask;
using test::waitFor;

// Messages are really posted, so that the server knows who may read them. The results are then
// placed in the server's state by hand under the ids that send returns.
class IncomingDevServerTest : public test::DevServerTest {
protected:
    // Posts a plain text from `from` to `to` and gives the stored message's id.
    std::string send(ApiTransport& from, const std::string& sender, const std::string& to) {
        boost::json::object content;
        content["v"] = 1;
        content["content_type"] = "text/plain; charset=utf-8";
        content["body"] = "aGk=";
        content["transforms"] = boost::json::array();
        boost::json::object body;
        body["sender_id"] = sender;
        body["recipient_id"] = to;
        body["client_message_id"] = ids::newId();
        body["content"] = std::move(content);
        std::optional<boost::json::value> payload(std::move(body));
        const auto answer = runTask(from.request("POST", "/api/v1/messages", std::move(payload)));
        // The id the server gave the message, not the client_message_id made above; results are
        // stored and asked for under this one.
        return std::string(answer.at("message").at("id").as_string());
    }
};

TEST_F(IncomingDevServerTest, FetchesResultsOfReadableMessagesUntilTheServerSwitchesProcessingOff) {
    std::shared_ptr<ApiTransport> alice = signedIn("alice");
    auto bob = signedIn("bob");
    auto carol = signedIn("carol");
    const std::string toAlice = send(*bob, "bob", "alice");
    const std::string toCarol = send(*bob, "bob", "carol");
    auto& state = server_.state();
    state.incomingProcessing = true;
    state.incomingResults[toAlice] = processedResult("Hallo", "text/markdown");
    // Carol's message has a result too. If Alice gets nothing for it, the reason is that she may
    // not read it and not that there is none.
    state.incomingResults[toCarol] = processedResult("secret");

    auto processing = IncomingProcessing::create(alice);
    // Keeps the timer out of the way: after the first request, which the watches start, the test
    // decides when to poll.
    processing->setPollInterval(std::chrono::hours(1));
    auto mine = processing->watch(toAlice);
    auto theirs = processing->watch(toCarol);
    ASSERT_TRUE(waitFor([&] { return mine->value().has_value(); }));
    EXPECT_EQ(json::compact(*mine->value()), json::compact(processedResult("Hallo", "text/markdown")));
    // The server leaves out what alice may not read.
    EXPECT_FALSE(theirs->value().has_value());
    // The value can arrive before the poll has ended, and a poll asked for while one runs is
    // dropped. Without this wait the next poll might do nothing.
    ASSERT_TRUE(waitFor([&] { return !processing->busy(); }));

    state.incomingProcessing = false;
    runTask(processing->poll());
    EXPECT_TRUE(processing->disabled());
    // Switching off stops the asking but does not take away a result already received.
    EXPECT_TRUE(mine->value().has_value());
    // With the log emptied, any entry after the next poll would prove that a disabled poller still
    // asks.
    server_.clearRequests();
    runTask(processing->poll());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(IncomingDevServerTest, AServerWithoutTheEndpointDisablesAndAnUnreachableOneDoesNot) {
    server_.state().incomingProcessing = true;
    std::shared_ptr<ApiTransport> alice = signedIn("alice");
    auto processing = IncomingProcessing::create(alice);
    processing->setPollInterval(std::chrono::hours(1));
    // The returned holder is not kept, yet the id stays watched until unwatch is called, so the
    // request still goes out.
    processing->watch(test::messageIdFor(1));
    // A request logged by the server does not mean the client has handled its answer, so both
    // conditions are awaited.
    ASSERT_TRUE(waitFor([&] { return server_.requests().size() >= 1 && !processing->busy(); }));
    EXPECT_FALSE(processing->disabled());

    // A closed connection is retried at the next tick.
    alice->close();
    runTask(processing->poll());
    EXPECT_FALSE(processing->disabled());

    // Alice's transport is closed, so the second half needs a new sign-in and a poller that is not
    // yet disabled.
    std::shared_ptr<ApiTransport> again = signedIn("bob");
    auto older = IncomingProcessing::create(again);
    older->setPollInterval(std::chrono::hours(1));
    // The fault has to be in place before the watch, because watching is what sends the request
    // that should meet the 404.
    server_.injectFault(IncomingProcessing::kPath, devserver::Fault::reply(404, R"({"error":"not_found"})"));
    older->watch(test::messageIdFor(2));
    ASSERT_TRUE(waitFor([&] { return older->disabled(); }));
}

}  // namespace
}  // namespace tavik
