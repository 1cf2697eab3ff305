/*
 * Sends notices as D-Bus calls and turns the server's signals back into listener calls.
 * initialize() must succeed before show(): it reads the server's capabilities, which decide how
 * show() builds its message, and connects the two signals. Two maps, filled by show() and cleared
 * by forget(), link the caller's ids with the server's, so that a repeated id replaces its notice
 * and a click finds its payload.
 */
#include "freedesktop_notifications.h"

#include <qcoro/qcorodbuspendingcall.h>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include "platform/platform_error.h"

namespace tavik::runner {
namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

QDBusMessage method(const char* name) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(FreedesktopNotifications::kService),
                                          QString::fromLatin1(FreedesktopNotifications::kPath),
                                          QString::fromLatin1(kInterface), QString::fromLatin1(name));
}

// Separates a service that is not there, which initialize() reports as unsupported, from one that
// failed to answer properly, for example by a timeout, which becomes a PlatformError.
bool serviceMissing(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
            return true;
        default:
            return false;
    }
}

// Both arguments are taken by value, so the suspended coroutine holds its own copies. A D-Bus
// error or a timeout comes back as an error message, not as an exception: callers must check the
// reply's type.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    QDBusMessage reply = co_await pending;
    co_return reply;
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QString iconPath)
    : bus_(std::move(bus)), iconPath_(std::move(iconPath)) {}

QCoro::Task<void> FreedesktopNotifications::initialize() {
    if (!bus_.isConnected()) throw platform::UnsupportedError("no session bus");
    auto calling = call(bus_, method("GetCapabilities"));
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const QDBusError error(reply);
        if (serviceMissing(error))
            throw platform::UnsupportedError("no notification service on the session bus");
        throw platform::PlatformError("the notification service failed: " + error.name().toStdString());
    }
    const QStringList capabilities = reply.arguments().front().toStringList();
    bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
    actions_ = capabilities.contains(QStringLiteral("actions"));
    // A later initialize() refreshes the capabilities but keeps the signal connections made by the
    // first one.
    if (!started_) {
        const QString service = QString::fromLatin1(kService);
        const QString path = QString::fromLatin1(kPath);
        const QString interface = QString::fromLatin1(kInterface);
        bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
        bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
    }
    started_ = true;
}

QCoro::Task<void> FreedesktopNotifications::requestPermission() {
    // Such desktops have no notice permission; the user silences applications in the desktop's settings.
    co_return;
}

QCoro::Task<bool> FreedesktopNotifications::notificationsEnabled() {
    co_return started_;
}

QCoro::Task<void> FreedesktopNotifications::show(int id, std::string title, std::string body,
                                                 std::string payload, bool sound) {
    if (!started_) throw platform::UnsupportedError("the notification service is not started");
    const auto previous = serverIds_.find(id);
    // Zero asks for a new notice, another value for the replacement of that one. If show(7, ...)
    // was answered with 42, the next show(7, ...) sends 42 here.
    const uint replaces = previous == serverIds_.end() ? 0 : previous->second;

    QString text = QString::fromStdString(body);
    // A server that reads markup would otherwise run a sender's tags and entities.
    if (bodyMarkup_) text = text.toHtmlEscaped();
    QStringList actions;
    // The list holds pairs of key and label. actionInvoked() accepts only the key "default", so
    // the two places must agree.
    if (actions_) actions << QStringLiteral("default") << QStringLiteral("Tavik Velmo");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavik-velmo"));
    if (!sound) hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage message = method("Notify");
    // The order and the D-Bus types must match Notify's signature, which is why the id is a uint
    // and the timeout a qint32. The -1 leaves the display time to the server.
    message << QStringLiteral("Tavik Velmo") << replaces << iconPath_ << QString::fromStdString(title) << text
            << actions << hints << qint32(-1);
    auto calling = call(bus_, message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw platform::PlatformError("the notice was not shown: " + QDBusError(reply).name().toStdString());
    }
    const uint serverId = reply.arguments().front().toUInt();
    // A server may give a new id even when asked to replace, and the old entry would then stay in
    // shown_. The maps change only after a valid reply, so a failed call leaves them as they were.
    if (replaces != 0 && replaces != serverId) shown_.erase(replaces);
    serverIds_[id] = serverId;
    shown_[serverId] = Shown{id, std::move(payload)};
}

QCoro::Task<void> FreedesktopNotifications::cancel(int id) {
    const auto found = serverIds_.find(id);
    if (found == serverIds_.end()) co_return;
    const uint serverId = found->second;
    // Forgotten before the call, so the notice is gone from the maps even if the server fails to
    // close it, and the closing signal that follows finds nothing left to do. It also invalidates
    // `found`, hence the copied serverId.
    forget(serverId);
    QDBusMessage message = method("CloseNotification");
    message << serverId;
    auto calling = call(bus_, message);
    const QDBusMessage reply = co_await std::move(calling);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw platform::PlatformError("the notice was not withdrawn: " +
                                      QDBusError(reply).name().toStdString());
    }
}

void FreedesktopNotifications::addListener(platform::NotificationListener* listener) {
    listeners_.add(listener);
}

void FreedesktopNotifications::removeListener(platform::NotificationListener* listener) {
    listeners_.remove(listener);
}

void FreedesktopNotifications::actionInvoked(uint serverId, const QString& action) {
    // The signal goes to every client of the server: only notices shown from here count.
    const auto found = shown_.find(serverId);
    if (found == shown_.end() || action != QStringLiteral("default")) return;
    // Copied because a listener may call cancel(), which erases the entry that `found` points to.
    const std::string payload = found->second.payload;
    listeners_.notify([&](platform::NotificationListener& l) { l.onNotificationOpened(payload); });
}

void FreedesktopNotifications::notificationClosed(uint serverId, uint) {
    forget(serverId);
}

void FreedesktopNotifications::forget(uint serverId) {
    const auto found = shown_.find(serverId);
    if (found == shown_.end()) return;
    const auto ours = serverIds_.find(found->second.id);
    // Two overlapping show() calls for id 7 can both send 0 and get 42 and 43; serverIds_ then
    // holds only the later answer, say 43. When 42 closes, this test keeps the link from 7 to 43.
    if (ours != serverIds_.end() && ours->second == serverId) serverIds_.erase(ours);
    shown_.erase(found);
}

}  // namespace tavik::runner
