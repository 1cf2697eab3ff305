#include "tavik_messenger/device/device_identity.h"

#include <qcoro/qcorotask.h>
#include <QPromise>

#include <exception>

#include "message_pipeline/core/ids.h"

namespace tavik {
namespace {

QCoro::Task<std::string> loadId(std::shared_ptr<SessionBackend> backend) {
    auto reading = backend->read();
    const std::optional<std::string> stored = co_await std::move(reading);
    if (stored && ids::isId(*stored)) co_return *stored;
    std::string fresh = ids::newId();
    auto writing = backend->write(fresh);
    co_await std::move(writing);
    co_return fresh;
}

// Settles the shared future; holds the backend itself, so the identity may go away meanwhile.
QCoro::Task<void> settle(std::shared_ptr<SessionBackend> backend, QPromise<std::string> promise) {
    try {
        auto loading = loadId(std::move(backend));
        promise.addResult(co_await std::move(loading));
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

}  // namespace

DeviceIdentity::DeviceIdentity(std::shared_ptr<SessionBackend> backend) : backend_(std::move(backend)) {}

QFuture<std::string> DeviceIdentity::id() {
    if (!id_) {
        QPromise<std::string> promise;
        promise.start();
        id_ = promise.future();
        settle(backend_, std::move(promise));  // runs on by itself; the future carries its outcome
    }
    return *id_;
}

}  // namespace tavik
