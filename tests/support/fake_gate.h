#pragma once

// Holds an operation of a fake halfway: while the gate is closed, wait() suspends until open() is called.
// Open by default, and then wait() completes at once without suspending.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

#include <memory>

namespace tavik::test {

class FakeGate {
public:
    void close() {
        promise_ = std::make_shared<QPromise<void>>();
        promise_->start();
    }
    void open() {
        if (!promise_) return;
        auto promise = std::move(promise_);
        promise->finish();
    }
    bool closed() const { return promise_ != nullptr; }
    QCoro::Task<void> wait() {
        if (!promise_) co_return;
        QFuture<void> future = promise_->future();
        co_await future;
    }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

}  // namespace tavik::test
