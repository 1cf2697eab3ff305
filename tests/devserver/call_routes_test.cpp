// The local server's call endpoints: who may do what in which state, retries of lost answers, and the
// server's own endings of calls nobody answers or whose device went silent.
#include <gtest/gtest.h>

#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// Device ids have the same 32-character form as other ids. A belongs to the caller's side in most
// tests, while B and B2 let bob appear with two devices.
const std::string kDeviceA(32, 'a');
const std::string kDeviceB(32, 'b');
const std::string kDeviceB2(32, 'c');

// Runs against the fixture's server through one signed-in transport per user. Tests check the
// answers and, where time or a final state matters, reach into server_.state() directly.
class CallRoutesTest : public test::DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        alice = signedIn("alice");
        bob = signedIn("bob");
        carol = signedIn("carol");
        // Two chats of the same pair that differ only in mode, so a refusal in one of them can be
        // put down to the mode.
        dhChat = chat(*alice, "bob", "dh");
        otpChat = chat(*alice, "bob", "otp");
    }

    // Returns the id chosen here, so later requests can name the chat without reading the server's
    // answer.
    std::string chat(ApiTransport& creator, const std::string& peer, const std::string& mode) {
        const std::string id = ids::newId();
        post(creator, "/api/v1/chats", {{"id", id}, {"peer_id", peer}, {"mode", mode}, {"title", ""}});
        return id;
    }
    static bj::object post(ApiTransport& api, const std::string& path, bj::object body) {
        return runTask(api.request("POST", path, bj::value(std::move(body))));
    }
    // "ok", or the status and error code of the refusal.
    static std::string attempt(ApiTransport& api, const std::string& name, bj::object body) {
        // Unlike post(), which is for steps that have to succeed, this turns a refusal into text
        // such as "409 busy" that a test can compare.
        const auto outcome = outcomeOf(api.request("POST", "/api/v1/calls/" + name, bj::value(std::move(body))));
        return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
    }
    static bj::object signal(const std::string& text) { return {{"version", 1}, {"body", text}}; }
    // The device is fixed to A; a test that needs another one overwrites the field.
    bj::object startBody(const std::string& id, const std::string& chatId) {
        return {{"device", kDeviceA}, {"id", id}, {"chat_id", chatId}, {"signal", signal("offer")}};
    }
    static bj::array list(ApiTransport& api, const std::string& device) {
        return runTask(api.request("GET", "/api/v1/calls?device=" + device)).at("calls").as_array();
    }
    // Reads the stored call without a request, and at() throws if the id is unknown.
    std::string stateOf(const std::string& id) { return server_.state().calls.at(id).state; }

    std::unique_ptr<ApiTransport> alice, bob, carol;
    std::string dhChat, otpChat;
};

