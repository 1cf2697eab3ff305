#pragma once

// Runs a coroutine to its end on a nested event loop and returns its result or rethrows its exception.
// (QCoro::waitFor needs default-constructible results and never returns when the task throws.)
#include <qcoro/qcorotask.h>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace tavik::test {
namespace detail {

template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

}  // namespace detail

template <typename T>
T runTask(QCoro::Task<T>&& task) {
    QEventLoop loop;
    detail::Outcome<T> outcome;
    auto driver = detail::drive<T>(std::move(task), &outcome, &loop);
    if (!outcome.done) loop.exec();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace tavik::test
