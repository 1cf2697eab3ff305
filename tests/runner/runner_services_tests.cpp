// The runner's Qt-based platform services against the offscreen platform.
#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lazy_audio_playback.h"
#include "lazy_audio_recorder.h"
#include "main_window.h"
#include "media_module.h"
#include "platform/audio_playback.h"
#include "platform/audio_recorder.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/file_pickers.h"
#include "platform/incoming_links.h"
#include "platform/local_notifications.h"
#include "platform/package_info.h"
#include "platform/platform_error.h"
#include "platform/screen_info.h"
#include "platform/tray.h"
#include "platform/url_launcher.h"
#include "platform/webrtc.h"
#include "platform/window_manager.h"
#include "qt_clipboard.h"
#include "qt_file_pickers.h"
#include "qt_incoming_links.h"
#include "qt_tray.h"
#include "qt_url_launcher.h"
#include "qt_window_manager.h"
#include "service_registration.h"
#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavik::runner {
namespace {

using test::runTask;

// Keeps every callback as a word in the order received, so one equality check covers which events
// came, how often and in what order. Nothing clears the list, so each test or table row builds its
// own listener.
struct RecordingWindowListener : platform::WindowListener {
    std::vector<std::string> events;
    // The answer given to a quit request: true means the app handles the quit itself and the
    // window stays open for now, false lets the manager close it at once.
    bool takeQuit = false;
    void onWindowCloseRequested() override { events.push_back("close"); }
    void onWindowFocus() override { events.push_back("focus"); }
    void onWindowBlur() override { events.push_back("blur"); }
    void onWindowMinimize() override { events.push_back("minimize"); }
    void onWindowRestore() override { events.push_back("restore"); }
    // Records before answering, so a declined request shows up in the list just as an accepted one
    // does.
    bool onQuitRequested() override {
        events.push_back("quit");
        return takeQuit;
    }
};

// Fails only in the close request, which listeners get when closing is prevented; the other
// callbacks keep the interface's own behaviour.
struct ThrowingWindowListener : platform::WindowListener {
    void onWindowCloseRequested() override { throw std::runtime_error("listener failed"); }
};

// Counts the window's closings for good.
struct ClosedCounter {
    // The lambda holds this counter's address and the connection has no context object, so it
    // lasts as long as the window. A counter must therefore stay where it was built, and the
    // window must not emit closed after the counter is gone.
    explicit ClosedCounter(MainWindow& window) {
        QObject::connect(&window, &MainWindow::closed, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

// Content that would like a much larger window than the first frame.
QWidget* bigContent() {
    // Has no parent, so the caller must hand it to an owner; the test passes it to
    // setCentralWidget.
    auto* label = new QLabel(QStringLiteral("content"));
    // Smaller than the 420 x 560 minimum the test sets later, so the content's own minimum does
    // not decide the result.
    label->setMinimumSize(200, 150);
    label->resize(1600, 1200);
    return label;
}

TEST(MainWindowTest, KeepsItsFirstFrameUntilTheAppSetsSizes) {
    MainWindow window;
    QtWindowManager manager(&window);
    window.setCentralWidget(bigContent());
    // Comes after the content is in place and before show(), so the size compared below has been
    // through both things that could change it: a label of 1600 x 1200 and the first showing.
    window.keepFirstFrame();
    window.show();
    EXPECT_EQ(window.size(), MainWindow::kFirstFrame);

    // From here on the app decides the sizes. 1100 x 760 exceeds the minimum in both directions,
    // so the minimum cannot alter the requested size and both values can be checked exactly.
    runTask(manager.setMinimumSize(platform::Size{420, 560}));
    runTask(manager.setSize(platform::Size{1100, 760}));
    window.keepFirstFrame();  // e.g. content replaced later: the app's sizes stay
    EXPECT_EQ(window.size(), QSize(1100, 760));
    EXPECT_EQ(window.minimumSize(), QSize(420, 560));
}

TEST(MainWindowTest, CloseButtonFollowsClosePrevention) {
    struct Case {
        const char* name;
        bool prevent;
        bool destroy;  // closed through the window service's destroy instead of the close button
        // The expected outcome: whether the window ends up hidden with closed emitted once, or
        // stays visible with no emission.
        bool closes;
        // The exact list expected, so an extra callback fails the row as much as a missing one.
        std::vector<std::string> events;
    };
    // Only the prevented close button asks the listeners. An allowed close goes through without a
    // callback, and destroy() closes in spite of prevention and also without asking, hence the
    // empty list in the third row.
    const std::vector<Case> cases{
        {"closing allowed", false, false, true, {}},
        {"closing prevented", true, false, false, {"close"}},
        {"destroy while prevented", true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        QtWindowManager manager(&window);
        // A failing listener must neither stop the others nor escape the event handler.
        ThrowingWindowListener throwing;
        RecordingWindowListener listener;
        // Added ahead of the recording listener, so with listeners called in the order they were
        // added, the exception comes first and the "close" expected in the second row proves that
        // the round went on.
        manager.addListener(&throwing);
        manager.addListener(&listener);
        ClosedCounter closed(window);
        window.show();
        // Also called with false, so that the first row checks an explicit permission to close and
        // not merely the default.
        runTask(manager.setPreventClose(c.prevent));
        if (c.destroy) {
            runTask(manager.destroy());
        } else {
            window.close();
        }
        // The window is a local object that is still read here, so closing may hide it but must
        // not delete it.
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_EQ(closed.count(), c.closes ? 1 : 0);
        EXPECT_EQ(listener.events, c.events);
    }
}

TEST(MainWindowTest, QuitRequestGoesToTheAppFirstThenClosesOnSecondAsk) {
    struct Case {
        const char* name;
        bool listening;
        bool takes;
        // Closings counted after one request: 1 when nobody listens or the listener answers false,
        // 0 when it answers true and so takes the quit over.
        int closedAfterFirst;
    };
    for (const Case& c : {Case{"no app listener", false, false, 1}, Case{"app declines", true, false, 1},
                          Case{"app takes over", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        QtWindowManager manager(&window);
        RecordingWindowListener listener;
        listener.takeQuit = c.takes;
        if (c.listening) manager.addListener(&listener);
        // Prevention is on in every row, which shows that a quit request is not held back by it:
        // the window still closes, and no "close" appears in the recorded events.
        runTask(manager.setPreventClose(true));
        window.show();
        ClosedCounter closed(window);
        manager.requestQuit();
        EXPECT_EQ(closed.count(), c.closedAfterFirst);
        // A second request (the app hangs, the user insists) closes the window in any case.
        manager.requestQuit();
        // Still 1 in the first two rows, where the window was closed by the first request: closing
        // again must not emit closed a second time.
        EXPECT_EQ(closed.count(), 1);
        // One "quit" for two requests: the second one does not ask the app again, which is what
        // lets the user get past an app that took the quit over but never finished it.
        EXPECT_EQ(listener.events,
                  c.listening ? std::vector<std::string>{"quit"} : std::vector<std::string>{});
    }
}

TEST(MainWindowTest, WindowEventsReachListeners) {
    MainWindow window;
    QtWindowManager manager(&window);
    RecordingWindowListener listener;
    manager.addListener(&listener);
    window.show();
    // Sent by hand, so the test does not depend on how the platform hands out focus. sendEvent
    // delivers before it returns and does not take ownership, so the same event object can be sent
    // again below.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    runTask(manager.minimize());
    runTask(manager.minimize());  // already minimised: no second event
    EXPECT_TRUE(manager.isMinimized());
    runTask(manager.restore());
    EXPECT_FALSE(manager.isMinimized());
    // The comparison is exact: show() must not add a focus event of its own, and the second
    // minimize() must leave no trace.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"focus", "blur", "minimize", "restore"}));

    manager.removeListener(&listener);
    // The same event that gave "focus" before; the count staying at 4 shows that the removal took
    // effect.
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_EQ(listener.events.size(), 4u);
}

TEST(MainWindowTest, ReopenBringsBackAHiddenOrMinimisedWindowOnly) {
    MainWindow window;
    QtWindowManager manager(&window);
    window.show();
    // Hidden through the manager but brought back through the window itself, so reopen() must go
    // by the window's real state and not by who changed it.
    runTask(manager.hide());
    ASSERT_FALSE(window.isVisible());
    EXPECT_TRUE(window.reopen());
    EXPECT_TRUE(window.isVisible());

    window.showMinimized();
    EXPECT_TRUE(window.reopen());
    // The telling check of this half: Qt counts a minimised window as visible, so isVisible()
    // alone would hold even if reopen() had done nothing.
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST(TrayTest, MenuItemsReportTheirKeysAndAMenuReplacesTheOldOne) {
    // Collects the keys in click order; the key, not the label, is what tells the app which entry
    // was chosen.
    struct Listener : platform::TrayListener {
        std::vector<std::string> clicks;
        void onTrayMenuItemClicked(const std::string& key) override { clicks.push_back(key); }
    } listener;
    QtTray tray;
    tray.addListener(&listener);
    runTask(
        tray.setMenu({platform::TrayMenuItem::item("open", "Show & focus"),
                      platform::TrayMenuItem::separator(), platform::TrayMenuItem::item("quit", "Quit")}));
    ASSERT_NE(tray.menu(), nullptr);
    // Copies the list but not the actions, which belong to the current menu: these pointers must
    // not be used after the next setMenu().
    const auto actions = tray.menu()->actions();
    // The separator is an action too, so two items and one separator make three.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    // The label is shown as written, not with '&' taken as a shortcut marker.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Show && focus"));
    // Triggered in the reverse of menu order, so that the keys must follow the entry clicked and
    // not its position.
    actions[2]->trigger();
    actions[0]->trigger();
    EXPECT_EQ(listener.clicks, (std::vector<std::string>{"quit", "open"}));

    // One entry afterwards, not four, shows that the new menu replaces the old one and is not
    // appended to it.
    runTask(tray.setMenu({platform::TrayMenuItem::item("open", "Anzeigen")}));
    ASSERT_EQ(tray.menu()->actions().size(), 1);
    EXPECT_EQ(tray.menu()->actions()[0]->text(), QStringLiteral("Anzeigen"));
}

TEST(TrayTest, IconFailsAsUnsupportedWithoutTrayAndAsErrorWithoutImage) {
    QtTray tray;
    // Whether there is a tray depends on the desktop the tests run on, so the expected error is
    // chosen at run time. Without a tray, the missing tray is reported and not the missing image.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_THROW(runTask(tray.setIcon("/nonexistent/icon.png")), platform::UnsupportedError);
    } else {
        EXPECT_THROW(runTask(tray.setIcon("/nonexistent/icon.png")), platform::PlatformError);
    }
    // Holds after either failure: a refused icon must not leave the tray marked as showing one.
    EXPECT_FALSE(tray.iconShown());
    runTask(tray.destroy());  // removing an absent icon is no failure
}

// QBuffer writes straight into the byte array, so the result is complete after save() with no
// flush or close.
QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The unequal sides make a swap of width and height show up in the size checks. The fill is needed
// because a new QImage starts with undefined pixels.
QImage sampleImage() {
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

TEST(ClipboardTest, ImageBytesComeAsOfferedOrEncodedAsPng) {
    QtClipboard clipboard;
    const QByteArray jpeg = encode(sampleImage(), "JPEG");
    // setMimeData() takes ownership, so the object is not deleted here and must not be used once
    // the clipboard has it.
    auto* offered = new QMimeData;
    offered->setData(QStringLiteral("image/jpeg"), jpeg);
    // Files are offered beside the image, so readImage() has to find the picture although the same
    // offer also holds a file list.
    offered->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    QGuiApplication::clipboard()->setMimeData(offered);
    const auto bytes = runTask(clipboard.readImage());
    ASSERT_TRUE(bytes.has_value());
    // Compared byte for byte: JPEG is lossy, so decoding and encoding again would not be expected
    // to give these same bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())), jpeg);

    // A decoded image only (as another program may offer it): handed over as PNG of the same picture.
    QGuiApplication::clipboard()->setImage(sampleImage());
    const auto png = runTask(clipboard.readImage());
    ASSERT_TRUE(png.has_value());
    // The format is named, so bytes in another encoding fail to load and give an empty size
    // instead of 7 x 5.
    const QImage decoded = QImage::fromData(png->data(), int(png->size()), "PNG");
    EXPECT_EQ(decoded.size(), QSize(7, 5));

    // Setting text replaces the whole clipboard content, so the picture from before is gone. A
    // clipboard without an image is an empty result, not an error.
    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    EXPECT_FALSE(runTask(clipboard.readImage()).has_value());
    EXPECT_EQ(runTask(clipboard.readText()), std::optional<std::string>("just text"));
}

TEST(ClipboardTest, ImagesBeyondTheDecodingBudgetAreNoImageWhateverTheirForm) {
    // Another program chooses what the clipboard holds: a picture past the budget (8192 pixels a side,
    // 16,000,000 in all) is refused by its header, in each form it is offered in, before any pixel is decoded.
    QtClipboard clipboard;
    // Breaks the side limit alone: 8193 is one past 8192, while 8193 x 2 = 16,386 pixels is far
    // below the total.
    QImage wide(8193, 2, QImage::Format_Mono);
    wide.fill(0);
    // Breaks the total alone: 4001 x 4001 = 16,008,001 pixels, with each side well within 8192.
    // One bit per pixel keeps the picture at about 2 MB.
    QImage large(4001, 4001, QImage::Format_Mono);
    large.fill(0);
    for (const QImage& image : {wide, large}) {
        // Offers both forms at once, so refusing the PNG bytes and then falling back to the
        // decoded picture would still return a value and fail the test.
        auto* offered = new QMimeData;
        offered->setData(QStringLiteral("image/png"), encode(image, "PNG"));
        offered->setImageData(image);
        QGuiApplication::clipboard()->setMimeData(offered);
        EXPECT_FALSE(runTask(clipboard.readImage()).has_value()) << image.width() << "x" << image.height();
    }
}

TEST(ClipboardTest, FilePathsAreLocalFilesOnlyInOrder) {
    QtClipboard clipboard;
    auto* offered = new QMimeData;
    // A web address stands between two files and "b" comes before "a", so both the filter and the
    // kept order are visible. The space must come back as a space, not percent-encoded.
    offered->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/b file.pdf")),
                      QUrl(QStringLiteral("https://x.example/c")),
                      QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    QGuiApplication::clipboard()->setMimeData(offered);
    EXPECT_EQ(runTask(clipboard.readFilePaths()),
              (std::vector<std::string>{"/tmp/b file.pdf", "/tmp/a.txt"}));
}

TEST(ClipboardTest, WritingBytesThatAreNoImageFails) {
    QtClipboard clipboard;
    EXPECT_THROW(runTask(clipboard.writeImage(platform::Bytes{1, 2, 3})), platform::PlatformError);
    const QByteArray png = encode(sampleImage(), "PNG");
    runTask(clipboard.writeImage(platform::Bytes(png.begin(), png.end())));
    // Read back through Qt's own clipboard and not through readImage(), so a mistake shared by the
    // service's two directions cannot hide.
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(7, 5));
}

struct RecordingLinks : platform::IncomingLinkListener {
    std::vector<std::string> links;
    void onIncomingLink(const std::string& link) override { links.push_back(link); }
};

TEST(IncomingLinksTest, LinksBeforeTheFirstListenerAreKeptForIt) {
    QtIncomingLinks service;
    // Two more than the queue holds. With the limit at 16 this sends u0 to u17, of which u0 and u1
    // are dropped.
    for (int i = 0; i < int(QtIncomingLinks::kMaxWaiting) + 2; ++i) {
        service.deliver(QStringLiteral("tavik-velmo://action/contact?username=u%1").arg(i));
    }
    RecordingLinks first;
    // The waiting links are handed over within this call; the checks follow without running an
    // event loop.
    service.addListener(&first);
    // The oldest beyond the limit are gone; the rest arrive in order.
    ASSERT_EQ(first.links.size(), QtIncomingLinks::kMaxWaiting);
    // These literal numbers tie the test to a limit of 16, so a change of kMaxWaiting needs new
    // ones here.
    EXPECT_EQ(first.links.front(), "tavik-velmo://action/contact?username=u2");
    EXPECT_EQ(first.links.back(), "tavik-velmo://action/contact?username=u17");

    RecordingLinks second;
    service.addListener(&second);
    // The waiting links went to the first listener and are not repeated for later ones; a link
    // delivered from now on reaches both.
    EXPECT_TRUE(second.links.empty());
    service.deliver(QStringLiteral("tavik-velmo://action/x"));
    EXPECT_EQ(first.links.back(), "tavik-velmo://action/x");
    EXPECT_EQ(second.links, std::vector<std::string>{"tavik-velmo://action/x"});
    // Links already handed to a listener must not be reported again as the initial one, or the app
    // would act on them twice.
    EXPECT_FALSE(runTask(service.initialLink()).has_value());
}

TEST(IncomingLinksTest, UrlOpenEventsBecomeLinksButOpenedFilesDoNot) {
    QtIncomingLinks service;
    RecordingLinks listener;
    service.addListener(&listener);
    QFileOpenEvent url(QUrl(QStringLiteral("tavik-velmo://action/contact?username=a")));
    // Sent to the application object, where such events arrive, and not to the service, which must
    // pick them up there by itself.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &url);
    // An event made from a path carries a file URL as well, so having a URL is not enough to make
    // it a link.
    QFileOpenEvent file(QStringLiteral("/tmp/some.pdf"));
    QCoreApplication::sendEvent(QCoreApplication::instance(), &file);
    EXPECT_EQ(listener.links, std::vector<std::string>{"tavik-velmo://action/contact?username=a"});
}

TEST(UrlLauncherTest, RefusesWhatIsNoAbsoluteUrlOrFileWithoutOpeningIt) {
    QtUrlLauncher launcher;
    // In turn: empty, relative, a host without a scheme, and an address that does not parse. The
    // answer is false in each case, not an exception.
    for (const char* url : {"", "relative/path", "//host.example/x", "http://[broken"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(runTask(launcher.openUrl(url)));
    }
    // The last path exists but is a folder, so existence alone is not enough for openFile().
    for (const char* path : {"relative.pdf", "/nonexistent/folder/a.pdf", "/tmp"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(runTask(launcher.openFile(path)));
    }
}

// The save panel proposes a path that can be written: in the downloads folder where there is one, else in
// the home folder (a path into a missing folder fails when the file is written).
TEST(FilePickersTest, TheSuggestedSavePathLiesInAFolderThatExists) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // Qt reads the user's folder settings from the configuration directory; left alone, it could
    // name a downloads folder outside the temporary home.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QWidget parent;
    QtFilePickers pickers(&parent);
    // Starts the request, accepts the dialog as a user would without editing anything, and returns
    // the path, which is therefore the one the panel proposed.
    const auto acceptedPath = [&] {
        platform::SaveFileRequest request;
        request.title = "Save";
        // Carries a folder part on purpose: only "report.pdf" may survive, or the proposal would
        // lead out of the chosen folder.
        request.suggestedName = "../elsewhere/report.pdf";
        // Kept as a running task and not waited for yet, since it can finish only after the dialog
        // has been accepted below.
        auto saving = pickers.saveLocation(request);
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            dialog = parent.findChild<QFileDialog*>();
            return dialog != nullptr && dialog->isVisible();
        }));
        // Through QDialog, where accept() is public; the file dialog's own accept() runs.
        if (dialog != nullptr) static_cast<QDialog*>(dialog)->accept();
        return runTask(std::move(saving));
    };

    const std::optional<std::string> withoutDownloads = acceptedPath();
    ASSERT_TRUE(withoutDownloads.has_value());
    EXPECT_EQ(QFileInfo(QString::fromStdString(*withoutDownloads)).absoluteFilePath(),
              QDir(home.path()).filePath("report.pdf"));

    ASSERT_TRUE(QDir(home.path()).mkdir("Downloads"));
    // Uses the same pickers object as before, so the folder must be looked up for each request;
    // one remembered from the first call would give the home folder again.
    const std::optional<std::string> withDownloads = acceptedPath();
    ASSERT_TRUE(withDownloads.has_value());
    EXPECT_EQ(QFileInfo(QString::fromStdString(*withDownloads)).absoluteFilePath(),
              QDir(home.path()).filePath("Downloads/report.pdf"));

    // The environment belongs to the whole process, so later tests would otherwise run with a home
    // folder that is deleted when this test ends.
    qputenv("HOME", oldHome);
    // qgetenv() gives an empty array for an unset variable, so empty is restored as unset.
    if (oldConfig.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
}

TEST(ServiceRegistrationTest, EveryKeyHoldsItsInterface) {
    MainWindow window;
    platform::PlatformRegistry registry;
    // The media module of this build, as the program finds it beside the App library.
    const auto media = std::make_shared<MediaModule>(MediaModule::fromDirectory(TAVIK_MEDIA_MODULE_DIR));
    const RunnerServices runner = registerPlatformServices(registry, window, media);
    namespace k = platform::keys;
    // A service registered under another interface type would be invisible to App.
    const std::vector<std::pair<const char*, std::function<bool()>>> expected{
        {k::kIncomingLinks,
         [&] { return registry.get<platform::IncomingLinks>(k::kIncomingLinks) != nullptr; }},
        {k::kAudioPlayback,
         [&] { return registry.get<platform::AudioPlayback>(k::kAudioPlayback) != nullptr; }},
        {k::kFilePickers, [&] { return registry.get<platform::FilePickers>(k::kFilePickers) != nullptr; }},
        {k::kLocalNotifications,
         [&] { return registry.get<platform::LocalNotifications>(k::kLocalNotifications) != nullptr; }},
        {k::kCredentialStore,
         [&] { return registry.get<platform::CredentialStore>(k::kCredentialStore) != nullptr; }},
        {k::kWebRtc, [&] { return registry.get<platform::WebRtc>(k::kWebRtc) != nullptr; }},
        {k::kPackageInfo, [&] { return registry.get<platform::PackageInfo>(k::kPackageInfo) != nullptr; }},
        {k::kClipboard, [&] { return registry.get<platform::Clipboard>(k::kClipboard) != nullptr; }},
        {k::kAudioRecorder,
         [&] { return registry.get<platform::AudioRecorder>(k::kAudioRecorder) != nullptr; }},
        {k::kScreenInfo, [&] { return registry.get<platform::ScreenInfo>(k::kScreenInfo) != nullptr; }},
        {k::kTray, [&] { return registry.get<platform::Tray>(k::kTray) != nullptr; }},
        {k::kUrlLauncher, [&] { return registry.get<platform::UrlLauncher>(k::kUrlLauncher) != nullptr; }},
        {k::kWindowManager,
         [&] { return registry.get<platform::WindowManager>(k::kWindowManager) != nullptr; }},
    };
    // Must stop the test on a mismatch, because the loop indexes kAll by the length of the
    // expected list. A newly added key fails here until it gets a row above.
    ASSERT_EQ(expected.size(), std::size(k::kAll));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        // Compares the text, not the pointers, and in order: the rows above must follow the
        // sequence of kAll.
        EXPECT_STREQ(k::kAll[i], expected[i].first);
        EXPECT_TRUE(expected[i].second());
    }
    // The runner drives the same objects it registered.
    EXPECT_EQ(registry.get<platform::WindowManager>(k::kWindowManager).get(),
              static_cast<platform::WindowManager*>(runner.window.get()));
    // Both sides are compared as interface pointers, since the address of a base part can differ
    // from that of the whole object.
    EXPECT_EQ(registry.get<platform::IncomingLinks>(k::kIncomingLinks).get(),
              static_cast<platform::IncomingLinks*>(runner.links.get()));
    // The sound services open the module on first use (their own tests run against a sound server).
    EXPECT_NE(dynamic_cast<LazyAudioPlayback*>(registry.get<platform::AudioPlayback>(k::kAudioPlayback).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<LazyAudioRecorder*>(registry.get<platform::AudioRecorder>(k::kAudioRecorder).get()),
              nullptr);
    // Must stay ahead of the tone player below, which opens the module. Up to here, registering
    // and looking up every service has not asked for it.
    EXPECT_FALSE(media->requested());
    // Calls run on GStreamer, whose WebRTC elements scripts/setup installs: the ring tone opens the module.
    const auto webrtc = registry.get<platform::WebRtc>(k::kWebRtc);
    EXPECT_NE(webrtc->createTonePlayer(), nullptr);
    // Stops the test with the module's own reason for failing, since the support check after it
    // would only say no.
    ASSERT_NE(media->services(), nullptr) << media->failure();
    EXPECT_TRUE(webrtc->supported());
    EXPECT_EQ(registry.get<platform::PackageInfo>(k::kPackageInfo)->version(), TAVIK_VERSION);
}

}  // namespace
}  // namespace tavik::runner
