/*
 * Keeps one account's notification switch in step with the bridge, registers for push where no
 * desktop host serves the notices, and turns message records into notices. Activation, enabling
 * and refreshing copy the bridge's answer into the members, and active_ then gates both
 * registration and showing. Registrations go through a single-flight runner, which lets switching
 * off wait for one under way before it gives up the subscription. Because members can change
 * during any co_await, active_ is tested again after the waits that matter. Most failures end as a
 * status key or are dropped, while those of enable reach the caller.
 */
#include "tavik_messenger/notifications/controller.h"

#include <qcoro/qcorofuture.h>
#include <QByteArray>

#include <limits>
#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/preview.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// Ids go into a query string, so characters with a meaning there must be escaped: "a&b" becomes
// "a%26b" and cannot start a second parameter.
std::string queryComponent(const std::string& value) {
    return QByteArray::fromStdString(value).toPercentEncoding().toStdString();
}

}  // namespace

namespace notifications {

// The line break marks where the identity ends, so identity "a" with user "bc" and identity "ab"
// with user "c" give different tags. Changing this text in any way changes the tag under which the
// host knows existing accounts.
std::string accountTag(std::string_view serverOrigin, std::string_view userId) {
    std::string text = server_identity::serverIdentity(serverOrigin);
    text += '\n';
    text += userId;
    return hex::encode(crypto::sha256(asBytes(text)));
}

}  // namespace notifications

std::shared_ptr<Notifications> Notifications::create(std::shared_ptr<ApiTransport> transport, std::string userId,
                                                     DeviceIdSource deviceId) {
    // Read into a local first: arguments of one call have no fixed order of evaluation, so the
    // transport pointer could already be moved from when origin() is called.
    std::string origin = transport->origin();
    return create(std::move(transport), std::move(origin), std::move(userId), nullptr, std::move(deviceId));
}

std::shared_ptr<Notifications> Notifications::create(std::shared_ptr<MessageTransport> transport,
                                                     std::string serverOrigin, std::string userId,
                                                     std::unique_ptr<NotificationBridge> bridge,
                                                     DeviceIdSource deviceId) {
    return std::make_shared<Notifications>(Private(), std::move(transport), std::move(serverOrigin),
                                           std::move(userId), std::move(bridge), std::move(deviceId));
}

// The tag is computed from the member userId_, since the parameter has been moved from by then.
// This relies on userId_ being declared before tag_ in the class, as members are initialised in
// declaration order.
Notifications::Notifications(Private, std::shared_ptr<MessageTransport> transport, std::string serverOrigin,
                             std::string userId, std::unique_ptr<NotificationBridge> bridge,
                             DeviceIdSource deviceId)
    : transport_(std::move(transport)),
      userId_(std::move(userId)),
      tag_(notifications::accountTag(serverOrigin, userId_)),
      bridge_(bridge ? std::move(bridge) : std::make_unique<NotificationBridge>()),
      deviceId_(std::move(deviceId)) {}

Notifications::~Notifications() = default;

QString Notifications::status() const {
    return l10n::tr(statusKey_);
}

// Being enabled is the user's switch, being active also needs the permission: enabled with
// "denied" gives enabled_ true and active_ false. An empty permission is reported as "unknown" and
// does not count as granted.
void Notifications::takeState(const NotificationState& state) {
    permission_ = state.permission.empty() ? "unknown" : state.permission;
    enabled_ = state.enabled;
    active_ = enabled_ && state.permission == kPermissionGranted;
}

QCoro::Task<void> Notifications::activate(NotificationBridge::WakeCallback onWake) {
    const std::shared_ptr<Notifications> self = shared_from_this();
    try {
        auto activating = bridge_->activate(tag_, std::move(onWake));
        const NotificationState state = co_await std::move(activating);
        // Stored before configure runs, so if that step fails the permission is already up to date
        // while enabled_ and active_ keep their earlier values.
        permission_ = state.permission.empty() ? "unknown" : state.permission;
        auto configuring = bridge_->configure();
        co_await std::move(configuring);
        enabled_ = state.enabled;
        active_ = enabled_ && state.permission == kPermissionGranted;
    } catch (const std::exception&) {
        statusKey_ = "s118";
        co_return;
    }
    if (active_) {
        auto registering = registerNotifications();
        co_await std::move(registering);
    }
}

QCoro::Task<void> Notifications::registerNotifications() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    // Held by the single-flight runner until the registration ends, whoever waits for it.
    std::function<QCoro::Task<void>()> operation = [self] { return self->runRegistration(); };
    try {
        auto joining = registration_.run(std::move(operation));
        co_await std::move(joining);
    } catch (const std::exception&) {
        // runRegistration turns its failures into the status text; nothing else can fail here.
    }
}