TEST_F(CallRoutesTest, CallGoesFromRingingThroughAnswerToEndedAndBothSidesSeeIt) {
    const std::string id = ids::newId();
    const bj::object started = post(*alice, "/api/v1/calls/start", startBody(id, dhChat)).at("call").as_object();
    EXPECT_EQ(started.at("state"), "ringing");
    EXPECT_EQ(started.at("caller"), "alice");
    EXPECT_EQ(started.at("callee"), "bob");
    EXPECT_EQ(started.at("mode"), "dh");
    // Both fields are absent, not empty, until someone has accepted and answered.
    EXPECT_FALSE(started.contains("callee_device"));
    EXPECT_FALSE(started.contains("answer"));

    const bj::array ringing = list(*bob, kDeviceB);
    ASSERT_EQ(ringing.size(), 1u);
    EXPECT_EQ(ringing[0].at("offer"), bj::value(signal("offer")));
    // Carol lists with the same device id as alice and still sees nothing: the user decides what
    // is listed, not the device alone.
    EXPECT_TRUE(list(*carol, kDeviceA).empty());

    const bj::object accepted =
        post(*bob, "/api/v1/calls/accept", {{"device", kDeviceB}, {"id", id}}).at("call").as_object();
    // Accepting only binds the call to one device of bob's; it turns active once that device has
    // sent its answer signal.
    EXPECT_EQ(accepted.at("state"), "connecting");
    EXPECT_EQ(accepted.at("callee_device").as_string(), kDeviceB);
    // An accept retried after a lost answer gets the same record; another device of bob's is too late.
    EXPECT_EQ(attempt(*bob, "accept", {{"device", kDeviceB}, {"id", id}}), "ok");
    EXPECT_EQ(attempt(*bob, "accept", {{"device", kDeviceB2}, {"id", id}}), "409 not_ringing");
    EXPECT_EQ(attempt(*bob, "answer", {{"device", kDeviceB2}, {"id", id}, {"signal", signal("answer")}}),
              "409 not_owner");

    const bj::object answered =
        post(*bob, "/api/v1/calls/answer", {{"device", kDeviceB}, {"id", id}, {"signal", signal("answer")}})
            .at("call")
            .as_object();
    EXPECT_EQ(answered.at("state"), "active");
    // The caller learns the answer by listing calls, as the callee learned the offer.
    EXPECT_EQ(list(*alice, kDeviceA)[0].at("answer"), bj::value(signal("answer")));

    EXPECT_EQ(attempt(*alice, "heartbeat", {{"device", kDeviceA}, {"id", id}}), "ok");
    // After the accept, bob's second device may neither keep the call alive nor end it, though it
    // belongs to the same user.
    EXPECT_EQ(attempt(*bob, "heartbeat", {{"device", kDeviceB2}, {"id", id}}), "409 not_owner");
    EXPECT_EQ(attempt(*bob, "end", {{"device", kDeviceB2}, {"id", id}}), "409 not_owner");
    EXPECT_EQ(attempt(*alice, "end", {{"device", kDeviceA}, {"id", id}}), "ok");
    EXPECT_EQ(stateOf(id), "ended");
    // Ending twice is harmless; a heartbeat for an ended call is refused.
    EXPECT_EQ(attempt(*bob, "end", {{"device", kDeviceB}, {"id", id}}), "ok");
    // The refusal tells a device that missed the ending that the call is over.
    EXPECT_EQ(attempt(*alice, "heartbeat", {{"device", kDeviceA}, {"id", id}}), "409 call_over");
}

TEST_F(CallRoutesTest, FinalStatesOfRingingCalls) {
    struct Case {
        const char* name;
        bool byCaller;
        const char* action;
        const char* state;
    };
    // "end" gives a different final state depending on who sends it while the call rings:
    // "declined" from the callee, "cancelled" from the caller.
    for (const Case& c : {Case{"callee declines", false, "reject", "declined"},
                          Case{"callee ends while ringing", false, "end", "declined"},
                          Case{"caller cancels", true, "end", "cancelled"}}) {
        SCOPED_TRACE(c.name);
        const std::string id = ids::newId();
        // Each round can start a call in the same chat only because the round before has ended its
        // own; otherwise the start would be refused as busy.
        post(*alice, "/api/v1/calls/start", startBody(id, dhChat));
        EXPECT_EQ(attempt(c.byCaller ? *alice : *bob, c.action,
                          {{"device", c.byCaller ? kDeviceA : kDeviceB}, {"id", id}}),
                  "ok");
        EXPECT_EQ(stateOf(id), c.state);
    }
    // Only the callee rejects, and only a ringing call.
    const std::string id = ids::newId();
    post(*alice, "/api/v1/calls/start", startBody(id, dhChat));
    // Alice is a party to the call, so she gets 403; someone outside it gets 404, as carol does in
    // the next test.
    EXPECT_EQ(attempt(*alice, "reject", {{"device", kDeviceA}, {"id", id}}), "403 forbidden");
    post(*bob, "/api/v1/calls/accept", {{"device", kDeviceB}, {"id", id}});
    // The accept has moved the call to "connecting", so bob would now have to end it.
    EXPECT_EQ(attempt(*bob, "reject", {{"device", kDeviceB}, {"id", id}}), "409 not_ringing");
}

