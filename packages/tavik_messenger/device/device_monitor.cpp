/*
 * Sends the device's state to the server, one request at a time. heartbeat() decides at once
 * whether to go on and sets the in-flight flag; send() then waits for the device id, posts the
 * body and clears the flag whether that succeeded or failed. A 404 or 405 leaves a lasting mark
 * that turns later calls into finished tasks. The flags are plain members without a lock, so calls
 * belong on one thread.
 */
#include "tavik_messenger/device/device_monitor.h"

#include <qcoro/qcorofuture.h>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {
namespace {

// A key that is present with an empty value keeps that empty value; the fallback stands in only
// for an absent key.
std::string valueOr(const ClientContext& context, std::string_view key, const char* fallback) {
    const std::string* value = context.find(key);
    return value != nullptr ? *value : std::string(fallback);
}

// An already finished task, so that heartbeat(), which is no coroutine itself, has something to
// return for a dropped call.
QCoro::Task<void> dropped() {
    co_return;
}

}  // namespace

std::shared_ptr<DeviceMonitor> DeviceMonitor::create(std::shared_ptr<MessageTransport> transport,
                                                     std::shared_ptr<DeviceIdentity> identity) {
    return std::make_shared<DeviceMonitor>(Private(), std::move(transport), std::move(identity));
}

DeviceMonitor::DeviceMonitor(Private, std::shared_ptr<MessageTransport> transport,
                             std::shared_ptr<DeviceIdentity> identity)
    : transport_(std::move(transport)), identity_(std::move(identity)) {}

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
    if (inFlight_ || unsupported_) return dropped();
    // Marked here, before anything can suspend, so that a call made meanwhile is dropped.
    inFlight_ = true;
    return send(std::move(clientContext), foreground, pushEnabled, std::move(pushPermission));
}

QCoro::Task<void> DeviceMonitor::send(ClientContext clientContext, bool foreground, bool pushEnabled,
                                      std::string pushPermission) {
    // Keeps the monitor alive across both waits: the coroutine uses its members afterwards, when
    // the owner may have dropped it.
    const std::shared_ptr<DeviceMonitor> self = shared_from_this();
    try {
        const std::shared_ptr<DeviceIdentity> identity =
            identity_ != nullptr ? identity_ : device_monitor::deviceIdentity();
        QFuture<std::string> idFuture = identity->id();
        const std::string deviceId = co_await idFuture;
        std::optional<boost::json::value> body(
            heartbeatBody(deviceId, clientContext, foreground, pushEnabled, pushPermission));
        auto posting = transport_->request("POST", "/api/v1/devices/heartbeat", std::move(body));
        co_await std::move(posting);  // the answer is not read
    } catch (const ApiException& e) {
        if (e.status() == 404 || e.status() == 405) unsupported_ = true;
    } catch (...) {
        // The device id, the network, any other status: the next call tries again.
    }
    // Reached after success and after either catch, since neither rethrows; if the flag stayed
    // set, later heartbeats would all be dropped.
    inFlight_ = false;
}

namespace device_monitor {

std::shared_ptr<DeviceIdentity> deviceIdentity() {
    // The static counts as initialised only when its initialiser succeeds: if that throws, the
    // next call runs it again. From then on the callers share one identity and so one loaded id.
    static const std::shared_ptr<DeviceIdentity> identity = std::make_shared<DeviceIdentity>(
        std::make_shared<PlatformSessionBackend>(programCredentialStore(), DeviceIdentity::kStorageKey));
    return identity;
}

QCoro::Task<std::string> programDeviceId() {
    const std::shared_ptr<DeviceIdentity> identity = deviceIdentity();
    QFuture<std::string> loading = identity->id();
    co_return co_await loading;
}

}  // namespace device_monitor

}  // namespace tavik
