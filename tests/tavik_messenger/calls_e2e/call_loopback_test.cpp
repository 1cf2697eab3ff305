// Two accounts call each other through the local server, each with its own call controller and GStreamer
// media in this process. Alice's microphone is a 440 Hz test tone, bob's is silence; each speaker is a sink
// whose level is measured.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <regex>

#include "gst_webrtc.h"
#include "tavik_messenger/calls_e2e/call_parties.h"
#include "message_pipeline/client/reliable_client.h"
#include "support/wait_until.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/webrtc_call_media.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr double kSilent = -60.0;  // dB RMS: below this the speaker plays nothing worth hearing
// The gap between the two thresholds belongs to neither: a reading of -50 dB fails the audible
// check and the silent one alike.
constexpr double kAudible = -35.0;

// The remote description as a relay that swapped the DTLS certificate would need it: another fingerprint.
class SwappedFingerprintMedia : public CallMedia {
public:
    // Shares ownership of the real media object, so a test can still query that object directly
    // while the controller talks to it through this wrapper.
    explicit SwappedFingerprintMedia(std::shared_ptr<WebRtcCallMedia> inner) : inner_(std::move(inner)) {}
    QCoro::Task<void> setup(boost::json::object c, Events e) override { return inner_->setup(std::move(c), std::move(e)); }
    QCoro::Task<std::string> description(std::string type) override { return inner_->description(std::move(type)); }
    QCoro::Task<void> setRemoteDescription(std::string type, std::string sdp) override {
        // Static, so the pattern is compiled once, on the first remote description.
        static const std::regex fingerprint("a=fingerprint:sha-256 [0-9A-Fa-f:]+");
        // Replaces each match, since an SDP may carry a fingerprint for the session and for its
        // media sections. The new value has 32 hex pairs, the length of a SHA-256 digest, so the
        // description stays well formed and only the comparison with the peer's certificate can
        // fail. An SDP without a match passes unchanged.
        std::string swapped = std::regex_replace(
            sdp, fingerprint,
            "a=fingerprint:sha-256 "
            "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
        return inner_->setRemoteDescription(std::move(type), std::move(swapped));
    }
    void release() override { inner_->release(); }
    bool connectionOpen() const override { return inner_->connectionOpen(); }
    bool hasLocalStream() const override { return inner_->hasLocalStream(); }
    void setMuted(bool muted) override { inner_->setMuted(muted); }
    void startRing(Bytes wav) override { inner_->startRing(std::move(wav)); }
    void stopRing() override { inner_->stopRing(); }

private:
    std::shared_ptr<WebRtcCallMedia> inner_;
};

// User plus system time spent so far by all threads of the process, in seconds: 1 s user and
// 250000 µs system give 1.25. Only the difference of two readings says anything about a stretch of
// the test.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// SetUp signs both accounts in and opens their chat but creates no call controllers, because each
// test picks the media bob gets. A test must therefore run startControllers before it touches
// calls.
class CallLoopbackTest : public test::DevServerTest {
protected:
    struct Party : test::CallParty {
        std::deque<double> levels;  // the speaker's, newest last
        // The clock's epoch means no audible reading yet. It is stamped once and clearing levels
        // does not reset it.
        Clock::time_point firstAudible{};

        // The maximum of the last n readings, so one loud reading among them is enough to keep the
        // result up. With 200 readings and n = 10 the loop starts at 190; with fewer than n it
        // starts at 0, which also keeps the unsigned subtraction from wrapping. With no readings
        // the result is -200, below both thresholds.
        double loudestRecent(std::size_t n) const {
            double loudest = -200.0;
            for (std::size_t i = levels.size() > n ? levels.size() - n : 0; i < levels.size(); ++i)
                loudest = std::max(loudest, levels[i]);
            return loudest;
        }
    };

