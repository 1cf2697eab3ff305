/*
 * Keeps the tracked call and tells registered listeners when it ends; disposal drops the listeners
 * and turns later ends into no-ops.
 */
#include "tavik_messenger/chat/call_controller.h"

#include <utility>

namespace tavik {

std::shared_ptr<CallController> CallController::create(std::shared_ptr<ApiTransport> transport,
                                                       std::shared_ptr<DhController> dh) {
    return std::make_shared<CallController>(std::move(transport), std::move(dh));
}

CallController::CallController(std::shared_ptr<ApiTransport> transport, std::shared_ptr<DhController> dh)
    : transport_(std::move(transport)), dh_(std::move(dh)) {}

QCoro::Task<void> CallController::end() {
    if (disposed_ || !call_) co_return;
    // Cleared before notifying, so listeners already see no call, and a repeated end returns at
    // the check above.
    call_.reset();
    notify();
}

void CallController::dispose() {
    disposed_ = true;
    listeners_.clear();
}

CallController::ListenerId CallController::addListener(std::function<void()> listener) {
    const ListenerId id = nextId_++;
    // After disposal the listener is dropped, yet an id is still returned; removing that id later
    // does nothing.
    if (!disposed_) listeners_.emplace(id, std::move(listener));
    return id;
}

void CallController::removeListener(ListenerId id) {
    listeners_.erase(id);
}

void CallController::notify() {
    // A listener may remove itself.
    const auto listeners = listeners_;
    // The loop runs over the copy, so a listener removed during this round may still be called
    // once.
    for (const auto& [id, listener] : listeners) listener();
}

}  // namespace tavik
