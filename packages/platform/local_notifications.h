#pragma once

// Desktop notices with the user's permission.

#include <qcoro/qcorotask.h>

#include <string>

namespace tavik::platform {

class NotificationListener {
public:
    virtual ~NotificationListener() = default;
    // The user opened (clicked) a notice; its payload as given to show().
    virtual void onNotificationOpened(const std::string& payload) = 0;
};

class LocalNotifications {
public:
    virtual ~LocalNotifications() = default;
    // Starts the service without asking for permission. Throws UnsupportedError when the desktop offers no
    // notice service, PlatformError on other failures; nothing else may be called after a failed start.
    virtual QCoro::Task<void> initialize() = 0;
    // Asks the user for permission to show notices (sound, alert, badge). The answer is read with
    // notificationsEnabled().
    virtual QCoro::Task<void> requestPermission() = 0;
    // Whether the system currently lets the application show notices.
    virtual QCoro::Task<bool> notificationsEnabled() = 0;
    // Shows a notice; a notice with the same id replaces the older one. `sound` off shows it silently.
    virtual QCoro::Task<void> show(int id, std::string title, std::string body, std::string payload,
                                   bool sound) = 0;
    // Withdraws the notice; an id that is not shown is no failure.
    virtual QCoro::Task<void> cancel(int id) = 0;
    virtual void addListener(NotificationListener* listener) = 0;
    virtual void removeListener(NotificationListener* listener) = 0;
};

}  // namespace tavik::platform
