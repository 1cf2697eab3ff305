/*
 * Builds a real CallController on a fake transport and fake media, so that a test can lead a call
 * through step by step. SetUp() gives both accounts keys and sends each request to answer(), which
 * takes a reply queued in scripted or else plays a server that agrees. A test calls make(), fills
 * list and calls pollNow() to show it to the controller, or starts an operation and calls drain().
 * The outcome is read from the recorded requests, the media log, the desktop notices and the
 * controller. Time for the controller is now, which stands still until a test moves it.
 */
#pragma once

// A call controller of "alice" with a fake CallMedia and a scripted call server, beside a "bob" whose key
// layer seals the signals alice receives.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/fake_desktop_host.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/call_media.h"
#include "tavik_messenger/keys/dh_fixture.h"

namespace tavik::test {

// An SDP the key layer accepts: audio only, with a DTLS fingerprint.
inline std::string sdpOf(const std::string& who) {
    // The name goes into the session line, directly before the media line, where
    // setRemoteDescription() of the fake reads it back.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=" + who +
           "\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=fingerprint:sha-256 AB:CD\r\na=candidate:1 1 UDP 1 "
           "127.0.0.1 5000 typ host\r\n";
}

// Writes its calls into one log, so tests can check their order as well as their number; prepare()
// is only counted.
class FakeCallMedia : public CallMedia {
public:
    std::vector<std::string> log;
    bool open = false;
    bool stream = false;
    bool failSetup = false;
    bool failDescription = false;
    // Filled by a setup that succeeds and emptied by release(), so a test can raise media events
    // only while a call has its media.
    Events events;
    // prepare() calls, and how many of them came before the first setup.
    int prepared = 0;
    int preparedBeforeSetup = 0;

    void prepare() override {
        ++prepared;
        // release() leaves the log alone, so after the first setup this stays false for the life
        // of the object.
        if (std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("setup"); }))
            ++preparedBeforeSetup;
    }

    QCoro::Task<void> setup(boost::json::object configuration, Events e) override {
        log.push_back("setup " + json::compact(configuration));
        stream = true;  // opened before the failure, for release to close
        // Leaves stream set and open unset, the state of a setup that broke off halfway; the
        // exception reaches the controller when it awaits the task.
        if (failSetup) throw StateError("no microphone");
        open = true;
        events = std::move(e);
        co_return;
    }
    QCoro::Task<std::string> description(std::string type) override {
        log.push_back("description " + type);
        if (failDescription) throw StateError("No ICE candidates");
        co_return sdpOf("alice-" + type);
    }
    QCoro::Task<void> setRemoteDescription(std::string type, std::string sdp) override {
        // Logs the session name in place of the whole SDP: "s=bob-offer" followed by the media
        // line gives "remote offer bob-offer".
        log.push_back("remote " + type + " " + sdp.substr(sdp.find("s=") + 2, sdp.find("\r\nm=") - sdp.find("s=") - 2));
        co_return;
    }
    void release() override {
        log.push_back("release");
        open = false;
        stream = false;
        events = {};
    }
    bool connectionOpen() const override { return open; }
    bool hasLocalStream() const override { return stream; }
    void setMuted(bool muted) override { log.push_back(muted ? "mute" : "unmute"); }
    void startRing(Bytes wav) override { log.push_back("ring " + std::to_string(wav.size())); }
    void stopRing() override { log.push_back("stop ring"); }

    int count(const std::string& entry) const {
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }
};

class CallControllerTest : public ::testing::Test {
public:
    using Answer = std::function<bj::object(const RecordedRequest&)>;

    void SetUp() override {
        auto host = std::make_unique<FakeDesktopHost>();
        // The raw pointer is taken before ownership moves to the global host; it is valid until
        // TearDown() replaces that host.
        desktop = host.get();
        setDesktopHost(std::move(host));
        runTask(alice.dh->create(kPassword));
        runTask(bob.dh->create(kPassword));
        // Both accounts are created first, because trust() pins the key that the directory holds
        // by then.
        runTask(alice.dh->trust("bob", keys->keys["bob"]));
        runTask(bob.dh->trust("alice", keys->keys["alice"]));
        server->handler = [this](const RecordedRequest& r) { return answer(r); };
    }
    void TearDown() override {
        // The controller is ended while the desktop host still exists, since it dismisses its call
        // notices there.
        if (controller) runTask(controller->dispose());
        setDesktopHost(nullptr);
    }

