// The media half over a fake WebRTC stack: the peer certificate check that gates the audio, the ICE wait,
// and the ring tone's player.
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <optional>

#include "message_pipeline/core/errors.h"

#include "support/fake_platform.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/calls/ring_tone.h"
#include "tavik_messenger/calls/peer_liveness.h"
#include "tavik_messenger/calls/sdp_fingerprint.h"
#include "tavik_messenger/calls/webrtc_call_media.h"

namespace tavik::test {
namespace {

const std::string kHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kColons =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
const std::string kOther = "ff112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string sdpWith(const std::string& lines) {
    return "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" + lines + "a=candidate:1 1 UDP 1 10.0.0.1 5000 typ host\r\n";
}

TEST(SdpFingerprintTest, ReadsOneSha256FingerprintAndRefusesAnythingAmbiguous) {
    struct Case {
        const char* name;
        std::string sdp;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"upper case with colons", sdpWith("a=fingerprint:sha-256 " + kColons + "\r\n"), kHex},
        {"repeated per media section", sdpWith("a=fingerprint:sha-256 " + kColons + "\r\na=fingerprint:SHA-256 " +
                                               kColons + "\r\n"),
         kHex},
        {"two different ones", sdpWith("a=fingerprint:sha-256 " + kColons + "\r\na=fingerprint:sha-256 " +
                                       std::string("FF") + kColons.substr(2) + "\r\n"),
         std::nullopt},
        {"only sha-1", sdpWith("a=fingerprint:sha-1 00:11:22\r\n"), std::nullopt},
        {"too short", sdpWith("a=fingerprint:sha-256 00:11:22\r\n"), std::nullopt},
        {"not hex", sdpWith("a=fingerprint:sha-256 " + std::string("ZZ") + kColons.substr(2) + "\r\n"),
         std::nullopt},
        {"missing", sdpWith(""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdp_fingerprint::sha256(c.sdp), c.expected);
    }
    EXPECT_TRUE(sdp_fingerprint::matches(cases[0].sdp, kHex));
    EXPECT_FALSE(sdp_fingerprint::matches(cases[0].sdp, kOther));
    EXPECT_FALSE(sdp_fingerprint::matches(cases[6].sdp, ""));
}

class WebRtcCallMediaTest : public ::testing::Test {
protected:
    void open() {
        CallMedia::Events events;
        events.connected = [this](bool up) { heard.push_back(up ? "connected" : "disconnected"); };
        events.failed = [this](CallMedia::Failure f) {
            heard.push_back(f == CallMedia::Failure::Certificate ? "failed certificate" : "failed connection");
        };
        runTask(media.setup(boost::json::object{{"iceServers", boost::json::array{}}}, events));
        connection = webrtc->last;
    }

