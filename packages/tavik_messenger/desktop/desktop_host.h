#pragma once

// How the messenger reaches the desktop: notices, the call notice, the pending action link, clipboard files,
// opening attachments, the agent store page, the platform part of the client context, minimise, quit and the
// window focus. Screens use the host in the desktopHost() slot and nothing else of the desktop.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/pipeline/string_map.h"
#include "tavik_messenger/desktop/notification_types.h"

namespace tavik {

// "version", "platform" and "timezone": the desktop's part of the client context.
using PlatformContext = StringMap;

// A file that a paste takes from the clipboard: image bytes held in memory (no name, no type) or a file on
// disk.
struct DesktopFile {
    enum class Kind { Memory, Path };
    Kind kind = Kind::Memory;
    Bytes bytes;       // Kind::Memory
    std::string path;  // Kind::Path
    std::string name;  // Kind::Memory: the name it is sent under; empty: "attachment"

    static DesktopFile inMemory(Bytes bytes, std::string name = {}) {
        return DesktopFile{Kind::Memory, std::move(bytes), {}, std::move(name)};
    }
    static DesktopFile onDisk(std::string path) { return DesktopFile{Kind::Path, {}, std::move(path), {}}; }
};

// The host is owned by the desktopHost() slot, which ends it at a fixed point (the application object's end)
// whatever still waits on a platform service then; so it does not live in a shared_ptr held by its
// operations. Instead an operation takes alive() before its first wait and, after each wait, touches the
// host only while that guard holds; services it awaits are held by their shared_ptr.
class DesktopHost {
public:
    using ListenerId = std::uint64_t;
    // Called with true when a notice of the active account is opened.
    using OpenCallback = std::function<void(bool)>;
    // A pending save that quitting must wait for; it should not fail, and a failure does not stop the quit.
    using QuitGuard = std::function<QCoro::Task<void>()>;
    // How long quitting waits for the quit guards, all together, before it goes on without them: a save that
    // never ends must not keep the program from ending.
    static constexpr std::chrono::milliseconds kQuitGuardTimeout{3000};

    // Tells an operation that resumed after a wait whether its host still exists.
    class Alive {
    public:
        explicit Alive(std::weak_ptr<const void> token) : token_(std::move(token)) {}
        explicit operator bool() const { return !token_.expired(); }

    private:
        std::weak_ptr<const void> token_;
    };

    DesktopHost() = default;
    DesktopHost(const DesktopHost&) = delete;
    DesktopHost& operator=(const DesktopHost&) = delete;
    virtual ~DesktopHost();

    // Whether the main window has the focus. Listeners hear of every change.
    virtual bool focused() const = 0;
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

    virtual QCoro::Task<NotificationState> enableNotifications() = 0;
    virtual QCoro::Task<void> disableNotifications() = 0;
    // Stops message notices while no account is signed in, without touching the user's stored choice:
    // the next activateNotifications brings that choice back.
    virtual QCoro::Task<void> suspendNotifications() = 0;
    virtual QCoro::Task<NotificationState> notificationState() = 0;
    // Makes `account` the one whose notices are shown, cancelling the notices shown so far.
    virtual QCoro::Task<NotificationState> activateNotifications(std::string account,
                                                                 OpenCallback onOpen) = 0;
    virtual void detachNotifications(const std::string& account) = 0;
    virtual QCoro::Task<void> showNotification(std::string account, NotificationPreview preview) = 0;
    virtual QCoro::Task<void> incomingCall(std::string caller) = 0;
    virtual QCoro::Task<void> dismissCall() = 0;
    virtual QCoro::Task<PlatformContext> clientContext() = 0;

    // The pending action link, which is removed; none when there is none.
    virtual std::optional<std::string> takeAction() = 0;
    // The image or the first file on the clipboard, or none.
    virtual QCoro::Task<std::optional<DesktopFile>> clipboardFile() = 0;
    // Opens a decrypted attachment with the default application. StateError with a localised text when the
    // type may only be saved or the desktop could not open it.
    virtual QCoro::Task<void> openAttachment(SecureBytes bytes, std::string name) = 0;
    // StateError with a localised text when the browser could not be started.
    virtual QCoro::Task<void> openAgentStore() = 0;

    virtual QCoro::Task<void> minimize() = 0;
    // Ends the program once the registered quit guards have finished, or kQuitGuardTimeout has passed; a
    // second call does nothing.
    virtual QCoro::Task<void> quit() = 0;

    // Saves in flight (the account file, drafts) register here so that quitting waits for them.
    ListenerId addQuitGuard(QuitGuard guard);
    void removeQuitGuard(ListenerId id);

protected:
    void notifyListeners();
    // The guards registered now, in order of registration.
    std::vector<QuitGuard> quitGuards() const;
    // Waits for `guards` (all running at once) for at most `limit`; false when the time ran out first. A
    // guard's failure is logged and counts as finished. Touches no host, so the host may go meanwhile.
    static QCoro::Task<bool> awaitQuitGuards(std::vector<QuitGuard> guards, std::chrono::milliseconds limit);
    Alive alive() const { return Alive(life_); }

private:
    std::shared_ptr<const int> life_ = std::make_shared<const int>(0);
    ListenerId nextId_ = 1;
    std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
    std::vector<std::pair<ListenerId, QuitGuard>> quitGuards_;
};

// The desktop host of this process, or null in a build without one.
DesktopHost* desktopHost();
// Fills the slot (the entry point does so once); null empties it.
void setDesktopHost(std::unique_ptr<DesktopHost> host);

}  // namespace tavik
