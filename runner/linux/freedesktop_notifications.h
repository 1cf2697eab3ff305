#pragma once

// Desktop notices through the org.freedesktop.Notifications service on the session bus. There is no
// permission to ask on such desktops: notices are enabled once the service answered. No bus or no service
// means unsupported.

#include <QDBusConnection>
#include <QObject>

#include <map>

#include "listener_list.h"
#include "platform/local_notifications.h"

namespace tavik::runner {

class FreedesktopNotifications : public QObject, public platform::LocalNotifications {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // `iconPath`: an image file shown with every notice, or empty.
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QString iconPath = QString());

    QCoro::Task<void> initialize() override;
    QCoro::Task<void> requestPermission() override;
    QCoro::Task<bool> notificationsEnabled() override;
    QCoro::Task<void> show(int id, std::string title, std::string body, std::string payload,
                           bool sound) override;
    QCoro::Task<void> cancel(int id) override;
    void addListener(platform::NotificationListener* listener) override;
    void removeListener(platform::NotificationListener* listener) override;

    // Whether the server reads bodies as markup (and so is sent them escaped).
    bool bodyMarkup() const { return bodyMarkup_; }

private slots:
    void actionInvoked(uint serverId, const QString& action);
    void notificationClosed(uint serverId, uint reason);

private:
    struct Shown {
        int id = 0;
        std::string payload;
    };
    void forget(uint serverId);

    QDBusConnection bus_;
    QString iconPath_;
    bool started_ = false;
    bool bodyMarkup_ = false;
    bool actions_ = false;
    std::map<int, uint> serverIds_;  // our id -> the server's
    std::map<uint, Shown> shown_;    // the server's id -> ours, with the payload
    ListenerList<platform::NotificationListener> listeners_;
};

}  // namespace tavik::runner
