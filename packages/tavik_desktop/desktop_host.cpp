/*
 * Joins the messenger to the desktop services for the window, tray, system notices, incoming
 * links, clipboard and opened attachments. initialize() sets up the private folders, reads the
 * notice setting and registers the host as a listener; until it has got that far, saving the
 * setting and opening attachments throw. Events then arrive in the on... handlers, several of
 * which start coroutines through startDetached. The host may be destroyed while a coroutine waits,
 * so coroutines copy the service pointers they need and check an Alive token before they touch
 * members again. account_, enabled_, suspended_, supported_ and focused_ decide whether a message
 * notice appears, and shownIds_ records which ones to withdraw. quit() waits for saves, withdraws
 * the notices and destroys the window last.
 */
#include "tavik_desktop/desktop_host.h"

#include <QFile>
#include <QObject>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/crypto/sha256.h"
#include "platform/platform_error.h"
#include "tavik_desktop/desktop_files.h"
#include "tavik_messenger/desktop/offset_timezone.h"
#include "tavik_messenger/desktop/product_hosts.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

namespace keys = platform::keys;

// Where the compiled-in icons live: <root>/icon.<extension>.
constexpr const char* kIconAssetRoot = ":/packages/tavik_desktop/assets";
constexpr const char* kNoticeTitlePrefix = "Tavik · ";

// Runs an operation started by an event to its end; an event handler has nobody to report a failure to.
QCoro::Task<void> runDetached(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning("Desktop host: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("Desktop host: %s failed", what);
    }
}

// For event handlers that return before the work is done. runDetached takes the task by value, so
// its own coroutine frame keeps the task alive, and its catch blocks turn failures into log lines.
// `what` is kept as a bare pointer and read after the waits, so pass a string literal.
void startDetached(QCoro::Task<void> task, const char* what) {
    // The task runs on by itself once its handle is gone.
    runDetached(std::move(task), what);
}

// encodeName converts the UTF-16 QString to the byte form Qt uses for file names, so paths with
// non-ASCII characters name the same file here as in Qt's own calls.
std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Callers must test the result for null before they use it: a preview need not hold every key.
const std::string* find(const NotificationPreview& preview, std::string_view key) {
    return preview.find(key);
}

// An operation that needs the host after a wait and finds it gone ends with this.
void requireHost(const DesktopHost::Alive& alive) {
    if (!alive) throw StateError("Desktop host closed");
}

}  // namespace

// A service may be absent, so the members can be null. initialize() insists only on the window; it
// skips notices and links and runs without a tray when those are missing. The clipboard, launcher
// and package information are checked at the time of use.
NativeDesktopHost::NativeDesktopHost(const platform::PlatformRegistry& services,
                                     platform_rules::ActionLinkParser parseActionLink,
                                     QString supportDirectory)
    : window_(services.get<platform::WindowManager>(keys::kWindowManager)),
      tray_(services.get<platform::Tray>(keys::kTray)),
      notifications_(services.get<platform::LocalNotifications>(keys::kLocalNotifications)),
      links_(services.get<platform::IncomingLinks>(keys::kIncomingLinks)),
      clipboard_(services.get<platform::Clipboard>(keys::kClipboard)),
      launcher_(services.get<platform::UrlLauncher>(keys::kUrlLauncher)),
      packageInfo_(services.get<platform::PackageInfo>(keys::kPackageInfo)),
      parseActionLink_(std::move(parseActionLink)),
      supportOverride_(std::move(supportDirectory)) {}

// The language context goes first because its connection runs a lambda that captures `this`. Each
// flag is set only after the host was added to that service, so a set flag also means that the
// pointer is not null.
NativeDesktopHost::~NativeDesktopHost() {
    languageContext_.reset();
    if (linkSubscribed_) links_->removeListener(this);
    if (trayListening_) tray_->removeListener(this);
    if (noticesListening_) notifications_->removeListener(this);
    if (windowListening_) window_->removeListener(this);
}

