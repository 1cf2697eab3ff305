#pragma once

// The desktop host of this build: the main window, the tray, desktop notices, incoming action links, the
// clipboard file, opened attachments and quitting, all through the platform services.

#include <qcoro/qcorotask.h>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/incoming_links.h"
#include "platform/local_notifications.h"
#include "platform/package_info.h"
#include "platform/platform_registry.h"
#include "platform/tray.h"
#include "platform/url_launcher.h"
#include "platform/window_manager.h"
#include "tavik_desktop/platform_rules.h"
#include "tavik_messenger/desktop/desktop_host.h"

class QObject;

namespace tavik {

// Owned by the desktopHost() slot (see DesktopHost on lifetimes). An operation whose host ends while it waits
// on a service finishes with the services alone where it can (window, clipboard, opening files, notices
// already on their way); one that needs the host afterwards fails with StateError "Desktop host closed".
class NativeDesktopHost final : public DesktopHost,
                                private platform::WindowListener,
                                private platform::TrayListener,
                                private platform::NotificationListener,
                                private platform::IncomingLinkListener {
public:
    // The incoming-call notice's id; no message notice can have it (those use 30 bits).
    static constexpr int kCallNoticeId = 2147483646;
    static constexpr std::size_t kMaxTrackedNotices = 128;
    // Largest clipboard file handed to a paste.
    static constexpr std::uintmax_t kClipboardFileLimit = 10485760;
    static constexpr const char* kWindowTitle = "Tavik Velmo";

    // Takes the services from `services` (which need not outlive the host) and the action-link gate.
    // `supportDirectory` replaces the per-user application-support folder (tests); empty means the
    // platform's.
    NativeDesktopHost(const platform::PlatformRegistry& services,
                      platform_rules::ActionLinkParser parseActionLink, QString supportDirectory = {});
    ~NativeDesktopHost() override;

    // The start-up: settings, exports folder, icons, window, notices, tray and links. Once, before anything
    // else uses the host; `arguments` are the launch arguments without the program's name.
    QCoro::Task<void> initialize(std::vector<std::string> arguments);
    // Shows, restores and focuses the main window.
    QCoro::Task<void> showWindow();

    bool focused() const override { return focused_; }
    QCoro::Task<NotificationState> enableNotifications() override;
    QCoro::Task<void> disableNotifications() override;
    QCoro::Task<void> suspendNotifications() override;
    QCoro::Task<NotificationState> notificationState() override;
    QCoro::Task<NotificationState> activateNotifications(std::string account, OpenCallback onOpen) override;
    void detachNotifications(const std::string& account) override;
    QCoro::Task<void> showNotification(std::string account, NotificationPreview preview) override;
    QCoro::Task<void> incomingCall(std::string caller) override;
    QCoro::Task<void> dismissCall() override;
    QCoro::Task<PlatformContext> clientContext() override;
    std::optional<std::string> takeAction() override;
    QCoro::Task<std::optional<DesktopFile>> clipboardFile() override;
    QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name) override;
    QCoro::Task<void> openAgentStore() override;
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> quit() override;

    // The id of a message notice: the low 30 bits of the big-endian first four bytes of
    // SHA-256(account ":" event id).
    static int messageNoticeId(std::string_view account, std::string_view eventId);

    // State that the settings page and tests read.
    bool notificationsSwitchedOn() const { return enabled_; }
    bool notificationsSupported() const { return supported_; }
    bool trayReady() const { return trayReady_; }
    // Ids of the notices shown and not cancelled, oldest first.
    const std::vector<int>& shownNoticeIds() const { return shownIds_; }
    const std::filesystem::path& exportsFolder() const { return exports_; }

private:
    // Window, tray, notice and link events.
    void onWindowCloseRequested() override;
    void onWindowFocus() override;
    void onWindowBlur() override;
    void onWindowMinimize() override;
    bool onQuitRequested() override;
    void onTrayIconLeftPressed() override;
    void onTrayIconRightPressed() override;
    void onTrayMenuItemClicked(const std::string& key) override;
    void onNotificationOpened(const std::string& payload) override;
    void onIncomingLink(const std::string& link) override;

    void setFocused(bool focused);
    void acceptLink(const std::string& text);
    void writeSettings();
    void copyIcons(const std::filesystem::path& support);
    QCoro::Task<void> installTrayMenu();
    QCoro::Task<void> cancelAllShown();
    QCoro::Task<void> openNotice();
    QCoro::Task<void> popUpTrayMenu();
    void removeShown(int id);
    bool isShown(int id) const;

    std::shared_ptr<platform::WindowManager> window_;
    std::shared_ptr<platform::Tray> tray_;
    std::shared_ptr<platform::LocalNotifications> notifications_;
    std::shared_ptr<platform::IncomingLinks> links_;
    std::shared_ptr<platform::Clipboard> clipboard_;
    std::shared_ptr<platform::UrlLauncher> launcher_;
    std::shared_ptr<platform::PackageInfo> packageInfo_;
    platform_rules::ActionLinkParser parseActionLink_;
    QString supportOverride_;

    bool focused_ = true;
    bool enabled_ = true;
    // Set by a session's end until the next account is activated; enabled_ keeps the user's choice.
    bool suspended_ = false;
    bool supported_ = false;
    bool trayReady_ = false;
    bool quitting_ = false;
    bool initialized_ = false;
    std::optional<std::string> account_;
    std::optional<std::string> pendingAction_;
    OpenCallback onOpen_;
    std::vector<int> shownIds_;
    bool linkSubscribed_ = false;
    bool windowListening_ = false;
    bool trayListening_ = false;
    bool noticesListening_ = false;
    std::filesystem::path preferences_;
    std::filesystem::path exports_;
    std::filesystem::path icon_;
    std::filesystem::path trayIcon_;
    std::vector<platform::TrayMenuItem> menu_;
    // Receiver of the language notifier; its end disconnects.
    std::unique_ptr<QObject> languageContext_;
};

}  // namespace tavik
