/*
 * Answers the notification config and lets a user add and drop push subscriptions held in the
 * server's State. Each handler calls requireUser first, and the map of subscriptions changes only
 * after the checks of the body have passed. The id that subscribe returns is the one unsubscribe
 * expects, and it works only for the user who got it.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

constexpr std::size_t kMaxSubscriptionsPerUser = 20;

Reply config(State& state, const Request& request) {
    state.requireUser(request);
    return Reply::json(state.notificationConfig);
}

// Keeps a push subscription for a platform that the config offers; the answer names it for unsubscribing.
Reply subscribe(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string platform = json::requireString(body, "platform");
    if (const auto device = json::optionalString(body, "device_id"); device && !ids::isId(*device))
        throw Refusal(400, "invalid_request");
    // The platform must be a key of the config whose value is the boolean true; a missing key,
    // another type and false are all answered alike.
    const auto* offered = state.notificationConfig.if_contains(platform);
    if (offered == nullptr || !offered->is_bool() || !offered->get_bool()) throw Refusal(404, "not_found");
    // The map is keyed by subscription id, so the user's share is counted by a full pass, each
    // match adding 1. With 19 held, one more is accepted; with 20 it is refused.
    std::size_t held = 0;
    for (const auto& [id, subscription] : state.pushSubscriptions) held += subscription.userId == user.id;
    if (held >= kMaxSubscriptionsPerUser) throw Refusal(429, "too_many_subscriptions");

    const std::string id = ids::newId();
    state.pushSubscriptions[id] = PushSubscription{user.id, body};
    boost::json::object answer;
    answer["id"] = id;
    return Reply::json(answer);
}

// Drops one of the user's own subscriptions.
Reply unsubscribe(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "id");
    const auto found = state.pushSubscriptions.find(id);
    // A subscription of another user is answered like an unknown id, so the reply does not reveal
    // that it exists.
    if (found == state.pushSubscriptions.end() || found->second.userId != user.id)
        throw Refusal(404, "not_found");
    state.pushSubscriptions.erase(found);
    return Reply::json({});
}

}  // namespace

void addNotificationRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/notifications/config", [s](const Request& r) { return config(*s, r); });
    router.add("POST", "/api/v1/notifications/subscribe", [s](const Request& r) { return subscribe(*s, r); });
    router.add("POST", "/api/v1/notifications/unsubscribe",
               [s](const Request& r) { return unsubscribe(*s, r); });
}

}  // namespace tavik::devserver
