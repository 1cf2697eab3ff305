#pragma once

// The system tray icon with its menu.

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace tavik::platform {

struct TrayMenuItem {
    enum class Kind { Normal, Separator };
    Kind kind = Kind::Normal;
    // The item's id, handed back by onTrayMenuItemClicked; empty for a separator.
    std::string key;
    std::string label;

    static TrayMenuItem item(std::string key, std::string label) {
        return TrayMenuItem{Kind::Normal, std::move(key), std::move(label)};
    }
    static TrayMenuItem separator() { return TrayMenuItem{Kind::Separator, {}, {}}; }
    friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

class TrayListener {
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconLeftPressed() {}
    virtual void onTrayIconRightPressed() {}
    virtual void onTrayMenuItemClicked(const std::string& key) {}
};

class Tray {
public:
    virtual ~Tray() = default;
    // Shows the icon from the image file at `path`; throws UnsupportedError when the desktop has no tray and
    // PlatformError when the image cannot be read.
    virtual QCoro::Task<void> setIcon(std::string path) = 0;
    virtual QCoro::Task<void> setToolTip(std::string text) = 0;
    // Installs the menu, replacing the previous one.
    virtual QCoro::Task<void> setMenu(std::vector<TrayMenuItem> items) = 0;
    // Opens the installed menu at the icon.
    virtual QCoro::Task<void> popUpContextMenu() = 0;
    // Removes the icon from the tray; removing an absent icon is no failure.
    virtual QCoro::Task<void> destroy() = 0;
    virtual void addListener(TrayListener* listener) = 0;
    virtual void removeListener(TrayListener* listener) = 0;
};

}  // namespace tavik::platform
