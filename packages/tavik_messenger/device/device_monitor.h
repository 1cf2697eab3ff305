#pragma once

// Reports this device to the server: POST /api/v1/devices/heartbeat. Optional on the server: after a 404
// or 405 this monitor stays silent for the rest of its life (the next sign-in makes a new one).

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/device/client_context.h"
#include "tavik_messenger/device/device_identity.h"

namespace tavik {

// Lives in a shared_ptr (create()): a running heartbeat holds the monitor, so its owner may drop it at any
// time, and the last heartbeat at sign-out still reaches the server after the chat screen has gone.
class DeviceMonitor : public std::enable_shared_from_this<DeviceMonitor> {
    struct Private {
        explicit Private() = default;
    };

public:
    // Without an identity the program's is used, looked up at each heartbeat.
    static std::shared_ptr<DeviceMonitor> create(std::shared_ptr<MessageTransport> transport,
                                                 std::shared_ptr<DeviceIdentity> identity = nullptr);
    DeviceMonitor(Private, std::shared_ptr<MessageTransport> transport,
                  std::shared_ptr<DeviceIdentity> identity);
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Sends one heartbeat; never fails. Dropped (not queued) while the previous one runs or once the server
    // said it does not know the endpoint. `pushPermission`: "unknown", "granted", "denied" or "unsupported".
    QCoro::Task<void> heartbeat(ClientContext clientContext, bool foreground, bool pushEnabled,
                                std::string pushPermission);

    bool inFlight() const { return inFlight_; }
    bool unsupported() const { return unsupported_; }

    // The request body, keys in the order the server documents, with the defaults for missing context keys.
    static boost::json::object heartbeatBody(const std::string& deviceId, const ClientContext& clientContext,
                                             bool foreground, bool pushEnabled,
                                             const std::string& pushPermission);

private:
    QCoro::Task<void> send(ClientContext clientContext, bool foreground, bool pushEnabled,
                           std::string pushPermission);

    std::shared_ptr<MessageTransport> transport_;
    std::shared_ptr<DeviceIdentity> identity_;  // null: the program's
    bool inFlight_ = false;
    bool unsupported_ = false;
};

namespace device_monitor {

// The program's device identity on its credential store; made on first use (StateError while no credential
// store is registered).
std::shared_ptr<DeviceIdentity> deviceIdentity();
// The id of deviceIdentity(), for a push subscription.
QCoro::Task<std::string> programDeviceId();

}  // namespace device_monitor

}  // namespace tavik
