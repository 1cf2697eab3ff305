// The voice audio stack: the WAV reader and the capture converter on their own, then the real recorder and
// player against a private PulseAudio server whose default source plays a tone and whose null sink is
// recorded through its monitor.
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/base64.h"
#include "pcm_converter.h"
#include "platform/platform_error.h"
#include "qt_audio_playback.h"
#include "qt_audio_recorder.h"
#include "support/run_task.h"
#include "support/sound_server.h"
#include "support/tone_check.h"
#include "support/wait_until.h"
#include "wav_reader.h"

namespace tavik::runner {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::samplesOf;
using test::waitUntil;

// Upward zero crossings per second: the frequency of a clean tone.
double frequencyOf(const std::vector<std::int16_t>& samples, int rate) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    return crossings * static_cast<double>(rate) / static_cast<double>(samples.size());
}

double rmsOf(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const auto s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

platform::Bytes wavHeader(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                          std::uint16_t bits, std::uint32_t dataLength, std::uint32_t dataDeclared) {
    platform::Bytes out;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    tag("RIFF");
    put32(36 + dataLength);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(format);
    put16(channels);
    put32(rate);
    put32(rate * channels * bits / 8);
    put16(static_cast<std::uint16_t>(channels * bits / 8));
    put16(bits);
    tag("data");
    put32(dataDeclared);
    out.insert(out.end(), dataLength, 0);
    return out;
}

TEST(WavReaderTest, ReadsPcmAndRefusesWhatItCannotPlay) {
    const WavAudio voice = readWav(attachments::voiceWav(platform::Bytes(3200, 1)));
    EXPECT_EQ(voice.sampleRate, 16000);
    EXPECT_EQ(voice.channels, 1);
    EXPECT_EQ(voice.pcm.size(), 3200);
    const WavAudio stereo = readWav(wavHeader(1, 2, 48000, 16, 400, 400));
    EXPECT_EQ(stereo.channels, 2);
    EXPECT_EQ(stereo.pcm.size(), 400);

    struct Case {
        const char* name;
        platform::Bytes bytes;
    };
    platform::Bytes notRiff = wavHeader(1, 1, 16000, 16, 4, 4);
    notRiff[0] = 'X';
    platform::Bytes headerOnly = wavHeader(1, 1, 16000, 16, 0, 0);
    headerOnly.resize(headerOnly.size() - 8);
    const std::vector<Case> refused{
        {"empty", {}},
        {"not RIFF", notRiff},
        {"float samples", wavHeader(3, 1, 16000, 32, 4, 4)},
        {"8-bit samples", wavHeader(1, 1, 16000, 8, 4, 4)},
        {"six channels", wavHeader(1, 6, 16000, 16, 12, 12)},
        {"data longer than the file", wavHeader(1, 1, 16000, 16, 4, 4000)},
        {"half a frame", wavHeader(1, 2, 16000, 16, 6, 6)},
        {"no data chunk", headerOnly},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(readWav(c.bytes), platform::PlatformError);
    }
}

TEST(PcmConverterTest, ResamplesDeviceFormatsToSixteenKilohertzMono) {
    struct Case {
        const char* name;
        QAudioFormat::SampleFormat format;
        int rate;
        int channels;
    };
    const std::vector<Case> cases{{"48 kHz stereo float", QAudioFormat::Float, 48000, 2},
                                  {"44.1 kHz mono int16", QAudioFormat::Int16, 44100, 1},
                                  {"8 kHz stereo int32", QAudioFormat::Int32, 8000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAudioFormat format;
        format.setSampleFormat(c.format);
        format.setSampleRate(c.rate);
        format.setChannelCount(c.channels);
        // One second of 440 Hz at half scale, in the device's format.
        QByteArray input;
        for (int i = 0; i < c.rate; ++i) {
            const double v = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / c.rate);
            for (int ch = 0; ch < c.channels; ++ch) {
                if (c.format == QAudioFormat::Float) {
                    const float f = static_cast<float>(v);
                    input.append(reinterpret_cast<const char*>(&f), 4);
                } else if (c.format == QAudioFormat::Int16) {
                    const auto s = static_cast<std::int16_t>(v * 32767);
                    input.append(reinterpret_cast<const char*>(&s), 2);
                } else {
                    const auto s = static_cast<std::int32_t>(v * 2147483647.0);
                    input.append(reinterpret_cast<const char*>(&s), 4);
                }
            }
        }
        PcmConverter whole(format, 16000);
        const QByteArray once = whole.convert(input);
        // Odd block sizes split frames; the output must not depend on where the blocks end.
        PcmConverter pieces(format, 16000);
        QByteArray joined;
        for (qsizetype at = 0; at < input.size(); at += 1001) joined += pieces.convert(input.mid(at, 1001));
        EXPECT_EQ(joined, once);
        const auto samples = samplesOf(once);
        EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 2.0);
        EXPECT_NEAR(frequencyOf(samples, 16000), 440.0, 3.0);
        EXPECT_NEAR(rmsOf(samples), 0.5 * 32767 / std::numbers::sqrt2, 400.0);
    }
    QAudioFormat unknown;
    EXPECT_THROW(PcmConverter(unknown, 16000), platform::PlatformError);
}

