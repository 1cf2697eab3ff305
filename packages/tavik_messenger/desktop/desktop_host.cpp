#include "tavik_messenger/desktop/desktop_host.h"

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <exception>

namespace tavik {
namespace {

std::unique_ptr<DesktopHost>& slot() {
    static std::unique_ptr<DesktopHost> host;
    return host;
}

// Shared by the runner of the quit guards and the time-out: whichever comes first ends the wait.
struct QuitWait {
    QPromise<void> done;
    bool finished = false;
    bool timedOut = false;

    void finish() {
        if (finished) return;
        finished = true;
        done.finish();
    }
};

QCoro::Task<void> runQuitGuards(std::vector<DesktopHost::QuitGuard> guards, std::shared_ptr<QuitWait> wait) {
    // Each guard stands for a save already in flight: started together, they take as long as the slowest.
    std::vector<QCoro::Task<void>> running;
    running.reserve(guards.size());
    for (const DesktopHost::QuitGuard& guard : guards) {
        try {
            running.push_back(guard());
        } catch (const std::exception& e) {
            qWarning("Desktop host: a save before quitting failed: %s", e.what());
        }
    }
    for (QCoro::Task<void>& task : running) {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            qWarning("Desktop host: a save before quitting failed: %s", e.what());
        } catch (...) {
            qWarning("Desktop host: a save before quitting failed");
        }
    }
    wait->finish();
}

}  // namespace

DesktopHost::~DesktopHost() = default;

QCoro::Task<bool> DesktopHost::awaitQuitGuards(std::vector<QuitGuard> guards,
                                               std::chrono::milliseconds limit) {
    auto wait = std::make_shared<QuitWait>();
    wait->done.start();
    QFuture<void> finished = wait->done.future();
    // Runs on by itself; a guard that never ends keeps only its own frame.
    runQuitGuards(std::move(guards), wait);
    if (wait->finished) co_return true;

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [wait] {
        if (wait->finished) return;
        wait->timedOut = true;
        wait->finish();
    });
    timer.start(limit);
    co_await finished;
    co_return !wait->timedOut;
}

DesktopHost::ListenerId DesktopHost::addListener(std::function<void()> listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void DesktopHost::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void DesktopHost::notifyListeners() {
    // A listener may add or remove listeners while it is told; those removed meanwhile are not called.
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) {
        const bool stillThere = std::any_of(listeners_.begin(), listeners_.end(),
                                            [id = id](const auto& e) { return e.first == id; });
        if (stillThere) listener();
    }
}

DesktopHost::ListenerId DesktopHost::addQuitGuard(QuitGuard guard) {
    const ListenerId id = nextId_++;
    quitGuards_.emplace_back(id, std::move(guard));
    return id;
}

void DesktopHost::removeQuitGuard(ListenerId id) {
    std::erase_if(quitGuards_, [id](const auto& entry) { return entry.first == id; });
}

std::vector<DesktopHost::QuitGuard> DesktopHost::quitGuards() const {
    std::vector<QuitGuard> guards;
    guards.reserve(quitGuards_.size());
    for (const auto& entry : quitGuards_) guards.push_back(entry.second);
    return guards;
}

DesktopHost* desktopHost() {
    return slot().get();
}

void setDesktopHost(std::unique_ptr<DesktopHost> host) {
    slot() = std::move(host);
}

}  // namespace tavik
