#pragma once

// The result of a coroutine that finishes without waiting on anything (the parsers fuzzed here only look
// like asynchronous operations); a task that does suspend is a fault of the target, not of the input.
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace tavik::fuzz {
namespace detail {

template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T>* out) {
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
}

}  // namespace detail

template <typename T>
T finished(QCoro::Task<T>&& task) {
    detail::Outcome<T> outcome;
    auto driver = detail::drive<T>(std::move(task), &outcome);
    if (!outcome.done) __builtin_trap();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace tavik::fuzz
