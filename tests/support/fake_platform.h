/*
 * Replaces the desktop services with objects that a test scripts and inspects through public
 * fields. A call from the code under test typically notes itself, waits at a gate if the fake has
 * one, throws if its failure flag is set, and then changes the fields that stand for the desktop's
 * state; where a fake orders these steps differently, that decides what a failed or held call
 * leaves behind. Events run the other way: the test calls a method such as `deliver` or `click`,
 * and FakeListeners tells the registered listeners before that method returns. FakePlatform holds
 * one shared instance of each service and registers those same instances, so the test steers
 * exactly what the code uses.
 */
#pragma once

// In-memory stand-ins for the platform services, so App's tests need no desktop. Each records what it was
// asked, fails on request (PlatformError, or UnsupportedError where the service can be missing) and lets the
// test raise the service's events. `Gate` holds an operation halfway, to test what happens meanwhile.
// The credential store's fake lives in fake_credential_store.h.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_playback.h"
#include "platform/audio_recorder.h"
#include "platform/clipboard.h"
#include "platform/file_pickers.h"
#include "platform/incoming_links.h"
#include "platform/local_notifications.h"
#include "platform/package_info.h"
#include "platform/platform_error.h"
#include "platform/platform_registry.h"
#include "platform/screen_info.h"
#include "platform/tray.h"
#include "platform/url_launcher.h"
#include "platform/webrtc.h"
#include "platform/window_manager.h"
#include "support/gate.h"

namespace tavik::test {

// The listener list every fake keeps; a listener may remove itself while being told.
template <class Listener>
class FakeListeners {
public:
    // A listener added twice is kept once, so it hears each event once and a single remove is
    // enough.
    void add(Listener* listener) {
        if (std::find(list_.begin(), list_.end(), listener) == list_.end()) list_.push_back(listener);
    }
    // Removing a listener that is not in the list does nothing.
    void remove(Listener* listener) {
        list_.erase(std::remove(list_.begin(), list_.end(), listener), list_.end());
    }
    std::size_t size() const { return list_.size(); }
    template <class Call>
    void each(Call call) const {
        // Iterates over a copy, because a listener may add or remove entries while it is told,
        // which would invalidate iterators into the live list.
        const auto copy = list_;
        for (Listener* listener : copy) {
            // Looks again in the live list, so a listener removed by an earlier one is skipped:
            // with A and B registered, if A removes B, B is not called. One added meanwhile is not
            // in the copy and hears the next event first.
            if (std::find(list_.begin(), list_.end(), listener) != list_.end()) call(*listener);
        }
    }

private:
    // Pointers are not owned; a listener has to be removed before it is destroyed.
    std::vector<Listener*> list_;
};

class FakeIncomingLinks : public platform::IncomingLinks {
public:
    std::optional<std::string> initial;
    bool failInitial = false;
    FakeListeners<platform::IncomingLinkListener> listeners;

    // The link is not used up: each call answers with the current value of `initial`.
    QCoro::Task<std::optional<std::string>> initialLink() override {
        if (failInitial) throw platform::PlatformError("initial link failed");
        // QCoro's co_return may move from the variable it is given, so a local copy is returned
        // and the scripted value survives. The other fakes copy their answers for the same reason.
        std::optional<std::string> link = initial;
        co_return link;
    }
    std::vector<std::string> waiting;  // links that arrived before the first listener

