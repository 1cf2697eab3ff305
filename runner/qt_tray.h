#pragma once

// The tray icon over QSystemTrayIcon, with a QMenu that the app pops up itself (a right press is reported,
// not answered with a menu of Qt's own, so the menu never opens twice).

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

#include "listener_list.h"
#include "platform/tray.h"

class QMenu;

namespace tavik::runner {

class QtTray : public QObject, public platform::Tray {
    Q_OBJECT
public:
    QtTray();
    ~QtTray() override;

    QCoro::Task<void> setIcon(std::string path) override;
    QCoro::Task<void> setToolTip(std::string text) override;
    QCoro::Task<void> setMenu(std::vector<platform::TrayMenuItem> items) override;
    QCoro::Task<void> popUpContextMenu() override;
    QCoro::Task<void> destroy() override;
    void addListener(platform::TrayListener* listener) override;
    void removeListener(platform::TrayListener* listener) override;

    // The installed menu, or null.
    QMenu* menu() const { return menu_.get(); }
    bool iconShown() const { return icon_ && icon_->isVisible(); }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void releaseQtObjects();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    ListenerList<platform::TrayListener> listeners_;
};

}  // namespace tavik::runner
