#include <QApplication>
#include <QIcon>

#include <optional>

#include "app_entry.h"
#include "display_guard.h"
#include "main_window.h"
#include "media_module.h"
#include "platform/platform_registry.h"
#include "qt_incoming_links.h"
#include "qt_window_manager.h"
#include "service_registration.h"

#if defined(Q_OS_LINUX)
#include "single_instance.h"
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(Q_OS_UNIX)
#include "termination_signals.h"
#endif
#if defined(Q_OS_MACOS)
#include "reopen_handler.h"
#endif
#if defined(TAVIK_TEST_HOOK)
#include "test_hook.h"
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // The account document is merged, serialised and released on worker threads; with an arena per thread
    // the memory they free stays with idle arenas. Two arenas keep the resident set close to what is used.
    mallopt(M_ARENA_MAX, 2);
    // Fixed thresholds: glibc otherwise raises them after each large free, so that large short-lived
    // buffers (server answers, file texts) end up between long-lived blocks on the heap instead of in
    // mappings of their own that go back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
    std::optional<tavik::runner::DisplayGuard> displayGuard(std::in_place);
    QApplication app(argc, argv);
    displayGuard.reset();
    QApplication::setApplicationName(QStringLiteral("Tavik Velmo"));
    QApplication::setApplicationVersion(QStringLiteral(TAVIK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavik-velmo"));
    // The program ends when its main window closes for good, not when the last visible window goes away:
    // the window may be hidden in the tray while a dialog closes.
    QApplication::setQuitOnLastWindowClosed(false);

#if defined(Q_OS_LINUX)
    tavik::runner::SingleInstance instance(tavik::runner::SingleInstance::defaultSocketPath());
    switch (instance.start(QCoreApplication::arguments().mid(1))) {
        case tavik::runner::SingleInstance::Role::Forwarded:
            return 0;
        case tavik::runner::SingleInstance::Role::Unanswered:
            qWarning("Tavik Velmo is already running but does not answer.");
            return 1;
        case tavik::runner::SingleInstance::Role::Primary:
        case tavik::runner::SingleInstance::Role::Alone:
            break;
    }
#endif

    tavik::platform::PlatformRegistry services;
    tavik::runner::MainWindow window;
    // The media module sits beside the App library, and is trusted from there only.
    using tavik::runner::MediaModule;
    auto media = std::make_shared<MediaModule>(
        MediaModule::fromDirectory(MediaModule::directoryOf(reinterpret_cast<const void*>(&tavik_app_start))));
    const auto runner = tavik::runner::registerPlatformServices(services, window, std::move(media));
    QObject::connect(&window, &tavik::runner::MainWindow::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);

#if defined(Q_OS_LINUX)
    // A second start: its arguments become incoming links, and the window comes back as from the Dock.
    QObject::connect(&instance, &tavik::runner::SingleInstance::argumentsReceived, &window,
                     [&window, links = runner.links](const QStringList& arguments) {
                         for (const QString& argument : arguments) links->deliver(argument);
                         window.reopen();
                     });
#endif
#if defined(Q_OS_UNIX)
    tavik::runner::TerminationSignals termination;
    QObject::connect(&termination, &tavik::runner::TerminationSignals::terminationRequested, &window,
                     [manager = runner.window](int) { manager->requestQuit(); });
#endif
#if defined(Q_OS_MACOS)
    tavik::runner::installReopenHandler(&window);
#endif

#if defined(TAVIK_TEST_HOOK)
    // Only in the test build of the program (tests/e2e): lets a test drive the widgets over a local socket.
    tavik::e2e::TestHook testHook(&window);
#endif

    if (const int rc = tavik_app_start(&window, &services, argc, argv); rc != 0) return rc;
    window.keepFirstFrame();
    window.show();
    const int code = QApplication::exec();
    // Closed pages hand their results to their waiting coroutines on the next turn of the loop, which would
    // never come after exec(): close the screens here and give them that turn, so none is left suspended.
    delete window.takeCentralWidget();
    QCoreApplication::sendPostedEvents();
    return code;
}