QCoro::Task<void> Notifications::runRegistration() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    // Callers may ask for a registration while notices are off; it then ends here and leaves the
    // status text untouched.
    if (!active_) co_return;
    // A bridge with a host needs no push subscription, so the status is the whole outcome and no
    // request is sent.
    if (bridge_->hasHost()) {
        statusKey_ = "desktop_notifications_running";
        co_return;
    }
    statusKey_ = "s121";
    try {
        auto registering = pushRegistration();
        co_await std::move(registering);
    } catch (const std::exception&) {
        statusKey_ = "s124";
    }
}

QCoro::Task<void> Notifications::pushRegistration() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    auto fetching = transport_->request("GET", "/api/v1/notifications/config");
    const bj::object config = co_await std::move(fetching);
    json::optionalString(config, "vapid_public");

    auto asking = bridge_->subscription();
    const bj::object subscription = co_await std::move(asking);
    // The subscription's platform name is used as a key into the server's config. With platform
    // "p" the config must hold "p": true; a missing key, false or a value that is not a boolean
    // ends with status "s122" and no subscription.
    const bj::value* platform = subscription.if_contains("platform");
    const bj::value* offered =
        platform && platform->is_string() ? config.if_contains(platform->get_string()) : nullptr;
    if (subscription.empty() || !offered || !offered->is_bool() || !offered->get_bool()) {
        statusKey_ = "s122";
        co_return;
    }
    // Notices may have been switched off during the two waits above. Stopping here avoids creating
    // a subscription that switchOff would have to give up at once.
    if (!active_) co_return;

    auto reading = readDeviceId();
    const std::optional<std::string> deviceId = co_await std::move(reading);
    // The id goes into a copy, which leaves subscription unchanged for the second attempt below.
    bj::object body = subscription;
    if (deviceId) body["device_id"] = *deviceId;

    // Older servers refuse the unknown "device_id" key; they get the subscription alone.
    bool retryWithoutDevice = false;
    bj::object answer;
    try {
        auto subscribing = transport_->request("POST", "/api/v1/notifications/subscribe", bj::value(body));
        answer = co_await std::move(subscribing);
    } catch (const ApiException& e) {
        // The second attempt needs status 400, the error "invalid_json" and a device id that was
        // really sent; without one the same body would go out twice. Other failures are rethrown
        // and become status "s124" in runRegistration.
        if (e.status() != 400 || e.error() != "invalid_json" || !deviceId) throw;
        retryWithoutDevice = true;
    }
    if (retryWithoutDevice) {
        auto subscribing =
            transport_->request("POST", "/api/v1/notifications/subscribe", bj::value(subscription));
        answer = co_await std::move(subscribing);
    }
    // Kept for switchOff, which names this id when it unsubscribes.
    subscriptionId_ = json::requireString(answer, "id");
    statusKey_ = "s123";
}

// A missing source and a failing one both give no id, so the registration goes on without it
// instead of failing.
QCoro::Task<std::optional<std::string>> Notifications::readDeviceId() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    if (!deviceId_) co_return std::nullopt;
    try {
        auto reading = deviceId_();
        co_return co_await std::move(reading);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> Notifications::enable() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    // Not wrapped in a try block: an exception leaves before any member has changed, so the
    // previous state and status stand.
    auto enabling = bridge_->enable();
    const NotificationState state = co_await std::move(enabling);
    permission_ = state.permission.empty() ? "unknown" : state.permission;
    enabled_ = active_ = state.enabled;
    if (active_) {
        auto registering = registerNotifications();
        co_await std::move(registering);
    } else {
        // Tells a platform without notices from one that did not switch them on; "denied" and
        // "unknown" both lead to "s120".
        statusKey_ = permission_ == kPermissionUnsupported ? "s119" : "s120";
    }
}

QCoro::Task<void> Notifications::disable() {
    return switchOff(true);
}

QCoro::Task<void> Notifications::suspend() {
    return switchOff(false);
}

