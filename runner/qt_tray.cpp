/*
 * Shows a tray icon, keeps a menu for it and reports presses and menu clicks to the listeners. The
 * icon is created by the first successful setIcon() and the menu by setMenu(), independently of
 * each other. The menu is not attached to the icon: a right press only reaches the listeners, and
 * popUpContextMenu() opens the menu. Both objects are released when the application is about to
 * quit, or with this object if that comes first.
 */
#include "qt_tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>

#include "platform/platform_error.h"

namespace tavik::runner {

QtTray::QtTray() {
    // The app may hold this service past the application object; the widgets must not outlive it.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &QtTray::releaseQtObjects);
    }
}

QtTray::~QtTray() {
    releaseQtObjects();
}

// Can run twice, at quit and again from the destructor; the second time both pointers are null and
// nothing happens.
void QtTray::releaseQtObjects() {
    if (icon_) icon_->hide();
    icon_.reset();
    menu_.reset();
}

QCoro::Task<void> QtTray::setIcon(std::string path) {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw platform::UnsupportedError("the desktop has no system tray");
    const QString file = QString::fromStdString(path);
    QIcon image(file);
    // Checked before the icon is touched, so a bad path leaves the one on show as it was.
    if (!QFileInfo(file).isFile() || image.isNull())
        throw platform::PlatformError("the tray icon cannot be read");
    // Later calls reuse the icon, which keeps its tooltip and avoids a second connection to
    // activated().
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this, &QtTray::activated);
    }
    icon_->setIcon(image);
    icon_->show();
    co_return;
}

QCoro::Task<void> QtTray::setToolTip(std::string text) {
    // Without an icon the text is dropped, not remembered, so setIcon() has to come first.
    if (icon_) icon_->setToolTip(QString::fromStdString(text));
    co_return;
}

QCoro::Task<void> QtTray::setMenu(std::vector<platform::TrayMenuItem> items) {
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        if (item.kind == platform::TrayMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        // Labels come from the language tables, never markup; an '&' would otherwise become a mnemonic.
        QString label = QString::fromStdString(item.label);
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = menu->addAction(label);
        action->setData(QString::fromStdString(item.key));
        // The key is copied into the handler because the items are gone by the time of a click.
        connect(action, &QAction::triggered, this, [this, key = item.key] {
            listeners_.notify([&](platform::TrayListener& l) { l.onTrayMenuItemClicked(key); });
        });
    }
    // Replaces the previous menu; deleting it later lets a click that is being handled finish first.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
    co_return;
}

QCoro::Task<void> QtTray::popUpContextMenu() {
    if (!menu_) co_return;
    QPoint at = QCursor::pos();
    if (icon_) {
        const QRect geometry = icon_->geometry();
        // Where the desktop gives no valid icon geometry, the menu opens at the mouse pointer
        // instead.
        if (geometry.isValid()) at = geometry.center();
    }
    menu_->popup(at);
    co_return;
}

QCoro::Task<void> QtTray::destroy() {
    // Only the icon goes. The menu and the listeners stay, and a later setIcon() creates a new
    // icon.
    if (icon_) icon_->hide();
    icon_.reset();
    co_return;
}

void QtTray::addListener(platform::TrayListener* listener) {
    listeners_.add(listener);
}

void QtTray::removeListener(platform::TrayListener* listener) {
    listeners_.remove(listener);
}

void QtTray::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            listeners_.notify([](platform::TrayListener& l) { l.onTrayIconLeftPressed(); });
            break;
        case QSystemTrayIcon::Context:
            listeners_.notify([](platform::TrayListener& l) { l.onTrayIconRightPressed(); });
            break;
        // Other activations, such as a double or middle click, are not reported.
        default:
            break;
    }
}

}  // namespace tavik::runner
