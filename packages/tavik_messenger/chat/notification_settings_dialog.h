#pragma once

// The notification settings: the notices' status line, an explanation, and one button that switches notices
// off (ending a running call first) or on. A failed switch shows its status and leaves the dialog open.
//
// Object names: "notificationStatus", "notificationHelp", "notificationProgress", "notificationClose",
// "notificationToggle".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavik {

class Notifications;

class NotificationSettingsDialog : public QWidget {
    Q_OBJECT
public:
    NotificationSettingsDialog(std::shared_ptr<Notifications> notifications,
                               std::function<QCoro::Task<void>()> endCall, QWidget* parent = nullptr);

    bool busy() const { return busy_; }

private:
    static QCoro::Task<void> toggle(QPointer<NotificationSettingsDialog> dialog);
    void refresh();

    std::shared_ptr<Notifications> notifications_;
    std::function<QCoro::Task<void>()> endCall_;
    bool busy_ = false;
    QLabel* status_;
    QLabel* help_;
    QProgressBar* progress_;
    QPushButton* close_;
    QPushButton* toggle_;
};

}  // namespace tavik