// Shared by disable and suspend, which differ in the bridge call alone. The order is flags,
// bridge, running registration, status, and the unsubscribe request last.
QCoro::Task<void> Notifications::switchOff(bool userChoice) {
    const std::shared_ptr<Notifications> self = shared_from_this();
    // Cleared before the first wait, so that show and a registration under way see the change at
    // their next check of active_.
    active_ = enabled_ = false;
    try {
        auto disabling = userChoice ? bridge_->disable() : bridge_->suspend();
        co_await std::move(disabling);
    } catch (const std::exception&) {
        // Off in memory whatever the host managed to store.
    }
    // A registration already past its check can still store a subscription id and write its own
    // status. Waiting for it lets the code below find that id, and keeps "s117" from being
    // overwritten by it.
    if (registration_.running()) {
        auto joining = registerNotifications();
        co_await std::move(joining);
    }
    statusKey_ = "s117";

    if (!subscriptionId_) co_return;
    bj::object body{{"id", *subscriptionId_}};
    // Forgotten before the request is sent, so a second call during the wait does not unsubscribe
    // the same id again. A failed request is not repeated either.
    subscriptionId_.reset();
    try {
        auto unsubscribing =
            transport_->request("POST", "/api/v1/notifications/unsubscribe", bj::value(std::move(body)));
        co_await std::move(unsubscribing);
    } catch (const std::exception&) {
        // The server drops subscriptions that stop answering.
    }
}

// When the bridge fails, the last known state stays. The status key is left alone and no
// registration is started, even if notices have just become active.
QCoro::Task<void> Notifications::refreshState() {
    const std::shared_ptr<Notifications> self = shared_from_this();
    try {
        auto reading = bridge_->state();
        const NotificationState state = co_await std::move(reading);
        takeState(state);
    } catch (const std::exception&) {
    }
}

QCoro::Task<std::optional<bj::object>> Notifications::fetchFull(bj::object message) {
    const std::shared_ptr<Notifications> self = shared_from_this();
    std::string conversation;
    // A non-empty chat_id selects the chat's history; a missing, empty or non-string one means a
    // direct conversation, which is looked up by its sender.
    const bj::value* chatId = message.if_contains("chat_id");
    if (chatId && chatId->is_string() && !chatId->get_string().empty()) {
        conversation = "chat_id=" + queryComponent(std::string(chatId->get_string()));
    } else {
        conversation = "peer_id=" + queryComponent(json::requireString(message, "sender_id"));
    }
    const std::int64_t sequence = json::requireInt(message, "sequence");
    // The page starts after the sequence before this one; the lowest has none.
    if (sequence == std::numeric_limits<std::int64_t>::min()) throw FormatError("Invalid sequence");
    // For sequence 42 this asks for after=41 and limit=1, so the first record the page can hold is
    // the wanted one. The check above keeps the subtraction from overflowing.
    const std::string path =
        "/api/v1/history?" + conversation + "&after=" + std::to_string(sequence - 1) + "&limit=1";

    auto fetching = transport_->requestPage(path);
    const bj::object answer = co_await std::move(fetching);
    const bj::value* messages = answer.if_contains("messages");
    if (!messages || !messages->is_array() || messages->get_array().size() != 1) co_return std::nullopt;
    const bj::value& record = messages->get_array().front();
    if (!record.is_object()) co_return std::nullopt;
    const bj::value* id = record.get_object().if_contains("id");
    const bj::value* wanted = message.if_contains("id");
    // A page of one record may still hold a different message, for instance 43 if 42 is no longer
    // there. Comparing ids keeps the text of another message out of the notice.
    if (!id || !wanted || !id->is_string() || *id != *wanted) co_return std::nullopt;
    co_return record.get_object();
}

QCoro::Task<void> Notifications::show(bj::object message) {
    const std::shared_ptr<Notifications> self = shared_from_this();
    if (!active_) co_return;
    try {
        // The history is asked only for a message that came without its body and whose type can be
        // previewed, which spares a request that could add no text.
        const bj::value* metadataOnly = message.if_contains("metadata_only");
        if (metadataOnly && metadataOnly->is_bool() && metadataOnly->get_bool() &&
            preview::canPreview(message)) {
            std::optional<bj::object> full;
            try {
                auto fetching = fetchFull(message);
                full = co_await std::move(fetching);
            } catch (const std::exception&) {
                // Without the full record the notice shows no text.
            }
            // When nothing was fetched the message stays marked metadata_only, so
            // notificationPreview gives a notice with ids and no text.
            if (full) message = std::move(*full);
        }
        // Checked again because notices may have been switched off while the record was being
        // fetched.
        if (!active_) co_return;
        NotificationPreview notice = preview::notificationPreview(message);
        auto showing = bridge_->show(std::move(notice));
        co_await std::move(showing);
    } catch (const std::exception&) {
        // A message that cannot be announced gets no notice.
    }
}

// Undoes the bridge's side alone: active_, the status and a push subscription stay as they are.
// Giving up the subscription takes disable or suspend.
void Notifications::dispose() {
    bridge_->dispose();
}

}  // namespace tavik