    void addListener(platform::IncomingLinkListener* listener) override {
        // Registered before the held links are handed over, so a link delivered from inside the
        // callback finds a listener and is not queued.
        listeners.add(listener);
        // The queue is emptied before anyone is told, so a listener added later does not get the
        // same links again.
        auto held = std::move(waiting);
        // A moved-from vector has no guaranteed content; clearing makes it empty for certain.
        waiting.clear();
        for (const auto& link : held) listener->onIncomingLink(link);
    }
    void removeListener(platform::IncomingLinkListener* listener) override { listeners.remove(listener); }
    // A link arrives while the program runs.
    void deliver(const std::string& link) {
        // Also applies after the last listener was removed: links queue up again until the next
        // one is added.
        if (listeners.size() == 0) {
            waiting.push_back(link);
            return;
        }
        listeners.each([&](platform::IncomingLinkListener& l) { l.onIncomingLink(link); });
    }
};

class FakeAudioPlayer : public platform::AudioPlayer {
public:
    // The log is shared with whoever created the player and outlives it, so a test can read the
    // calls after the player is gone. It must not be null.
    explicit FakeAudioPlayer(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    platform::Bytes loaded;
    bool looping = false;
    bool failPlay = false;
    FakeListeners<platform::AudioPlayerListener> listeners;

    QCoro::Task<void> load(platform::Bytes wav) override {
        log_->push_back("load");
        // Keeps the sound for inspection and reports no player state.
        loaded = std::move(wav);
        co_return;
    }
    QCoro::Task<void> play() override {
        // Thrown before the log entry and the state change, so a failed play leaves no trace in
        // either.
        if (failPlay) throw platform::PlatformError("play failed");
        log_->push_back("play");
        // Listeners hear the new state before the caller's await on play() completes.
        setState(platform::PlayerState::Playing);
        co_return;
    }
    QCoro::Task<void> pause() override {
        log_->push_back("pause");
        setState(platform::PlayerState::Paused);
        co_return;
    }
    QCoro::Task<void> stop() override {
        log_->push_back("stop");
        setState(platform::PlayerState::Stopped);
        co_return;
    }
    QCoro::Task<void> seek(std::chrono::milliseconds position) override {
        // The position is logged in milliseconds: 1.5 seconds gives `seek 1500`.
        log_->push_back("seek " + std::to_string(position.count()));
        co_return;
    }
    void setLooping(bool value) override { looping = value; }
    void addListener(platform::AudioPlayerListener* listener) override { listeners.add(listener); }
    void removeListener(platform::AudioPlayerListener* listener) override { listeners.remove(listener); }
    // Forwards the state without storing or comparing it, so a repeated state is reported again. A
    // test can call it directly to report a change that no call caused, such as a sound reaching
    // its end.
    void setState(platform::PlayerState state) {
        listeners.each([&](platform::AudioPlayerListener& l) { l.onPlayerState(state); });
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
};

class FakeAudioPlayback : public platform::AudioPlayback {
public:
    bool available = true;
    // Calls of every player created here, in order.
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    // Counts only players handed out; an attempt while playback is unavailable throws first.
    int created = 0;

    bool supported() const override { return available; }
    std::unique_ptr<platform::AudioPlayer> createPlayer() override {
        if (!available) throw platform::UnsupportedError("no audio playback");
        ++created;
        // Every player gets the same log, so entries of several players appear interleaved in call
        // order, without telling which player made them.
        return std::make_unique<FakeAudioPlayer>(log);
    }
};

class FakeFilePickers : public platform::FilePickers {
public:
    std::vector<std::string> openAnswer;  // empty = cancelled
    std::optional<std::string> saveAnswer;
    bool fail = false;
    std::vector<platform::OpenFileRequest> openRequests;
    std::vector<platform::SaveFileRequest> saveRequests;

    QCoro::Task<std::vector<std::string>> openFiles(platform::OpenFileRequest request) override {
        // Recorded before the failure check, so a request that fails can still be inspected.
        // saveLocation does the same.
        openRequests.push_back(request);
        if (fail) throw platform::PlatformError("open panel failed");
        std::vector<std::string> answer = openAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<std::string>> saveLocation(platform::SaveFileRequest request) override {
        saveRequests.push_back(request);
        if (fail) throw platform::PlatformError("save panel failed");
        // Copied so that the same answer serves the next request too.
        std::optional<std::string> answer = saveAnswer;
        co_return answer;
    }
};

class FakeLocalNotifications : public platform::LocalNotifications {
public:
    struct Notice {
        std::string title;
        std::string body;
        std::string payload;
        bool sound = true;
        // Compares all four fields, so a test can check a whole notice at once.
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    // Failures on request.
    bool unsupported = false;     // initialize throws UnsupportedError
    bool failInitialize = false;  // initialize throws PlatformError
    bool failPermission = false;
    bool failEnabledQuery = false;
    bool failShow = false;
    // Failure is chosen by id, so a test can let one cancel fail while the others go through.
    std::set<int> failCancel;  // ids whose cancel throws
    // What the system answers.
    bool enabled = true;
    // Closed: show() waits halfway (after recording, before the notice counts as shown).
    Gate showGate;
    // Closed: the permission request, the permission query and cancel() wait before they act.
    Gate gate;

    // Records.
    int initializeCalls = 0;
    int permissionRequests = 0;
    // Keyed by id: showing an id again replaces its notice, while `shownIds` gets a second entry.
    std::map<int, Notice> visible;  // notices on screen now
    std::vector<int> shownIds;      // every show, in order
    std::vector<int> cancelledIds;  // every cancel attempt, in order
    FakeListeners<platform::NotificationListener> listeners;

    QCoro::Task<void> initialize() override {
        // Counted before the failures, so attempts that throw are included. With both flags set,
        // UnsupportedError wins.
        ++initializeCalls;
        if (unsupported) throw platform::UnsupportedError("no notification service");
        if (failInitialize) throw platform::PlatformError("notification service failed");
        co_return;
    }
    QCoro::Task<void> requestPermission() override {
        // Counted before the gate, so a test can see that the request was made while it is still
        // held.
        ++permissionRequests;
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // The flag is read after the wait, so a test can decide on failure while the request is
        // held.
        if (failPermission) throw platform::PlatformError("permission request failed");
    }
    QCoro::Task<bool> notificationsEnabled() override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (failEnabledQuery) throw platform::PlatformError("permission query failed");
        // Answers with the value at the moment the gate lets it through, not at the moment of the
        // call.
        co_return enabled;
    }
    QCoro::Task<void> show(int id, std::string title, std::string body, std::string payload,
                           bool sound) override {
        // Thrown before recording: a failed show appears neither in `shownIds` nor in `visible`.
        if (failShow) throw platform::PlatformError("show failed");
        shownIds.push_back(id);
        auto waiting = showGate.wait();
        co_await std::move(waiting);
        // The texts are parameters taken by value, so they live in the coroutine and are still
        // valid after the wait.
        visible[id] = Notice{title, body, payload, sound};
    }
    QCoro::Task<void> cancel(int id) override {
        cancelledIds.push_back(id);
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // The attempt is already recorded, and the notice stays in `visible`, as it would when the
        // system refuses to remove it.
        if (failCancel.count(id) != 0) throw platform::PlatformError("cancel failed");
        visible.erase(id);
    }
    void addListener(platform::NotificationListener* listener) override { listeners.add(listener); }
    void removeListener(platform::NotificationListener* listener) override { listeners.remove(listener); }
    // The user clicks a notice.
    void open(const std::string& payload) {
        // The payload is passed on as given. It need not belong to a visible notice, and no notice
        // is removed by the click.
        listeners.each([&](platform::NotificationListener& l) { l.onNotificationOpened(payload); });
    }
};

class FakePeerConnection : public platform::PeerConnection {
public:
    // Calls in order, with the remote description appended where there is one: createAnswer("x")
    // is logged as `answer x`.
    std::vector<std::string> calls;
    std::string local;
    bool gathered = false;
    bool muted = false;
    // The peer's packets received so far.
    std::uint64_t packets = 0;
    FakeListeners<platform::PeerConnectionListener> listeners;

    QCoro::Task<void> createOffer() override {
        calls.push_back("offer");
        // The local description can be read as soon as the offer completes, but gathering stays
        // unfinished until the test calls finishGathering().
        local = "offer-sdp";
        co_return;
    }
    QCoro::Task<void> createAnswer(std::string remoteOfferSdp) override {
        calls.push_back("answer " + remoteOfferSdp);
        local = "answer-sdp";
        co_return;
    }
    QCoro::Task<void> setRemoteAnswer(std::string remoteAnswerSdp) override {
        calls.push_back("remote " + remoteAnswerSdp);
        co_return;
    }
    std::string localDescription() const override { return local; }
    bool iceGatheringComplete() const override { return gathered; }
    // Kept as a state and not logged, so muting does not disturb checks on the order of `calls`.
    void setMicrophoneMuted(bool value) override { muted = value; }
    void allowMedia() override { calls.push_back("allow"); }
    std::uint64_t receivedPackets() const override { return packets; }
    // Only logs the call: listeners stay registered and no state is reported, so a test can still
    // raise late events after a close.
    void close() override { calls.push_back("close"); }
    void addListener(platform::PeerConnectionListener* listener) override { listeners.add(listener); }
    void removeListener(platform::PeerConnectionListener* listener) override { listeners.remove(listener); }
    // Reports the fingerprint exactly as given; comparing it with an expected one is left to the
    // listener.
    void handshake(const std::string& sha256Hex) {
        listeners.each([&](platform::PeerConnectionListener& l) { l.onRemoteCertificate(sha256Hex); });
    }
    // Reports a state without keeping it, so any sequence can be played, repeats included.
    void state(platform::PeerConnectionState value) {
        listeners.each([&](platform::PeerConnectionListener& l) { l.onConnectionState(value); });
    }
    // The peer's first audio packet.
    void media() {
        // Does not touch `packets`; a test that needs a matching count sets it itself.
        listeners.each([](platform::PeerConnectionListener& l) { l.onRemoteMedia(); });
    }
    void finishGathering() {
        // Set before the listeners are told, because one may ask iceGatheringComplete() from
        // inside the callback.
        gathered = true;
        listeners.each([](platform::PeerConnectionListener& l) { l.onIceGatheringComplete(); });
    }
};

class FakeWebRtc : public platform::WebRtc {
public:
    bool available = true;
    // The stack's own tone player: none unless set; then its players log here.
    std::shared_ptr<std::vector<std::string>> toneLog;
    // Null means the stack offers no tone player. With a log set, the player writes there and not
    // into the log of FakeAudioPlayback, so a test can tell which of the two played.
    std::unique_ptr<platform::AudioPlayer> createTonePlayer() override {
        if (!toneLog) return nullptr;
        return std::make_unique<FakeAudioPlayer>(toneLog);
    }
    // One entry for each connection created; a request refused as unsupported is not recorded.
    std::vector<std::string> configurations;
    // The connection handed out last; owned by the caller.
    FakePeerConnection* last = nullptr;

    int prepared = 0;

    bool supported() const override { return available; }
    void prepare() override { ++prepared; }
    QCoro::Task<std::unique_ptr<platform::PeerConnection>> createPeerConnection(
        std::string configuration) override {
        if (!available) throw platform::UnsupportedError("no WebRTC stack");
        configurations.push_back(configuration);
        auto connection = std::make_unique<FakePeerConnection>();
        // Taken before ownership moves to the caller. The pointer is valid only while the caller
        // keeps the connection, and the next connection replaces it.
        last = connection.get();
        // Converted to the interface type first, so that the returned variable has the same type
        // as the task's result.
        std::unique_ptr<platform::PeerConnection> result = std::move(connection);
        co_return result;
    }
};

class FakePackageInfo : public platform::PackageInfo {
public:
    std::string name = "Tavik Velmo";
    std::string versionText = "1.2.3";
    std::string build = "45";
    bool fail = false;

    // Ignores `fail`: the name can be read even when version and build number throw.
    std::string appName() const override { return name; }
    std::string version() const override {
        if (fail) throw platform::PlatformError("package information unavailable");
        return versionText;
    }
    std::string buildNumber() const override {
        if (fail) throw platform::PlatformError("package information unavailable");
        return build;
    }
};

class FakeClipboard : public platform::Clipboard {
public:
    std::optional<std::string> text;
    std::optional<platform::Bytes> image;
    std::vector<std::string> filePaths;
    bool fail = false;
    // Counts text, image and file path reads together, including those that then fail.
    int reads = 0;
    // Closed: every read waits before it answers.
    Gate gate;

    QCoro::Task<std::optional<std::string>> readText() override {
        ++reads;
        check();
        std::optional<std::string> value = text;
        co_return value;
    }
    QCoro::Task<void> writeText(std::string value) override {
        check();
        // Replaces only the text. The image and the file paths are separate fields and keep their
        // values, so a test can offer several kinds of content at once.
        text = std::move(value);
        co_return;
    }
    QCoro::Task<std::optional<platform::Bytes>> readImage() override {
        ++reads;
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Checked after the wait, so a test can make the clipboard fail while a read is held.
        check();
        std::optional<platform::Bytes> value = image;
        co_return value;
    }
    QCoro::Task<void> writeImage(platform::Bytes encoded) override {
        check();
        image = std::move(encoded);
        co_return;
    }
    QCoro::Task<std::vector<std::string>> readFilePaths() override {
        ++reads;
        auto waiting = gate.wait();
        co_await std::move(waiting);
        check();
        std::vector<std::string> value = filePaths;
        co_return value;
    }

private:
    // The shared failure of all reads and writes. Thrown inside a coroutine, it reaches the caller
    // when the task is awaited.
    void check() const {
        if (fail) throw platform::PlatformError("clipboard unavailable");
    }
};

class FakeAudioRecorder : public platform::AudioRecorder {
public:
    bool available = true;
    bool permission = true;
    bool failStart = false;
    bool running = false;
    std::vector<platform::RecordingFormat> starts;
    int stops = 0;
    FakeListeners<platform::AudioRecorderListener> listeners;

    bool supported() const override { return available; }
    // Only answers the question; start() does not look at `permission`, so asking first is up to
    // the caller.
    QCoro::Task<bool> hasPermission() override { co_return permission; }
    QCoro::Task<void> start(platform::RecordingFormat format) override {
        if (!available) throw platform::UnsupportedError("no audio recorder");
        if (failStart) throw platform::PlatformError("capture failed");
        // Recorded after both failure checks, so `starts` lists only recordings that really began.
        starts.push_back(format);
        running = true;
        co_return;
    }
    QCoro::Task<void> stop() override {
        // Counts every call, also when nothing is running.
        ++stops;
        running = false;
        co_return;
    }
    bool recording() const override { return running; }
    void addListener(platform::AudioRecorderListener* listener) override { listeners.add(listener); }
    void removeListener(platform::AudioRecorderListener* listener) override { listeners.remove(listener); }
    // The microphone delivers one block.
    void deliver(const platform::Bytes& pcm) {
        // Does not check `running`, so a test can also send a block that arrives before a start or
        // after a stop.
        listeners.each([&](platform::AudioRecorderListener& l) { l.onAudioBlock(pcm); });
    }
};

class FakeScreenInfo : public platform::ScreenInfo {
public:
    // One screen by default. Its second rectangle is 1080 - 1050 = 30 shorter than the first, so
    // code that mixes up the two gets a different result.
    std::vector<platform::ScreenDetails> list{
        platform::ScreenDetails{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1050}, 1}};

    std::vector<platform::ScreenDetails> screens() const override { return list; }
    std::optional<platform::ScreenDetails> primaryScreen() const override {
        // The first entry counts as the primary screen; with an empty list there is none, and
        // front() must not be called.
        if (list.empty()) return std::nullopt;
        return list.front();
    }
};

class FakeTray : public platform::Tray {
public:
    bool unsupported = false;  // setIcon throws UnsupportedError
    bool failSetIcon = false;
    bool failSetMenu = false;
    bool failDestroy = false;
    std::optional<std::string> icon;  // none = no icon in the tray
    std::string toolTip;
    std::vector<platform::TrayMenuItem> menu;
    // Counts menus that were accepted, so a test can see whether an unchanged menu is installed
    // again.
    int menuInstalls = 0;
    int popUps = 0;
    int destroys = 0;
    FakeListeners<platform::TrayListener> listeners;

    QCoro::Task<void> setIcon(std::string path) override {
        if (unsupported) throw platform::UnsupportedError("no system tray");
        if (failSetIcon) throw platform::PlatformError("tray icon failed");
        // Reached only on success: after a failure the previous icon, or none, stays in place.
        icon = std::move(path);
        co_return;
    }
    QCoro::Task<void> setToolTip(std::string text) override {
        toolTip = std::move(text);
        co_return;
    }
    QCoro::Task<void> setMenu(std::vector<platform::TrayMenuItem> items) override {
        // A failed call keeps the old menu and does not count as an install.
        if (failSetMenu) throw platform::PlatformError("tray menu failed");
        menu = std::move(items);
        ++menuInstalls;
        co_return;
    }
    QCoro::Task<void> popUpContextMenu() override {
        ++popUps;
        co_return;
    }
    QCoro::Task<void> destroy() override {
        // Counts attempts, including failing ones. On failure the icon stays; on success only the
        // icon goes, while tool tip and menu keep their last values for inspection.
        ++destroys;
        if (failDestroy) throw platform::PlatformError("tray removal failed");
        icon.reset();
        co_return;
    }
    void addListener(platform::TrayListener* listener) override { listeners.add(listener); }
    void removeListener(platform::TrayListener* listener) override { listeners.remove(listener); }

    void pressLeft() {
        listeners.each([](platform::TrayListener& l) { l.onTrayIconLeftPressed(); });
    }
    void pressRight() {
        listeners.each([](platform::TrayListener& l) { l.onTrayIconRightPressed(); });
    }
    // The key is passed on without a look at `menu`, so a test can also click an entry that was
    // never installed.
    void click(const std::string& key) {
        listeners.each([&](platform::TrayListener& l) { l.onTrayMenuItemClicked(key); });
    }
};

class FakeUrlLauncher : public platform::UrlLauncher {
public:
    // False is an answer and not an error: the address is still recorded and the caller gets
    // false. With `fail` set the call throws and records nothing.
    bool succeed = true;  // what the desktop answers
    bool fail = false;    // throws instead of answering
    std::vector<std::string> urls;
    std::vector<std::string> files;
    // Closed: opening waits before the desktop answers.
    Gate gate;

    QCoro::Task<bool> openUrl(std::string url) override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Read after the wait, so the outcome can be chosen while the call is held. `urls`
        // therefore lists only what reached the desktop, not calls still waiting.
        if (fail) throw platform::PlatformError("launcher failed");
        urls.push_back(std::move(url));
        co_return succeed;
    }
    QCoro::Task<bool> openFile(std::string path) override {
        auto waiting = gate.wait();
        co_await std::move(waiting);
        if (fail) throw platform::PlatformError("launcher failed");
        files.push_back(std::move(path));
        co_return succeed;
    }
};

class FakeWindowManager : public platform::WindowManager {
public:
    bool failSetUp = false;  // title and size calls throw
    bool initialized = false;
    std::string title;
    platform::Size minimumSize;
    platform::Size size;
    bool visible = false;
    // Changed by gainFocus() and loseFocus(), not by focus(): asking for the focus does not mean
    // that the desktop grants it.
    bool focused = false;
    bool minimized = false;
    bool closePrevented = false;
    int destroys = 0;
    // Every call by name, in order: "show", "restore", "focus", "hide", "minimize", "destroy", ...
    std::vector<std::string> calls;
    // Closed: every asynchronous call waits after it is recorded and before it acts.
    Gate gate;
    FakeListeners<platform::WindowListener> listeners;

