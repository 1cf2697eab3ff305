/*
 * Creates the runner's service objects and stores each one in the registry under its key. The link
 * and window services are made first, inside the struct that is returned, so the runner and the
 * users of the registry work on the same two objects. The three sound services share one media
 * module, and notifications are the one service whose class depends on the platform being built
 * for.
 */
#include "service_registration.h"

#include <QtGlobal>

#include "keychain_credential_store.h"
#include "lazy_audio_playback.h"
#include "lazy_audio_recorder.h"
#include "lazy_webrtc.h"
#include "platform/audio_playback.h"
#include "platform/audio_recorder.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/file_pickers.h"
#include "platform/incoming_links.h"
#include "platform/local_notifications.h"
#include "platform/package_info.h"
#include "platform/screen_info.h"
#include "platform/tray.h"
#include "platform/url_launcher.h"
#include "platform/webrtc.h"
#include "platform/window_manager.h"
#include "qt_clipboard.h"
#include "qt_file_pickers.h"
#include "qt_incoming_links.h"
#include "qt_package_info.h"
#include "qt_screen_info.h"
#include "qt_tray.h"
#include "qt_url_launcher.h"
#include "qt_window_manager.h"

#if defined(Q_OS_MACOS)
#include "mac_notifications.h"
#else
#include "freedesktop_notifications.h"
#endif

namespace tavik::runner {

RunnerServices registerPlatformServices(platform::PlatformRegistry& registry, MainWindow& window,
                                        std::shared_ptr<MediaModule> media) {
    namespace k = platform::keys;
    // The braces fill the struct in its declared order, links and then window. The window manager
    // gets a plain pointer, so it takes no ownership of the window.
    RunnerServices runner{std::make_shared<QtIncomingLinks>(), std::make_shared<QtWindowManager>(&window)};
    registry.set<platform::IncomingLinks>(k::kIncomingLinks, runner.links);
    // The media pointer is copied, not moved, because WebRtc and AudioRecorder below need the same
    // module; a move here would leave them an empty pointer.
    registry.set<platform::AudioPlayback>(k::kAudioPlayback, std::make_shared<LazyAudioPlayback>(media));
    registry.set<platform::FilePickers>(k::kFilePickers, std::make_shared<QtFilePickers>(&window));
#if defined(Q_OS_MACOS)
    registry.set<platform::LocalNotifications>(k::kLocalNotifications, std::make_shared<MacNotifications>());
#else
    // Without a session bus or a notification service it reports itself unsupported at its start.
    registry.set<platform::LocalNotifications>(k::kLocalNotifications,
                                               std::make_shared<FreedesktopNotifications>());
#endif
    registry.set<platform::CredentialStore>(k::kCredentialStore, std::make_shared<KeychainCredentialStore>());
    registry.set<platform::WebRtc>(k::kWebRtc, std::make_shared<LazyWebRtc>(media));
    registry.set<platform::PackageInfo>(k::kPackageInfo, std::make_shared<QtPackageInfo>());
    registry.set<platform::Clipboard>(k::kClipboard, std::make_shared<QtClipboard>());
    registry.set<platform::AudioRecorder>(k::kAudioRecorder, std::make_shared<LazyAudioRecorder>(media));
    registry.set<platform::ScreenInfo>(k::kScreenInfo, std::make_shared<QtScreenInfo>());
    registry.set<platform::Tray>(k::kTray, std::make_shared<QtTray>());
    registry.set<platform::UrlLauncher>(k::kUrlLauncher, std::make_shared<QtUrlLauncher>());
    // This is the object also returned as runner.window, so requestQuit() called by the runner
    // works with the listeners added through this entry.
    registry.set<platform::WindowManager>(k::kWindowManager, runner.window);
    return runner;
}

}  // namespace tavik::runner