    void SetUp() override {
        DevServerTest::SetUp();
        // A skip here leaves out the test body, but TearDown still runs, with alice and bob null.
        if (!runner::GstWebRtc().supported()) GTEST_SKIP() << "GStreamer's WebRTC elements are not installed";
        alice = signIn("alice", "audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
        bob = signIn("bob", "audiotestsrc is-live=true wave=silence");
        // Needs both parties signed in with their key controllers initialized, as it pairs their
        // keys before it creates the chat.
        chat = openDhChat(*alice, *bob);
    }
    void TearDown() override {
        // Each dispose runs to its end while the local server is still up, since the base TearDown
        // comes last. A party may be null after a skip, and its controller is null if the test
        // never made one or has dropped it.
        for (Party* p : {alice.get(), bob.get()}) {
            if (p && p->calls) runTask(p->calls->dispose());
        }
        alice.reset();
        bob.reset();
        DevServerTest::TearDown();
    }

    std::unique_ptr<Party> signIn(const std::string& user, const std::string& microphone) {
        auto p = std::make_unique<Party>();
        p->user = user;
        // One transport is shared by the party's client, directory, key controller and, later, its
        // call controller.
        p->transport = std::shared_ptr<ApiTransport>(signedIn(user));
        p->client = loadedClient(user, p->transport, folder.path());
        p->directory = DirectoryController::create(p->client, p->transport);
        p->dh = DhController::create(p->client, p->transport);
        runTask(p->dh->initialize());
        runner::GstWebRtc::Options options;
        options.source = microphone;
        // With sync=true the sink consumes buffers at clock pace, as a real speaker would, without
        // needing a sound device.
        options.sink = "fakesink sync=true";
        // The callback captures the raw pointer; the Party lives on the heap, so its address holds
        // when the unique_ptr is returned.
        Party* party = p.get();
        options.outputLevel = [party](double db) {
            party->levels.push_back(db);
            // Keeps the newest 200 readings, far more than the 10 or 20 the tests look back on.
            if (party->levels.size() > 200) party->levels.pop_front();
            if (db > kAudible && party->firstAudible == Clock::time_point{}) party->firstAudible = Clock::now();
        };
        p->webrtc = std::make_shared<runner::GstWebRtc>(options);
        p->media = std::make_shared<WebRtcCallMedia>(p->webrtc, nullptr);
        return p;
    }
    // Without an argument bob uses his own media; alice always uses hers.
    void startControllers(std::shared_ptr<CallMedia> bobMedia = nullptr) {
        CallController::Options options;
        options.pollInterval = std::chrono::milliseconds(250);
        alice->calls = CallController::create(alice->transport, alice->dh, alice->media, options);
        bob->calls = CallController::create(bob->transport, bob->dh, bobMedia ? bobMedia : bob->media, options);
    }
    // Both conditions count: the call must be gone and no work on it pending. Unlike
    // CallParty::idle it dereferences calls unchecked, so it must not be asked of a party whose
    // controller was reset.
    bool idle(const Party& p) const { return !p.calls->call() && !p.calls->busy(); }

    QTemporaryDir folder;
    std::unique_ptr<Party> alice, bob;
    std::string chat;
};

TEST_F(CallLoopbackTest, ToneReachesThePeerMuteSilencesItHangUpAndRejectReturnBothToIdle) {
    startControllers();
    alice->calls->start(chat, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob->calls->incoming(); }, std::chrono::seconds(20)))
        << alice->calls->error().value_or("").toStdString();
    EXPECT_EQ(bob->calls->call()->at("mode"), "dh");

    // Taken before accept, so the measured set-up time includes the whole negotiation.
    const auto accepted = Clock::now();
    bob->levels.clear();
    bob->calls->accept();
    ASSERT_TRUE(waitUntil([&] { return alice->calls->connected() && bob->calls->connected(); },
                          std::chrono::seconds(30)))
        << "alice: " << alice->calls->error().value_or("").toStdString()
        << " bob: " << bob->calls->error().value_or("").toStdString();
    // Waits for the callback's own time stamp, so the measurement does not depend on how often
    // waitUntil looks.
    ASSERT_TRUE(waitUntil([&] { return bob->firstAudible != Clock::time_point{}; }, std::chrono::seconds(10)))
        << "bob hears " << bob->loudestRecent(20) << " dB over " << bob->levels.size() << " readings";
    const auto setup = std::chrono::duration_cast<std::chrono::milliseconds>(bob->firstAudible - accepted);

