#pragma once

// Where the runner registers the native halves of the platform services, each under its key, and where App
// (and tests, with fakes) find them. The one seam between App and the host program: the runner owns the
// registry and hands it to the app's entry point.

#include <QtCore/qglobal.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace tavik::platform {

class PlatformRegistry {
public:
    template <class Service>
    void set(const std::string& key, std::shared_ptr<Service> service) {
        services_[key] = Entry{std::type_index(typeid(Service)), std::move(service)};
    }

    // The service under `key`, or null when none (or one of another interface) is registered.
    template <class Service>
    std::shared_ptr<Service> get(const std::string& key) const {
        const auto it = services_.find(key);
        if (it == services_.end() || it->second.type != std::type_index(typeid(Service))) return nullptr;
        return std::static_pointer_cast<Service>(it->second.service);
    }

    void remove(const std::string& key) { services_.erase(key); }
    void clear() { services_.clear(); }

private:
    struct Entry {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> service;
    };
    std::map<std::string, Entry> services_;
};

// Keys of the services.
namespace keys {
inline constexpr const char* kIncomingLinks = "incoming_links";            // IncomingLinks
inline constexpr const char* kAudioPlayback = "audio_playback";            // AudioPlayback
inline constexpr const char* kFilePickers = "file_pickers";                // FilePickers
inline constexpr const char* kLocalNotifications = "local_notifications";  // LocalNotifications
inline constexpr const char* kCredentialStore = "credential_store";        // CredentialStore
inline constexpr const char* kWebRtc = "webrtc";                           // WebRtc
inline constexpr const char* kPackageInfo = "package_info";                // PackageInfo
inline constexpr const char* kClipboard = "clipboard";                     // Clipboard
inline constexpr const char* kAudioRecorder = "audio_recorder";            // AudioRecorder
inline constexpr const char* kScreenInfo = "screen_info";                  // ScreenInfo
inline constexpr const char* kTray = "tray";                               // Tray
inline constexpr const char* kUrlLauncher = "url_launcher";                // UrlLauncher
inline constexpr const char* kWindowManager = "window_manager";            // WindowManager

// Every key, in the order the runner registers the services.
inline constexpr const char* kAll[] = {kIncomingLinks,   kAudioPlayback, kFilePickers, kLocalNotifications,
                                       kCredentialStore, kWebRtc,        kPackageInfo, kClipboard,
                                       kAudioRecorder,   kScreenInfo,    kTray,        kUrlLauncher,
                                       kWindowManager};
}  // namespace keys

}  // namespace tavik::platform
