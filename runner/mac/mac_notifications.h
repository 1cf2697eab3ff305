#pragma once

// macOS: desktop notices through the UserNotifications framework, with the user's permission. A notice
// carries its title and body only; its payload stays in this process, so only notices shown by this run of
// the program report an opening, as on Linux. Needs the application bundle (the framework refuses a bare
// executable): without one the service is unsupported.

#include <map>
#include <memory>
#include <string>

#include "listener_list.h"
#include "platform/local_notifications.h"

namespace tavik::runner {

class MacNotifications : public platform::LocalNotifications,
                         public std::enable_shared_from_this<MacNotifications> {
public:
    MacNotifications();
    ~MacNotifications() override;
    MacNotifications(const MacNotifications&) = delete;
    MacNotifications& operator=(const MacNotifications&) = delete;

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> requestPermission() override;
    QCoro::Task<bool> notificationsEnabled() override;
    QCoro::Task<void> show(int id, std::string title, std::string body, std::string payload,
                           bool sound) override;
    QCoro::Task<void> cancel(int id) override;
    void addListener(platform::NotificationListener* listener) override;
    void removeListener(platform::NotificationListener* listener) override;

    // The user clicked the notice with this identifier (called on the main thread).
    void opened(const std::string& identifier);

private:
    struct Delegate;  // the framework's delegate, an Objective-C object

    std::unique_ptr<Delegate> delegate_;
    bool started_ = false;
    std::map<std::string, std::string> payloads_;  // identifier of a shown notice -> its payload
    ListenerList<platform::NotificationListener> listeners_;
};

}  // namespace tavik::runner
