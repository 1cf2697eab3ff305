// A call on real sound devices: alice and bob each have a private PulseAudio server whose default source
// plays a tone of their own (the microphone) and whose null sink is recorded through its monitor (the
// speaker). The call goes through both call controllers and the runner's GStreamer WebRTC stack; each
// speaker must play the other side's tone, found by frequency, until muted or hung up.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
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
// At most this share of a quiet stretch's blocks may carry the tone.
constexpr double kQuietShare = 0.1;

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

// The stretch judgement: a tone with a gap of a second is still heard over its best second, silence and
// another tone never are, and the quietest stretch finds a gap only where there is a whole one.
TEST(ToneCheckTest, StretchesJudgeTheBestAndTheQuietestRunOfBlocks) {
    auto withGap = [](int gapFrom, int gapTo) {
        std::vector<std::int16_t> out = sine(440, 8000, 4 * 16000);
        std::fill(out.begin() + gapFrom, out.begin() + gapTo, 0);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double best;
        double worst;
    };
    std::vector<std::int16_t> flicker = sine(440, 8000, 4 * 16000);
    for (std::size_t at = 0; at < flicker.size(); at += 8000) std::fill_n(flicker.begin() + at, 1600, 0);
    const std::vector<Case> cases = {
        {"steady tone", sine(440, 8000, 4 * 16000), 1.0, 1.0},
        {"a second's gap in the middle", withGap(24000, 40000), 1.0, 0.0},
        {"a tone that drops a block every half second", flicker, 0.8, 0.8},
        {"silence", std::vector<std::int16_t>(4 * 16000), 0.0, 0.0},
        {"another tone", sine(660, 8000, 4 * 16000), 0.0, 0.0},
    };
    const ToneCheck check{16000, 440};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shares = stretchShares(c.samples, check, 10);
        ASSERT_TRUE(shares.has_value());
        EXPECT_NEAR(shares->best, c.best, 0.101);
        EXPECT_NEAR(shares->worst, c.worst, 0.101);
    }
    EXPECT_FALSE(stretchShares(sine(440, 8000, 15999), check, 10).has_value()) << "under one stretch";
    EXPECT_FALSE(stretchShares(sine(440, 8000, 16000), check, 0).has_value());
}

