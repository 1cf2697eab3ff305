#include "tavik_messenger/session/run_only_session_backend.h"

namespace tavik {

QCoro::Task<std::optional<std::string>> RunOnlySessionBackend::read() {
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return.
    std::optional<std::string> stored = value_;
    co_return stored;
}

QCoro::Task<void> RunOnlySessionBackend::write(std::string value) {
    value_ = std::move(value);
    co_return;
}

QCoro::Task<void> RunOnlySessionBackend::clear(std::optional<std::string>) {
    value_.reset();
    co_return;
}

}  // namespace tavik
