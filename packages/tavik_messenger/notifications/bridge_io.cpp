/*
 * Passes an account's notification calls on to the desktop host and supplies neutral answers when
 * there is none. Methods that need the host read the slot anew on each call, so a host that comes
 * or goes between calls is noticed. The one piece of state is the account tag: activate sets it,
 * show and dispose use it, and dispose clears it.
 */
#include "tavik_messenger/notifications/bridge_io.h"

#include "tavik_messenger/desktop/desktop_host.h"

namespace tavik {
namespace {

NotificationState unsupported() {
    return NotificationState{kPermissionUnsupported, false};
}

}  // namespace

bool NotificationBridge::hasHost() const {
    return desktopHost() != nullptr;
}

QCoro::Task<NotificationState> NotificationBridge::activate(std::string tag, WakeCallback onWake) {
    // Copied before the parameter is moved to the host, and before the host check, so the tag is
    // remembered even when the answer is "unsupported" or the host's activation fails.
    tag_ = tag;
    DesktopHost* host = desktopHost();
    if (!host) co_return unsupported();
    auto activating = host->activateNotifications(std::move(tag), std::move(onWake));
    co_return co_await std::move(activating);
}

QCoro::Task<NotificationState> NotificationBridge::state() {
    DesktopHost* host = desktopHost();
    if (!host) co_return unsupported();
    auto reading = host->notificationState();
    co_return co_await std::move(reading);
}

QCoro::Task<NotificationState> NotificationBridge::enable() {
    DesktopHost* host = desktopHost();
    if (!host) co_return unsupported();
    auto enabling = host->enableNotifications();
    co_return co_await std::move(enabling);
}

QCoro::Task<void> NotificationBridge::disable() {
    DesktopHost* host = desktopHost();
    if (!host) co_return;
    auto disabling = host->disableNotifications();
    co_await std::move(disabling);
    // Reading the state back lets the host settle what it stored before the caller goes on. The slot is read
    // again: the host may have gone meanwhile.
    host = desktopHost();
    if (!host) co_return;
    auto reading = host->notificationState();
    co_await std::move(reading);
}

QCoro::Task<void> NotificationBridge::suspend() {
    DesktopHost* host = desktopHost();
    if (!host) co_return;
    auto suspending = host->suspendNotifications();
    co_await std::move(suspending);
}

QCoro::Task<void> NotificationBridge::configure() {
    co_return;
}

QCoro::Task<boost::json::object> NotificationBridge::subscription() {
    co_return boost::json::object{};
}

QCoro::Task<void> NotificationBridge::show(NotificationPreview preview) {
    DesktopHost* host = desktopHost();
    // The tag is tested as well as the host, because it is dereferenced below and is empty before
    // activate and after dispose.
    if (!host || !tag_) co_return;
    auto showing = host->showNotification(*tag_, std::move(preview));
    co_await std::move(showing);
}

void NotificationBridge::dispose() {
    DesktopHost* host = desktopHost();
    // The host needs the tag to detach, so it is cleared afterwards; a second dispose then finds
    // no tag and leaves the host alone.
    if (host && tag_) host->detachNotifications(*tag_);
    tag_.reset();
}

}  // namespace tavik