// The real devices, on a sound server of the test's own.
class AudioStackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::SoundServer;
        failure_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (failure_) GTEST_SKIP() << "no sound server could start here: " << *failure_;
    }

    struct Collector : platform::AudioRecorderListener {
        platform::Bytes pcm;
        std::optional<std::string> failed;
        void onAudioBlock(const platform::Bytes& block) override {
            pcm.insert(pcm.end(), block.begin(), block.end());
        }
        void onRecordingFailed(const std::string& reason) override { failed = reason; }
    };
    struct StateLog : platform::AudioPlayerListener {
        std::vector<platform::PlayerState> states;
        std::chrono::milliseconds position{-1};
        std::chrono::milliseconds duration{-1};
        void onPlayerState(platform::PlayerState s) override { states.push_back(s); }
        void onPlayerPosition(std::chrono::milliseconds p) override { position = p; }
        void onPlayerDuration(std::chrono::milliseconds d) override { duration = d; }
        bool completed() const {
            return !states.empty() && states.back() == platform::PlayerState::Completed;
        }
    };

    static inline test::SoundServer* server_ = nullptr;
    static inline std::optional<std::string> failure_;
};

// Seconds of sound in a monitor recording (16 kHz mono s16le), gaps left out.
double heardIn(const QByteArray& monitor) {
    return test::secondsOfSound(samplesOf(monitor), 16000);
}

TEST_F(AudioStackTest, ThreeSecondsRecordedFromTheToneArePlayedIntoTheSink) {
    // A records three seconds from the tone source.
    QtAudioRecorder recorder;
    ASSERT_TRUE(recorder.supported());
    ASSERT_TRUE(runTask(recorder.hasPermission()));
    Collector collected;
    recorder.addListener(&collected);
    runTask(recorder.start({16000, 1}));
    ASSERT_TRUE(recorder.recording());
    ASSERT_TRUE(waitUntil([&] { return collected.pcm.size() >= 96000 || collected.failed; }, 15s));
    runTask(recorder.stop());
    EXPECT_FALSE(recorder.recording());
    ASSERT_FALSE(collected.failed);
    const std::size_t kept = collected.pcm.size();
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(collected.pcm.size(), kept) << "a block arrived after stop";
    collected.pcm.resize(96000);
    const auto recorded = samplesOf(QByteArray(reinterpret_cast<const char*>(collected.pcm.data()), 96000));
    // The first blocks may be the device's warm-up silence; the rest is the tone.
    const std::vector<std::int16_t> steady(recorded.begin() + 16000, recorded.end());
    EXPECT_NEAR(frequencyOf(steady, 16000), test::SoundServer::kToneHz, 10.0);
    EXPECT_GT(rmsOf(steady), 1000.0);

    // The voice travels encrypted, as it would to B, and opens to the same WAV.
    const platform::Bytes wav = attachments::voiceWav(collected.pcm);
    const AttachmentBinding binding{"https://127.0.0.1:1", "chat-1", "alice", "bob"};
    PreparedVoice prepared = runTask(attachments::prepareVoice(wav, true, binding));
    EXPECT_EQ(prepared.descriptor.durationMs, 3000);
    const platform::Bytes body = [&] {
        const auto& data = prepared.upload.at("data").as_string();
        return base64::decode(std::string_view(data.data(), data.size()));
    }();
    const SecureBytes opened = runTask(attachments::openVoice(body, prepared.descriptor, binding));
    ASSERT_EQ(opened.toBytes(), wav);

    // B plays it through the real player while the sink's monitor listens.
    QtAudioPlayback playback;
    ASSERT_TRUE(playback.supported());
    auto player = playback.createPlayer();
    StateLog log;
    player->addListener(&log);
    runTask(player->load(opened.toBytes()));
    EXPECT_EQ(log.duration, 3000ms);
    ASSERT_TRUE(server_->startMonitor());
    waitUntil([] { return false; }, 300ms);
    QElapsedTimer clock;
    clock.start();
    runTask(player->play());
    ASSERT_TRUE(waitUntil([&] { return log.completed(); }, 15s));
    const auto took = clock.elapsed();
    const QByteArray monitor = server_->stopMonitorCaughtUp(300ms, 10s);
    player->removeListener(&log);

    // The end is not reported before the audio was heard. How long after depends on the sink's latency
    // and on how busy the machine is: the time is a figure, and the sink must have heard all of it.
    EXPECT_GE(took, 2900);
    EXPECT_EQ(log.position, 3000ms);
    const double heard = heardIn(monitor);
    EXPECT_TRUE(test::playedMostOf(heard, 3.0, 0.35)) << "monitor bytes " << monitor.size();
    std::cout << "[ measure ] recorded " << kept << " bytes; played in " << took << " ms; sink heard "
              << heard << " s of sound\n";
}