    std::shared_ptr<FakeWebRtc> webrtc = std::make_shared<FakeWebRtc>();
    WebRtcCallMedia media{webrtc, nullptr,
                          {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::milliseconds(100)}};
    FakePeerConnection* connection = nullptr;
    std::vector<std::string> heard;
};

// The audio is let through only for the certificate the authenticated remote description names; any other
// ends the connection before a sample flows.
TEST_F(WebRtcCallMediaTest, AudioFlowsOnlyForTheCertificateOfTheRemoteDescription) {
    struct Case {
        const char* name;
        std::optional<std::string> remote;  // the remote SDP set, if any
        std::string certificate;
        bool allowed;
    };
    const std::string named = sdpWith("a=fingerprint:sha-256 " + kColons + "\r\n");
    const std::vector<Case> cases = {
        {"matching", named, kHex, true},
        {"another certificate", named, kOther, false},
        {"no certificate read", named, "", false},
        {"no remote description yet", std::nullopt, kHex, false},
        {"description naming two", sdpWith("a=fingerprint:sha-256 " + kColons + "\r\na=fingerprint:sha-256 FF" +
                                           kColons.substr(2) + "\r\n"),
         kHex, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        open();
        if (c.remote) runTask(media.setRemoteDescription("answer", *c.remote));
        connection->state(platform::PeerConnectionState::Connected);
        // Connected before the check counts as not yet connected.
        EXPECT_EQ(heard, (std::vector<std::string>{"disconnected"}));
        connection->handshake(c.certificate);
        const bool allowedNow =
            std::find(connection->calls.begin(), connection->calls.end(), "allow") != connection->calls.end();
        EXPECT_EQ(allowedNow, c.allowed);
        EXPECT_EQ(media.mediaAllowed(), c.allowed);
        if (c.allowed) {
            // Checked and let through, but the peer's audio has not arrived: not yet connected.
            EXPECT_EQ(heard.back(), "disconnected");
            connection->media();
            EXPECT_EQ(heard.back(), "connected");
            EXPECT_TRUE(media.connectionOpen());
        } else {
            EXPECT_EQ(heard.back(), "failed certificate");
            EXPECT_EQ(connection->calls.back(), "close");
            EXPECT_FALSE(media.connectionOpen());
        }
        media.release();
        QCoreApplication::processEvents();
    }
}

// A checked connection over which no audio arrives within the wait has failed; audio that arrives in time
// makes it connected, whichever comes first of audio and the connected state.
TEST_F(WebRtcCallMediaTest, ConnectedOnlyOnceThePeersAudioArrives) {
    const std::string named = sdpWith("a=fingerprint:sha-256 " + kColons + "\r\n");
    struct Case {
        const char* name;
        bool audio;
        bool audioBeforeState;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"audio after the state", true, false, {"disconnected", "connected"}},
        {"audio before the state", true, true, {"connected"}},
        {"no audio", false, false, {"disconnected", "failed connection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        runTask(media.setRemoteDescription("answer", named));
        connection->handshake(kHex);
        heard.clear();
        if (c.audio && c.audioBeforeState) connection->media();
        connection->state(platform::PeerConnectionState::Connected);
        if (c.audio && !c.audioBeforeState) connection->media();
        // The wait (100 ms here) passes.
        waitUntil([] { return false; }, std::chrono::milliseconds(250));
        EXPECT_EQ(heard, c.expected);
        EXPECT_EQ(media.connectionOpen(), c.audio);
        media.release();
        QCoreApplication::processEvents();
    }
}

TEST_F(WebRtcCallMediaTest, DescriptionWaitsForCandidatesAndFailsWithoutThem) {
    open();
    // The candidates arrive a while after the offer was made.
    QTimer::singleShot(50, [this] {
        connection->local = sdpWith("");
        connection->finishGathering();
    });
    EXPECT_EQ(runTask(media.description("offer")), sdpWith(""));

    // Gathering never completes and the description names no candidate.
    connection->gathered = false;
    try {
        runTask(media.description("offer"));
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "No ICE candidates");
    }

    // The callee answers the offer it was given.
    runTask(media.setRemoteDescription("offer", "the-offer"));
    QTimer::singleShot(20, [this] {
        connection->local = sdpWith("");
        connection->gathered = true;
    });
    runTask(media.description("answer"));
    EXPECT_EQ(connection->calls.back(), "answer the-offer");

    // A failed connection is reported, and released, once.
    connection->state(platform::PeerConnectionState::Failed);
    EXPECT_EQ(heard.back(), "failed connection");
    EXPECT_FALSE(media.connectionOpen());
}

// Made with the chat screen, the media leave the stack unloaded until the controller says a call is near.
TEST(WebRtcCallMediaPrepareTest, TheStackIsReadiedOnRequestOnly) {
    auto webrtc = std::make_shared<FakeWebRtc>();
    WebRtcCallMedia media{webrtc, nullptr};
    EXPECT_EQ(webrtc->prepared, 0);
    media.prepare();
    EXPECT_EQ(webrtc->prepared, 1);
}

// The stack's report that gathering has finished ends the ICE wait at once, not at the next look.
TEST(WebRtcCallMediaIceWaitTest, GatheringReportEndsTheWaitBeforeTheNextLook) {
    auto webrtc = std::make_shared<FakeWebRtc>();
    WebRtcCallMedia media{webrtc, nullptr,
                          {std::chrono::seconds(20), std::chrono::seconds(10), std::chrono::milliseconds(100)}};
    runTask(media.setup(boost::json::object{{"iceServers", boost::json::array{}}}, {}));
    FakePeerConnection* connection = webrtc->last;
    ASSERT_NE(connection, nullptr);
    QTimer::singleShot(20, [connection] {
        connection->local = sdpWith("");
        connection->finishGathering();
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(runTask(media.description("offer")), sdpWith(""));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << "waited for the next look";
}

TEST_F(WebRtcCallMediaTest, ReleaseDuringAnOperationEndsItAsClosed) {
    open();
    QTimer::singleShot(20, [this] { media.release(); });
    try {
        runTask(media.description("offer"));
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Call client closed");
    }
}

// The peer's rules of life, on a clock of the test's: a connection that stays disconnected, or audio that
// stops once it flowed, tells a peer that has gone; pauses shorter than that do not.
TEST(PeerLivenessTest, GoneOnlyAfterALastingDisconnectOrSilence) {
    using S = platform::PeerConnectionState;
    struct Step {
        int at;  // ms
        std::optional<std::uint64_t> packets;
        std::optional<S> state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int aliveAt;  // ms: not gone yet
        std::optional<int> goneAt;
    };
    const std::vector<Case> cases = {
        {"audio stops", {{0, 1, {}}}, 4'999, 5'000},
        {"audio goes on", {{0, 1, {}}, {4'000, 2, {}}, {8'000, 3, {}}}, 12'999, 13'000},
        {"a count that stands still is no audio", {{0, 1, {}}, {4'000, 1, {}}}, 4'999, 5'000},
        {"no audio yet: the wait for the first is another rule's", {{0, 0, {}}}, 60'000, std::nullopt},
        {"stays disconnected", {{0, {}, S::Disconnected}, {1'000, {}, S::Disconnected}}, 2'999, 3'000},
        {"reconnects in time", {{0, {}, S::Disconnected}, {2'000, {}, S::Connected}}, 60'000, std::nullopt},
        {"disconnected again later",
         {{0, {}, S::Disconnected}, {2'000, {}, S::Connected}, {10'000, {}, S::Disconnected}},
         12'999,
         13'000},
    };
    const PeerLiveness::TimePoint start{};
    const auto at = [&start](int ms) { return start + std::chrono::milliseconds(ms); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeerLiveness liveness({std::chrono::seconds(3), std::chrono::seconds(5)});
        for (const Step& step : c.steps) {
            if (step.packets) liveness.packets(*step.packets, at(step.at));
            if (step.state) liveness.state(*step.state, at(step.at));
        }
        EXPECT_FALSE(liveness.gone(at(c.aliveAt)));
        if (c.goneAt) {
            EXPECT_TRUE(liveness.gone(at(*c.goneAt)));
        }
        // A new connection starts with nothing heard and nothing lost.
        liveness.reset();
        EXPECT_FALSE(liveness.gone(at(100'000)));
    }
}

// A killed peer sends nothing more: the call that was up is reported lost, and closed, within the limits of
// the liveness rules, while a peer whose audio goes on keeps the call.
class WebRtcCallMediaLivenessTest : public ::testing::Test {
public:
    WebRtcCallMediaLivenessTest() { make(); }

    void make() {
        WebRtcCallMedia::Options options;
        options.mediaWait = std::chrono::hours(1);
        options.liveness = {std::chrono::seconds(3), std::chrono::seconds(5)};
        options.livenessStep = step;
        options.now = [this] { return now; };
        media = std::make_unique<WebRtcCallMedia>(webrtc, nullptr, options);
    }

    // A call that is up: checked certificate, connected, the peer's first packets in.
    void connect() {
        CallMedia::Events events;
        events.connected = [this](bool up) { heard.push_back(up ? "connected" : "disconnected"); };
        events.failed = [this](CallMedia::Failure f) {
            heard.push_back(f == CallMedia::Failure::Lost ? "lost" : "failed");
        };
        runTask(media->setup(boost::json::object{{"iceServers", boost::json::array{}}}, events));
        connection = webrtc->last;
        const std::string named = sdpWith("a=fingerprint:sha-256 " + kColons + "\r\n");
        runTask(media->setRemoteDescription("answer", named));
        connection->handshake(kHex);
        connection->state(platform::PeerConnectionState::Connected);
        connection->packets = 1;
        connection->media();
        media->checkLiveness();
        heard.clear();
    }
    void advance(std::chrono::milliseconds by) {
        now += by;
        media->checkLiveness();
    }

    // Long enough that only the test's own checks run, unless a test shortens it.
    std::chrono::milliseconds step = std::chrono::hours(1);
    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<FakeWebRtc> webrtc = std::make_shared<FakeWebRtc>();
    std::unique_ptr<WebRtcCallMedia> media;
    FakePeerConnection* connection = nullptr;
    std::vector<std::string> heard;
};

TEST_F(WebRtcCallMediaLivenessTest, APeerThatGoesSilentOrStaysDisconnectedLosesTheCall) {
    using namespace std::chrono_literals;
    using S = platform::PeerConnectionState;
    struct Case {
        const char* name;
        std::function<void(WebRtcCallMediaLivenessTest&)> play;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"audio goes on for a minute",
         [](WebRtcCallMediaLivenessTest& t) {
             for (int i = 0; i < 15; ++i) {
                 t.connection->packets += 100;
                 t.advance(4s);
             }
         },
         {}},
        {"audio stops",
         [](WebRtcCallMediaLivenessTest& t) {
             t.advance(4s);
             t.advance(1s);
         },
         {"lost"}},
        {"disconnected for good",
         [](WebRtcCallMediaLivenessTest& t) {
             t.connection->state(S::Disconnected);
             t.connection->packets += 10;
             t.advance(2s);
             t.connection->packets += 10;
             t.advance(1s);
         },
         {"disconnected", "lost"}},
        {"disconnected for a moment",
         [](WebRtcCallMediaLivenessTest& t) {
             t.connection->state(S::Disconnected);
             t.connection->packets += 10;
             t.advance(2s);
             t.connection->state(S::Connected);
             t.connection->packets += 10;
             t.advance(4s);
         },
         {"disconnected", "connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        c.play(*this);
        EXPECT_EQ(heard, c.expected);
        const bool lost = !c.expected.empty() && c.expected.back() == "lost";
        EXPECT_EQ(media->connectionOpen(), !lost);
        if (lost) {
            EXPECT_EQ(connection->calls.back(), "close");
        }
        media->release();
        QCoreApplication::processEvents();
    }
}

// Nobody calls checkLiveness in the app: its timer does, for as long as a connection is open.
TEST_F(WebRtcCallMediaLivenessTest, TheTimerLooksWhileAConnectionIsOpen) {
    step = std::chrono::milliseconds(10);
    make();
    connect();
    now += std::chrono::seconds(6);
    EXPECT_TRUE(waitUntil([this] { return !heard.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(heard, (std::vector<std::string>{"lost"}));
}

TEST(WebRtcCallMediaRingTest, RingLoopsOnThePlaybackServiceElseOnTheStacksTonePlayer) {
    struct Case {
        const char* name;
        bool playback;
        bool tonePlayer;
        std::vector<std::string> playbackLog, toneLog;
    };
    for (const Case& c : std::vector<Case>{{"playback service", true, true, {"load", "play", "stop"}, {}},
                                           {"no playback service", false, true, {}, {"load", "play", "stop"}},
                                           {"neither: silence", false, false, {}, {}}}) {
        SCOPED_TRACE(c.name);
        auto webrtc = std::make_shared<FakeWebRtc>();
        if (c.tonePlayer) webrtc->toneLog = std::make_shared<std::vector<std::string>>();
        auto playback = std::make_shared<FakeAudioPlayback>();
        playback->available = c.playback;
        WebRtcCallMedia media(webrtc, playback);
        media.startRing(ring_tone::wav());
        media.startRing(ring_tone::wav());  // already ringing: not restarted
        media.stopRing();
        media.stopRing();
        EXPECT_EQ(*playback->log, c.playbackLog);
        EXPECT_EQ(webrtc->toneLog ? *webrtc->toneLog : std::vector<std::string>{}, c.toneLog);
    }
}

}  // namespace
}  // namespace tavik::test
