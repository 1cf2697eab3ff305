#pragma once

// The link between an account's notifications and the desktop: the desktop host in the desktopHost() slot,
// or, in a build without one, nothing at all. Nothing serves the notifications channel of host-less builds
// here, so without a host every operation answers "unsupported" and notices are never active.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>

#include "tavik_messenger/desktop/notification_types.h"

namespace tavik {

class NotificationBridge {
public:
    // Called with true when the user opens one of the account's notices (wakes the window).
    using WakeCallback = std::function<void(bool)>;

    NotificationBridge() = default;
    NotificationBridge(const NotificationBridge&) = delete;
    NotificationBridge& operator=(const NotificationBridge&) = delete;
    virtual ~NotificationBridge() = default;

    // Whether a desktop host serves the notices (the desktop build always has one).
    virtual bool hasHost() const;

    // Makes `tag` the account whose notices the host shows and remembers it.
    virtual QCoro::Task<NotificationState> activate(std::string tag, WakeCallback onWake);
    virtual QCoro::Task<NotificationState> state();
    // Asks the host to switch notices on (may request permission); the host's failures reach the caller.
    virtual QCoro::Task<NotificationState> enable();
    virtual QCoro::Task<void> disable();
    // Stops the notices while the session ends, leaving the user's stored choice as it is.
    virtual QCoro::Task<void> suspend();
    // Nothing to configure on the desktop; kept for push platforms.
    virtual QCoro::Task<void> configure();
    // The push subscription of the platform ("platform" and its keys); empty when there is none, which is
    // always so on the desktop.
    virtual QCoro::Task<boost::json::object> subscription();
    // Shows one notice for the remembered account; nothing before activate or after dispose.
    virtual QCoro::Task<void> show(NotificationPreview preview);
    // Detaches the remembered account from the host, which cancels its notices, and forgets it.
    virtual void dispose();

    const std::optional<std::string>& tag() const { return tag_; }

private:
    std::optional<std::string> tag_;
};

}  // namespace tavik
