/*
 * Keeps the latest heartbeat of each user's devices in the shared State; a later one for the same
 * device id replaces the earlier record whole.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

Reply heartbeat(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::object body = request.jsonBody();
    const std::string deviceId = json::requireString(body, "device_id");
    // The results are dropped on purpose: the values travel on inside body, which is stored as one
    // object.
    for (const char* key : {"app", "version", "platform", "locale", "timezone"})
        json::requireString(body, key);
    json::requireBool(body, "foreground");
    json::requireBool(body, "push_enabled");
    const std::string permission = json::requireString(body, "push_permission");
    if (deviceId.empty() || (permission != "unknown" && permission != "granted" && permission != "denied" &&
                             permission != "unsupported")) {
        throw Refusal(400, "invalid_request");
    }
    // Overwrites a user_id the client may have sent, so the record names the signed-in user.
    body["user_id"] = user.id;
    state.devices[user.id][deviceId] = std::move(body);
    return Reply::json({});
}

}  // namespace

void addDeviceRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/devices/heartbeat", [s](const Request& r) { return heartbeat(*s, r); });
}

}  // namespace tavik::devserver
