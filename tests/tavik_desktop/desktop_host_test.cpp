/*
 * Drives NativeDesktopHost on fake platform services and checks what reaches the window, tray,
 * notices, links, clipboard and launcher, and which files appear in a temporary support folder. A
 * Desk bundles these. The usual order is start(), then activate(), which also blurs the window
 * because message notices are held back while it has the focus, then an operation run to its end
 * with runTask. Gates in the fakes hold a service call open, so that a test can change or end the
 * host in the middle of an operation.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "support/error_of.h"
#include "support/fake_platform.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_desktop/desktop_host.h"
#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/desktop/offset_timezone.h"
#include "tavik_messenger/desktop/product_hosts.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

namespace fs = std::filesystem;
using test::runTask;
using Item = platform::TrayMenuItem;

constexpr const char* kAccount = "acct";

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

QCoro::Task<void> finished() {
    co_return;
}

// Gives an operation with a result the Task<void> type that the case table needs; an exception
// still passes through. The task is taken by value, so it lives in this coroutine's frame until
// the wait is over.
template <class T>
QCoro::Task<void> ignoringResult(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Writes "none" both for no file and for one held in memory, so a real path in the string proves
// that a file on disk was found. The string must outlive the coroutine, which writes to it at the
// end.
QCoro::Task<void> pastedPath(QCoro::Task<std::optional<DesktopFile>> task, std::string* path) {
    const std::optional<DesktopFile> file = co_await std::move(task);
    *path = file && file->kind == DesktopFile::Kind::Path ? file->path : "none";
}

// The flag is set whether the task returned or threw a standard exception, because the caller asks
// only whether it ended. Without the catch, a failing task would look like one that is still
// running.
QCoro::Task<void> noteEnd(QCoro::Task<void> task, bool* ended) {
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
    }
    *ended = true;
}

// Turns the event loop for `limit`, or until `task` has ended; whether it ended.
bool endsWithin(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    bool ended = false;
    auto watching = noteEnd(std::move(task), &ended);
    QEventLoop loop;
    QTimer tick;
    // The watching coroutine sets a flag but knows nothing of the loop, so a poll every five
    // milliseconds turns the flag into a quit. The single shot below ends the loop when the limit
    // comes first.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (ended) loop.quit();
    });
    tick.start(5);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    // QCoro tasks start running when they are created, so one that had nothing to wait for has set
    // the flag by now and needs no loop.
    if (!ended) loop.exec();
    return ended;
}

// Lets detached work run for a moment.
void turnLoop(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string tr(const char* key) {
    return l10n::tr(key).toStdString();
}

// Accepts https links with an /action/ path, as the real gate would for these tests' links.
std::optional<std::string> fakeGate(std::string_view text) {
    // Searching backwards from position 0 tests the prefix. The gate hands the text back
    // unchanged, so the https form that takeAction() yields for a tavik-velmo link must have been
    // made by the host before it asked the gate.
    if (text.rfind("https://", 0) != 0 || text.find("/action/") == std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

std::string publicLink(const std::string& pathAndQuery) {
    return "https://" + action_link::publicLinkHost() + pathAndQuery;
}

// Carries no preview text, so a notice made from it shows the generic body.
NotificationPreview preview(const std::string& eventId) {
    return NotificationPreview{{"event_id", eventId}, {"sender_id", "bob"}};
}

// One desktop: fakes of every service, a private support folder and the host on them.
struct Desk {
    // The folder, the fakes and the registry are declared before the host, so the host is
    // destroyed before the things it was built on.
    QTemporaryDir dir;
    test::FakePlatform fakes;
    platform::PlatformRegistry registry;
    std::unique_ptr<NativeDesktopHost> host;
    std::vector<bool> opened;  // what the open callback received

    Desk() { fakes.registerIn(registry); }

    fs::path support() const { return fs::path(dir.path().toStdString()); }

    // The returned reference holds until `host` is reset or replaced. Tests that must prepare a
    // fake, such as a missing tray or an initial link, do so before this call.
    NativeDesktopHost& start(std::vector<std::string> arguments = {}) {
        host = std::make_unique<NativeDesktopHost>(registry, fakeGate, dir.path());
        runTask(host->initialize(std::move(arguments)));
        return *host;
    }
    // Makes `account` the active one and takes the focus away, so that notices may show.
    void activate(const std::string& account = kAccount) {
        // The callback captures this Desk, so the Desk must stay where it is while the host can
        // still call it. The window counts as focused after start-up, and without the blur below
        // the host would hold message notices back.
        runTask(host->activateNotifications(account, [this](bool value) { opened.push_back(value); }));
        fakes.window->loseFocus();
    }
    void show(const std::string& eventId, const std::string& account = kAccount) {
        runTask(host->showNotification(account, preview(eventId)));
    }
    std::size_t callsOf(const std::string& name) const {
        return static_cast<std::size_t>(
            std::count(fakes.window->calls.begin(), fakes.window->calls.end(), name));
    }
};

class DesktopHostTest : public ::testing::Test {
protected:
    // The language is shared by the whole process, so it is set once for the suite. The literal
    // texts expected below, such as "Show window" and "New message", rely on English, and a test
    // that changes the language has to put it back.
    static void SetUpTestSuite() {
        auto choice = std::make_shared<test::MemorySessionBackend>();
        runTask(l10n::initializeLanguage(choice, {"en"}));
    }
};

TEST_F(DesktopHostTest, StartUpPreparesFilesWindowTrayAndNotices) {
    Desk desk;
    NativeDesktopHost& host = desk.start();

    const auto& window = *desk.fakes.window;
    EXPECT_EQ(window.title, "Tavik Velmo");
    EXPECT_EQ(window.minimumSize, (platform::Size{420, 560}));
    EXPECT_EQ(window.size, (platform::Size{1100, 760}));
    // With closing prevented, the close button becomes a request that the host answers by hiding
    // or minimising the window.
    EXPECT_TRUE(window.closePrevented);
    EXPECT_EQ(window.listeners.size(), 1u);

    EXPECT_EQ(desk.fakes.tray->icon, (desk.support() / "icon.png").string());
    EXPECT_EQ(desk.fakes.tray->menu, (std::vector<Item>{Item::item("open", "Show window"), Item::separator(),
                                                        Item::item("quit", "Quit")}));
    EXPECT_TRUE(host.trayReady());

    for (const char* extension : {"png", "ico"}) {
        QFile asset(QStringLiteral(":/packages/tavik_desktop/assets/icon.") + QLatin1String(extension));
        ASSERT_TRUE(asset.open(QIODevice::ReadOnly)) << extension;
        const QByteArray bytes = asset.readAll();
        // Guards the comparison below: without it, an empty resource and an empty file would pass
        // as a match.
        EXPECT_GT(bytes.size(), 0);
        EXPECT_EQ(readText(desk.support() / (std::string("icon.") + extension)), bytes.toStdString());
    }
    EXPECT_EQ(modeOf(desk.support()), 0700);
    EXPECT_EQ(modeOf(desk.support() / "exports"), 0700);

    EXPECT_TRUE(host.notificationsSupported());
    // No settings file exists yet, which reads as notices on, so start-up asks for permission
    // once. With the switch stored as off it does not ask at all, as the restart test below shows.
    EXPECT_EQ(desk.fakes.notifications->permissionRequests, 1);
    EXPECT_EQ(runTask(host.notificationState()), (NotificationState{"granted", true}));
    EXPECT_TRUE(host.focused());
    EXPECT_EQ(host.takeAction(), std::nullopt);

    // A host can be initialised once; a second call is refused with an error instead of adding
    // listeners again.
    EXPECT_THROW(runTask(host.initialize({})), StateError);
}

TEST_F(DesktopHostTest, SwitchSurvivesRestartsAndSettingsFailuresReachTheCaller) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    desk.activate();
    desk.show("e1");

    runTask(host.disableNotifications());
    EXPECT_TRUE(desk.fakes.notifications->visible.empty());
    EXPECT_EQ(runTask(host.notificationState()), (NotificationState{"granted", false}));
    EXPECT_EQ(readText(desk.support() / "desktop-settings.json"), R"({"notifications":false})");

    {
        // A restart reads the switch and does not ask for permission while notices are off.
        Desk again;
        // The copy must be in place before start(), because the switch is read from the support
        // folder while the host starts.
        fs::copy_file(desk.support() / "desktop-settings.json", again.support() / "desktop-settings.json");
        NativeDesktopHost& restarted = again.start();
        EXPECT_FALSE(restarted.notificationsSwitchedOn());
        EXPECT_EQ(again.fakes.notifications->permissionRequests, 0);
    }

    desk.fakes.notifications->enabled = false;  // the user has not allowed notices
    // The file keeps the user's wish while the state tells whether notices can show. Without
    // permission the second field is false here, although the stored switch checked below is true.
    EXPECT_EQ(runTask(host.enableNotifications()), (NotificationState{"denied", false}));
    // One request came from start-up and one from switching on; switching off and reading the
    // state added none.
    EXPECT_EQ(desk.fakes.notifications->permissionRequests, 2);
    EXPECT_EQ(readText(desk.support() / "desktop-settings.json"), R"({"notifications":true})");

    // The settings file cannot be replaced: the failure comes before any notice is cancelled.
    desk.fakes.notifications->enabled = true;
    desk.show("e2");
    ASSERT_EQ(desk.fakes.notifications->visible.size(), 1u);
    // A non-empty folder under the temporary's name blocks the write, so both switching off and
    // switching on fail with a system error.
    fs::create_directories(desk.support() / "desktop-settings.json.tmp" / "blocked");
    EXPECT_THROW(runTask(host.disableNotifications()), std::system_error);
    EXPECT_EQ(desk.fakes.notifications->visible.size(), 1u);
    EXPECT_THROW(runTask(host.enableNotifications()), std::system_error);
}

// A session that ends stops the notices of its account without writing over the user's own switch: the
// next sign-in, in this run or after a restart, finds notices as the user left them.
TEST_F(DesktopHostTest, ASessionEndStopsNoticesUntilTheNextSignInWithoutTouchingTheUsersChoice) {
    for (const bool choice : {true, false}) {
        SCOPED_TRACE(choice);
        Desk desk;
        NativeDesktopHost& host = desk.start();
        if (!choice) runTask(host.disableNotifications());
        const fs::path settings = desk.support() / "desktop-settings.json";
        // A switch that was not changed may have no file; the empty string stands for that. A
        // suspension that created or rewrote the file would then show up in the comparison further
        // down.
        const std::string stored = fs::exists(settings) ? readText(settings) : std::string();
        desk.activate();
        desk.show("e1");
        EXPECT_EQ(desk.fakes.notifications->visible.size(), choice ? 1u : 0u);

        runTask(host.suspendNotifications());
        EXPECT_TRUE(desk.fakes.notifications->visible.empty());
        // The state reports notices as off during the suspension, while notificationsSwitchedOn()
        // below still returns the user's choice. The two are separate facts, and only the choice
        // belongs in the settings file.
        EXPECT_EQ(runTask(host.notificationState()), (NotificationState{"granted", false}));
        desk.show("e2");
        EXPECT_TRUE(desk.fakes.notifications->visible.empty());
        EXPECT_EQ(fs::exists(settings) ? readText(settings) : std::string(), stored);
        EXPECT_EQ(host.notificationsSwitchedOn(), choice);

        // Activating an account lifts the suspension. What applies from then on is the user's
        // choice: the notice for e3 shows when the switch is on and stays away when it is off.
        desk.activate("next-account");
        EXPECT_EQ(runTask(host.notificationState()), (NotificationState{"granted", choice}));
        desk.show("e3", "next-account");
        EXPECT_EQ(desk.fakes.notifications->visible.size(), choice ? 1u : 0u);

        Desk again;
        if (fs::exists(settings)) fs::copy_file(settings, again.support() / "desktop-settings.json");
        EXPECT_EQ(again.start().notificationsSwitchedOn(), choice);
    }
}

TEST_F(DesktopHostTest, ANoticeServiceThatFailsAtStartLeavesNoticesUnsupported) {
    // The service can fail in two ways, by being unsupported or by failing the permission request.
    // Both must let start-up finish and lead to the same "unsupported" state, in which message and
    // call notices are dropped without an error.
    for (const bool failPermission : {false, true}) {
        Desk desk;
        desk.fakes.notifications->unsupported = !failPermission;
        desk.fakes.notifications->failPermission = failPermission;
        NativeDesktopHost& host = desk.start();
        desk.activate();

        EXPECT_FALSE(host.notificationsSupported());
        EXPECT_EQ(runTask(host.notificationState()), (NotificationState{"unsupported", false}));
        desk.show("e1");
        runTask(host.incomingCall("alice"));
        EXPECT_TRUE(desk.fakes.notifications->shownIds.empty()) << failPermission;
    }
}

TEST_F(DesktopHostTest, CloseButtonHidesIntoTheTrayOrMinimisesWithoutOne) {
    for (const bool withTray : {true, false}) {
        Desk desk;
        desk.fakes.tray->unsupported = !withTray;
        NativeDesktopHost& host = desk.start();
        int told = 0;
        host.addListener([&] { ++told; });

        desk.fakes.window->requestClose();

        EXPECT_EQ(host.trayReady(), withTray);
        EXPECT_FALSE(host.focused());
        // The window loses the focus in both variants, and listeners hear of that a single time.
        EXPECT_EQ(told, 1);
        EXPECT_EQ(desk.callsOf("hide"), withTray ? 1u : 0u);
        EXPECT_EQ(desk.callsOf("minimize"), withTray ? 0u : 1u);
        EXPECT_EQ(desk.callsOf("destroy"), 0u);

        // Without a tray, quitting leaves the tray alone.
        runTask(host.quit());
        EXPECT_EQ(desk.fakes.tray->destroys, withTray ? 1 : 0);
    }
}

TEST_F(DesktopHostTest, FocusListenersHearOnlyChanges) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    std::vector<bool> heard;
    const auto id = host.addListener([&] { heard.push_back(host.focused()); });

    desk.fakes.window->gainFocus();  // already focused: no change
    desk.fakes.window->loseFocus();
    desk.fakes.window->minimizeByUser();
    desk.fakes.window->gainFocus();
    host.removeListener(id);
    desk.fakes.window->loseFocus();

    // The first loss of focus gives false. Minimising finds the focus already gone and adds
    // nothing, and the next gain gives true. The last loss comes after the listener was removed.
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

TEST_F(DesktopHostTest, TrayIconAndMenuDriveTheWindow) {
    Desk desk;
    desk.start();
    auto& tray = *desk.fakes.tray;

    tray.pressLeft();
    // Bringing the window forward ends with a focus call, so the last entry of the log shows that
    // the whole sequence ran.
    EXPECT_EQ(desk.fakes.window->calls.back(), "focus");
    EXPECT_EQ(desk.callsOf("show"), 1u);
    tray.pressRight();
    EXPECT_EQ(tray.popUps, 1);
    tray.click("open");
    EXPECT_EQ(desk.callsOf("show"), 2u);
    tray.click("nothing-like-this");
    tray.click("");  // the separator's empty key
    EXPECT_EQ(desk.callsOf("show"), 2u);
    EXPECT_EQ(desk.callsOf("destroy"), 0u);
    // No quit guard is registered and no gate is closed, so quitting is expected to have reached
    // the window's destroy by the time the click returns.
    tray.click("quit");
    EXPECT_EQ(desk.callsOf("destroy"), 1u);
}

TEST_F(DesktopHostTest, ALanguageChangeRelabelsTheTrayMenuKeepingItsKeys) {
    Desk desk;
    desk.start();
    runTask(l10n::selectLanguage("de"));
    // The menu is copied, since switching back to English relabels the tray's own menu. The
    // language goes back before the checks because later tests share it.
    const auto menu = desk.fakes.tray->menu;
    runTask(l10n::selectLanguage("en"));

    // The labels change but the keys "open" and "quit" stay, and the tray tests click by key, so a
    // language change does not break the menu's actions.
    EXPECT_EQ(menu, (std::vector<Item>{Item::item("open", "Fenster anzeigen"), Item::separator(),
                                       Item::item("quit", "Beenden")}));
    EXPECT_EQ(desk.fakes.tray->menu[0], Item::item("open", "Show window"));
}

TEST_F(DesktopHostTest, OnlyTheLatestAcceptedLinkWaitsAndIsTakenOnce) {
    Desk desk;
    // The host sees the initial link before the launch arguments, so "second" replaces "first" as
    // the waiting action. The gate used here has no rule against fragments; the link with one is
    // turned away by the host's own handling.
    desk.fakes.links->initial = "tavik-velmo://action/contact?username=first";
    NativeDesktopHost& host = desk.start({"tavik-velmo://action/contact?username=second", "not a link at all",
                                          "tavik-velmo://action/contact?username=x#fragment"});
    EXPECT_EQ(host.takeAction(), publicLink("/action/contact?username=second"));
    EXPECT_EQ(host.takeAction(), std::nullopt);
    EXPECT_EQ(desk.callsOf("show"), 2u);  // once per accepted link

    desk.fakes.links->deliver("tavik-velmo://action/contact?username=a");
    desk.fakes.links->deliver("tavik-velmo://action/community?id=b");
    desk.fakes.links->deliver("tavik-velmo://elsewhere/contact?username=c");  // refused: changes nothing
    // Two links were accepted at start and two more here, which makes four. The community link
    // replaces the contact link, and the refused one neither brings up the window nor clears the
    // waiting action.
    EXPECT_EQ(desk.callsOf("show"), 4u);
    EXPECT_EQ(host.takeAction(), publicLink("/action/community?id=b"));
    EXPECT_EQ(host.takeAction(), std::nullopt);
}

TEST_F(DesktopHostTest, QuitWaitsForPendingSavesAndRunsOnce) {
    Desk desk;
    desk.fakes.tray->failDestroy = true;  // a tray that cannot be removed must not keep the program alive
    NativeDesktopHost& host = desk.start();
    desk.activate();
    desk.show("e1");

    // The closed gate stands for a save that is still running. The second guard fails at once,
    // which shows that a failed save neither stops the quit nor cuts short the wait for the other
    // one.
    test::Gate save;
    save.close();
    host.addQuitGuard([&save] { return save.wait(); });
    host.addQuitGuard([]() -> QCoro::Task<void> { throw StateError("save failed"); });

    auto quitting = host.quit();
    // This call comes back while the save is still held up, so a second quit does not wait for the
    // first or start another. The close request after it must not hide the window either.
    runTask(host.quit());  // tray and app bar at once
    desk.fakes.window->requestClose();
    EXPECT_EQ(desk.callsOf("destroy"), 0u);  // the account write still runs
    EXPECT_EQ(desk.callsOf("hide"), 0u);

    save.open();
    runTask(std::move(quitting));
    // Quitting again after the end must change nothing; the counts of one below would catch a
    // second destroy.
    runTask(host.quit());

    const auto& calls = desk.fakes.window->calls;
    EXPECT_EQ(desk.callsOf("destroy"), 1u);
    // The close prevention set at start-up has to be lifted before the window is destroyed, and
    // allowClose is expected directly before destroy.
    EXPECT_EQ(calls[calls.size() - 2], "allowClose");
    EXPECT_EQ(calls.back(), "destroy");
    // The attempt is counted although it failed, and the window was destroyed all the same.
    EXPECT_EQ(desk.fakes.tray->destroys, 1);
    EXPECT_TRUE(desk.fakes.notifications->visible.empty());
    EXPECT_EQ(desk.fakes.links->listeners.size(), 0u);
    desk.fakes.notifications->open(kAccount);  // the account was forgotten
    EXPECT_TRUE(desk.opened.empty());
}

TEST_F(DesktopHostTest, ASaveThatNeverEndsHoldsQuittingUpOnlyUntilTheTimeOut) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    test::Gate never;
    never.close();
    bool quickSaveDone = false;
    host.addQuitGuard([&never] { return never.wait(); });
    // Registered after the guard that is stuck, this one still has to run: a save that hangs must
    // not keep the others from starting.
    host.addQuitGuard([&quickSaveDone] {
        quickSaveDone = true;
        return finished();
    });

    QElapsedTimer clock;
    clock.start();
    // The limit lies five seconds above the host's own time-out, so a quit that waits for ever
    // fails the test instead of hanging it.
    const bool ended =
        endsWithin(host.quit(), NativeDesktopHost::kQuitGuardTimeout + std::chrono::seconds(5));
    const auto waited = std::chrono::milliseconds(clock.elapsed());

    EXPECT_TRUE(ended);
    EXPECT_TRUE(quickSaveDone);
    EXPECT_GE(waited, NativeDesktopHost::kQuitGuardTimeout * 9 / 10);  // a coarse timer may fire 5 % early
    EXPECT_EQ(desk.callsOf("destroy"), 1u);
    never.open();  // the stuck save ends after all; nothing is left waiting on it
    turnLoop(std::chrono::milliseconds(10));
    EXPECT_EQ(desk.callsOf("destroy"), 1u);
}

TEST_F(DesktopHostTest, ASystemQuitRequestGoesThroughQuit) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    // Starts as false, so the test fails both when the guard is not called and when it runs after
    // the window was destroyed.
    bool savedBeforeDestroy = false;
    host.addQuitGuard([&] {
        savedBeforeDestroy = desk.callsOf("destroy") == 0;
        return finished();
    });
    EXPECT_TRUE(desk.fakes.window->requestQuit());
    EXPECT_TRUE(savedBeforeDestroy);
    EXPECT_EQ(desk.callsOf("destroy"), 1u);
}

TEST_F(DesktopHostTest, AMessageShowsOnceAndAtMostOneHundredTwentyEightAreTracked) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    desk.activate();
    const auto& notices = *desk.fakes.notifications;

    desk.show("e0");
    // The same account and event give the same notice id, and a message that is already tracked is
    // not shown again.
    desk.show("e0");
    EXPECT_EQ(notices.shownIds.size(), 1u);

    // Together with e0 this makes 128 notices, which just fits, so nothing is cancelled yet. The
    // 129th, e128, pushes out the oldest, e0, and the tracked list then runs from e1 to e128.
    for (int i = 1; i < 128; ++i) desk.show("e" + std::to_string(i));
    EXPECT_TRUE(notices.cancelledIds.empty());
    desk.show("e128");

    const int first = NativeDesktopHost::messageNoticeId(kAccount, "e0");
    EXPECT_EQ(notices.cancelledIds, std::vector<int>{first});
    EXPECT_EQ(host.shownNoticeIds().size(), 128u);
    EXPECT_EQ(host.shownNoticeIds().front(), NativeDesktopHost::messageNoticeId(kAccount, "e1"));
    EXPECT_EQ(host.shownNoticeIds().back(), NativeDesktopHost::messageNoticeId(kAccount, "e128"));
    EXPECT_EQ(notices.visible.count(first), 0u);
    EXPECT_EQ(notices.visible.size(), 128u);
}

TEST_F(DesktopHostTest, NoMessageNoticeUnlessTheActiveAccountIsBlurredAndSwitchedOn) {
    struct Case {
        const char* name;
        bool activate;
        bool focus;
        bool switchOff;
        const char* account;
    };
    // Each case breaks one of the conditions for a message notice and keeps the others, so a
    // notice that shows points to the check that is missing.
    const std::vector<Case> cases = {
        {"window focused", true, true, false, kAccount},
        {"switched off", true, false, true, kAccount},
        {"other account", true, false, false, "other"},
        {"no active account", false, false, false, kAccount},
    };
    for (const auto& c : cases) {
        Desk desk;
        NativeDesktopHost& host = desk.start();
        if (c.activate) desk.activate();
        // Blurs the window in the case that skips activate() too, so that the missing account
        // alone holds the notice back there. Regaining the focus has to come after this.
        desk.fakes.window->loseFocus();
        if (c.focus) desk.fakes.window->gainFocus();
        if (c.switchOff) runTask(host.disableNotifications());
        desk.show("e1", c.account);
        EXPECT_TRUE(desk.fakes.notifications->shownIds.empty()) << c.name;
    }
}

TEST_F(DesktopHostTest, NoticeTextComesFromThePreviewOrTheGenericBody) {
    struct Case {
        NotificationPreview preview;
        std::string title;
        std::string body;
    };
    // The text is used only when it is present and its kind is "plain". Missing text, another kind
    // and a missing kind give "New message", so markup such as <b>x</b> is not shown. A missing
    // sender leaves nothing after the dot in the title.
    const std::vector<Case> cases = {
        {{{"event_id", "1"}, {"sender_id", "bob"}, {"preview", "hi there"}, {"preview_kind", "plain"}},
         "Tavik · bob",
         "hi there"},
        {{{"event_id", "2"}, {"sender_id", "bob"}, {"preview_kind", "plain"}}, "Tavik · bob", "New message"},
        {{{"event_id", "3"}, {"sender_id", "bob"}, {"preview", "<b>x</b>"}, {"preview_kind", "markdown"}},
         "Tavik · bob",
         "New message"},
        {{{"event_id", "4"}, {"sender_id", "bob"}, {"preview", "no kind"}}, "Tavik · bob", "New message"},
        {{{"event_id", "5"}, {"preview", "who?"}, {"preview_kind", "plain"}}, "Tavik · ", "who?"},
    };
    Desk desk;
    NativeDesktopHost& host = desk.start();
    desk.activate();
    for (const auto& c : cases) {
        runTask(host.showNotification(kAccount, c.preview));
        // The id is derived again from account and event, and at() throws when no notice is
        // visible under it, so this lookup also checks that the notice was shown under the
        // expected id.
        const int id = NativeDesktopHost::messageNoticeId(kAccount, *c.preview.find("event_id"));
        const auto notice = desk.fakes.notifications->visible.at(id);
        EXPECT_EQ(notice, (test::FakeLocalNotifications::Notice{c.title, c.body, kAccount, true}))
            << *c.preview.find("event_id");
    }
}

TEST_F(DesktopHostTest, ANoticeOverTakenBySwitchOffOrAnotherAccountIsWithdrawn) {
    for (const bool switchOff : {true, false}) {
        Desk desk;
        NativeDesktopHost& host = desk.start();
        desk.activate();
        auto& notices = *desk.fakes.notifications;
        // Holds up the fake's show call, so the notice is still on its way when the switch or the
        // account changes.
        notices.showGate.close();

        auto showing = host.showNotification(kAccount, preview("e1"));
        if (switchOff) {
            runTask(host.disableNotifications());
        } else {
            desk.activate("someone-else");
        }
        // The show finishes only now, after the change has already cancelled what was visible. The
        // host must therefore look at switch and account again after the wait, or the late notice
        // would stay on screen and in the tracked list.
        notices.showGate.open();
        runTask(std::move(showing));

        EXPECT_TRUE(notices.visible.empty()) << switchOff;
        EXPECT_TRUE(host.shownNoticeIds().empty()) << switchOff;
    }
}

TEST_F(DesktopHostTest, TheCallNoticeIgnoresTheMessageSwitchAndIsDismissedOnce) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    runTask(host.dismissCall());  // no call: nothing to cancel
    EXPECT_TRUE(desk.fakes.notifications->cancelledIds.empty());

    desk.activate();
    // Switches the message notices off first, so the call notice that follows proves that it does
    // not depend on that switch.
    runTask(host.disableNotifications());
    runTask(host.incomingCall("alice"));
    runTask(host.incomingCall("alice"));  // replaces the first under the same id
    const auto& notices = *desk.fakes.notifications;
    EXPECT_EQ(notices.visible.size(), 1u);
    EXPECT_EQ(notices.visible.at(NativeDesktopHost::kCallNoticeId),
              (test::FakeLocalNotifications::Notice{"Incoming call", "@alice", kAccount, false}));
    EXPECT_EQ(host.shownNoticeIds(), std::vector<int>{NativeDesktopHost::kCallNoticeId});

    runTask(host.dismissCall());
    runTask(host.dismissCall());
    // Of the two dismissals only the first finds a call notice and cancels it, so the id appears
    // once.
    EXPECT_EQ(notices.cancelledIds, std::vector<int>{NativeDesktopHost::kCallNoticeId});
    EXPECT_TRUE(notices.visible.empty());

    // The focus rule holds for calls as it does for messages, even though the switch does not.
    desk.fakes.window->gainFocus();
    runTask(host.incomingCall("alice"));  // the user is looking at the window
    EXPECT_TRUE(notices.visible.empty());
}

TEST_F(DesktopHostTest, AnOpenedNoticeOfTheActiveAccountBringsTheWindowBack) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    desk.activate();

    // A notice may outlive a change of account, so opening one counts only when its account is the
    // active one; otherwise neither the window nor the callback is touched.
    desk.fakes.notifications->open("other");
    EXPECT_EQ(desk.callsOf("show"), 0u);
    EXPECT_TRUE(desk.opened.empty());

    desk.fakes.notifications->open(kAccount);
    EXPECT_EQ(desk.callsOf("show"), 1u);
    EXPECT_EQ(desk.opened, std::vector<bool>{true});

    // Detaching another account changes nothing; detaching the active one forgets it and withdraws its
    // notices.
    desk.show("e1");
    host.detachNotifications("other");
    EXPECT_EQ(desk.fakes.notifications->visible.size(), 1u);
    host.detachNotifications(kAccount);
    EXPECT_TRUE(desk.fakes.notifications->visible.empty());
    desk.fakes.notifications->open(kAccount);
    // Still one entry, from the first opening: after the detach the callback is gone, and the
    // notice for e2 is dropped for want of an active account.
    EXPECT_EQ(desk.opened.size(), 1u);
    desk.show("e2");
    EXPECT_EQ(desk.fakes.notifications->shownIds.size(), 1u);
}

TEST_F(DesktopHostTest, ClipboardFileIsTheImageElseASmallEnoughFirstFile) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    auto& clipboard = *desk.fakes.clipboard;
    const fs::path exact = desk.support() / "exact.bin";
    const fs::path over = desk.support() / "over.bin";
    { std::ofstream(exact).put('x'); }
    { std::ofstream(over).put('x'); }
    // Growing the one-byte files sets their sizes without writing the contents. A file exactly at
    // the limit is accepted further down, and one byte more is refused.
    fs::resize_file(exact, NativeDesktopHost::kClipboardFileLimit);
    fs::resize_file(over, NativeDesktopHost::kClipboardFileLimit + 1);

    clipboard.image = platform::Bytes{1, 2, 3};
    // The path stays on the clipboard next to the image, so the first check shows that the image
    // wins, and the second that an empty image lets the path through.
    clipboard.filePaths = {exact.string()};
    auto file = runTask(host.clipboardFile());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, DesktopFile::Kind::Memory);
    EXPECT_EQ(file->bytes, (Bytes{1, 2, 3}));

    clipboard.image = platform::Bytes{};  // an empty image counts as none
    file = runTask(host.clipboardFile());
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, DesktopFile::Kind::Path);
    EXPECT_EQ(file->path, exact.string());

    // A path that does not qualify ends the search: the second case has a usable file behind a
    // missing one and still gives nothing.
    const std::vector<std::vector<std::string>> refused = {
        {over.string()},
        {(desk.support() / "missing").string(), exact.string()},  // only the first path counts
        {desk.support().string()},                                // a folder is no file
        {},
    };
    for (const auto& paths : refused) {
        clipboard.filePaths = paths;
        EXPECT_EQ(runTask(host.clipboardFile()).has_value(), false) << (paths.empty() ? "" : paths.front());
    }
}

TEST_F(DesktopHostTest, AClipboardFileThatVanishesWhileItIsLookedAtIsNone) {
    // Another program deletes and recreates the copied file while pastes look at it: each paste finds the
    // file or none, and none fails.
    Desk desk;
    NativeDesktopHost& host = desk.start();
    const fs::path flicker = desk.support() / "flicker.bin";
    desk.fakes.clipboard->filePaths = {flicker.string()};
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) {
            { std::ofstream(flicker).put('x'); }
            // The overload with an error code does not throw on a file system error. An exception
            // that left the thread's function would end the whole test program.
            std::error_code ignored;
            fs::remove(flicker, ignored);
        }
    });
    int found = 0;
    int none = 0;
    std::string failure;
    for (int i = 0; i < 20000 && failure.empty(); ++i) {
        // Failures are caught so that control reaches the join below; leaving the test with a
        // thread that is still joinable would end the program. The loop stops at the first failure
        // and keeps its text.
        try {
            (runTask(host.clipboardFile()) ? found : none)++;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    stop = true;
    other.join();
    EXPECT_EQ(failure, "");
    // Both outcomes have to occur, otherwise the pastes did not meet the file in its two states
    // and the run has shown nothing.
    EXPECT_GT(found, 0);
    EXPECT_GT(none, 0);
}

TEST_F(DesktopHostTest, AnOpenedAttachmentIsAPrivateCopyUnderItsExtensionOnly) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    const std::string content = "decrypted";
    // The sender's file name does not reach the disk. Only its extension is kept, in lower case,
    // so this becomes attachment.pdf in a fresh folder under exports.
    runTask(host.openAttachment(SecureBytes(asBytes(content)), "Quarterly Report.PDF"));

    ASSERT_EQ(desk.fakes.urlLauncher->files.size(), 1u);
    const fs::path file = desk.fakes.urlLauncher->files[0];
    EXPECT_EQ(file.filename(), "attachment.pdf");
    EXPECT_EQ(file.parent_path().parent_path(), desk.support() / "exports");
    EXPECT_EQ(readText(file), content);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(file.parent_path()), 0700);
}

TEST_F(DesktopHostTest, OpeningFailuresCarryTheLocalisedTexts) {
    // If a lookup returned the key itself, the cases below would compare key with key and pass
    // without a real text.
    ASSERT_NE(tr("desktop_save_only"), "desktop_save_only");
    ASSERT_NE(tr("desktop_open_failed"), "desktop_open_failed");
    struct Case {
        const char* name;
        bool launcherAnswers;
        bool launcherThrows;
        std::string message;
    };
    // The launcher would accept the archive, so its refusal comes from the host, by its extension
    // and before a copy is written. A launcher that answers no and one that throws lead to the
    // same message.
    const std::vector<Case> cases = {
        {"backup.tar.gz", true, false, tr("desktop_save_only")},
        {"photo.png", false, false, tr("desktop_open_failed")},
        {"photo.png", true, true, tr("desktop_open_failed")},
    };
    for (const auto& c : cases) {
        Desk desk;
        NativeDesktopHost& host = desk.start();
        desk.fakes.urlLauncher->succeed = c.launcherAnswers;
        desk.fakes.urlLauncher->fail = c.launcherThrows;
        try {
            runTask(host.openAttachment(SecureBytes(asBytes("x")), c.name));
            ADD_FAILURE() << c.name << " opened";
        } catch (const StateError& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
        if (std::string(c.name) == "backup.tar.gz") {
            EXPECT_TRUE(fs::is_empty(desk.support() / "exports"));  // nothing decrypted lands on disk
        }
    }
}

TEST_F(DesktopHostTest, AgentStoreOpensInTheBrowserOrFailsLocalised) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    runTask(host.openAgentStore());
    EXPECT_EQ(desk.fakes.urlLauncher->urls,
              std::vector<std::string>{"https://" + product_hosts::agentStoreHost() + "/"});

    // A refused launch reaches the caller as a StateError with the same text that a failed
    // attachment gives.
    desk.fakes.urlLauncher->succeed = false;
    try {
        runTask(host.openAgentStore());
        ADD_FAILURE() << "opened";
    } catch (const StateError& e) {
        EXPECT_EQ(e.what(), tr("desktop_open_failed"));
    }
}

TEST_F(DesktopHostTest, ClientContextJoinsVersionAndBuild) {
    Desk desk;
    NativeDesktopHost& host = desk.start();
    const PlatformContext context = runTask(host.clientContext());
#if defined(__APPLE__)
    const std::string platform = "macos";
#else
    const std::string platform = "linux";
#endif
    // The version and build of the fake package are joined with a plus sign, 1.2.3 and 45 to
    // "1.2.3+45".
    EXPECT_EQ(context, (PlatformContext{
                           {"version", "1.2.3+45"}, {"platform", platform}, {"timezone", offsetTimezone()}}));

    // A failing package service reaches the caller as its own PlatformError, unlike launcher
    // failures, which are turned into a localised StateError.
    desk.fakes.packageInfo->fail = true;
    EXPECT_THROW(runTask(host.clientContext()), platform::PlatformError);
}

// The host's slot may end it while one of its operations waits on a platform service (the application ends
// with a notice, a paste or a save under way). The operation then finishes with the services alone, or fails
// with "Desktop host closed" where it needs the host; nothing touches the ended host.
TEST_F(DesktopHostTest, TheHostMayEndInTheMiddleOfEveryOperation) {
    using std::chrono::milliseconds;
    const std::string closed = "Desktop host closed";
    struct Case {
        const char* name;
        bool started;  // initialised, with notices of kAccount active, before the operation
        // Starts the operation with its next wait held up by a closed gate.
        std::function<QCoro::Task<void>(Desk&)> start;
        std::string outcome;  // "ok" or the error's text
        std::function<void(Desk&)> check;
    };
    // Both are declared outside the loop because lambdas and coroutines hold references to them
    // and may use them after the host, or a whole Desk, is gone.
    test::Gate save;
    std::string pasted;
    const Case cases[] = {
        {"start-up waiting for the window", false,
         [](Desk& d) {
             // This case creates the host itself, since start() would wait for initialize() to
             // finish. The gate is closed before the call, and no listener may remain on the
             // window afterwards.
             d.host = std::make_unique<NativeDesktopHost>(d.registry, fakeGate, d.dir.path());
             d.fakes.window->gate.close();
             return d.host->initialize({});
         },
         closed, [](Desk& d) { EXPECT_EQ(d.fakes.window->listeners.size(), 0u); }},
        {"showing the window", true,
         [](Desk& d) {
             // All three window calls are expected although the host ends at the first: the rest
             // needs the window service alone, so the operation finishes without an error.
             d.fakes.window->gate.close();
             return d.host->showWindow();
         },
         "ok",
         [](Desk& d) {
             const auto& calls = d.fakes.window->calls;
             EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                       (std::vector<std::string>{"show", "restore", "focus"}));
         }},
        {"minimising", true,
         [](Desk& d) {
             d.fakes.window->gate.close();
             return d.host->minimize();
         },
         "ok", [](Desk& d) { EXPECT_EQ(d.callsOf("hide"), 1u); }},
        {"quitting while a save runs", true,
         [&save](Desk& d) {
             // Ending the host while a guard waits gives up the quit: it finishes without an error
             // and does not destroy the window.
             save.close();
             d.host->addQuitGuard([&save] { return save.wait(); });
             return d.host->quit();
         },
         "ok", [](Desk& d) { EXPECT_EQ(d.callsOf("destroy"), 0u); }},
        {"reading the notice state", true,
         [](Desk& d) {
             // The answer joins the service's permission with the host's own switch, so without
             // the host the call has to fail.
             d.fakes.notifications->gate.close();
             return ignoringResult(d.host->notificationState());
         },
         closed, [](Desk&) {}},
        {"switching notices on", true,
         [](Desk& d) {
             d.fakes.notifications->gate.close();
             return ignoringResult(d.host->enableNotifications());
         },
         closed, [](Desk&) {}},
        {"switching notices off", true,
         [](Desk& d) {
             // The notice is shown before the gate closes, so the operation that gets held up is
             // its withdrawal.
             d.show("e1");
             d.fakes.notifications->gate.close();
             return d.host->disableNotifications();
         },
         "ok", [](Desk& d) { EXPECT_TRUE(d.fakes.notifications->visible.empty()); }},
        {"activating another account", true,
         [](Desk& d) {
             // Two results are checked: the notice of the old account is still withdrawn, while
             // the activation itself fails because there is no host left to hold the new account.
             d.show("e1");
             d.fakes.notifications->gate.close();
             return ignoringResult(d.host->activateNotifications("other", [](bool) {}));
         },
         closed, [](Desk& d) { EXPECT_TRUE(d.fakes.notifications->visible.empty()); }},
        {"showing a notice", true,
         [](Desk& d) {
             // This gate holds up showing while cancelling still runs, as the test of overtaken
             // notices relies on. With the host gone nothing withdraws the late notice, so it
             // stays visible.
             d.fakes.notifications->showGate.close();
             return d.host->showNotification(kAccount, preview("e1"));
         },
         "ok", [](Desk& d) { EXPECT_EQ(d.fakes.notifications->visible.size(), 1u); }},
        {"evicting the oldest notice", true,
         [](Desk& d) {
             // Fills the list to its limit, so the next notice first has to cancel the oldest. The
             // host ends during that cancel and the new notice is not shown, which leaves 128 - 1
             // = 127 visible.
             for (std::size_t i = 0; i < NativeDesktopHost::kMaxTrackedNotices; ++i)
                 d.show("e" + std::to_string(i));
             d.fakes.notifications->gate.close();
             return d.host->showNotification(kAccount, preview("one more"));
         },
         "ok",
         [](Desk& d) {
             EXPECT_EQ(d.fakes.notifications->visible.size(), NativeDesktopHost::kMaxTrackedNotices - 1);
         }},
        {"announcing a call", true,
         [](Desk& d) {
             d.fakes.notifications->showGate.close();
             return d.host->incomingCall("alice");
         },
         "ok",
         [](Desk& d) {
             EXPECT_TRUE(d.fakes.notifications->visible.contains(NativeDesktopHost::kCallNoticeId));
         }},
        {"dismissing the call", true,
         [](Desk& d) {
             // The call has to be on show first, because dismissing without one cancels nothing
             // and would not wait at the gate.
             runTask(d.host->incomingCall("alice"));
             d.fakes.notifications->gate.close();
             return d.host->dismissCall();
         },
         "ok", [](Desk& d) { EXPECT_TRUE(d.fakes.notifications->visible.empty()); }},
        {"pasting a clipboard file", true,
         [&pasted](Desk& d) {
             // The file is created up front, since the look at the disk comes after the clipboard
             // has answered, when the host is already gone; the path must still come out.
             const fs::path file = d.support() / "copied.txt";
             { std::ofstream(file).put('x'); }
             d.fakes.clipboard->filePaths = {file.string()};
             d.fakes.clipboard->gate.close();
             return pastedPath(d.host->clipboardFile(), &pasted);
         },
         "ok", [&pasted](Desk& d) { EXPECT_EQ(pasted, (d.support() / "copied.txt").string()); }},
        {"opening an attachment", true,
         [](Desk& d) {
             // Only the launcher is held up, so the private copy has been written by the time the
             // host ends.
             d.fakes.urlLauncher->gate.close();
             return d.host->openAttachment(SecureBytes(asBytes("x")), "photo.png");
         },
         "ok", [](Desk& d) { EXPECT_EQ(d.fakes.urlLauncher->files.size(), 1u); }},
        {"opening the agent store", true,
         [](Desk& d) {
             d.fakes.urlLauncher->gate.close();
             return d.host->openAgentStore();
         },
         "ok", [](Desk& d) { EXPECT_EQ(d.fakes.urlLauncher->urls.size(), 1u); }},
        {"an opened notice bringing the window back", true,
         [](Desk& d) {
             d.fakes.window->gate.close();
             // No task is returned for this work, so the case reports a finished one and its check
             // depends on the loop being turned before it runs.
             d.fakes.notifications->open(kAccount);  // runs on by itself
             return finished();
         },
         "ok",
         [](Desk& d) {
             EXPECT_EQ(d.callsOf("focus"), 1u);
             EXPECT_TRUE(d.opened.empty());  // the callback belonged to the ended host
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        if (c.started) {
            desk.start();
            desk.activate();
        }
        // The operation runs at once up to the closed gate and waits there, so resetting the host
        // on the next line ends it in the middle.
        auto running = c.start(desk);
        desk.host.reset();

        // Opens all gates, so the loop need not know which one a case closed. `save` is shared by
        // the cases and is open again after each.
        desk.fakes.window->gate.open();
        desk.fakes.notifications->gate.open();
        desk.fakes.notifications->showGate.open();
        desk.fakes.clipboard->gate.open();
        desk.fakes.urlLauncher->gate.open();
        save.open();
        // Runs the operation to its end and gives "ok" or the text of its error. The loop is
        // turned once more afterwards for detached work, and only then are the fakes checked.
        EXPECT_EQ(test::errorOf(std::move(running)), c.outcome);
        turnLoop(milliseconds(10));
        c.check(desk);
    }
}

// Account and event are joined with a colon and hashed. The first four bytes are read with the
// highest first, and the top two bits are cleared: 0xab becomes 0x2b and 0xe7 becomes 0x27. The id
// therefore stays below 2^30 and is not negative as an int. Two empty parts still hash the colon.
TEST(MessageNoticeId, IsTheLowThirtyBitsOfTheDigestHead) {
    // sha256("acct:evt-1") begins ab ff f2 06; sha256(":") begins e7 ac 07 86.
    EXPECT_EQ(NativeDesktopHost::messageNoticeId("acct", "evt-1"), 0x2bfff206);
    EXPECT_EQ(NativeDesktopHost::messageNoticeId("", ""), 0x27ac0786);
}

}  // namespace
}  // namespace tavik