TEST_F(AudioStackTest, PauseKeepsThePlaceAndSeekMovesIt) {
    // Two seconds of tone.
    platform::Bytes pcm;
    for (int i = 0; i < 32000; ++i) {
        const auto s = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440.0 * i / 16000));
        pcm.push_back(static_cast<std::uint8_t>(s & 0xff));
        pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
    }
    QtAudioPlayback playback;
    auto made = playback.createPlayer();
    auto* player = static_cast<QtAudioPlayer*>(made.get());
    StateLog log;
    player->addListener(&log);
    runTask(player->load(attachments::voiceWav(pcm)));
    EXPECT_THROW(runTask(player->load(platform::Bytes{1, 2, 3})), platform::PlatformError);
    runTask(player->load(attachments::voiceWav(pcm)));

    runTask(player->play());
    ASSERT_TRUE(waitUntil([&] { return player->position() >= 300ms; }, 5s));
    runTask(player->pause());
    // The sink stops a moment after the pause (on a busy machine a longer one): from then on the place holds.
    auto paused = player->position();
    ASSERT_TRUE(waitUntil(
        [&] {
            waitUntil([] { return false; }, 200ms);
            const auto now = player->position();
            const bool still = now == paused;
            paused = now;
            return still;
        },
        5s))
        << "the position kept moving while paused";
    EXPECT_GE(paused, 300ms);
    EXPECT_LT(paused, 1500ms);
    waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(player->position(), paused) << "the position moved while paused";
    EXPECT_EQ(player->state(), platform::PlayerState::Paused);

    // A seek while paused, then play: only the last half second reaches the sink. On a busy machine the
    // sink may not have played all of so short a rest when the player reports its end, so the check is that
    // it plays sound, and no more than the rest.
    runTask(player->seek(1500ms));
    EXPECT_EQ(player->position(), 1500ms);
    ASSERT_TRUE(server_->startMonitor());
    waitUntil([] { return false; }, 300ms);
    runTask(player->play());
    ASSERT_TRUE(waitUntil([&] { return log.completed(); }, 10s));
    const double rest = heardIn(server_->stopMonitorCaughtUp(300ms, 10s));
    EXPECT_GT(rest, 0.0) << "nothing was heard after the seek";
    EXPECT_LE(rest, 0.65) << "more than the rest after the seek was heard";
    EXPECT_EQ(player->position(), 2000ms);

    // Play after the end starts again from the beginning.
    runTask(player->play());
    EXPECT_EQ(log.states.back(), platform::PlayerState::Playing);
    EXPECT_LT(player->position(), 100ms);
    runTask(player->stop());
    EXPECT_EQ(player->position(), 0ms);
    player->removeListener(&log);
}

TEST_F(AudioStackTest, APlayerGoesAtOnceAfterItsSinkWasReplaced) {
    platform::Bytes pcm(32000 * 2, 0);
    for (int round = 0; round < 5; ++round) {
        QtAudioPlayback playback;
        auto made = playback.createPlayer();
        auto* player = static_cast<QtAudioPlayer*>(made.get());
        runTask(player->load(attachments::voiceWav(pcm)));
        runTask(player->play());
        // A seek while playing replaces the sink; the old one is only scheduled for deletion.
        runTask(player->seek(500ms));
        runTask(player->seek(1000ms));
        // The player goes before the event loop turns again, as when its bubble is closed at once.
        made.reset();
        waitUntil([] { return false; }, 50ms);
    }
}

TEST_F(AudioStackTest, LoopingPlaysOnPastTheEnd) {
    platform::Bytes pcm(3200 * 2, 0);  // 0.2 s
    for (std::size_t i = 0; i < pcm.size(); i += 2) pcm[i + 1] = 0x20;
    QtAudioPlayback playback;
    auto player = playback.createPlayer();
    StateLog log;
    player->addListener(&log);
    player->setLooping(true);
    runTask(player->load(attachments::voiceWav(pcm)));
    runTask(player->play());
    waitUntil([] { return false; }, 700ms);
    EXPECT_FALSE(log.completed());
    EXPECT_EQ(log.states.back(), platform::PlayerState::Playing);
    runTask(player->stop());
    player->removeListener(&log);
}

}  // namespace
}  // namespace tavik::runner
