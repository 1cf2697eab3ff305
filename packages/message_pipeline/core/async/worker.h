#pragma once

// Runs a blocking computation on a short-lived worker thread and awaits it on the event loop.
// Only heavy, self-contained work belongs here (PBKDF2, reading and writing the account file): `fn` must
// touch no loop-owned mutable state.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik::async {

template <typename F>
QCoro::Task<std::invoke_result_t<F>> runOnWorker(F fn) {
    using R = std::invoke_result_t<F>;
    // The worker hands back either a value or the exception it raised; Qt would wrap foreign exceptions.
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    // Awaiting a QFuture copies its result, and the future's own copy is freed later, whenever its watcher is
    // deleted: for a large result (a whole account document) both would stall the event loop. The future
    // holds the outcome through a pointer instead, and the value is moved out of it.
    using Shared = std::shared_ptr<Outcome>;
    // The future gets a statement of its own: GCC 12 destroys the captures of a lambda twice when the lambda
    // is a temporary in the same full-expression as co_await.
    QFuture<Shared> future = QtConcurrent::run([fn = std::move(fn)]() mutable {
        auto out = std::make_shared<Outcome>();
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                out->value.emplace(fn());
            }
        } catch (...) {
            out->error = std::current_exception();
        }
        // Pool threads end on their own schedule, possibly after the process's leak check; release this
        // thread's libcrypto state (error queue and the like) now rather than in the thread's exit handlers.
        OPENSSL_thread_stop();
        return out;
    });
    const Shared outcome = co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}

}  // namespace tavik::async
