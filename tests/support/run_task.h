#pragma once

// Runs a coroutine to its end on the test's event loop and returns its result (or rethrows).
#include <qcoro/qcorotask.h>

namespace tavik::test {

template <typename T>
T runTask(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

inline void runTask(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

}  // namespace tavik::test
