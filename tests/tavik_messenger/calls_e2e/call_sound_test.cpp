// A call on real sound devices: alice and bob each have a private PulseAudio server whose default source
// plays a tone of their own (the microphone) and whose null sink is recorded through its monitor (the
// speaker). The call goes through both call controllers and the runner's GStreamer WebRTC stack; each
// speaker must play the other side's tone, found by frequency, until muted or hung up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "support/sound_server.h"
#include "support/tone_check.h"
#include "support/wait_until.h"
#include "tavik_messenger/calls_e2e/call_parties.h"

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

constexpr int kAliceHz = 440;
constexpr int kBobHz = 660;

std::vector<std::int16_t> sine(double hz, double amplitude, int n, int rate = 16000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return out;
}

// The checker the call test relies on: it must tell the tone from silence, from another tone and from noise.
TEST(ToneCheckTest, FindsTheToneByFrequencyOnlyWhereItIsLoudEnough) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double share;  // of blocks with the 440 Hz tone
    };
    std::vector<std::int16_t> noise(16000);
    std::uint32_t state = 1;
    for (auto& s : noise) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768);
    }
    std::vector<std::int16_t> half = sine(440, 8000, 16000);
    std::fill(half.begin() + 8000, half.end(), 0);
    std::vector<std::int16_t> mixed = sine(440, 8000, 16000);
    const auto other = sine(660, 4000, 16000);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::int16_t>(mixed[i] + other[i]);
    const std::vector<Case> cases = {
        {"the tone", sine(440, 8000, 16000), 1.0},
        {"the tone, quiet but audible", sine(440, 300, 16000), 1.0},
        {"below the floor", sine(440, 50, 16000), 0.0},
        {"another tone", sine(660, 8000, 16000), 0.0},
        {"a near tone", sine(470, 8000, 16000), 0.0},
        {"silence", std::vector<std::int16_t>(16000), 0.0},
        {"noise", noise, 0.0},
        {"half a second of it", half, 0.5},
        {"with a quieter other tone", mixed, 1.0},
    };
    const ToneCheck check{16000, 440};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(blocksWithTone(c.samples, check), c.share, 0.101);
    }
    std::vector<std::int16_t> late(24000);
    const auto tone = sine(440, 8000, 8000);
    std::copy(tone.begin(), tone.end(), late.begin() + 16000);
    ASSERT_TRUE(firstTone(late, check).has_value());
    EXPECT_NEAR(*firstTone(late, check), 1.0, 0.05);
    EXPECT_FALSE(firstTone(std::vector<std::int16_t>(24000), check).has_value());
}

class CallSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runner::GstWebRtc().supported()) GTEST_SKIP() << "GStreamer's WebRTC elements are not installed";
        for (auto [server, hz] : {std::pair{&aliceSound, kAliceHz}, std::pair{&bobSound, kBobHz}}) {
            if (auto failure = server->start(hz, false)) GTEST_SKIP() << "no sound server could start: " << *failure;
        }
        parties = std::make_unique<CallParties>();
        parties->signIn(devicesOf(aliceSound), devicesOf(bobSound));
        parties->startControllers();
        ASSERT_TRUE(aliceSound.startMonitor());
        ASSERT_TRUE(bobSound.startMonitor());
    }
    void TearDown() override { parties.reset(); }

    static runner::GstWebRtc::Options devicesOf(const SoundServer& sound) {
        runner::GstWebRtc::Options options;
        const std::string server = " server=" + sound.address().toStdString();
        options.source = "pulsesrc" + server;
        options.sink = "pulsesink" + server;
        return options;
    }

    // Where the speaker's recording stands now.
    static qsizetype mark(SoundServer& speaker) { return speaker.monitorSoFar().size(); }
    // The share of the `span` the speaker played from `from` on that carries `hz`; waits for it.
    static double share(SoundServer& speaker, qsizetype from, std::chrono::milliseconds span, double hz) {
        const qsizetype bytes = SoundServer::kMonitorRate * 2 * span.count() / 1000;
        waitUntil([&] { return speaker.monitorSoFar().size() >= from + bytes; }, span + 3s);
        const auto samples = samplesOf(speaker.monitorSoFar().mid(from, bytes));
        return blocksWithTone(samples, ToneCheck{SoundServer::kMonitorRate, hz});
    }
    static double heard(SoundServer& speaker, double hz, std::chrono::milliseconds span) {
        return share(speaker, mark(speaker), span, hz);
    }
    static void pause(std::chrono::milliseconds span) {
        waitUntil([] { return false; }, span);
    }
    std::string errors() const {
        return "alice: " + parties->alice->calls->error().value_or("").toStdString() +
               "; bob: " + parties->bob->calls->error().value_or("").toStdString();
    }

    SoundServer aliceSound, bobSound;
    std::unique_ptr<CallParties> parties;
};

TEST_F(CallSoundTest, EachSpeakerPlaysThePeersToneMuteSilencesItAndHangUpEndsIt) {
    CallParty& alice = *parties->alice;
    CallParty& bob = *parties->bob;
    alice.calls->start(parties->chat, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob.calls->incoming(); }, 20s)) << errors();
    bob.calls->accept();
    ASSERT_TRUE(waitUntil([&] { return alice.calls->connected() && bob.calls->connected(); }, 20s)) << errors();

    // Five seconds of the call, from the moment both bars say so.
    const qsizetype bobFrom = mark(bobSound), aliceFrom = mark(aliceSound);
    const double bobHearsAlice = share(bobSound, bobFrom, 5000ms, kAliceHz);
    const double aliceHearsBob = share(aliceSound, aliceFrom, 5000ms, kBobHz);
    EXPECT_GE(bobHearsAlice, kHeardShare) << "share of 100 ms blocks in which bob's speaker plays alice's tone";
    EXPECT_GE(aliceHearsBob, kHeardShare) << "share of 100 ms blocks in which alice's speaker plays bob's tone";
    EXPECT_TRUE(alice.calls->connected() && bob.calls->connected()) << errors();

    // Alice mutes: bob hears nothing of her, she still hears him; unmuted, her tone comes back.
    alice.calls->toggleMute();
    pause(1000ms);
    EXPECT_LE(heard(bobSound, kAliceHz, 2000ms), 0.1) << "bob still hears alice while she is muted";
    EXPECT_GE(heard(aliceSound, kBobHz, 2000ms), kHeardShare) << "alice's mute silenced bob as well";
    alice.calls->toggleMute();
    pause(1000ms);
    EXPECT_GE(heard(bobSound, kAliceHz, 2000ms), kHeardShare) << "alice's tone did not come back after unmuting";

    // Alice hangs up: both sides end the call and their speakers go quiet.
    runTask(alice.calls->end());
    EXPECT_TRUE(waitUntil([&] { return alice.idle() && bob.idle(); }, 10s)) << errors();
    EXPECT_FALSE(alice.media->connectionOpen());
    EXPECT_FALSE(bob.media->connectionOpen());
    pause(500ms);
    EXPECT_LE(heard(bobSound, kAliceHz, 1000ms), 0.1);
    EXPECT_LE(heard(aliceSound, kBobHz, 1000ms), 0.1);
}

}  // namespace
}  // namespace tavik::test
