// The voice views with fake audio: the time format, the recorder dialog's states and limits, the player's
// play/pause road, and the bubble's descriptor and checked download against a transport that serves the
// attachment.
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/dialog_column.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/attachments/voice_wav.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "support/fake_platform.h"
#include "support/gate.h"
#include "support/watch.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/timeline/bubble_fixture.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/voice/voice_bubble.h"
#include "tavik_messenger/voice/voice_player.h"
#include "tavik_messenger/voice/voice_recorder_dialog.h"
#include "tavik_messenger/voice/voice_time.h"

namespace tavik {
namespace {

using test::runTask;
namespace bj = boost::json;

// Checks the time label, the recorder dialog, the player and the voice bubble, with bytes and
// events fed in by hand. The views find their audio services in an app-wide registry, which each
// fixture installs before a view is built. PCM goes from FakeAudioRecorder::deliver into the
// dialog, becomes a WAV and leaves through the send callback. For bubbles, voiceMessage() puts a
// prepared upload into AttachmentTransport, and the bubble reads it back from there in chunks.
// Tasks are run to their end, or held at a test::Gate when a view must be destroyed while it
// waits.
TEST(VoiceTimeTest, MinutesAndTwoDigitSeconds) {
    // Milliseconds are cut off, not rounded, so 59,999 stays at 0:59. There is no hours field: a
    // full hour, 3,600,000, reads 60:00.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0:00"},        {999, "0:00"},        {59'999, "0:59"},     {65'000, "1:05"},
        {754'000, "12:34"}, {3'599'999, "59:59"}, {3'600'000, "60:00"},
    };
    for (const auto& [ms, shown] : cases) EXPECT_EQ(voiceTime(ms), QString::fromLatin1(shown)) << ms;
}

// The services the views find through the app's registry: fakes, installed per test.
class VoiceViewsTest : public test::DialogWindowTest {
protected:
    void SetUp() override {
        registry.set<platform::AudioRecorder>(platform::keys::kAudioRecorder, recorder);
        registry.set<platform::AudioPlayback>(platform::keys::kAudioPlayback, playback);
        usePlatformServices(&registry);
    }
    void TearDown() override {
        // The base goes first, so that views it closes can still find their services; the registry
        // is a member and must be uninstalled before it is destroyed.
        test::DialogWindowTest::TearDown();
        usePlatformServices(nullptr);
    }

