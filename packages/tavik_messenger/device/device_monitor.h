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

class DeviceMonitor {
  public:
    // Uses the program's device identity.
    explicit DeviceMonitor(MessageTransport& transport);
    DeviceMonitor(MessageTransport& transport, DeviceIdentity& identity);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Sends one heartbeat; never fails. Dropped (not queued) while the previous one runs or once the server
    // said it does not know the endpoint. `pushPermission`: "unknown", "granted", "denied" or "unsupported".
    QCoro::Task<void> heartbeat(ClientContext clientContext, bool foreground, bool pushEnabled,
                                std::string pushPermission);

    bool inFlight() const { return state_->inFlight; }
    bool unsupported() const { return state_->unsupported; }

    // The request body, keys in the order the server documents, with the defaults for missing context keys.
    static boost::json::object heartbeatBody(const std::string& deviceId, const ClientContext& clientContext,
                                             bool foreground, bool pushEnabled,
                                             const std::string& pushPermission);

  private:
    // Shared with a running heartbeat, which may outlive the monitor (a last heartbeat at sign-out).
    struct State {
        MessageTransport* transport = nullptr;
        DeviceIdentity* identity = nullptr;  // null: the program's
        bool alive = true;
        bool inFlight = false;
        bool unsupported = false;
    };
    static QCoro::Task<void> send(std::shared_ptr<State> state, ClientContext clientContext, bool foreground,
                                  bool pushEnabled, std::string pushPermission);

    std::shared_ptr<State> state_;
};

namespace device_monitor {

// The program's device identity on its credential store; made on first use (StateError while no credential
// store is registered).
DeviceIdentity& deviceIdentity();

}  // namespace device_monitor

}  // namespace tavik
