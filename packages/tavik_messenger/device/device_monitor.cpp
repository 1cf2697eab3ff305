#include "tavik_messenger/device/device_monitor.h"

#include <qcoro/qcorofuture.h>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {
namespace {

std::string valueOr(const ClientContext& context, std::string_view key, const char* fallback) {
    const std::string* value = context.find(key);
    return value != nullptr ? *value : std::string(fallback);
}

QCoro::Task<void> dropped() {
    co_return;
}

}  // namespace

DeviceMonitor::DeviceMonitor(MessageTransport& transport) : state_(std::make_shared<State>()) {
    state_->transport = &transport;
}

DeviceMonitor::DeviceMonitor(MessageTransport& transport, DeviceIdentity& identity)
    : DeviceMonitor(transport) {
    state_->identity = &identity;
}

DeviceMonitor::~DeviceMonitor() {
    state_->alive = false;
}

boost::json::object DeviceMonitor::heartbeatBody(const std::string& deviceId,
                                                 const ClientContext& clientContext, bool foreground,
                                                 bool pushEnabled, const std::string& pushPermission) {
    boost::json::object body;
    body["device_id"] = deviceId;
    body["app"] = valueOr(clientContext, "app", "Tavik");
    body["version"] = valueOr(clientContext, "version", "unknown");
    body["platform"] = valueOr(clientContext, "platform", "unknown");
    body["locale"] = valueOr(clientContext, "locale", "");
    body["timezone"] = valueOr(clientContext, "timezone", "");
    body["foreground"] = foreground;
    body["push_enabled"] = pushEnabled;
    body["push_permission"] = pushPermission;
    return body;
}

QCoro::Task<void> DeviceMonitor::heartbeat(ClientContext clientContext, bool foreground, bool pushEnabled,
                                           std::string pushPermission) {
    if (state_->inFlight || state_->unsupported)
        return dropped();
    // Marked here, before anything can suspend, so that a call made meanwhile is dropped.
    state_->inFlight = true;
    return send(state_, std::move(clientContext), foreground, pushEnabled, std::move(pushPermission));
}

QCoro::Task<void> DeviceMonitor::send(std::shared_ptr<State> state, ClientContext clientContext,
                                      bool foreground, bool pushEnabled, std::string pushPermission) {
    try {
        DeviceIdentity& identity =
            state->identity != nullptr ? *state->identity : device_monitor::deviceIdentity();
        QFuture<std::string> idFuture = identity.id();
        const std::string deviceId = co_await idFuture;
        if (state->alive) {
            std::optional<boost::json::value> body(
                heartbeatBody(deviceId, clientContext, foreground, pushEnabled, pushPermission));
            auto posting = state->transport->request("POST", "/api/v1/devices/heartbeat", std::move(body));
            co_await std::move(posting);  // the answer is not read
        }
    } catch (const ApiException& e) {
        if (e.status() == 404 || e.status() == 405)
            state->unsupported = true;
    } catch (...) {
        // The device id, the network, any other status: the next call tries again.
    }
    state->inFlight = false;
}

namespace device_monitor {

DeviceIdentity& deviceIdentity() {
    static DeviceIdentity identity(
        std::make_shared<PlatformSessionBackend>(programCredentialStore(), DeviceIdentity::kStorageKey));
    return identity;
}

}  // namespace device_monitor

}  // namespace tavik