TEST_F(CallRoutesTest, StartIsRefusedOutsideAPartysDirectCallableChatAndWhileEitherIsBusy) {
    const std::string id = ids::newId();
    // The refused starts below use the same id as the successful one further down, which shows
    // that a refusal does not use up the id.
    EXPECT_EQ(attempt(*alice, "start", startBody(id, otpChat)), "400 call_not_allowed");
    // Carol is not in this chat, so the answer does not reveal that it exists.
    EXPECT_EQ(attempt(*carol, "start", startBody(id, dhChat)), "404 not_found");
    EXPECT_EQ(attempt(*alice, "start", startBody("ABC", dhChat)), "400 invalid_request");
    bj::object huge = startBody(id, dhChat);
    // 100,000 characters of signal text are over the limit; the rest of the body is valid, so size
    // is the only reason for the refusal.
    huge["signal"] = signal(std::string(100'000, 'x'));
    EXPECT_EQ(attempt(*alice, "start", huge), "413 signal_too_large");

    post(*alice, "/api/v1/calls/start", startBody(id, dhChat));
    // A repeated start (lost answer) gets the same call; the id cannot be reused for anything else.
    EXPECT_EQ(attempt(*alice, "start", startBody(id, dhChat)), "ok");
    bj::object otherDevice = startBody(id, dhChat);
    // Only the device differs from the stored call, and that is enough to make it a conflict and
    // not a repeat.
    otherDevice["device"] = kDeviceB2;
    EXPECT_EQ(attempt(*alice, "start", otherDevice), "409 call_exists");
    // Bob is in a call: carol cannot reach him, and alice cannot place a second one.
    const std::string carolChat = chat(*carol, "bob", "cloud");
    // Kept in a variable because the same body is sent again at the end: refused while bob is
    // busy, accepted once alice's call is over.
    bj::object fromCarol{{"device", kDeviceB2}, {"id", ids::newId()}, {"chat_id", carolChat},
                         {"signal", signal("offer")}};
    EXPECT_EQ(attempt(*carol, "start", fromCarol), "409 busy");
    EXPECT_EQ(attempt(*carol, "accept", {{"device", kDeviceB2}, {"id", id}}), "404 not_found");
    post(*alice, "/api/v1/calls/end", {{"device", kDeviceA}, {"id", id}});
    EXPECT_EQ(attempt(*carol, "start", fromCarol), "ok");
}

TEST_F(CallRoutesTest, UnansweredAndSilentCallsEndOnTheServer) {
    auto& state = server_.state();
    const std::string ringing = ids::newId();
    post(*alice, "/api/v1/calls/start", startBody(ringing, dhChat));
    // Moves the start of the call back beyond the ringing limit, so the test need not wait; the
    // very next listing must report it as missed.
    state.calls.at(ringing).created -= state.callRingSeconds + 1;
    EXPECT_EQ(list(*bob, kDeviceB)[0].at("state"), "missed");

    const std::string silent = ids::newId();
    // This start also shows that the missed call no longer counts as busy for either side.
    post(*alice, "/api/v1/calls/start", startBody(silent, dhChat));
    post(*bob, "/api/v1/calls/accept", {{"device", kDeviceB}, {"id", silent}});
    // Only the callee's time is moved back, so silence on one side is enough to end the call.
    state.calls.at(silent).calleeSeen -= state.callSilenceSeconds + 1;
    // Alice placed both calls, so the newer one has to come first in her list.
    EXPECT_EQ(list(*alice, kDeviceA)[0].at("state"), "disconnected");
}

TEST_F(CallRoutesTest, IceConfigurationIsTheServersAndTheListNeedsADevice) {
    EXPECT_EQ(json::compact(runTask(alice->request("GET", "/api/v1/calls/ice"))), R"({"iceServers":[]})");
    // Set directly in the running server's state; the next request must return it unchanged.
    server_.state().iceConfiguration = {{"iceServers", bj::array{bj::object{{"urls", "stun:127.0.0.1:3478"}}}}};
    EXPECT_EQ(json::compact(runTask(alice->request("GET", "/api/v1/calls/ice"))),
              R"({"iceServers":[{"urls":"stun:127.0.0.1:3478"}]})");
    // "x" is not a valid device id, so the request is refused and does not get an empty list.
    EXPECT_EQ(outcomeOf(alice->request("GET", "/api/v1/calls?device=x")).status, 400);
    // A fresh transport that has not signed in: even the ICE configuration is for signed-in users
    // only.
    EXPECT_EQ(outcomeOf(transport()->request("GET", "/api/v1/calls/ice")).status, 401);
}

}  // namespace
}  // namespace tavik
