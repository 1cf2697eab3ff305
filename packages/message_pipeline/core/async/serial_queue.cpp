#include "message_pipeline/core/async/serial_queue.h"

#include <qcoro/qcorofuture.h>

namespace tavik::async {
namespace detail {

QueueTurn::QueueTurn(QFuture<void> previous, QPromise<void> done)
    : previous_(std::move(previous)), done_(std::move(done)) {}

QueueTurn::QueueTurn(QueueTurn&& other) noexcept
    : previous_(std::move(other.previous_)),
      done_(std::move(other.done_)),
      released_(std::exchange(other.released_, true)) {}

QueueTurn::~QueueTurn() {
    release();
}

QCoro::Task<void> QueueTurn::ready() {
    // The watcher behind co_await resumes us from the event loop, never from inside the previous
    // operation's completion, so a long queue does not nest one operation's stack in another's.
    if (!previous_.isFinished()) co_await previous_;
}

void QueueTurn::release() {
    if (!released_) {
        released_ = true;
        done_.finish();
    }
}

}  // namespace detail

SerialQueue::SerialQueue() : tail_(QtFuture::makeReadyFuture()) {}

detail::QueueTurn SerialQueue::takeTurn() {
    QPromise<void> done;
    done.start();
    QFuture<void> previous = std::exchange(tail_, done.future());
    return detail::QueueTurn(std::move(previous), std::move(done));
}

}  // namespace tavik::async