    QCoro::Task<void> ensureInitialized() override {
        // Recorded before the wait, so `calls` shows the order in which calls were made even while
        // none of them has taken effect.
        calls.push_back("ensureInitialized");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        initialized = true;
    }
    QCoro::Task<void> setTitle(std::string value) override {
        calls.push_back("setTitle");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Throws after the call was recorded and before the title changes, so a failed set-up is
        // visible in `calls` but leaves the window as it was. The two size calls work the same
        // way.
        setUp();
        title = std::move(value);
    }
    QCoro::Task<void> setMinimumSize(platform::Size value) override {
        calls.push_back("setMinimumSize");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        setUp();
        minimumSize = value;
    }
    QCoro::Task<void> setSize(platform::Size value) override {
        calls.push_back("setSize");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        setUp();
        size = value;
    }
    QCoro::Task<void> show() override {
        calls.push_back("show");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Only visibility changes. A minimized window stays minimized until restore(), so a caller
        // that wants it in front has to make both calls.
        visible = true;
    }
    QCoro::Task<void> hide() override {
        calls.push_back("hide");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        visible = false;
    }
    QCoro::Task<void> minimize() override {
        calls.push_back("minimize");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Sets the state without telling the listeners; minimizeByUser() is the variant that
        // raises the event.
        minimized = true;
    }
    QCoro::Task<void> restore() override {
        calls.push_back("restore");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        minimized = false;
    }
    QCoro::Task<void> focus() override {
        calls.push_back("focus");
        auto waiting = gate.wait();
        co_await std::move(waiting);
    }
    QCoro::Task<void> setPreventClose(bool prevent) override {
        // The value is part of the recorded name, so a test can check when closing was blocked and
        // when it was allowed again.
        calls.push_back(prevent ? "preventClose" : "allowClose");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        closePrevented = prevent;
    }
    bool preventClose() const override { return closePrevented; }
    QCoro::Task<void> destroy() override {
        calls.push_back("destroy");
        auto waiting = gate.wait();
        co_await std::move(waiting);
        // Counted after the wait, so a destroy that is still held is in `calls` but not in this
        // number.
        ++destroys;
        visible = false;
    }
    bool isVisible() const override { return visible; }
    bool isFocused() const override { return focused; }
    bool isMinimized() const override { return minimized; }
    void addListener(platform::WindowListener* listener) override { listeners.add(listener); }
    void removeListener(platform::WindowListener* listener) override { listeners.remove(listener); }