    // The registry shares these very objects, so a test can deliver bytes, set failures and read
    // the log on the fakes the views are using.
    std::shared_ptr<test::FakeAudioRecorder> recorder = std::make_shared<test::FakeAudioRecorder>();
    std::shared_ptr<test::FakeAudioPlayback> playback = std::make_shared<test::FakeAudioPlayback>();
    platform::PlatformRegistry registry;
};

QString textOf(QWidget* root, const char* name) {
    // isVisibleTo() asks whether the label would show if the root did, so this also works for a
    // dialog that was never shown. A missing label and a hidden one both give an empty text.
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->isVisibleTo(root) ? label->text() : QString();
}

QCoro::Task<void> accept(Bytes) {
    // A send that succeeds at once; the co_return is what makes the function a coroutine.
    co_return;
}

TEST_F(VoiceViewsTest, ARecordingIsKeptFromTheEvenLengthAndFromThreeThousandTwoHundredBytes) {
    struct Case {
        std::size_t collected;
        std::optional<std::size_t> wav;  // none: too short
    };
    // At 32,000 bytes a second the shortest recording kept, 3,200 bytes, is 100 ms. A sample takes
    // two bytes, so the odd last byte of 3,201 is dropped and both lengths give 3,200 + 44 = 3,244
    // bytes of WAV.
    for (const Case& c :
         {Case{3'199, std::nullopt}, Case{3'200, 3'244}, Case{3'201, 3'244}, Case{0, std::nullopt}}) {
        SCOPED_TRACE(c.collected);
        VoiceRecorderDialog dialog(accept);
        runTask(dialog.start());
        ASSERT_TRUE(dialog.recording());
        ASSERT_EQ(recorder->starts.back().sampleRate, 16000);
        // The zero case delivers no block at all, as when a device starts but stays silent until
        // the stop.
        if (c.collected > 0) recorder->deliver(Bytes(c.collected, 7));
        runTask(dialog.stop());
        EXPECT_FALSE(recorder->running);
        if (c.wav) {
            ASSERT_TRUE(dialog.wav());
            EXPECT_EQ(dialog.wav()->size(), *c.wav);
            EXPECT_EQ(attachments::voiceDuration(*dialog.wav()), 100);
            EXPECT_FALSE(dialog.error());
            ASSERT_NE(dialog.preview(), nullptr);
            EXPECT_EQ(dialog.preview()->durationMs(), 100);
            EXPECT_TRUE(test::need<QPushButton>(&dialog, "voiceRecorder.send")->isEnabled());
            EXPECT_EQ(test::need<QPushButton>(&dialog, "voiceRecorder.record")->text(), l10n::tr("s317"));
        } else {
            // Too short counts as an error with nothing kept: no WAV, no preview and no way to
            // send.
            EXPECT_FALSE(dialog.wav());
            EXPECT_EQ(dialog.error(), l10n::tr("s310"));
            EXPECT_EQ(dialog.preview(), nullptr);
            EXPECT_FALSE(test::need<QPushButton>(&dialog, "voiceRecorder.send")->isEnabled());
        }
    }
}

TEST_F(VoiceViewsTest, TheByteLimitStopsTheRecordingAndCutsTheLastBlock) {
    VoiceRecorderDialog dialog(accept);
    runTask(dialog.start());
    // A time limit runs beside the byte limit. Both stand for two minutes: 120 s * 32,000 bytes =
    // 3,840,000 bytes.
    EXPECT_TRUE(dialog.limitTimer().isActive());
    EXPECT_EQ(dialog.limitTimer().interval(), 120'000);
    // The elapsed line counts whole seconds of 32,000 bytes.
    recorder->deliver(Bytes(31'998, 1));
    EXPECT_EQ(textOf(&dialog, "voiceRecorder.elapsed"), l10n::tr("s314", {QStringLiteral("0:00")}));
    recorder->deliver(Bytes(2, 1));
    EXPECT_EQ(textOf(&dialog, "voiceRecorder.elapsed"), l10n::tr("s314", {QStringLiteral("0:01")}));
    const Bytes block(1'000'000, 2);
    // With the 32,000 bytes from above, three blocks make 3,032,000, still under the limit. The
    // fourth would make 4,032,000, so 808,000 bytes of it are kept.
    for (int i = 0; i < 3; ++i) recorder->deliver(block);
    EXPECT_TRUE(dialog.recording());
    recorder->deliver(block);  // crosses 3,840,000: cut, then stop
    // The limit is met inside deliver(), but the stop it sets off is a task of its own, so its end
    // has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return !dialog.busy() && !dialog.recording(); }, 5000));
    EXPECT_FALSE(dialog.limitTimer().isActive());
    // Reaching the byte limit stops the device once; the timer is off by now and cannot ask for a
    // second stop.
    EXPECT_EQ(recorder->stops, 1);
    ASSERT_TRUE(dialog.wav());
    EXPECT_EQ(dialog.wav()->size(), 3'840'044u);
    EXPECT_EQ(attachments::voiceDuration(*dialog.wav()), 120'000);
    // A block that comes after the stop began is not collected.
    recorder->deliver(block);
    EXPECT_EQ(dialog.wav()->size(), 3'840'044u);

    // Record again: the kept recording and its preview go at once.
    runTask(dialog.start());
    EXPECT_FALSE(dialog.wav());
    EXPECT_EQ(dialog.preview(), nullptr);
    // The count starts again from zero, which gives the new recording the whole byte limit.
    EXPECT_EQ(dialog.collected(), 0u);
}

TEST_F(VoiceViewsTest, StartAndStreamFailuresShowTheirTexts) {
    struct Case {
        const char* name;
        std::function<void(test::FakeAudioRecorder&)> arrange;
        const char* shown;
    };
    // These three fail before any byte arrives. A refused permission has its own text, while a
    // failing capture and a missing device share one.
    const std::vector<Case> cases{
        {"permission refused", [](test::FakeAudioRecorder& r) { r.permission = false; }, "s307"},
        {"capture fails", [](test::FakeAudioRecorder& r) { r.failStart = true; }, "s309"},
        {"no device", [](test::FakeAudioRecorder& r) { r.available = false; }, "s309"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *recorder = test::FakeAudioRecorder{};
        // The fake was reset in place because the registry holds this object; pointing the member
        // at a new one would not reach the dialog.
        c.arrange(*recorder);
        VoiceRecorderDialog dialog(accept);
        runTask(dialog.start());
        EXPECT_FALSE(dialog.recording());
        EXPECT_FALSE(dialog.busy());
        EXPECT_EQ(dialog.error(), l10n::tr(c.shown));
        EXPECT_EQ(textOf(&dialog, "voiceRecorder.error"), l10n::tr(c.shown));
        // A failed start leaves the dialog usable: the button can be pressed again.
        EXPECT_TRUE(test::need<QPushButton>(&dialog, "voiceRecorder.record")->isEnabled());
    }

    // The stream breaks off after enough was collected: the error stays and no recording remains.
    *recorder = test::FakeAudioRecorder{};
    VoiceRecorderDialog dialog(accept);
    runTask(dialog.start());
    // Two seconds, far above the 3,200-byte minimum, so a missing WAV below comes from the failure
    // and not from the length.
    recorder->deliver(Bytes(64'000, 3));
    // The failure arrives the way a device reports it, through the listener the dialog registered
    // when it started.
    recorder->listeners.each([](platform::AudioRecorderListener& l) { l.onRecordingFailed("device lost"); });
    ASSERT_TRUE(test::waitUntil([&] { return !dialog.busy() && !dialog.recording(); }, 5000));
    EXPECT_EQ(dialog.error(), l10n::tr("s308"));
    EXPECT_FALSE(dialog.wav());
    // Even a broken stream is stopped on the recorder, so the device does not stay claimed.
    EXPECT_EQ(recorder->stops, 1);
}

QCoro::Task<void> refuseWithKeys(Bytes) {
    // A DhError carries a text meant for the user. The co_return after it is never reached but
    // makes this a coroutine: the exception is stored in the task and comes out where the task is
    // awaited, not at the call.
    throw DhError(QStringLiteral("Bob's key changed"), "verify");
    co_return;
}

QCoro::Task<void> refuseOtherwise(Bytes) {
    // Any other exception: its text is not for the user, and the dialog puts its own in place of
    // it.
    throw std::runtime_error("upload failed");
    co_return;
}

// Record, Stop and Record again are one button in one place: a second click where the first went hits it,
// whatever came up around it (the elapsed time, the preview, an error).
TEST_F(VoiceViewsTest, TheMainButtonKeepsItsPlaceAndSizeAcrossTheStates) {
    // Labels differ in length between the languages, so a button sized by its current text could
    // pass in one and move in the other.
    for (const char* code : {"en", "hi"}) {
        SCOPED_TRACE(code);
        language(code);
        open(800, 700);
        // The task ends when the dialog closes, so it is watched here instead of awaited; the test
        // goes on while it runs.
        auto showing = test::watch(showVoiceRecorder(window.get(), accept));
        VoiceRecorderDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (dialog = window->findChild<VoiceRecorderDialog*>()) != nullptr; }, 5000));
        auto* record = test::need<QPushButton>(dialog, "voiceRecorder.record");
        EXPECT_TRUE(test::spansItsDialog(dialog));
        // Waits for pending layout work before measuring. The corner is taken in the coordinates
        // of the whole window, so the button also counts as moved when the content around it
        // shifts.
        const auto place = [&] {
            test::settle(30);
            return QRect(record->mapTo(record->window(), QPoint(0, 0)), record->size());
        };
        // The yardstick for the later states, taken before anything was recorded.
        const QRect idle = place();
        shot("voice-recorder-idle");
        test::click(record);
        ASSERT_TRUE(test::waitUntil([&] { return dialog->recording() && !dialog->busy(); }, 5000));
        recorder->deliver(Bytes(64'000, 5));
        EXPECT_EQ(place(), idle) << "Stop, with the elapsed time shown";
        shot("voice-recorder-recording");
        test::click(record);
        ASSERT_TRUE(test::waitUntil([&] { return !dialog->recording() && dialog->preview() != nullptr; }, 5000));
        EXPECT_EQ(place(), idle) << "Record again, with the preview shown";
        shot("voice-recorder-preview");
        test::click(record);
        ASSERT_TRUE(test::waitUntil([&] { return dialog->recording() && !dialog->busy(); }, 5000));
        // No bytes were delivered since the last press, so this stop finds a recording that is too
        // short and brings up the error.
        runTask(dialog->stop());
        ASSERT_TRUE(dialog->error().has_value()) << "nothing was recorded this time";
        EXPECT_EQ(place(), idle) << "with an error shown";
        test::need<QPushButton>(dialog, "voiceRecorder.cancel")->click();
        // The task has to finish before its window goes away and the next language opens a new
        // one.
        ASSERT_TRUE(test::waitUntil([&] { return showing->done; }, 5000));
        window.reset();
    }
}

TEST_F(VoiceViewsTest, SendClosesOnSuccessAndKeepsTheRecordingOnFailure) {
    open(1000, 760);
    struct Case {
        VoiceRecorderDialog::OnSend onSend;
        std::optional<QString> shown;  // none: the dialog closes
    };
    std::vector<Bytes> sent;
    // Notes a copy of the WAV, then succeeds like accept(). The two refusing callbacks do not come
    // through here, which is why one entry is expected at the end.
    auto keep = [&sent](Bytes wav) {
        sent.push_back(wav);
        return accept(std::move(wav));
    };
    // A key refusal shows the exception's own text, another failure the general one, and a success
    // closes the dialog.
    const std::vector<Case> cases{{refuseWithKeys, QStringLiteral("Bob's key changed")},
                                  {refuseOtherwise, l10n::tr("s318")},
                                  {keep, std::nullopt}};
    for (const Case& c : cases) {
        auto showing = showVoiceRecorder(window.get(), c.onSend);
        VoiceRecorderDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (dialog = window->findChild<VoiceRecorderDialog*>()) != nullptr; }, 5000));
        // Tells later whether the dialog was deleted; the raw pointer cannot.
        const QPointer<VoiceRecorderDialog> alive(dialog);
        // The steps are run as tasks instead of clicks, so each has ended before the next begins.
        runTask(dialog->start());
        recorder->deliver(Bytes(6'400, 5));
        runTask(dialog->stop());
        runTask(dialog->send());
        if (c.shown) {
            ASSERT_TRUE(alive);
            EXPECT_EQ(dialog->error(), *c.shown);
            // The recording survives a failed send and Send stays enabled, so the user can try
            // again without speaking anew.
            EXPECT_TRUE(dialog->wav());
            EXPECT_FALSE(dialog->busy());
            EXPECT_TRUE(test::need<QPushButton>(dialog, "voiceRecorder.send")->isEnabled());
            // After a failure the dialog is still open, and the task awaited below would not end
            // without this.
            test::need<QPushButton>(dialog, "voiceRecorder.cancel")->click();
        }
        runTask(std::move(showing));
        EXPECT_FALSE(alive);
    }
    ASSERT_EQ(sent.size(), 1u);
    // 6,400 bytes of samples and the 44-byte header.
    EXPECT_EQ(sent[0].size(), 6'444u);
}

TEST_F(VoiceViewsTest, ClosingWhileRecordingReleasesTheMicrophoneAndSendsNothing) {
    int sends = 0;
    auto count = [&sends](Bytes wav) {
        ++sends;
        return accept(std::move(wav));
    };
    // Owned by the test and without a window, so that the moment of its destruction is exact.
    auto dialog = std::make_unique<VoiceRecorderDialog>(count);
    runTask(dialog->start());
    recorder->deliver(Bytes(64'000, 1));
    ASSERT_TRUE(recorder->running);
    // Destroyed without a stop first: the destructor has to release the device and take the
    // listener away.
    dialog.reset();
    EXPECT_FALSE(recorder->running);
    EXPECT_EQ(recorder->listeners.size(), 0u);
    // A block that comes late must not reach the dead dialog; with the listener gone nobody hears
    // it.
    recorder->deliver(Bytes(64'000, 1));
    EXPECT_EQ(sends, 0);
}

QCoro::Task<Bytes> wavOf(int* calls, bool fail) {
    // Counts the attempt before it can fail, so failed loads are in the number too.
    ++*calls;
    if (fail) throw StateError("Invalid chunk");
    // Two seconds of silence, 64,000 bytes, to match the 2,000 ms given to the player.
    co_return attachments::voiceWav(Bytes(32'000 * 2, 0));
}

TEST_F(VoiceViewsTest, PlayerLoadsOncePausesKeepsThePlaceAndRestartsAtTheEnd) {
    int loads = 0;
    bool failLoad = true;
    // The length is given from outside, so the label can show 0:02 before any audio is loaded.
    // failLoad is read anew at each load, which lets the test turn the failure off between two
    // presses.
    VoicePlayer player(
        2'000, [&] { return wavOf(&loads, failLoad); }, false);
    auto* toggle = test::need<QToolButton>(&player, "voicePlayer.toggle");
    auto* slider = test::need<QSlider>(&player, "voicePlayer.slider");
    EXPECT_EQ(toggle->toolTip(), l10n::tr("s324"));
    EXPECT_FALSE(slider->isVisibleTo(&player));
    EXPECT_EQ(textOf(&player, "voicePlayer.label"), l10n::tr("s327") + QStringLiteral(" · 0:02"));

    // A failed download: the error shows and the next press tries again.
    runTask(player.toggle());
    EXPECT_EQ(player.error(), l10n::tr("s321"));
    EXPECT_FALSE(player.loaded());
    failLoad = false;
    runTask(player.toggle());
    EXPECT_FALSE(player.error());
    EXPECT_TRUE(player.playing());
    EXPECT_TRUE(slider->isVisibleTo(&player));
    EXPECT_EQ(toggle->toolTip(), l10n::tr("s323"));
    // The failed attempt left nothing in the log: the playback service is first touched once the
    // bytes are there.
    EXPECT_EQ(*playback->log, (std::vector<std::string>{"load", "seek 0", "play"}));

    // The fake does not move by itself, so positions and states are reported by hand through the
    // player's listener methods.
    player.onPlayerPosition(std::chrono::milliseconds(700));
    runTask(player.toggle());
    EXPECT_FALSE(player.playing());
    runTask(player.toggle());
    EXPECT_EQ(loads, 2);  // the failed one and the first good one
    EXPECT_EQ(playback->log->back(), "play");
    // Each start seeks to the place the view remembers and then plays. That is how a pause at 700
    // ms resumes there, without loading again.
    EXPECT_EQ((*playback->log)[playback->log->size() - 2], "seek 700");

    // Moving the slider seeks there; at the end a press starts from the beginning.
    slider->setValue(1'500);
    EXPECT_EQ(player.positionMs(), 1'500);
    EXPECT_EQ(playback->log->back(), "seek 1500");
    // This press pauses. Then the position reaches 2,000 of 2,000 ms and the playback completes,
    // so the press after that finds the place at the end and starts from 0 instead of seeking to
    // 2,000.
    runTask(player.toggle());
    player.onPlayerPosition(std::chrono::milliseconds(2'000));
    player.onPlayerState(platform::PlayerState::Completed);
    runTask(player.toggle());
    EXPECT_EQ((*playback->log)[playback->log->size() - 2], "seek 0");
}

// Another window taking the focus is no reason to stop; the program going out of sight is, and the part
// recorded so far is kept.
TEST_F(VoiceViewsTest, LeavingTheForegroundStopsTheRecordingAndKeepsItAFocusChangeDoesNot) {
    struct Case {
        const char* name;
        std::function<void(QMainWindow&)> leave;
        bool stops;
    };
    // The first two cases emit the application's signal by hand and leave the window alone; the
    // last two change the window and send no application state themselves.
    const Case cases[] = {
        {"another window focused",
         [](QMainWindow&) { emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive); }, false},
        {"program hidden", [](QMainWindow&) { emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden); },
         true},
        {"main window minimised", [](QMainWindow& w) { w.showMinimized(); }, true},
        {"main window hidden", [](QMainWindow& w) { w.hide(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, since a case may leave the old one minimised or hidden.
        open(900, 700);
        auto* dialog = new VoiceRecorderDialog(accept);
        QPointer<VoiceRecorderDialog> alive(dialog);
        // Watched, not awaited: the dialog stays open for the rest of the case.
        auto showing = test::watch(ui::showModalDialog(window.get(), dialog, {.title = "rec"}));
        ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }, 5000));
        runTask(dialog->start());
        ASSERT_TRUE(dialog->recording());
        recorder->deliver(Bytes(64'000, 1));
        // Being active is the normal state and must not count as leaving.
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_TRUE(dialog->recording());
        c.leave(*window);
        if (c.stops) {
            // The stop runs on after the event, so it is waited for; alive is tested first because
            // a deleted dialog may not be asked.
            ASSERT_TRUE(test::waitUntil([&] { return alive && !dialog->recording() && !dialog->busy(); }, 5000));
            EXPECT_FALSE(recorder->running);
            ASSERT_TRUE(dialog->wav());
            // The 64,000 bytes delivered before leaving are two seconds, and they are all kept.
            EXPECT_EQ(attachments::voiceDuration(*dialog->wav()), 2'000);
        } else {
            // Here nothing should happen, and nothing can be waited for; the pause gives a wrong
            // stop the time to show itself.
            test::settle(100);
            ASSERT_TRUE(alive);
            EXPECT_TRUE(dialog->recording());
            EXPECT_TRUE(recorder->running);
        }
        // The window goes while the dialog is still open, and the short settle lets what hangs on
        // it finish before the next case.
        window.reset();
        test::settle(20);
    }
}

QCoro::Task<Bytes> gatedWav(std::shared_ptr<test::Gate> gate) {
    // The gate is shared by value, so the coroutine keeps it alive while it waits, whoever else
    // has gone.
    auto waiting = gate->wait();
    co_await std::move(waiting);
    co_return attachments::voiceWav(Bytes(3'200, 0));
}

QCoro::Task<void> gatedSend(std::shared_ptr<test::Gate> gate, Bytes) {
    auto waiting = gate->wait();
    co_await std::move(waiting);
}

TEST_F(VoiceViewsTest, ViewsClosedWhileTheyWaitTouchNothingAfterwards) {
    // The player goes while its bytes load: nothing is played.
    auto gate = test::Gate::closedShared();
    // The loader hands over to gatedWav(), which has its own share of the gate and needs nothing
    // from the lambda once it runs.
    auto player = std::make_unique<VoicePlayer>(
        100, [gate] { return gatedWav(gate); }, false);
    // The press runs as far as the closed gate and stays there; busy() shows that it got that far.
    auto toggling = player->toggle();
    EXPECT_TRUE(player->busy());
    player.reset();
    // The order is the point: the player is destroyed first, so the load ends with no view left
    // and the rest of the press must notice that.
    gate->open();
    runTask(std::move(toggling));
    EXPECT_TRUE(playback->log->empty());

    // The recorder goes while the chat screen queues its recording.
    auto sendGate = test::Gate::closedShared();
    // As above, gatedSend() owns what it needs, because the callback can be gone with the dialog
    // while the send still waits.
    auto dialog = std::make_unique<VoiceRecorderDialog>(
        [sendGate](Bytes wav) { return gatedSend(sendGate, std::move(wav)); });
    runTask(dialog->start());
    recorder->deliver(Bytes(6'400, 1));
    runTask(dialog->stop());
    auto sending = dialog->send();
    EXPECT_TRUE(dialog->busy());
    // The dialog goes in the middle of its own send(); the task must still come to its end without
    // touching it.
    dialog.reset();
    sendGate->open();
    runTask(std::move(sending));
    EXPECT_FALSE(recorder->running);
}

// Bob's transport with the server's attachment store in front: metadata and chunks of the attachments
// Alice uploaded, which a test may spoil.
class AttachmentTransport : public MessageTransport {
public:
    explicit AttachmentTransport(std::shared_ptr<MessageTransport> inner) : inner_(std::move(inner)) {}

    // What the store holds for one attachment: the metadata, answered as it stands, and the raw
    // bytes that chunks are cut from. The two are independent, so a test can make them disagree.
    struct Stored {
        bj::object meta;
        Bytes body;
    };
    // Keyed by attachment id.
    std::map<std::string, Stored> stored;
    // Counts chunk requests and leaves metadata requests out.
    int chunkRequests = 0;

    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        const std::string prefix = "/api/v1/attachments?id=";
        // Anything but reading an attachment goes on to the real transport.
        if (method != "GET" || !path.starts_with(prefix)) {
            auto passing = inner_->request(std::move(method), std::move(path), std::move(body));
            co_return co_await std::move(passing);
        }
        const std::string rest = path.substr(prefix.size());
        // The path ends in the id alone for metadata, or in the id and "&index=N" for a chunk.
        // Without an index amp is npos, and substr(0, npos) takes the whole rest as the id.
        const auto amp = rest.find("&index=");
        const auto found = stored.find(rest.substr(0, amp));
        if (found == stored.end()) throw ApiException(404, "attachment_not_found");
        if (amp == std::string::npos) {
            // A copy: co_return of a stored object would move it out of the store.
            bj::object meta = found->second.meta;
            co_return meta;
        }
        ++chunkRequests;
        // The index follows the seven characters of "&index=".
        const std::size_t index = std::stoul(rest.substr(amp + 7));
        const Bytes& all = found->second.body;
        const std::size_t start = index * VoiceBubble::kChunkSize;
        // An index past the end is refused, and the last chunk is cut to what is left, so the read
        // stays inside the body.
        if (start >= all.size()) throw ApiException(404, "chunk_not_found");
        const std::size_t length = std::min(VoiceBubble::kChunkSize, all.size() - start);
        co_return bj::object{{"index", static_cast<std::int64_t>(index)},
                             {"data", base64::encode(ByteView(all.data() + start, length))}};
    }
    bool syncMetadata() const override { return false; }

private:
    std::shared_ptr<MessageTransport> inner_;
};

class VoiceBubbleTest : public test::BubbleTest {
protected:
    void SetUp() override {
        registry.set<platform::AudioPlayback>(platform::keys::kAudioPlayback, playback);
        usePlatformServices(&registry);
        // The controller has to be made over the wrapping transport: the bubble loads through it,
        // and its attachment requests would otherwise pass the store by.
        serving = std::make_shared<AttachmentTransport>(bob.transport);
        bobDh = DhController::create(bob.client, serving, test::kOrigin);
    }
    void TearDown() override {
        test::BubbleTest::TearDown();
        usePlatformServices(nullptr);
    }

    // Alice's voice note of `pcmBytes` in `chat`, uploaded to the store; the message as Bob stores it.
    bj::object voiceMessage(const std::string& chat, bool encrypted, std::size_t pcmBytes) {
        Bytes pcm(pcmBytes);
        // The cast keeps the low byte, so the samples follow a fixed pattern: i = 37 gives 259,
        // stored as 3.
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
        const AttachmentBinding binding{bobDh->server(), chat, "alice", "bob"};
        PreparedVoice prepared =
            runTask(attachments::prepareVoice(attachments::voiceWav(pcm), encrypted, binding));
        const std::string id = prepared.descriptor.id;
        // The metadata comes from the same descriptor as the message, so the two agree until a
        // test spoils one. The upload carries base64; the store keeps the decoded bytes.
        serving->stored[id] = {bj::object{{"size", prepared.descriptor.size},
                                          {"sha256", prepared.descriptor.sha256},
                                          {"chat_id", chat},
                                          {"encrypted", encrypted}},
                               base64::decode(std::string_view(prepared.upload.at("data").as_string()))};
        // The message itself carries the descriptor as JSON and no audio.
        bj::object m = sent(alice, bob, chat, json::compact(prepared.descriptor.toJson()),
                            std::string(VoiceDescriptor::kContentType));
        m["attachment_id"] = id;
        return m;
    }

    VoiceBubble* showVoice(bj::object message, std::function<void(std::string)> onKeys = {}) {
        // Replacing the holder deletes the bubble shown before, so a pointer from an earlier call
        // is dead after this one. The new bubble belongs to the holder through its layout.
        holder = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(holder.get());
        // Takes the controller bobDh holds at this moment; a test that needs another one sets it
        // before calling.
        auto* bubble = new VoiceBubble(std::move(message), bobDh, std::move(onKeys));
        column->addWidget(bubble);
        test::showAt(holder.get(), 420, 200);
        // Loading is over when its label is gone or hidden. Whether that ended in a player or a
        // failure is left to the caller.
        test::waitUntil(
            [&] {
                return bubble->findChild<QLabel*>("voiceBubble.loading") == nullptr ||
                       !test::need<QLabel>(bubble, "voiceBubble.loading")->isVisible();
            },
            5000);
        return bubble;
    }

    std::shared_ptr<test::FakeAudioPlayback> playback = std::make_shared<test::FakeAudioPlayback>();
    platform::PlatformRegistry registry;
    std::shared_ptr<AttachmentTransport> serving;
    std::shared_ptr<DhController> bobDh;
};

TEST_F(VoiceBubbleTest, TheVoiceDownloadsInCheckedChunksOnlyWhenFirstPlayed) {
    // 100,000 PCM bytes: three chunks, the last one short.
    const bj::object message = voiceMessage(test::kCloudChat, false, 100'000);
    const std::string id(message.at("attachment_id").as_string());
    struct Case {
        const char* name;
        std::function<void(AttachmentTransport::Stored&)> spoil;
        bool plays;
    };
    // Each case spoils one thing. The changed byte leaves the size as it was, so it takes the
    // checksum to find it.
    const std::vector<Case> cases{
        {"as uploaded", [](AttachmentTransport::Stored&) {}, true},
        {"metadata names another chat",
         [](AttachmentTransport::Stored& s) { s.meta["chat_id"] = test::kDhChat; }, false},
        {"metadata says encrypted", [](AttachmentTransport::Stored& s) { s.meta["encrypted"] = true; },
         false},
        {"metadata size differs",
         [](AttachmentTransport::Stored& s) { s.meta["size"] = s.meta.at("size").as_int64() + 1; }, false},
        {"last chunk one byte short", [](AttachmentTransport::Stored& s) { s.body.pop_back(); }, false},
        {"a byte changed", [](AttachmentTransport::Stored& s) { s.body[60'000] ^= 1; }, false},
    };
    const AttachmentTransport::Stored original = serving->stored.at(id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the clean copy again, since the case before changed the stored entry in
        // place.
        serving->stored[id] = original;
        c.spoil(serving->stored[id]);
        VoiceBubble* bubble = showVoice(message);
        serving->chunkRequests = 0;
        // The cases share the playback fake, so entries of an earlier one have to go before an
        // empty log can mean anything.
        playback->log->clear();
        ASSERT_NE(bubble->player(), nullptr);
        VoicePlayer* player = bubble->player();
        // 100,000 bytes at 32 a millisecond, taken from the message's descriptor.
        EXPECT_EQ(player->durationMs(), 3'125);
        EXPECT_EQ(serving->chunkRequests, 0) << "downloaded before the first play";
        runTask(player->toggle());
        if (c.plays) {
            EXPECT_FALSE(player->error());
            EXPECT_TRUE(player->playing());
            EXPECT_EQ(serving->chunkRequests, 3);
            EXPECT_EQ(*playback->log, (std::vector<std::string>{"load", "seek 0", "play"}));
        } else {
            // Whatever was spoiled, the user sees the same download error, and no audio reaches
            // the playback service.
            EXPECT_EQ(player->error(), l10n::tr("s321"));
            EXPECT_FALSE(player->playing());
            EXPECT_TRUE(playback->log->empty());
        }
    }
}

TEST_F(VoiceBubbleTest, AnEncryptedVoiceOpensAndKeyOrModeRefusalsShowTheirTexts) {
    pair();
    bobDh = DhController::create(bob.client, serving, test::kOrigin);
    // initialize() comes before unlock(). The last part of this test leaves unlock() out to get
    // the refusal for locked keys.
    runTask(bobDh->initialize());
    runTask(bobDh->unlock(test::kPassword));
    const bj::object sealed = voiceMessage(test::kDhChat, true, 32'000);
    VoiceBubble* bubble = showVoice(sealed);
    ASSERT_NE(bubble->player(), nullptr);
    runTask(bubble->player()->toggle());
    EXPECT_FALSE(bubble->player()->error());
    EXPECT_EQ(playback->log->front(), "load");

    // The same voice in a one-time-pad chat: no voice there.
    const std::string otpChat(32, 'c');
    bj::object chats = test::sharedChats();
    chats["chats"].as_object()[otpChat] = test::directChat(otpChat, "alice", "bob", "otp");
    test::Account bobWithPads(server, "bob", chats);
    // The store in this transport is empty: the refusal comes from the chat's mode and needs no
    // attachment.
    bobDh = DhController::create(bobWithPads.client,
                                 std::make_shared<AttachmentTransport>(bobWithPads.transport), test::kOrigin);
    bj::object inPadChat = sealed;
    // Nothing but the chat changes, so a damaged message cannot be the reason for the refusal.
    inPadChat["chat_id"] = otpChat;
    bubble = showVoice(inPadChat);
    EXPECT_EQ(bubble->player(), nullptr);
    auto* failure = bubble->findChild<QWidget*>("voiceBubble.failure");
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(test::need<QLabel>(failure, QString())->text(), l10n::tr("s328"));
    // Keys would not help in such a chat, so no key button is offered.
    EXPECT_EQ(bubble->findChild<QPushButton*>("voiceBubble.keys"), nullptr);

    // Locked keys: the key layer's message and the key button, which hands its action on.
    bob.reopen();
    bobDh = DhController::create(bob.client, serving, test::kOrigin);
    runTask(bobDh->initialize());
    std::vector<std::string> actions;
    bubble = showVoice(sealed, [&](std::string action) { actions.push_back(action); });
    auto* keys = bubble->findChild<QPushButton*>("voiceBubble.keys");
    ASSERT_NE(keys, nullptr);
    // A different text from the one for a chat without voice: here the user can do something about
    // it.
    EXPECT_NE(test::need<QLabel>(test::need<QWidget>(bubble, "voiceBubble.failure"), QString())->text(),
              l10n::tr("s328"));
    keys->click();
    ASSERT_EQ(actions.size(), 1u);
    // Which action it is stays open here; it must not be empty.
    EXPECT_FALSE(actions[0].empty());
}

// Screenshots (TAVIK_SCREENSHOTS): the recorder while recording and with its preview, and a voice bubble
// while it plays, in English and Hindi.
TEST_F(VoiceBubbleTest, Screenshots) {
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS is not set";
    const bj::object message = voiceMessage(test::kCloudChat, false, 32'000 * 42);
    auto recorder = std::make_shared<test::FakeAudioRecorder>();
    // The fixture registers playback alone, and this test opens the recorder dialog as well.
    registry.set<platform::AudioRecorder>(platform::keys::kAudioRecorder, recorder);
    for (const char* code : {"en", "hi"}) {
        language(code);
        open(1000, 700);
        auto showing = showVoiceRecorder(window.get(), accept);
        VoiceRecorderDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (dialog = window->findChild<VoiceRecorderDialog*>()) != nullptr; }, 5000));
        runTask(dialog->start());
        // Seven seconds and 100 bytes: the elapsed line counts whole seconds, so it shows 0:07.
        recorder->deliver(Bytes(32'000 * 7 + 100, 0));
        shot("voice-recorder-recording");
        runTask(dialog->stop());
        shot("voice-recorder-preview");
        test::need<QPushButton>(dialog, "voiceRecorder.cancel")->click();
        runTask(std::move(showing));

        holder = std::make_unique<QWidget>();
        ui::setSurface(holder.get(), "page");
        auto* column = new QVBoxLayout(holder.get());
        column->setContentsMargins(12, 12, 12, 12);
        BubbleParams incoming;
        incoming.message = message;
        incoming.dh = bobDh;
        incoming.onReply = [] {};
        auto* bubble = new MessageBubble(std::move(incoming));
        column->addWidget(bubble);
        BubbleParams waiting = incoming;
        waiting.message = message;
        waiting.dh = bobDh;
        // A second bubble that is not played shows the state before the first press next to the
        // playing one.
        column->addWidget(new MessageBubble(std::move(waiting)));
        column->addStretch(1);
        test::showAt(holder.get(), 520, 300);
        VoicePlayer* player = nullptr;
        ASSERT_TRUE(
            test::waitUntil([&] { return (player = bubble->findChild<VoicePlayer*>()) != nullptr; }, 5000));
        test::settle(50);
        // Looked up again after the settle, so that no pointer from before it is used.
        player = bubble->findChild<VoicePlayer*>();
        runTask(player->toggle());
        ASSERT_TRUE(player->playing()) << player->error().value_or(QString()).toStdString();
        // Sets the picture by hand to 15.4 of 42 seconds, as the fake does not advance.
        player->onPlayerPosition(std::chrono::milliseconds(15'400));
        test::settle(30);
        test::screenshot(holder.get(), QStringLiteral("voice-bubble-playing-") + QString::fromLatin1(code));
        holder.reset();
        window.reset();
    }
}

}  // namespace
}  // namespace tavik
