#pragma once

// Runs asynchronous operations one at a time, in the order they were handed in. Store mutations go through
// one of these so that no two of them interleave at a co_await.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik::async {

namespace detail {

// One place in a queue: ready once the operation before it has completed; releasing it (or destroying it
// unreleased) lets the next one start.
class QueueTurn {
public:
    QueueTurn(QFuture<void> previous, QPromise<void> done);
    QueueTurn(QueueTurn&& other) noexcept;
    QueueTurn& operator=(QueueTurn&&) = delete;
    ~QueueTurn();

    QCoro::Task<void> ready();
    void release();

private:
    QFuture<void> previous_;
    QPromise<void> done_;
    bool released_ = false;
};

template <class T>
QCoro::Task<T> runInTurn(QueueTurn turn, std::function<QCoro::Task<T>()> operation) {
    auto ready = turn.ready();
    co_await std::move(ready);
    // The turn is released before the result or the exception goes back, so a failure never holds up
    // the queue, and the next operation starts only after this one has fully completed.
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        try {
            auto running = operation();
            co_await std::move(running);
        } catch (...) {
            error = std::current_exception();
        }
        turn.release();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        try {
            auto running = operation();
            value.emplace(co_await std::move(running));
        } catch (...) {
            error = std::current_exception();
        }
        turn.release();
        if (error) std::rethrow_exception(error);
        co_return std::move(*value);
    }
}

}  // namespace detail

class SerialQueue {
public:
    SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Runs `operation` once every operation handed in before it has completed, successfully or not; the
    // factory itself is called only then. The outcome, value or exception, goes to this caller alone.
    //
    // QCoro 0.8 tasks start eagerly: the place in the queue is taken here, before the task is returned,
    // so the order is the order of the calls, whenever (or whether) the callers co_await their tasks.
    // Pending operations keep their places if the queue is destroyed first.
    //
    // With GCC 12, a lambda written inside a co_await expression has its captures destroyed twice: capture
    // only pointers, references and plain numbers there, or build the lambda in a statement of its own.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        return detail::runInTurn<T>(takeTurn(), std::move(operation));
    }

private:
    detail::QueueTurn takeTurn();

    // Finishes when the last operation handed in so far has completed.
    QFuture<void> tail_;
};

}  // namespace tavik::async
