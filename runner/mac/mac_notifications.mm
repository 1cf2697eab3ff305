#include "mac_notifications.h"

#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <qcoro/qcorofuture.h>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <memory>
#include <string>
#include <utility>

#include "platform/platform_error.h"

namespace {

using tavik::runner::MacNotifications;

// How a call of the framework ended. Its completion handlers run on a queue of the framework's, so the
// outcome travels through a promise to the coroutine that waits on the Qt thread.
struct Outcome {
    bool ok = true;
    bool granted = false;
    std::string error;
};

std::shared_ptr<QPromise<Outcome>> startedPromise() {
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    return promise;
}

void complete(const std::shared_ptr<QPromise<Outcome>>& promise, bool granted, NSError* error) {
    Outcome outcome;
    outcome.granted = granted;
    if (error != nil) {
        outcome.ok = false;
        outcome.error = QString::fromNSString(error.localizedDescription).toStdString();
    }
    promise->addResult(std::move(outcome));
    promise->finish();
}

// The framework throws an Objective-C exception for a process without a bundle identifier.
bool inBundle() {
    return NSBundle.mainBundle.bundleIdentifier != nil;
}

NSString* identifierOf(int id) {
    return [NSString stringWithFormat:@"tavik-notice-%d", id];
}

NSString* text(const std::string& value) {
    // Invalid UTF-8 becomes replacement characters rather than a nil string.
    return QString::fromStdString(value).toNSString();
}

}  // namespace

@interface TavikNoticeDelegate : NSObject <UNUserNotificationCenterDelegate>
- (void)setService:(std::weak_ptr<MacNotifications>)service;
@end

@implementation TavikNoticeDelegate {
    std::weak_ptr<MacNotifications> _service;
}

- (void)setService:(std::weak_ptr<MacNotifications>)service {
    _service = std::move(service);
}

// Shown while the program is frontmost too: the desktop host asks for notices only while its window has no
// focus, and a window hidden into the tray leaves the program frontmost.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    (void)center;
    UNNotificationPresentationOptions options =
        UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList;
    if (notification.request.content.sound != nil) options |= UNNotificationPresentationOptionSound;
    completionHandler(options);
}

// A click on the notice itself (not a dismissal) is an opening; it is handed to the Qt thread, where the
// service may be gone by then.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    (void)center;
    if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
        const std::string identifier =
            QString::fromNSString(response.notification.request.identifier).toStdString();
        const std::weak_ptr<MacNotifications> service = _service;
        dispatch_async(dispatch_get_main_queue(), ^{
          if (const auto alive = service.lock()) alive->opened(identifier);
        });
    }
    completionHandler();
}

@end

namespace tavik::runner {

struct MacNotifications::Delegate {
    TavikNoticeDelegate* object = [[TavikNoticeDelegate alloc] init];
};

MacNotifications::MacNotifications() : delegate_(std::make_unique<Delegate>()) {}

MacNotifications::~MacNotifications() {
    if (!started_) return;
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    // The centre holds its delegate weakly; it must not outlive this object as the delegate.
    if (center.delegate == delegate_->object) center.delegate = nil;
}

QCoro::Task<void> MacNotifications::initialize() {
    if (!inBundle()) throw platform::UnsupportedError("notices need the application bundle");
    if (!started_) {
        [delegate_->object setService:weak_from_this()];
        UNUserNotificationCenter.currentNotificationCenter.delegate = delegate_->object;
        started_ = true;
    }
    co_return;
}

QCoro::Task<void> MacNotifications::requestPermission() {
    if (!started_) throw platform::UnsupportedError("the notification service is not started");
    const auto promise = startedPromise();
    QFuture<Outcome> answer = promise->future();
    [UNUserNotificationCenter.currentNotificationCenter
        requestAuthorizationWithOptions:(UNAuthorizationOptionAlert | UNAuthorizationOptionSound |
                                         UNAuthorizationOptionBadge)
                      completionHandler:^(BOOL granted, NSError* error) {
                        complete(promise, granted, error);
                      }];
    // A refusal is an answer, read through notificationsEnabled(); only a failure to ask is an error.
    const Outcome outcome = co_await answer;
    if (!outcome.ok) throw platform::PlatformError("notice permission not asked: " + outcome.error);
}

QCoro::Task<bool> MacNotifications::notificationsEnabled() {
    if (!started_) co_return false;
    const auto promise = startedPromise();
    QFuture<Outcome> answer = promise->future();
    [UNUserNotificationCenter.currentNotificationCenter getNotificationSettingsWithCompletionHandler:^(
                                                            UNNotificationSettings* settings) {
      const UNAuthorizationStatus status = settings.authorizationStatus;
      complete(promise,
               status == UNAuthorizationStatusAuthorized || status == UNAuthorizationStatusProvisional, nil);
    }];
    const Outcome outcome = co_await answer;
    co_return outcome.granted;
}

QCoro::Task<void> MacNotifications::show(int id, std::string title, std::string body, std::string payload,
                                         bool sound) {
    if (!started_) throw platform::UnsupportedError("the notification service is not started");
    const auto self = shared_from_this();  // the payload is recorded after the framework's answer

    // Plain text: the framework shows no markup. The same identifier replaces the notice shown before.
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = text(title);
    content.body = text(body);
    content.sound = sound ? UNNotificationSound.defaultSound : nil;
    NSString* identifier = identifierOf(id);
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:identifier
                                                                          content:content
                                                                          trigger:nil];
    const auto promise = startedPromise();
    QFuture<Outcome> answer = promise->future();
    [UNUserNotificationCenter.currentNotificationCenter addNotificationRequest:request
                                                         withCompletionHandler:^(NSError* error) {
                                                           complete(promise, false, error);
                                                         }];
    const Outcome outcome = co_await answer;
    if (!outcome.ok) throw platform::PlatformError("the notice was not shown: " + outcome.error);
    payloads_[QString::fromNSString(identifier).toStdString()] = std::move(payload);
}

QCoro::Task<void> MacNotifications::cancel(int id) {
    if (!started_) co_return;
    NSString* identifier = identifierOf(id);
    payloads_.erase(QString::fromNSString(identifier).toStdString());
    UNUserNotificationCenter* center = UNUserNotificationCenter.currentNotificationCenter;
    [center removePendingNotificationRequestsWithIdentifiers:@[ identifier ]];
    [center removeDeliveredNotificationsWithIdentifiers:@[ identifier ]];
    co_return;
}

void MacNotifications::addListener(platform::NotificationListener* listener) {
    listeners_.add(listener);
}

void MacNotifications::removeListener(platform::NotificationListener* listener) {
    listeners_.remove(listener);
}

void MacNotifications::opened(const std::string& identifier) {
    // Notices of an earlier run of the program carry no payload here and open nothing.
    const auto found = payloads_.find(identifier);
    if (found == payloads_.end()) return;
    const std::string payload = found->second;
    payloads_.erase(found);  // the system removes a notice once it is clicked
    listeners_.notify([&](platform::NotificationListener& l) { l.onNotificationOpened(payload); });
}

}  // namespace tavik::runner
