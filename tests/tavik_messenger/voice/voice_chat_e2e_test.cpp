// Voice messages end to end with real audio: two accounts on their chat screens against the local server,
// a private PulseAudio server whose default source plays a tone. Alice records three seconds with the
// real recorder in a dh chat and sends them; Bob's bubble downloads, decrypts and plays them through the
// real player, and the null sink's monitor hears about three seconds of sound.
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

#include "message_pipeline/client/reliable_client.h"
#include "qt_audio_playback.h"
#include "qt_audio_recorder.h"
#include "support/dh_pairing.h"
#include "support/fake_platform.h"
#include "support/sound_server.h"
#include "support/tone_check.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/voice/voice_bubble.h"
#include "tavik_messenger/voice/voice_player.h"
#include "tavik_messenger/voice/voice_recorder_dialog.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

// Drives the composer's voice button and the road behind it: once with real sound from the
// recorder to the other side's sink, once with a fake recorder for the button's own rules. Both
// fixtures hand audio services to the app through a platform registry that they install in SetUp
// and take away in TearDown. In the long test the PCM byte count kept on Alice's side is the
// yardstick for the duration Bob's player shows and for the sound that is heard.
class VoiceChatTest : public test::ChatScreenTest {
protected:
    static void SetUpTestSuite() {
        test::ChatScreenTest::SetUpTestSuite();
        sound_ = new test::SoundServer;
        // start() gives back a reason when it fails. It is kept instead of asserted, and SetUp
        // turns it into a skip.
        failure_ = sound_->start();
    }
    static void TearDownTestSuite() {
        delete sound_;
        sound_ = nullptr;
    }
    void SetUp() override {
        // Skipping here leaves the base SetUp undone; gtest still calls TearDown after a skip,
        // hence the same check there.
        if (failure_) GTEST_SKIP() << "no sound server could start here: " << *failure_;
        test::ChatScreenTest::SetUp();
        registry.set<platform::AudioRecorder>(platform::keys::kAudioRecorder,
                                              std::make_shared<runner::QtAudioRecorder>());
        registry.set<platform::AudioPlayback>(platform::keys::kAudioPlayback,
                                              std::make_shared<runner::QtAudioPlayback>());
        usePlatformServices(&registry);
    }
    void TearDown() override {
        if (failure_) return;
        test::ChatScreenTest::TearDown();
        // Comes after the base TearDown, so whatever that closes can still reach its audio
        // services, and before the registry member is destroyed.
        usePlatformServices(nullptr);
    }

    static void pairKeys(ChatScreen& a, ChatScreen& b, const std::string& aUser, const std::string& bUser) {
        test::pairDhKeys(*a.account().dh, aUser, *b.account().dh, bUser);
    }

    platform::PlatformRegistry registry;
    static inline test::SoundServer* sound_ = nullptr;
    static inline std::optional<std::string> failure_;
};

