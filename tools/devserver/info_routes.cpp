/*
 * Answers the version route with the State's version, read anew for each request and without
 * requiring a signed-in user.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"

namespace tavik::devserver {

void addInfoRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/version", [s](const Request&) {
        boost::json::object answer;
        answer["version"] = s->version;
        return Reply::json(answer);
    });
}

}  // namespace tavik::devserver
