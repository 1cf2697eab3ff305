#pragma once

// A door that slow fakes wait at until the test opens it: the test can then do something (drop the last
// pointer to an object, say) while an operation is suspended in the middle of a storage write or a request.
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QFuture>
#include <QPromise>

namespace tavik::test {

class Gate {
public:
    Gate() { promise_.start(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }

    // Suspends until open(); at once when it is open already. The wait holds its own future, so the gate
    // may go away first.
    QCoro::Task<void> wait() {
        ++arrivals_;
        return waitFor(promise_.future());
    }
    void open() {
        if (!opened_) {
            opened_ = true;
            promise_.finish();
        }
    }
    // How many waits have reached the gate so far.
    int arrivals() const { return arrivals_; }

private:
    static QCoro::Task<void> waitFor(QFuture<void> future) {
        if (!future.isFinished()) co_await future;
    }

    QPromise<void> promise_;
    bool opened_ = false;
    int arrivals_ = 0;
};

}  // namespace tavik::test
