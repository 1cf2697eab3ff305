#pragma once

// The installation's device id: 32 lowercase hex characters drawn once and kept in the credential store,
// shared by every account and surviving sign-outs.

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/storage/session_backend.h"

namespace tavik {

class DeviceIdentity {
public:
    static constexpr const char* kStorageKey = "tavik-device-v1";

    explicit DeviceIdentity(std::shared_ptr<SessionBackend> backend);
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // The first call loads the id (a stored value that is not 32 lowercase hex characters is replaced by a
    // new random one); every later call returns the same future, also when the load failed.
    QFuture<std::string> id();

private:
    std::shared_ptr<SessionBackend> backend_;
    std::optional<QFuture<std::string>> id_;
};

}  // namespace tavik
