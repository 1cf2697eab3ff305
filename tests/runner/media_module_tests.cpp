// The sound services behind the media module: what the app does at start and when a chat opens must not
// open the module; a module that cannot be opened leaves every sound service unsupported, without a crash.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "lazy_audio_playback.h"
#include "lazy_audio_recorder.h"
#include "lazy_webrtc.h"
#include "media_module.h"
#include "platform/platform_error.h"
#include "support/fake_platform.h"
#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavik::runner {
namespace {

class PlayerListener : public platform::AudioPlayerListener {
public:
    int states = 0;
    void onPlayerState(platform::PlayerState) override { ++states; }
};

class RecorderListener : public platform::AudioRecorderListener {
public:
    int blocks = 0;
    void onAudioBlock(const platform::Bytes&) override { ++blocks; }
};

// The module seam: counts the opens and hands out fakes, or fails with a reason.
struct FakeModule {
    int opens = 0;
    bool fail = false;
    std::shared_ptr<test::FakeWebRtc> webrtc = std::make_shared<test::FakeWebRtc>();
    std::shared_ptr<test::FakeAudioRecorder> recorder = std::make_shared<test::FakeAudioRecorder>();
    std::shared_ptr<test::FakeAudioPlayback> playback = std::make_shared<test::FakeAudioPlayback>();