    // The user's actions on the window.
    void requestClose() {
        // Only raises the event. The window stays as it is whatever `closePrevented` says; hiding
        // or destroying it is up to the listener.
        listeners.each([](platform::WindowListener& l) { l.onWindowCloseRequested(); });
    }
    void gainFocus() {
        // Updated before the listeners are told, so one that asks isFocused() in its callback gets
        // the new value.
        focused = true;
        listeners.each([](platform::WindowListener& l) { l.onWindowFocus(); });
    }
    void loseFocus() {
        focused = false;
        listeners.each([](platform::WindowListener& l) { l.onWindowBlur(); });
    }
    // The system asks the program to end; true when a listener took over.
    bool requestQuit() {
        bool taken = false;
        // The listener is called before `taken` is looked at, so each one is asked even after
        // another has accepted. Answers of true and then false give true; with the operands
        // swapped the second listener would not be asked.
        listeners.each([&](platform::WindowListener& l) { taken = l.onQuitRequested() || taken; });
        return taken;
    }
    void minimizeByUser() {
        minimized = true;
        listeners.each([](platform::WindowListener& l) { l.onWindowMinimize(); });
    }

private:
    // Used by the title and size calls only; showing, hiding and focusing do not fail through this
    // flag.
    void setUp() const {
        if (failSetUp) throw platform::PlatformError("window set-up failed");
    }
};

// Every fake, registered under its key; the credential store stays with its own fake
// (fake_credential_store.h).
struct FakePlatform {
    // Shared pointers, because the test and the registry refer to the same objects: a flag set
    // here takes effect in the code under test at once. Each FakePlatform creates new ones, so
    // nothing carries over between instances.
    std::shared_ptr<FakeIncomingLinks> links = std::make_shared<FakeIncomingLinks>();
    std::shared_ptr<FakeAudioPlayback> audioPlayback = std::make_shared<FakeAudioPlayback>();
    std::shared_ptr<FakeFilePickers> filePickers = std::make_shared<FakeFilePickers>();
    std::shared_ptr<FakeLocalNotifications> notifications = std::make_shared<FakeLocalNotifications>();
    std::shared_ptr<FakeWebRtc> webRtc = std::make_shared<FakeWebRtc>();
    std::shared_ptr<FakePackageInfo> packageInfo = std::make_shared<FakePackageInfo>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeAudioRecorder> audioRecorder = std::make_shared<FakeAudioRecorder>();
    std::shared_ptr<FakeScreenInfo> screenInfo = std::make_shared<FakeScreenInfo>();
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::shared_ptr<FakeUrlLauncher> urlLauncher = std::make_shared<FakeUrlLauncher>();
    std::shared_ptr<FakeWindowManager> window = std::make_shared<FakeWindowManager>();

    void registerIn(platform::PlatformRegistry& registry) const {
        namespace k = platform::keys;
        // The template argument names the interface, so the pointer to the fake is converted to
        // the type under which the code knows the service. A new fake needs a member above and a
        // line here.
        registry.set<platform::IncomingLinks>(k::kIncomingLinks, links);
        registry.set<platform::AudioPlayback>(k::kAudioPlayback, audioPlayback);
        registry.set<platform::FilePickers>(k::kFilePickers, filePickers);
        registry.set<platform::LocalNotifications>(k::kLocalNotifications, notifications);
        registry.set<platform::WebRtc>(k::kWebRtc, webRtc);
        registry.set<platform::PackageInfo>(k::kPackageInfo, packageInfo);
        registry.set<platform::Clipboard>(k::kClipboard, clipboard);
        registry.set<platform::AudioRecorder>(k::kAudioRecorder, audioRecorder);
        registry.set<platform::ScreenInfo>(k::kScreenInfo, screenInfo);
        registry.set<platform::Tray>(k::kTray, tray);
        registry.set<platform::UrlLauncher>(k::kUrlLauncher, urlLauncher);
        registry.set<platform::WindowManager>(k::kWindowManager, window);
    }
};

}  // namespace tavik::test
