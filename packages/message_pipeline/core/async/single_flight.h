#pragma once

// Joins concurrent requests for the same thing: while an operation runs, further callers await its outcome
// instead of starting another one. A QCoro::Task can be awaited once only, so the outcome is shared through
// a QFuture that every caller awaits.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik::async {

template <class T>
class SingleFlight {
    static_assert(std::is_void_v<T> || std::is_copy_constructible_v<T>, "every caller receives its own copy");

public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    // Starts `operation` when none is running; otherwise joins the running one and `operation` is not
    // called. All callers of one operation receive the same value or the same exception. Once it has
    // finished, the next call starts a new one.
    //
    // With GCC 12, a lambda written inside a co_await expression has its captures destroyed twice: capture
    // only pointers, references and plain numbers there, or build the lambda in a statement of its own.
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        QFuture<T> future;
        if (state_->current) {
            future = *state_->current;
        } else {
            QPromise<T> promise;
            promise.start();
            future = promise.future();
            state_->current = future;
            // May finish before it returns, when the operation does not suspend.
            drive(state_, std::move(promise), std::move(operation));
        }
        return join(std::move(future));
    }

    bool running() const { return state_->current.has_value(); }

private:
    // Shared with the running driver, so the owner may go away while an operation is in flight.
    struct State {
        std::optional<QFuture<T>> current;
    };

    static QCoro::Task<void> drive(std::shared_ptr<State> state, QPromise<T> promise,
                                   std::function<QCoro::Task<T>()> operation) {
        try {
            if constexpr (std::is_void_v<T>) {
                auto running = operation();
                co_await std::move(running);
            } else {
                auto running = operation();
                promise.addResult(co_await std::move(running));
            }
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
        // Joiners hold their own copies of the future; dropping ours lets the next call start afresh
        // and does not keep the value alive in the owner.
        state->current.reset();
    }

    static QCoro::Task<T> join(QFuture<T> future) {
        if constexpr (std::is_void_v<T>) {
            co_await future;
        } else {
            co_return co_await future;
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavik::async
