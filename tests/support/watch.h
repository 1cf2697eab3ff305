#pragma once

// Starts a task and leaves it running while a test drives the widgets; the test then waits for `done` and
// reads what the task completed with:
//
//     auto outcome = watch(navigator->push(page));
//     ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
//     EXPECT_EQ(ui::resultAs<int>(outcome->value.value()), 7);

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <type_traits>

namespace tavik::test {

// Completion and value of a watched task.
template <typename T>
struct Watched {
    bool done = false;
    std::optional<T> value;
};
template <>
struct Watched<void> {
    bool done = false;
};

namespace detail {
template <typename T>
QCoro::Task<void> collectInto(QCoro::Task<T> task, std::shared_ptr<Watched<T>> out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        out->value.emplace(co_await std::move(task));
    }
    out->done = true;
}
}  // namespace detail

template <typename T>
std::shared_ptr<Watched<T>> watch(QCoro::Task<T>&& task) {
    auto out = std::make_shared<Watched<T>>();
    detail::collectInto<T>(std::move(task), out);
    return out;
}

}  // namespace tavik::test