// How much of a recording was played: its sound, gaps left out, never the span from its first sample to its
// last; sound under the noise floor is silence.
TEST(ToneCheckTest, SecondsOfSoundCountSoundNotGaps) {
    std::vector<std::int16_t> gapped = sine(440, 8000, 16000);
    gapped.insert(gapped.begin() + 8000, 12000, 0);  // 0.75 s of silence in the middle
    std::vector<std::int16_t> late(48000);
    const auto half = sine(440, 8000, 8000);
    std::copy(half.begin(), half.end(), late.end() - 8000);
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"a second of tone", sine(440, 8000, 16000), 1.0},
        {"a second of tone with a gap", gapped, 1.0},
        {"half a second after silence", late, 0.5},
        {"silence", std::vector<std::int16_t>(16000), 0.0},
        {"under the floor", sine(440, 250, 16000), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(secondsOfSound(c.samples, 16000), c.seconds, 0.021);
    }
    // A played recording counts with most of its sound and nothing beyond it.
    EXPECT_TRUE(playedMostOf(3.0, 3.0, 0.35));
    EXPECT_TRUE(playedMostOf(kHeardShare * 3.0, 3.0, 0.35));
    EXPECT_FALSE(playedMostOf(0.0, 3.0, 0.35));
    EXPECT_FALSE(playedMostOf(kHeardShare * 3.0 - 0.05, 3.0, 0.35));
    EXPECT_FALSE(playedMostOf(3.4, 3.0, 0.35));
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
    // Listens to what the speaker plays from `from` on, for up to `window`, until `enough` holds for the
    // shares of `hz` over its stretches of `stretch`; returns those shares (none heard: all zero). A busy
    // machine's speaker may fall behind now and then, so a check judges the best or the quietest stretch of
    // the window, never the window as a whole; on a quiet machine the first stretch settles it.
    static StretchShares listen(SoundServer& speaker, qsizetype from, double hz,
                                std::chrono::milliseconds stretch, std::chrono::milliseconds window,
                                const std::function<bool(const StretchShares&)>& enough) {
        const ToneCheck check{SoundServer::kMonitorRate, hz};
        const auto blocks = static_cast<std::size_t>(stretch.count() / check.blockMs);
        const qsizetype limit = SoundServer::kMonitorRate * 2 * window.count() / 1000;
        const qsizetype blockBytes = SoundServer::kMonitorRate * 2 * check.blockMs / 1000;
        std::optional<StretchShares> shares;
        qsizetype judged = -1;
        waitUntil(
            [&] {
                const QByteArray pcm = speaker.monitorSoFar().mid(from, limit);
                if (pcm.size() >= judged + blockBytes || pcm.size() >= limit) {
                    judged = pcm.size();
                    shares = stretchShares(samplesOf(pcm), check, blocks);
                }
                return pcm.size() >= limit || (shares && enough(*shares));
            },
            window + 5s);
        return shares.value_or(StretchShares{});
    }
    // The best share of `hz` over a `stretch` of what the speaker plays from now on, within `window`.
    static double heard(SoundServer& speaker, double hz, std::chrono::milliseconds stretch,
                        std::chrono::milliseconds window) {
        return listen(speaker, mark(speaker), hz, stretch, window,
                      [](const StretchShares& s) { return s.best >= kHeardShare; })
            .best;
    }
    // The share of `hz` over the quietest `stretch` of what the speaker plays from now on, within `window`.
    static double quietest(SoundServer& speaker, double hz, std::chrono::milliseconds stretch,
                           std::chrono::milliseconds window) {
        return listen(speaker, mark(speaker), hz, stretch, window,
                      [](const StretchShares& s) { return s.worst <= kQuietShare; })
            .worst;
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

    // Three seconds of each peer's tone, within fifteen from the moment both bars say so.
    const qsizetype bobFrom = mark(bobSound), aliceFrom = mark(aliceSound);
    auto toneHeard = [](const StretchShares& s) { return s.best >= kHeardShare; };
    const double bobHearsAlice = listen(bobSound, bobFrom, kAliceHz, 3000ms, 15000ms, toneHeard).best;
    const double aliceHearsBob = listen(aliceSound, aliceFrom, kBobHz, 3000ms, 15000ms, toneHeard).best;
    EXPECT_GE(bobHearsAlice, kHeardShare) << "best 3 s share of blocks with alice's tone at bob's speaker";
    EXPECT_GE(aliceHearsBob, kHeardShare) << "best 3 s share of blocks with bob's tone at alice's speaker";
    EXPECT_TRUE(alice.calls->connected() && bob.calls->connected()) << errors();

    // Alice mutes: bob's speaker goes quiet of her, she still hears him; unmuted, her tone comes back.
    alice.calls->toggleMute();
    EXPECT_LE(quietest(bobSound, kAliceHz, 2000ms, 10000ms), kQuietShare)
        << "bob still hears alice while she is muted";
    EXPECT_GE(heard(aliceSound, kBobHz, 2000ms, 10000ms), kHeardShare) << "alice's mute silenced bob as well";
    alice.calls->toggleMute();
    EXPECT_GE(heard(bobSound, kAliceHz, 2000ms, 10000ms), kHeardShare)
        << "alice's tone did not come back after unmuting";

    // Alice hangs up: both sides end the call and their speakers go quiet.
    runTask(alice.calls->end());
    EXPECT_TRUE(waitUntil([&] { return alice.idle() && bob.idle(); }, 10s)) << errors();
    EXPECT_FALSE(alice.media->connectionOpen());
    EXPECT_FALSE(bob.media->connectionOpen());
    EXPECT_LE(quietest(bobSound, kAliceHz, 1000ms, 5000ms), kQuietShare);
    EXPECT_LE(quietest(aliceSound, kBobHz, 1000ms, 5000ms), kQuietShare);
}

}  // namespace
}  // namespace tavik::test