// The same account and event give the same id, which is how showNotification recognises a message
// it has already announced. A preview without an event id hashes just "account:", so all such
// previews of one account share one id.
int NativeDesktopHost::messageNoticeId(std::string_view account, std::string_view eventId) {
    std::string material(account);
    material += ':';
    material += eventId;
    const Bytes digest = crypto::sha256(asBytes(material));
    // Takes the first four digest bytes, most significant first, and keeps the low 30 bits, so the
    // id is never negative and fits an int. A digest starting ff 00 00 01 gives 0xFF000001, and
    // the mask leaves 0x3F000001.
    const std::uint32_t head = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                               (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    return static_cast<int>(head & 0x3FFFFFFFu);
}

// ---- start-up ----

QCoro::Task<void> NativeDesktopHost::initialize(std::vector<std::string> arguments) {
    const Alive alive = this->alive();
    if (initialized_) throw StateError("Desktop host already initialised");
    // Set before any of the work, so an initialize() that failed part way cannot be run again on
    // the same host.
    initialized_ = true;
    if (!window_) throw StateError("No window service");
    // The services stay with this frame, whatever happens to the host while one of them is awaited.
    const std::shared_ptr<platform::WindowManager> window = window_;
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    const std::shared_ptr<platform::Tray> tray = tray_;
    const std::shared_ptr<platform::IncomingLinks> links = links_;

    const std::filesystem::path support =
        nativePath(supportOverride_.isEmpty() ? storage_io::applicationSupportDirectory() : supportOverride_);
    // Comes before anything is read or written below it: this throws unless the folder is private
    // to the user, and then start-up ends here.
    desktop_files::ensurePrivateFolder(support);

    preferences_ = support / desktop_files::kSettingsFile;
    enabled_ = desktop_files::readNotificationsSetting(preferences_);

    exports_ = support / "exports";
    desktop_files::ensurePrivateFolder(exports_);
    // Runs before this session can export anything. Folders stay for 24 hours because another
    // program may still have an attachment open from an earlier run.
    desktop_files::pruneExports(exports_, std::chrono::system_clock::now());

    // The tray is given a file path, while the icons are compiled into the program as Qt
    // resources, so they must exist as real files before setIcon is called.
    copyIcons(support);
    icon_ = support / "icon.png";
    trayIcon_ = icon_;

    auto windowReady = window->ensureInitialized();
    co_await std::move(windowReady);
    // From here on each wait is followed by such a check before a member is used; it throws if the
    // host was destroyed in the meantime.
    requireHost(alive);
    window->addListener(this);
    windowListening_ = true;

    // Notices are optional. If the service cannot start, supported_ is not set and the notice
    // methods return early, while the rest of start-up goes on.
    if (notifications) {
        std::optional<std::string> failure;
        try {
            auto starting = notifications->initialize();
            co_await std::move(starting);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Placed after the catch because the host may be gone whether the service started or
        // failed, and both branches below write members.
        requireHost(alive);
        if (failure) {
            qInfo("Desktop notices unsupported: %s", failure->c_str());
        } else {
            notifications->addListener(this);
            noticesListening_ = true;
            supported_ = true;
        }
    }

    trayReady_ = true;
    std::optional<std::string> trayFailure;
    try {
        // Sends a missing service down the same path as a tray that fails to start. trayListening_
        // is still false then, so the clean-up below does not touch the null pointer.
        if (!tray) throw platform::UnsupportedError("No tray service");
        tray->addListener(this);
        trayListening_ = true;
        auto setIcon = tray->setIcon(trayIcon_.string());
        co_await std::move(setIcon);
        requireHost(alive);
        auto installing = installTrayMenu();
        co_await std::move(installing);
    } catch (const std::exception& e) {
        trayFailure = e.what();
    }
    requireHost(alive);
    if (trayFailure) {
        qInfo("No tray: %s", trayFailure->c_str());
        // Makes minimize() use the window's ordinary minimise from now on; a hidden window could
        // not be brought back without a tray icon.
        trayReady_ = false;
        if (trayListening_) tray->removeListener(this);
        trayListening_ = false;
    }

    // Serves as the context object of the connection: Qt drops the connection when it is
    // destroyed, so the lambda cannot run with a dangling `this`. The menu labels are translated
    // when the menu is built, so a language change has to install it again.
    languageContext_ = std::make_unique<QObject>();
    QObject::connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, languageContext_.get(),
                     [this] {
                         if (trayReady_) startDetached(installTrayMenu(), "tray menu relabelling");
                     });

    // The user is asked only if notices are switched on and the service has started. The answer is
    // not used here, because notificationState() reads the permission afresh; only a request that
    // fails marks notices as unsupported.
    if (enabled_ && supported_) {
        std::optional<std::string> failure;
        try {
            auto asking = notifications->requestPermission();
            co_await std::move(asking);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        requireHost(alive);
        if (failure) {
            qInfo("Notice permission request failed: %s", failure->c_str());
            supported_ = false;
        }
    }

    // With closing prevented, the close button reaches onWindowCloseRequested(), which minimises
    // instead of ending the program. This call and the three after it use only the local window
    // pointer, so one host check after the last is enough.
    auto preventing = window->setPreventClose(true);
    co_await std::move(preventing);
    auto titling = window->setTitle(kWindowTitle);
    co_await std::move(titling);
    const platform::Size minimum{420, 560};
    auto limiting = window->setMinimumSize(minimum);
    co_await std::move(limiting);
    const platform::Size size{1100, 760};
    auto sizing = window->setSize(size);
    co_await std::move(sizing);
    requireHost(alive);

    if (links) {
        // Listening starts before the initial link is asked for, so a link that arrives during
        // that wait is not lost.
        links->addListener(this);
        linkSubscribed_ = true;
        auto asking = links->initialLink();
        const std::optional<std::string> initial = co_await std::move(asking);
        requireHost(alive);
        if (initial) acceptLink(*initial);
    }

    // acceptLink keeps one pending action and a later one replaces it. If both the initial link
    // and an argument are accepted, takeAction() returns the one from the argument.
    for (const std::string& argument : arguments) {
        if (const std::optional<std::string> link = platform_rules::argumentLink(argument)) acceptLink(*link);
    }
}

void NativeDesktopHost::copyIcons(const std::filesystem::path& support) {
    for (const char* extension : {"png", "ico"}) {
        QFile asset(QString::fromLatin1(kIconAssetRoot) + QStringLiteral("/icon.") +
                    QLatin1String(extension));
        // A missing icon is an error in the build rather than in the user's system, so it stops
        // start-up instead of being logged.
        if (!asset.open(QIODevice::ReadOnly))
            throw StateError(std::string("Missing icon asset ") + extension);
        const QByteArray bytes = asset.readAll();
        // The view only borrows the memory of `bytes`, which therefore has to stay in scope until
        // replaceFile returns.
        const ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
        desktop_files::replaceFile(support / (std::string("icon.") + extension), view);
    }
}

// Needs a tray service: initialize() calls it after its null check and the language handler only
// while trayReady_ is set. No member is touched after the wait.
QCoro::Task<void> NativeDesktopHost::installTrayMenu() {
    std::vector<platform::TrayMenuItem> items = {
        platform::TrayMenuItem::item("open", l10n::tr("desktop_show").toStdString()),
        platform::TrayMenuItem::separator(),
        platform::TrayMenuItem::item("quit", l10n::tr("desktop_quit").toStdString()),
    };
    // Kept so that onTrayMenuItemClicked can look up the clicked key. The copy must be made before
    // `items` is moved into the service.
    menu_ = items;
    const std::shared_ptr<platform::Tray> tray = tray_;
    auto installing = tray->setMenu(std::move(items));
    co_await std::move(installing);
}

// ---- window and tray ----

QCoro::Task<void> NativeDesktopHost::showWindow() {
    // Needs only the window service after its first wait.
    const std::shared_ptr<platform::WindowManager> window = window_;
    // show() undoes the hide and restore() the minimise, the two ways minimize() can put the
    // window away; focus comes last, when the window is there to take it. focused_ is not set here
    // but by the window's own focus event.
    auto showing = window->show();
    co_await std::move(showing);
    auto restoring = window->restore();
    co_await std::move(restoring);
    auto focusing = window->focus();
    co_await std::move(focusing);
}

void NativeDesktopHost::setFocused(bool focused) {
    // Listeners hear only of real changes, so a blur followed by a minimise notifies them once.
    if (focused_ == focused) return;
    focused_ = focused;
    notifyListeners();
}

void NativeDesktopHost::onWindowCloseRequested() {
    // Once quit() is running, a close request must not hide the window that quit() is about to
    // destroy.
    if (!quitting_) startDetached(minimize(), "minimising on close");
}

void NativeDesktopHost::onWindowFocus() {
    setFocused(true);
}
void NativeDesktopHost::onWindowBlur() {
    setFocused(false);
}
void NativeDesktopHost::onWindowMinimize() {
    setFocused(false);
}

// The system ends the program (logout, termination): quit our way, so that saves in flight finish first.
bool NativeDesktopHost::onQuitRequested() {
    startDetached(quit(), "quitting");
    return true;
}

void NativeDesktopHost::onTrayIconLeftPressed() {
    startDetached(showWindow(), "showing the window");
}

void NativeDesktopHost::onTrayIconRightPressed() {
    startDetached(popUpTrayMenu(), "tray menu");
}

QCoro::Task<void> NativeDesktopHost::popUpTrayMenu() {
    const std::shared_ptr<platform::Tray> tray = tray_;
    auto popping = tray->popUpContextMenu();
    co_await std::move(popping);
}

void NativeDesktopHost::onTrayMenuItemClicked(const std::string& key) {
    // Only normal items of the menu last installed count, so a separator or an unknown key does
    // nothing. Matching goes by key, not label, and so does not depend on the language.
    const auto item = std::find_if(menu_.begin(), menu_.end(), [&key](const platform::TrayMenuItem& i) {
        return i.kind == platform::TrayMenuItem::Kind::Normal && i.key == key;
    });
    if (item == menu_.end()) return;
    if (item->key == "open") {
        startDetached(showWindow(), "showing the window");
    } else if (item->key == "quit") {
        startDetached(quit(), "quitting");
    }
}

QCoro::Task<void> NativeDesktopHost::minimize() {
    // Done at once instead of waiting for the window's event, so that a message arriving while the
    // window is being put away is already announced.
    setFocused(false);
    const std::shared_ptr<platform::WindowManager> window = window_;
    if (trayReady_) {
        auto hiding = window->hide();
        co_await std::move(hiding);
    } else {
        auto minimizing = window->minimize();
        co_await std::move(minimizing);
    }
}

QCoro::Task<void> NativeDesktopHost::quit() {
    // quitting_ is not reset, so a second request from the tray or the system returns here while
    // the first carries on.
    if (quitting_) co_return;
    const Alive alive = this->alive();
    quitting_ = true;
    // Cleared before the first wait, so that no new message or call notice starts and no click on
    // an old one calls back into the application while the saves finish.
    account_.reset();
    onOpen_ = nullptr;
    const std::shared_ptr<platform::WindowManager> window = window_;
    const std::shared_ptr<platform::Tray> tray = tray_;

    // Saves in flight (account file, drafts) finish before the window and with it the program goes; one that
    // does not finish in time is given up rather than keeping the program alive.
    auto waiting = awaitQuitGuards(quitGuards(), kQuitGuardTimeout);
    if (!co_await std::move(waiting)) qWarning("Desktop host: quitting without the saves still running");
    // A host ended meanwhile has already let go of everything; the program is ending anyway.
    if (!alive) co_return;

    auto cancelling = cancelAllShown();
    co_await std::move(cancelling);
    if (!alive) co_return;
    if (linkSubscribed_) {
        // Clearing the flag as well keeps the destructor from removing the listener a second time.
        links_->removeListener(this);
        linkSubscribed_ = false;
    }
    // Quitting has begun and cannot be asked for again, so nothing here may keep the window from closing.
    if (trayReady_) {
        try {
            auto removing = tray->destroy();
            co_await std::move(removing);
        } catch (const std::exception& e) {
            qWarning("Desktop host: tray icon not removed: %s", e.what());
        }
    }
    // Uses only the local window pointer, so the host need not be checked again after the tray's
    // wait.
    try {
        auto allowing = window->setPreventClose(false);
        co_await std::move(allowing);
    } catch (const std::exception& e) {
        qWarning("Desktop host: close prevention not lifted: %s", e.what());
    }
    // Stands outside the try blocks: a failure here goes to the caller, and for a quit begun by an
    // event runDetached logs it.
    auto destroying = window->destroy();
    co_await std::move(destroying);
}

// ---- links ----

void NativeDesktopHost::onIncomingLink(const std::string& link) {
    acceptLink(link);
}

void NativeDesktopHost::acceptLink(const std::string& text) {
    std::optional<std::string> link = platform_rules::desktopAction(text, parseActionLink_);
    if (!link) return;
    // Only the newest action is kept. It waits here until takeAction() collects it, while the
    // window is brought forward.
    pendingAction_ = std::move(link);
    startDetached(showWindow(), "showing the window for a link");
}

std::optional<std::string> NativeDesktopHost::takeAction() {
    std::optional<std::string> action = std::move(pendingAction_);
    // Moving out of an optional leaves it engaged, so without the reset the next call would return
    // an emptied string instead of nothing.
    pendingAction_.reset();
    return action;
}

// ---- notices ----

bool NativeDesktopHost::isShown(int id) const {
    // shownIds_ holds the notices this host has asked for and not yet withdrawn, oldest first. It
    // is not a picture of the screen: opening a notice does not take its id out.
    return std::find(shownIds_.begin(), shownIds_.end(), id) != shownIds_.end();
}

void NativeDesktopHost::removeShown(int id) {
    std::erase(shownIds_, id);
}

QCoro::Task<void> NativeDesktopHost::cancelAllShown() {
    // The ids are taken out before the first wait, so a notice added while these are being
    // cancelled goes into a fresh list and stays tracked.
    const std::vector<int> ids = std::move(shownIds_);
    shownIds_.clear();
    // Needs only the service after its first wait.
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    // Ids are added only while supported_ is set, which requires a service. Without one the list
    // is empty and the null pointer is not used. One failed cancellation is logged and the others
    // still go ahead.
    for (const int id : ids) {
        try {
            auto cancelling = notifications->cancel(id);
            co_await std::move(cancelling);
        } catch (const std::exception& e) {
            qWarning("Desktop host: notice %d not cancelled: %s", id, e.what());
        }
    }
}

void NativeDesktopHost::writeSettings() {
    // The path is set by initialize(); before that there is no file to write to.
    if (preferences_.empty()) throw StateError("Desktop host not initialised");
    desktop_files::writeNotificationsSetting(preferences_, enabled_);
}

QCoro::Task<NotificationState> NativeDesktopHost::notificationState() {
    if (!supported_) co_return NotificationState{kPermissionUnsupported, false};
    const Alive alive = this->alive();
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    auto reading = notifications->notificationsEnabled();
    const bool granted = co_await std::move(reading);
    requireHost(alive);
    // The first value is the system's permission, the second whether message notices really
    // appear. With permission granted, the setting on and notices suspended, the result is
    // "granted" and false.
    co_return NotificationState{granted ? kPermissionGranted : kPermissionDenied,
                                granted && enabled_ && !suspended_};
}

QCoro::Task<NotificationState> NativeDesktopHost::enableNotifications() {
    const Alive alive = this->alive();
    // Without a started service there is nobody to ask.
    if (supported_) {
        const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
        auto asking = notifications->requestPermission();
        // The outcome is not looked at here. The user's choice is saved even if the system
        // refuses, and the state read at the end reports the refusal.
        co_await std::move(asking);
        requireHost(alive);
    }
    enabled_ = true;
    suspended_ = false;
    writeSettings();
    auto reading = notificationState();
    co_return co_await std::move(reading);
}

QCoro::Task<void> NativeDesktopHost::disableNotifications() {
    // Changed before any wait: a showNotification() already under way checks it again afterwards
    // and withdraws its own notice. The cancellation below also takes away a call notice.
    enabled_ = false;
    writeSettings();
    auto cancelling = cancelAllShown();
    co_await std::move(cancelling);
}

QCoro::Task<void> NativeDesktopHost::suspendNotifications() {
    // Not written to the settings file, so the user's own choice is kept. enableNotifications()
    // and activateNotifications() lift it again.
    suspended_ = true;
    auto cancelling = cancelAllShown();
    co_await std::move(cancelling);
}

QCoro::Task<NotificationState> NativeDesktopHost::activateNotifications(std::string account,
                                                                        OpenCallback onOpen) {
    const Alive alive = this->alive();
    // Notices of the previous account go before the new one is set; they carry the old account as
    // payload, so a click on one would be ignored afterwards.
    auto cancelling = cancelAllShown();
    co_await std::move(cancelling);
    requireHost(alive);
    account_ = std::move(account);
    onOpen_ = std::move(onOpen);
    // A new sign-in: the user's own choice holds again.
    suspended_ = false;
    auto reading = notificationState();
    co_return co_await std::move(reading);
}

void NativeDesktopHost::detachNotifications(const std::string& account) {
    // A late detach must not disturb a newer sign-in: if B has been activated since, detaching A
    // changes nothing.
    if (account_ != account) return;
    account_.reset();
    onOpen_ = nullptr;
    startDetached(cancelAllShown(), "cancelling notices");
}

QCoro::Task<void> NativeDesktopHost::showNotification(std::string account, NotificationPreview preview) {
    // With nobody signed in account_ is empty and differs from every account, so this also covers
    // the signed-out state. A focused window needs no notice.
    if (account_ != account || !enabled_ || suspended_ || !supported_ || focused_) co_return;
    const Alive alive = this->alive();
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    const std::string* eventId = find(preview, "event_id");
    const int id = messageNoticeId(account, eventId != nullptr ? *eventId : std::string());
    if (isShown(id)) co_return;
    // Keeps the list bounded by withdrawing the oldest notice first. Its id leaves the list before
    // the wait, so a call running at the same time does not pick the same one.
    if (shownIds_.size() >= kMaxTrackedNotices) {
        const int oldest = shownIds_.front();
        shownIds_.erase(shownIds_.begin());
        auto evicting = notifications->cancel(oldest);
        co_await std::move(evicting);
        // Gone meanwhile: the program is ending, a new notice would outlive its host.
        if (!alive) co_return;
    }
    // Recorded before the service is called, so that a second call for the same message stops at
    // isShown() and a cancelAllShown() during the wait includes this notice.
    shownIds_.push_back(id);

    const std::string* sender = find(preview, "sender_id");
    const std::string title = kNoticeTitlePrefix + (sender != nullptr ? *sender : std::string());
    const std::string* kind = find(preview, "preview_kind");
    const std::string* text = find(preview, "preview");
    // The message text is shown only when the kind is exactly "plain" and a text is present;
    // anything else gets the general translated line.
    const std::string body = kind != nullptr && *kind == "plain" && text != nullptr
                                 ? *text
                                 : l10n::tr("desktop_new_message").toStdString();
    try {
        // The account travels as the payload, which onNotificationOpened compares with the account
        // signed in at the time of the click.
        auto showing = notifications->show(id, title, body, account, true);
        co_await std::move(showing);
    } catch (...) {
        if (alive) removeShown(id);  // not shown: a later try of the same message may show it
        throw;
    }
    if (!alive) co_return;
    // Switched off or handed to another account while the notice was on its way.
    if (account_ != account || !enabled_ || suspended_) {
        // The id may already be gone through cancelAllShown(), but that cancellation could have
        // reached the service before the notice was up, so it is cancelled once more here.
        removeShown(id);
        auto cancelling = notifications->cancel(id);
        co_await std::move(cancelling);
    }
}

QCoro::Task<void> NativeDesktopHost::incomingCall(std::string caller) {
    // The message-notice switch is not asked: a call is announced also when message notices are off.
    if (focused_ || !supported_ || !account_) co_return;
    // All calls share one fixed id, so it is listed once however many calls come in, and
    // dismissCall() can find it without knowing the caller.
    if (!isShown(kCallNoticeId)) shownIds_.push_back(kCallNoticeId);
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    auto showing =
        notifications->show(kCallNoticeId, l10n::tr("s376").toStdString(), "@" + caller, *account_, false);
    co_await std::move(showing);
}

QCoro::Task<void> NativeDesktopHost::dismissCall() {
    // Does nothing unless a call notice is tracked, which also means that a service exists to
    // cancel it.
    if (!isShown(kCallNoticeId)) co_return;
    removeShown(kCallNoticeId);
    const std::shared_ptr<platform::LocalNotifications> notifications = notifications_;
    auto cancelling = notifications->cancel(kCallNoticeId);
    co_await std::move(cancelling);
}

void NativeDesktopHost::onNotificationOpened(const std::string& payload) {
    // A notice can outlive the sign-in that raised it; a click on one from another account is
    // ignored.
    if (!account_ || *account_ != payload) return;
    startDetached(openNotice(), "opening a notice");
}

QCoro::Task<void> NativeDesktopHost::openNotice() {
    const Alive alive = this->alive();
    auto showing = showWindow();
    co_await std::move(showing);
    if (!alive) co_return;
    // Read only after the wait, because detaching or quitting may have cleared it while the window
    // was being shown.
    if (onOpen_) {
        // Called through a copy, since the callback may itself detach or activate an account and
        // so replace onOpen_ while it is still running.
        const OpenCallback onOpen = onOpen_;
        onOpen(true);
    }
}

// ---- context, clipboard, files ----

QCoro::Task<PlatformContext> NativeDesktopHost::clientContext() {
    if (!packageInfo_) throw StateError("No package information");
    PlatformContext context;
    context.set("version", packageInfo_->version() + "+" + packageInfo_->buildNumber());
    context.set("platform", bot_client_context::buildPlatform());
    context.set("timezone", offsetTimezone());
    co_return context;
}

QCoro::Task<std::optional<DesktopFile>> NativeDesktopHost::clipboardFile() {
    if (!clipboard_) throw StateError("No clipboard");
    // Needs only the clipboard service after its first wait.
    const std::shared_ptr<platform::Clipboard> clipboard = clipboard_;
    auto readingImage = clipboard->readImage();
    std::optional<Bytes> image = co_await std::move(readingImage);
    // An image takes precedence over copied files, and an empty one counts as none, so the paths
    // are still tried.
    if (image && !image->empty()) co_return DesktopFile::inMemory(std::move(*image));

    auto readingPaths = clipboard->readFilePaths();
    const std::vector<std::string> paths = co_await std::move(readingPaths);
    if (paths.empty()) co_return std::nullopt;
    const std::filesystem::path first = paths.front();
    // A path that is gone (or is no file) is nothing to paste, not an error. One look answers both: the file
    // may go away between two of them.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(first, error);
    // A file of exactly the limit is accepted. A larger one yields nothing, just as an empty
    // clipboard does. Of several copied files only the first is considered.
    if (error || size > kClipboardFileLimit) co_return std::nullopt;
    co_return DesktopFile::onDisk(paths.front());
}

QCoro::Task<void> NativeDesktopHost::openAttachment(SecureBytes bytes, std::string name) {
    // Checked before anything is written, so an attachment of a type that may only be saved never
    // reaches the exports folder.
    if (!platform_rules::desktopOpenable(name)) throw StateError(l10n::tr("desktop_save_only").toStdString());
    if (exports_.empty()) throw StateError("Desktop host not initialised");
    // Only the extension of the given name is used; the file itself is always called "attachment".
    // It stays on disk after this method ends, because the other program still has to read it, and
    // a later start prunes it.
    const std::filesystem::path file =
        desktop_files::writeExport(exports_, bytes.view(), platform_rules::attachmentExtension(name));
    // The content is on disk now, so the copy in memory is let go before the wait for the
    // launcher.
    bytes.clear();
    bool opened = false;
    if (const std::shared_ptr<platform::UrlLauncher> launcher = launcher_) {
        try {
            auto opening = launcher->openFile(file.string());
            opened = co_await std::move(opening);
        } catch (const std::exception& e) {
            qWarning("Desktop host: opening an attachment failed: %s", e.what());
        }
    }
    // A missing launcher, a launcher that throws and one that reports false all end in this one
    // translated message; the details go only to the log.
    if (!opened) throw StateError(l10n::tr("desktop_open_failed").toStdString());
}

// Handles failure as openAttachment() does: `opened` turns true only if the launcher reports
// success, and otherwise the caller gets a translated error.
QCoro::Task<void> NativeDesktopHost::openAgentStore() {
    bool opened = false;
    if (const std::shared_ptr<platform::UrlLauncher> launcher = launcher_) {
        try {
            auto opening = launcher->openUrl("https://" + product_hosts::agentStoreHost() + "/");
            opened = co_await std::move(opening);
        } catch (const std::exception& e) {
            qWarning("Desktop host: opening the agent store failed: %s", e.what());
        }
    }
    if (!opened) throw StateError(l10n::tr("desktop_open_failed").toStdString());
}

}  // namespace tavik
