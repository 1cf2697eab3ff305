// Start-up cost of the user interface, beside an empty Qt Widgets window measured in the same run:
//   process start to the first painted connect form (the application root with restore on and nothing
//   saved, so the form follows the restoring view at once), and the resident memory after 5 s idle.
// The program starts itself as a child for every sample, alternating the two kinds, and prints medians and
// ratios. A benchmark, not a test: it reports and never fails on a figure.
//
//   startup_bench [samples]        (default 5; the platform is QT_QPA_PLATFORM, else offscreen without
//   DISPLAY)

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/app/tavik_app.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/session/run_only_session_backend.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/storage/session_backend.h"
#include "tavik_velmo/velmo_presentation.h"

namespace {

using namespace tavik;

constexpr int kIdleMs = 5000;

// Reads this process's own resident set from the kernel's status text. For a line such as "VmRSS:
// 51200 kB", mid(6) drops the label, trimming removes the padding and the first word gives 51200.
// The result is -1 if the file can't be opened or has no such line.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// Prints "painted" at the first paint of a widget inside `target` (found by name once it exists), then
// "rss <KiB>" after the idle time, and quits.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QString target) : target_(std::move(target)) {}

protected:
    // Installed on the application, so it sees the events of every object in the GUI thread before
    // they are delivered. It returns false in all cases, so nothing is swallowed and the window
    // paints as it would without the probe.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // A paint may reach a child of the target rather than the target itself, so the
            // parents are walked up until the name matches. Paints outside the target leave
            // painted_ false and the probe keeps looking.
            for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
                if (w->objectName() == target_ && w->isVisible()) {
                    painted_ = true;
                    // After this paint has been handled.
                    QTimer::singleShot(0, [] {
                        std::printf("painted\n");
                        // Standard output is a pipe here and therefore block-buffered. Without the
                        // flush the line would reach the parent only at exit, and the idle time
                        // would be counted as time to paint.
                        std::fflush(stdout);
                        QTimer::singleShot(kIdleMs, [] {
                            std::printf("rss %ld\n", residentKiB());
                            std::fflush(stdout);
                            QCoreApplication::quit();
                        });
                    });
                    break;
                }
            }
        }
        return false;
    }

private:
    QString target_;
    bool painted_ = false;
};

// Runs up to its first real suspension when called and finishes from the event loop if it has to
// wait. The window is held by plain pointer, so it must outlive the coroutine; child() keeps it on
// its stack until exec() returns.
QCoro::Task<void> showApp(QMainWindow* window) {
    auto language = l10n::initializeLanguage(std::make_shared<tavik::RunOnlySessionBackend>(), {},
                                             QString(l10n::kAssetRoot));
    co_await std::move(language);
    AppDeps deps;
    deps.services.sessions = SessionStore::create(std::make_shared<tavik::RunOnlySessionBackend>());
    deps.services.preferences =
        std::make_shared<ServerPreferences>(std::make_shared<tavik::RunOnlySessionBackend>());
    // The dependencies are moved into the root widget, so both services have to be set before this
    // line. The window takes ownership of the widget.
    window->setCentralWidget(new TavikApp(velmo::VelmoPresentation::standard(), std::move(deps)));
    window->show();
}

int child(int argc, char** argv, bool app) {
    QApplication application(argc, argv);
    FirstPaint probe(app ? QStringLiteral("formView") : QStringLiteral("emptyPage"));
    // Installed before any window is shown, so the first paint can't slip past. Both kinds use the
    // same window size, which keeps their paint costs comparable.
    application.installEventFilter(&probe);
    QMainWindow window;
    window.resize(1100, 760);
    if (app) {
        // The returned task is dropped on purpose of the flow: a QCoro task starts at once and
        // goes on without its handle, driven by exec() below.
        showApp(&window);
    } else {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("emptyPage"));
        window.setCentralWidget(page);
        window.show();
    }
    return QApplication::exec();
}

struct Sample {
    // Negative values mean that the figure never arrived; main() tests paintedMs for this.
    double paintedMs = -1;
    long rssKiB = -1;
};

Sample sample(const QString& program, const QString& kind) {
    Sample result;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    // Started before the process is, so process creation, library loading and static
    // initialisation all count towards the first paint.
    clock.start();
    process.start(program, {kind});
    if (!process.waitForStarted(10000)) return result;
    QByteArray buffer;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        // The 20 s wait has to stay longer than the child's idle time, because nothing is printed
        // between "painted" and "rss". A timeout or a closed pipe ends the loop with whatever has
        // been read so far.
        if (!process.canReadLine() && !process.waitForReadyRead(20000)) break;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            // Taken on the parent's clock when the line is read, so it includes the short trip
            // through the pipe.
            if (line == "painted") result.paintedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (line.startsWith("rss ")) result.rssKiB = line.mid(4).toLong();
        }
        if (result.rssKiB >= 0) break;
    }
    process.waitForFinished(10000);
    return result;
}

// Takes a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 yields 3. An empty list yields zero.
template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child-app") return child(argc, argv, true);
    if (argc > 1 && std::string(argv[1]) == "--child-empty") return child(argc, argv, false);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        // Set in the environment so that the children inherit it; they are the ones that create a
        // QApplication, while this process needs only the core one.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Text that isn't a number parses as 0 and is raised to 1, so at least one sample runs.
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QCoreApplication application(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();

    std::vector<double> appMs, emptyMs;
    std::vector<long> appRss, emptyRss;
    for (int i = 0; i < samples; ++i) {
        const Sample empty = sample(self, QStringLiteral("--child-empty"));
        const Sample app = sample(self, QStringLiteral("--child-app"));
        // A failed child discards the whole pair, which keeps the lists equally long and the
        // medians drawn from the same rounds.
        if (empty.paintedMs < 0 || app.paintedMs < 0) {
            std::printf("sample %d: a child did not paint\n", i + 1);
            continue;
        }
        emptyMs.push_back(empty.paintedMs);
        appMs.push_back(app.paintedMs);
        emptyRss.push_back(empty.rssKiB);
        appRss.push_back(app.rssKiB);
        std::printf("sample %d: empty window %.1f ms %ld KiB, connect form %.1f ms %ld KiB\n", i + 1,
                    empty.paintedMs, empty.rssKiB, app.paintedMs, app.rssKiB);
    }
    // With no complete pair there is nothing to compare, and the ratios below would divide by
    // zero.
    if (appMs.empty()) return 0;
    const double e = median(emptyMs), a = median(appMs);
    const long er = median(emptyRss), ar = median(appRss);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    std::printf("platform: %s, %zu samples (medians)\n",
                platform.isEmpty() ? "the default (DISPLAY)" : platform.constData(), appMs.size());
    std::printf(
        "start to first paint: empty window %.1f ms, connect form %.1f ms (ratio %.2f; budget 300 ms)\n", e,
        a, a / e);
    std::printf("resident after %d s idle: empty window %.1f MiB, connect form %.1f MiB (ratio %.2f)\n",
                kIdleMs / 1000, er / 1024.0, ar / 1024.0, static_cast<double>(ar) / static_cast<double>(er));
    return 0;
}