    // CPU of both ends together (this one process) over two seconds of call.
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    // The condition never holds, so this just lets the call run for two seconds; the result is
    // ignored on purpose.
    waitUntil([] { return false; }, std::chrono::seconds(2));
    // Divides by the measured wall time because the wait may overrun. Half a CPU second over 2.0 s
    // gives 0.25, printed as 25 %; several busy threads can push it past 100 %.
    const double cpuShare =
        (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
    EXPECT_GT(bob->loudestRecent(10), kAudible);
    // Bob's microphone is silent, and so is alice's speaker.
    EXPECT_LT(alice->loudestRecent(10), kSilent);
    std::printf("[ measure  ] set-up from accept to first audio: %lld ms; CPU of both ends during the call: "
                "%.0f %% of one core\n",
                static_cast<long long>(setup.count()), cpuShare * 100.0);

    alice->calls->toggleMute();
    // Tone readings from before the mute are still in the deque, so the wait lasts until ten
    // silent ones in a row have displaced them from the window.
    EXPECT_TRUE(waitUntil([&] { return bob->levels.size() > 10 && bob->loudestRecent(10) < kSilent; },
                          std::chrono::seconds(10)))
        << "bob still hears " << bob->loudestRecent(10) << " dB";

    alice->calls->end();
    EXPECT_TRUE(waitUntil([&] { return idle(*alice) && idle(*bob); }, std::chrono::seconds(10)));
    EXPECT_FALSE(alice->media->connectionOpen());
    EXPECT_FALSE(bob->media->connectionOpen());

    // A second call, declined.
    alice->calls->start(chat, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob->calls->incoming(); }, std::chrono::seconds(20)));
    // Copied out while the call exists, because the controller has no call left once it is idle
    // and the server's record is looked up by this id.
    const std::string id(bob->calls->call()->at("id").as_string());
    // The same method that hangs up a running call; on a call still ringing, the server records it
    // as declined.
    bob->calls->end();
    EXPECT_TRUE(waitUntil([&] { return idle(*alice) && idle(*bob); }, std::chrono::seconds(10)));
    EXPECT_EQ(server_.state().calls.at(id).state, "declined");
}

TEST_F(CallLoopbackTest, CallWhoseRemoteFingerprintIsSwappedEndsBeforeAudioFlows) {
    // Only what bob is told about alice is altered. The swap happens beneath his controller, after
    // it has handed the description over.
    startControllers(std::make_shared<SwappedFingerprintMedia>(bob->media));
    alice->calls->start(chat, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob->calls->incoming(); }, std::chrono::seconds(20)));
    const std::string id(bob->calls->call()->at("id").as_string());
    bob->levels.clear();
    bob->calls->accept();
    // Failure is the expected outcome, so the wait is for bob's error and not for a connection.
    ASSERT_TRUE(waitUntil([&] { return bob->calls->error().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(*bob->calls->error(), l10n::tr("s363"));
    EXPECT_TRUE(waitUntil([&] { return idle(*alice) && idle(*bob); }, std::chrono::seconds(10)));
    EXPECT_EQ(server_.state().calls.at(id).state, "ended");
    EXPECT_FALSE(bob->calls->connected());
    // Bob's speaker never played alice's tone.
    EXPECT_EQ(bob->firstAudible, Clock::time_point{});
}

// A peer whose program is killed says no goodbye: no end request, no more heartbeats, and its media just
// stop. The other side ends the call within seconds, long before the server gives up on the silent device
// (here never), with the text of a lost call and an end request of its own.
TEST_F(CallLoopbackTest, CallWhosePeerIsKilledEndsWithinSeconds) {
    // A full day, 86400 s, so the server's own timeout cannot be what ends the call in this test.
    server_.state().callSilenceSeconds = 24 * 3600;
    startControllers();
    alice->calls->start(chat, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob->calls->incoming(); }, std::chrono::seconds(20)));
    const std::string id(bob->calls->call()->at("id").as_string());
    bob->calls->accept();
    ASSERT_TRUE(waitUntil([&] { return alice->calls->connected() && bob->calls->connected(); },
                          std::chrono::seconds(30)));

    // Bob's process dies: its controller stops polling without a request, and its pipeline stops.
    bob->calls.reset();
    // The party holds its own reference to the media, so it can still be stopped after the
    // controller is gone.
    bob->media->release();
    const auto killed = Clock::now();
    // The rules give the peer five seconds of silence; the rest is room for a busy machine.
    ASSERT_TRUE(waitUntil([&] { return idle(*alice); }, std::chrono::seconds(20)))
        << "alice still in the call; connected: " << alice->calls->connected();
    const auto noticed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    EXPECT_EQ(alice->calls->error().value_or(""), l10n::tr("s362"));
    EXPECT_FALSE(alice->media->connectionOpen());
    EXPECT_EQ(server_.state().calls.at(id).state, "ended");
    std::printf("[ measure  ] a killed peer's call ended at the other side after %lld ms\n",
                static_cast<long long>(noticed.count()));
}

}  // namespace
}  // namespace tavik
