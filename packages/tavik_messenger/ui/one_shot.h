#pragma once

// A result handed once to whoever awaits it: the completion behind Navigator::push and the dialogs, sheets
// and confirmations. The waiting coroutine resumes on the next turn of the event loop, never inside the
// call that completed it, so the completer (a pop, a destructor) is done before the awaiting code runs.
// (QCoro's own signal awaiter is not used for this: it delivers through a queued connection to the emitter,
// which drops the result when the emitter is being destroyed.)

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

#include "tavik_messenger/ui/page_result.h"

namespace tavik::ui {

class OneShot {
public:
    static std::shared_ptr<OneShot> make() { return std::make_shared<OneShot>(); }

    // Later calls do nothing.
    void complete(PageResult result);
    bool done() const { return done_; }
    // Runs `listener` inside complete(), or at once when already done: for whoever must learn of the
    // completion without being the one awaiting it (a cancellation that races a request).
    void onComplete(std::function<void()> listener);

    // Completes with the result; hold the shared state by value so it outlives the completer.
    static QCoro::Task<PageResult> wait(std::shared_ptr<OneShot> shot);

    struct Awaiter {
        std::shared_ptr<OneShot> shot;
        bool await_ready() const noexcept { return shot->done_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { shot->waiter_ = waiter; }
        PageResult await_resume() { return shot->result_; }
    };

private:
    bool done_ = false;
    PageResult result_;
    std::coroutine_handle<> waiter_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace tavik::ui