    // The controller with its timer far away: the tests poll by hand (unless `answerPoll` says otherwise for
    // a call that waits for its answer).
    void make(std::chrono::milliseconds answerPoll = std::chrono::hours(1)) {
        CallController::Options options;
        options.pollInterval = std::chrono::hours(1);
        options.answerPollInterval = answerPoll;
        options.now = [this] { return now; };
        options.finalRequestLimit = std::chrono::milliseconds(500);
        controller = CallController::create(server, alice.dh, media, options);
        controller->addListener([this] { ++notices; });
        // Waits for the controller's own first poll to be sent, and drain() then lets it be
        // answered, so it cannot mix with the steps of the test.
        waitUntil([this] { return !server->requests.empty(); }, std::chrono::seconds(10));
        drain();
    }
    // Lets running operations finish.
    void drain() {
        // One step of a coroutine may queue the next, so a single pass is not enough. The number
        // of passes is fixed, so an operation held by a gate does not hang the test.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void pollNow() { runTask(controller->poll()); }

    // A server record of a call between alice and bob.
    bj::object record(const std::string& id, const std::string& state, bool aliceCalls,
                      const std::string& chat = kDhChat) {
        // With aliceCalls the controller must exist already, as its device id marks the call as
        // placed from this device.
        bj::object r{{"id", id},
                     {"chat_id", chat},
                     {"caller", aliceCalls ? "alice" : "bob"},
                     {"callee", aliceCalls ? "bob" : "alice"},
                     {"caller_device", aliceCalls ? controller->deviceId() : std::string(32, 'b')},
                     {"state", state},
                     {"mode", chat == kDhChat ? "dh" : "cloud"},
                     {"offer", bj::object{}},
                     {"created", 1700000000}};
        return r;
    }
    // Bob's ringing call to alice with a signal bob sealed.
    bj::object incomingCall(const std::string& chat = kDhChat) {
        const std::string id = ids::newId();
        bj::object r = record(id, "ringing", false, chat);
        // Sealed under the same id as the record, which the key layer checks when alice opens it.
        r["offer"] = runTask(bob.dh->encodeCall(chat, "alice", id, "offer", sdpOf("bob-offer")));
        return r;
    }

    // "<METHOD> <path without query>" of every request so far, polls left out.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests) {
            if (r.path.starts_with("/api/v1/calls?")) continue;
            out.push_back(r.method + " " + r.path.substr(std::string("/api/v1/calls/").size()));
        }
        return out;
    }
    bj::object bodyOf(const std::string& name) const {
        for (const auto& r : server->requests)
            if (r.path == "/api/v1/calls/" + name) return r.body->as_object();
        // The failure does not stop the test; the empty object lets the caller go on to its own
        // checks.
        ADD_FAILURE() << "no " << name;
        return {};
    }

    bj::object answer(const RecordedRequest& r) {
        if (r.path.starts_with("/api/v1/calls?")) {
            if (listFailure) std::rethrow_exception(listFailure);
            return {{"calls", list}};
        }
        if (r.path == "/api/v1/calls/ice") return {{"iceServers", bj::array{}}};
        const std::string name = r.path.substr(std::string("/api/v1/calls/").size());
        auto& queue = scripted[name];
        if (!queue.empty()) {
            // Taken out of the queue before it runs, because it may throw: a retry must meet the
            // next entry and not this one again.
            Answer next = std::move(queue.front());
            queue.pop_front();
            return next(r);
        }
        const bj::object& body = r.body->as_object();
        if (name == "start") {
            // Returns the id and chat the client sent, so the controller finds its own call in the
            // reply.
            bj::object made = record(std::string(body.at("id").as_string()), "ringing", true,
                                     std::string(body.at("chat_id").as_string()));
            made["offer"] = body.at("signal");
            return {{"call", made}};
        }
        if (name == "accept" || name == "answer") {
            // Builds on the call the controller tracks, so these two requests are answered only
            // while it has one.
            bj::object made = *controller->call();
            made["state"] = name == "accept" ? "connecting" : "active";
            made["callee_device"] = controller->deviceId();
            if (name == "answer") made["answer"] = body.at("signal");
            return {{"call", made}};
        }
        // Heartbeat, end and reject get an empty object.
        return {};
    }
    // The exception is thrown when the request is answered, not when the reply is queued.
    static Answer fails(std::exception_ptr error) {
        return [error](const RecordedRequest&) -> bj::object { std::rethrow_exception(error); };
    }

    std::shared_ptr<KeyDirectory> keys = std::make_shared<KeyDirectory>();
    Account alice{keys, "alice"};
    Account bob{keys, "bob"};
    std::shared_ptr<FakeMessageTransport> server = std::make_shared<FakeMessageTransport>();
    std::shared_ptr<FakeCallMedia> media = std::make_shared<FakeCallMedia>();
    FakeDesktopHost* desktop = nullptr;
    std::shared_ptr<CallController> controller;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::hours(500000));
    bj::array list;
    std::exception_ptr listFailure;
    std::map<std::string, std::deque<Answer>> scripted;
    int notices = 0;
};

}  // namespace tavik::test
