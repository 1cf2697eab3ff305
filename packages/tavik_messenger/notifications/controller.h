#pragma once

// Announces new messages of one signed-in account on the desktop. The chat screen owns one, activates it
// once, shows each new message, refreshes the state before every heartbeat, registers every 15 minutes and
// switches notices on and off from its settings. It keeps no timer of its own.

#include <qcoro/qcorotask.h>
#include <QString>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/async/single_flight.h"
#include "tavik_messenger/notifications/bridge_io.h"

namespace tavik {

class ApiTransport;

// Lives in a shared_ptr (create()): every operation holds the controller until it ends, so the chat screen
// may drop it while a registration, a notice or a switch is still on its way.
class Notifications : public std::enable_shared_from_this<Notifications> {
    struct Private {
        explicit Private() = default;
    };

public:
    // The installation's device id, sent with a push subscription; a failure means none.
    using DeviceIdSource = std::function<QCoro::Task<std::string>()>;

    // The account of `transport`'s server and `userId`; `deviceId` reads the installation's device id (the
    // program's: device_monitor::programDeviceId).
    static std::shared_ptr<Notifications> create(std::shared_ptr<ApiTransport> transport, std::string userId,
                                                 DeviceIdSource deviceId);
    // `serverOrigin` is the transport's normalised origin; a null bridge means the desktop one.
    static std::shared_ptr<Notifications> create(std::shared_ptr<MessageTransport> transport,
                                                 std::string serverOrigin, std::string userId,
                                                 std::unique_ptr<NotificationBridge> bridge,
                                                 DeviceIdSource deviceId);
    Notifications(Private, std::shared_ptr<MessageTransport> transport, std::string serverOrigin,
                  std::string userId, std::unique_ptr<NotificationBridge> bridge, DeviceIdSource deviceId);
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;
    ~Notifications();

    // Lowercase hex SHA-256 of the server identity, "\n" and the user id: the account under which the
    // desktop host shows this account's notices.
    const std::string& tag() const { return tag_; }

    // Notices are switched on and permitted: only then are they shown and registered.
    bool active() const { return active_; }
    bool enabled() const { return enabled_; }
    // "unknown", "granted", "denied" or "unsupported".
    const std::string& permission() const { return permission_; }
    // The status line of the notification settings in the current language; the chat screen may set its
    // own, by its text key. Kept as a key so that a language change translates it again.
    QString status() const;
    void setStatus(std::string key) { statusKey_ = std::move(key); }
    const std::optional<std::string>& subscriptionId() const { return subscriptionId_; }

    // Attaches the account to the host and registers when notices are active. Never fails: a failure
    // leaves the status of a failed activation.
    QCoro::Task<void> activate(NotificationBridge::WakeCallback onWake);
    // Single-flight: callers while one runs share it. Never fails; the outcome is the status text.
    QCoro::Task<void> registerNotifications();
    // One desktop notice for a stored message record when notices are active. Never fails.
    QCoro::Task<void> show(boost::json::object message);
    // Rereads permission and switch from the host. Never fails.
    QCoro::Task<void> refreshState();
    // Asks the host to switch notices on; the host's failures reach the caller.
    QCoro::Task<void> enable();
    // Switches notices off, waits for a running registration and gives up a push subscription. Never fails.
    QCoro::Task<void> disable();
    // As disable, for a session that ends: the host stops the notices but keeps the user's stored choice,
    // which the next sign-in finds again. Never fails.
    QCoro::Task<void> suspend();
    // Detaches the account from the host (its notices go away).
    void dispose();

private:
    QCoro::Task<void> switchOff(bool userChoice);
    QCoro::Task<void> runRegistration();
    QCoro::Task<void> pushRegistration();
    // The full record of a metadata-only message from the history, or none when the server answers
    // anything but exactly that message.
    QCoro::Task<std::optional<boost::json::object>> fetchFull(boost::json::object message);
    QCoro::Task<std::optional<std::string>> readDeviceId();
    void takeState(const NotificationState& state);

    std::shared_ptr<MessageTransport> transport_;
    std::string userId_;
    std::string tag_;
    std::unique_ptr<NotificationBridge> bridge_;
    DeviceIdSource deviceId_;

    bool active_ = false;
    bool enabled_ = false;
    std::string permission_ = "unknown";
    std::string statusKey_ = "s117";
    std::optional<std::string> subscriptionId_;
    async::SingleFlight<void> registration_;
};

namespace notifications {

// The notice account key of `userId` on the server at `serverOrigin`.
std::string accountTag(std::string_view serverOrigin, std::string_view userId);

}  // namespace notifications

}  // namespace tavik
