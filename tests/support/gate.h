#pragma once

// Holds an operation of a fake halfway, so the test can do something (drop the last pointer to an object,
// say) while the operation is suspended in the middle of a storage write or a request. While the gate is
// closed, wait() suspends until open() is called; while it is open, wait() completes at once. A gate starts
// open; close() it to hold what arrives next.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

#include <memory>

namespace tavik::test {

class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    // A closed gate that fakes and the test can share.
    static std::shared_ptr<Gate> closedShared() {
        auto gate = std::make_shared<Gate>();
        gate->close();
        return gate;
    }

    void close() {
        if (promise_) return;
        promise_ = std::make_shared<QPromise<void>>();
        promise_->start();
    }
    void open() {
        if (!promise_) return;
        auto promise = std::move(promise_);
        promise->finish();
    }

    // The wait holds its own future, so the gate may go away first.
    QCoro::Task<void> wait() {
        ++arrivals_;
        if (!promise_) co_return;
        QFuture<void> future = promise_->future();
        co_await future;
    }
    // How many waits have reached the gate so far.
    int arrivals() const { return arrivals_; }

private:
    std::shared_ptr<QPromise<void>> promise_;
    int arrivals_ = 0;
};

}  // namespace tavik::test
