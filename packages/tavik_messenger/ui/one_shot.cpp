/*
 * Delivers one result by two routes: listeners run synchronously inside complete(), while the one
 * waiting coroutine is queued to the application's event loop.
 */
#include "tavik_messenger/ui/one_shot.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tavik::ui {

void OneShot::complete(PageResult result) {
    if (done_) return;
    // Set before the listeners run, so one that calls complete() again returns at once.
    done_ = true;
    result_ = std::move(result);
    for (const auto& listener : std::exchange(listeners_, {})) listener();
    if (!waiter_) return;
    const std::coroutine_handle<> waiter = std::exchange(waiter_, {});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void OneShot::onComplete(std::function<void()> listener) {
    if (done_) {
        listener();
        return;
    }
    listeners_.push_back(std::move(listener));
}

QCoro::Task<PageResult> OneShot::wait(std::shared_ptr<OneShot> shot) {
    // A named awaiter: GCC 12 destroys a brace-built temporary in a co_await expression twice.
    Awaiter awaiter{std::move(shot)};
    // The awaiter lives in this coroutine's frame, so its shared pointer keeps the state alive
    // while suspended.
    PageResult result = co_await awaiter;
    co_return result;
}

}  // namespace tavik::ui