    std::shared_ptr<MediaModule> module() {
        return std::make_shared<MediaModule>([this]() -> MediaModule::Factory {
            ++opens;
            if (fail) throw std::runtime_error("libtavik_media.so: cannot open shared object file");
            return [this] { return MediaServices{webrtc, recorder, playback}; };
        });
    }
};

TEST(MediaModuleTest, WhatTheAppDoesBeforeAnySoundOpensNothing) {
    FakeModule fake;
    const auto module = fake.module();
    LazyWebRtc webrtc(module);
    LazyAudioPlayback playback(module);
    LazyAudioRecorder recorder(module);

    // A chat with voice messages: each bubble asks for support, makes a player and listens to it; closing
    // the chat takes the listener off and stops what plays.
    PlayerListener bubble;
    ASSERT_TRUE(playback.supported());
    std::unique_ptr<platform::AudioPlayer> player = playback.createPlayer();
    ASSERT_NE(player, nullptr);
    player->addListener(&bubble);
    player->setLooping(true);
    test::runTask(player->pause());
    test::runTask(player->stop());
    EXPECT_THROW(test::runTask(player->seek(std::chrono::milliseconds(5))), platform::PlatformError);
    // The recorder dialog listens from its construction and stops on close.
    RecorderListener dialog;
    EXPECT_TRUE(recorder.supported());
    recorder.addListener(&dialog);
    EXPECT_FALSE(recorder.recording());
    test::runTask(recorder.stop());
    EXPECT_TRUE(webrtc.supported());
    EXPECT_EQ(fake.opens, 0);

    // Playing opens it, once, and the real player has what was given before.
    test::runTask(player->load(platform::Bytes{1, 2, 3}));
    EXPECT_EQ(fake.opens, 1);
    ASSERT_EQ(fake.playback->created, 1);
    test::runTask(player->play());
    EXPECT_EQ(bubble.states, 1);
    player->removeListener(&bubble);
    test::runTask(player->stop());
    EXPECT_EQ(bubble.states, 1);
    EXPECT_EQ(*fake.playback->log, (std::vector<std::string>{"load", "play", "stop"}));

    // Recording reaches the real recorder with the dialog's listener on it.
    EXPECT_TRUE(test::runTask(recorder.hasPermission()));
    test::runTask(recorder.start(platform::RecordingFormat{16000, 1}));
    EXPECT_TRUE(recorder.recording());
    fake.recorder->deliver(platform::Bytes{0, 0});
    EXPECT_EQ(dialog.blocks, 1);
    recorder.removeListener(&dialog);
    fake.recorder->deliver(platform::Bytes{0, 0});
    EXPECT_EQ(dialog.blocks, 1);
    EXPECT_EQ(fake.opens, 1);

    // Once opened, answers and players are the module's own.
    fake.playback->available = false;
    EXPECT_FALSE(playback.supported());
    EXPECT_THROW(playback.createPlayer(), platform::UnsupportedError);
}

TEST(MediaModuleTest, APreparedCallOpensTheModuleAndPreparesTheStack) {
    FakeModule fake;
    LazyWebRtc webrtc(fake.module());
    webrtc.prepare();
    webrtc.prepare();
    ASSERT_TRUE(test::waitUntil([&] { return fake.webrtc->prepared > 0; }));
    EXPECT_EQ(fake.opens, 1);
    EXPECT_EQ(fake.webrtc->prepared, 1);
    std::unique_ptr<platform::PeerConnection> connection = test::runTask(webrtc.createPeerConnection("{}"));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(fake.webrtc->configurations, std::vector<std::string>{"{}"});
    fake.webrtc->toneLog = std::make_shared<std::vector<std::string>>();
    EXPECT_NE(webrtc.createTonePlayer(), nullptr);
}

TEST(MediaModuleTest, AModuleThatCannotBeOpenedLeavesSoundUnsupported) {
    // Each first use, from any of the services, meets the same failure.
    const std::vector<std::pair<const char*, std::function<void(LazyWebRtc&, LazyAudioPlayback&,
                                                                  LazyAudioRecorder&)>>>
        firstUses{
            {"call", [](auto& w, auto&, auto&) {
                 EXPECT_THROW(test::runTask(w.createPeerConnection("{}")), platform::UnsupportedError);
             }},
            {"prepared call", [](auto& w, auto&, auto&) {
                 w.prepare();
                 EXPECT_THROW(test::runTask(w.createPeerConnection("{}")), platform::UnsupportedError);
             }},
            {"ring tone", [](auto& w, auto&, auto&) { EXPECT_EQ(w.createTonePlayer(), nullptr); }},
            {"voice playback", [](auto&, auto& p, auto&) {
                 auto player = p.createPlayer();
                 EXPECT_THROW(test::runTask(player->load(platform::Bytes{1})), platform::UnsupportedError);
                 EXPECT_THROW(test::runTask(player->play()), platform::UnsupportedError);
             }},
            {"recording", [](auto&, auto&, auto& r) {
                 EXPECT_THROW(test::runTask(r.hasPermission()), platform::UnsupportedError);
                 EXPECT_THROW(test::runTask(r.start(platform::RecordingFormat{})), platform::UnsupportedError);
                 EXPECT_FALSE(r.recording());
             }},
        };
    for (const auto& [name, use] : firstUses) {
        SCOPED_TRACE(name);
        FakeModule fake;
        fake.fail = true;
        const auto module = fake.module();
        LazyWebRtc webrtc(module);
        LazyAudioPlayback playback(module);
        LazyAudioRecorder recorder(module);
        use(webrtc, playback, recorder);
        EXPECT_EQ(fake.opens, 1);
        EXPECT_NE(module->failure().find("cannot open"), std::string::npos);
        // From then on every service says so, and nothing tries again.
        EXPECT_FALSE(webrtc.supported());
        EXPECT_FALSE(playback.supported());
        EXPECT_FALSE(recorder.supported());
        EXPECT_THROW(playback.createPlayer(), platform::UnsupportedError);
        EXPECT_THROW(test::runTask(webrtc.createPeerConnection("{}")), platform::UnsupportedError);
        test::runTask(recorder.stop());
        EXPECT_EQ(fake.opens, 1);
    }
}

TEST(MediaModuleTest, OpensTheModuleFromAnAbsoluteDirectoryOnly) {
    // A relative or unknown directory would have dlopen search the working directory or the library path.
    for (const char* directory : {"", ".", "packages"}) {
        SCOPED_TRACE(directory);
        MediaModule module(MediaModule::fromDirectory(directory));
        EXPECT_EQ(module.services(), nullptr);
        EXPECT_NE(module.failure().find("unknown"), std::string::npos);
    }
    MediaModule missing(MediaModule::fromDirectory("/nonexistent"));
    EXPECT_EQ(missing.services(), nullptr);
    EXPECT_NE(missing.failure().find("/nonexistent/libtavik_media.so"), std::string::npos);
}

}  // namespace
}  // namespace tavik::runner