TEST_F(VoiceChatTest, ThreeSecondsRecordedByAliceArePlayedByBobThroughTheRealPlayer) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    ChatScreen& a = *alice.screen();
    ChatScreen& b = *bob.screen();
    pairKeys(a, b, "alice", "bob");
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "dh", ""));
    a.openPeer(key);

    auto* voiceButton = alice.window->findChild<QToolButton*>("composer.voice");
    ASSERT_NE(voiceButton, nullptr);
    ASSERT_TRUE(voiceButton->isVisible());
    ASSERT_TRUE(voiceButton->isEnabled());
    voiceButton->click();
    VoiceRecorderDialog* recorder = nullptr;
    // The dialog comes up asynchronously; the assignment inside the condition keeps the pointer
    // once it is found.
    ASSERT_TRUE(
        waitUntil([&] { return (recorder = alice.window->findChild<VoiceRecorderDialog*>()) != nullptr; }));

    auto* record = test::need<QPushButton>(recorder, "voiceRecorder.record");
    auto* send = test::need<QPushButton>(recorder, "voiceRecorder.send");
    EXPECT_FALSE(send->isEnabled());
    record->click();
    ASSERT_TRUE(waitUntil([&] { return recorder->recording(); }));
    // Three seconds: 16,000 samples a second of two bytes each make 32,000 bytes a second, times
    // three is 96,000.
    ASSERT_TRUE(waitUntil([&] { return recorder->collected() >= 96000; }, 15000));
    record->click();
    ASSERT_TRUE(waitUntil([&] { return recorder->wav().has_value() && !recorder->busy(); }));
    // Leaves out the 44-byte WAV header. The count can be above 96,000, as capture goes on until
    // the stop takes effect.
    const std::size_t kept = recorder->wav()->size() - 44;
    EXPECT_GE(kept, 96000u);
    ASSERT_TRUE(send->isEnabled());
    send->click();
    // The dialog is deleted once it closes, so the raw pointer may not be used after that; the
    // QPointer turns null by itself.
    const QPointer<VoiceRecorderDialog> open(recorder);
    ASSERT_TRUE(waitUntil([&] { return open.isNull(); }, 10000)) << "the dialog did not close after sending";
    EXPECT_TRUE(a.openConversation().revealId().has_value());
    EXPECT_EQ(a.session().statusKey(), "s077");
    ASSERT_TRUE(waitUntil([&] { return idle(a); }, 10000));
    cycle(a);
    EXPECT_EQ(requestsTo("/api/v1/attachments", "POST"), 1);

    cycle(b);
    b.openPeer(key);
    VoicePlayer* player = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The bubble can be there before it has a player, so both are polled for.
            auto* bubble = bob.window->findChild<VoiceBubble*>();
            player = bubble != nullptr ? bubble->player() : nullptr;
            return player != nullptr;
        },
        10000));
    // Whole milliseconds from bytes: 97,280 bytes kept would give 97,280 * 1000 / 32,000 = 3,040
    // ms.
    EXPECT_EQ(player->durationMs(), static_cast<std::int64_t>(kept * 1000 / 32000));

    // The monitor listens before the press, with a moment to get going, or the start of the tone
    // could be missed.
    ASSERT_TRUE(sound_->startMonitor());
    test::settle(300);
    auto* toggle = test::need<QToolButton>(player, "voicePlayer.toggle");
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }, 10000))
        << (player->error() ? player->error()->toStdString() : "");
    EXPECT_TRUE(player->loaded());
    ASSERT_TRUE(waitUntil([&] { return !player->playing(); }, 15000));
    // Sound, gaps left out: a player that falls behind on a busy machine still plays all of it.
    const QByteArray monitor =
        sound_->stopMonitorCaughtUp(std::chrono::milliseconds(300), std::chrono::seconds(10));
    const double heard = test::secondsOfSound(test::samplesOf(monitor), 16000);
    EXPECT_FALSE(player->error().has_value());
    // At the end the place stays at the full length; it is the next press that goes back to the
    // start.
    EXPECT_EQ(player->positionMs(), player->durationMs());
    EXPECT_TRUE(test::playedMostOf(heard, static_cast<double>(player->durationMs()) / 1000.0, 0.35));
    std::cout << "[ measure ] alice kept " << kept << " PCM bytes; bob's sink heard " << heard << " s\n";
}

// The voice button without real audio: where it shows, when it is enabled, and that a press in a chat
// without voice messages opens nothing.
class VoiceButtonTest : public test::ChatScreenTest {
protected:
    void SetUp() override {
        test::ChatScreenTest::SetUp();
        registry.set<platform::AudioRecorder>(platform::keys::kAudioRecorder, recorder);
        usePlatformServices(&registry);
    }
    void TearDown() override {
        test::ChatScreenTest::TearDown();
        usePlatformServices(nullptr);
    }
    std::shared_ptr<test::FakeAudioRecorder> recorder = std::make_shared<test::FakeAudioRecorder>();
    platform::PlatformRegistry registry;
};

TEST_F(VoiceButtonTest, ShownInCloudAndDhChatsOnlyAndDisabledWhileSending) {
    Account& alice = open("alice");
    open("bob");
    ChatScreen& a = *alice.screen();
    // Looks the button up on each call, so no pointer is held across openPeer() or rebuild().
    auto button = [&] { return alice.window->findChild<QToolButton*>("composer.voice"); };
    struct Case {
        const char* mode;
        bool shown;
    };
    for (const Case& c : {Case{"cloud", true}, Case{"dh", true}, Case{"otp", false}}) {
        SCOPED_TRACE(c.mode);
        const std::string key =
            runTask(a.directory().createChat(DirectoryController::newId(), "bob", c.mode, ""));
        a.openPeer(key);
        // The button exists in each of the three modes; a one-time-pad chat just hides it.
        ASSERT_NE(button(), nullptr);
        EXPECT_EQ(button()->isVisible(), c.shown);
        if (!c.shown) {
            // Even asked directly, no recorder opens.
            runTask(a.recordVoice());
            EXPECT_EQ(alice.window->findChild<VoiceRecorderDialog*>(), nullptr);
            continue;
        }
        EXPECT_TRUE(button()->isEnabled());
        // Puts the composer in the sending state without a file; the button takes that state over
        // with rebuild().
        a.composer().beginFileSend();
        a.rebuild();
        EXPECT_FALSE(button()->isEnabled());
        // Goes around the disabled button: recordVoice() has to refuse by itself while a send
        // runs.
        runTask(a.recordVoice());
        EXPECT_EQ(alice.window->findChild<VoiceRecorderDialog*>(), nullptr);
        a.composer().endFileSend();
        a.rebuild();
        EXPECT_TRUE(button()->isEnabled());
    }
}

}  // namespace
}  // namespace tavik
