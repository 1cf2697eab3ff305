#include <memory>
#include <optional>

#include "devserver/password_hash.h"
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// The link goes to an e-mail address or a phone number; the answer does not tell whether an account has
// that contact, so the endpoint cannot be used to probe for accounts.
Reply linkRequest(State& state, const Request& request) {
    const auto body = request.jsonBody();
    const std::string contact = json::requireString(body, "username");
    const std::string purpose = json::requireString(body, "purpose");
    if (purpose != "verify" && purpose != "reset") throw Refusal(400, "invalid_request");
    const bool email = contact.find('@') != std::string::npos;
    const bool phone = !email && !contact.empty() && contact.front() == '+';
    if (!email && !phone) throw Refusal(400, "invalid_username");
    if ((email && !state.accountOptions.email) || (phone && !state.accountOptions.phone))
        throw Refusal(403, "contact_registration_unavailable");
    boost::json::object stored;
    stored["username"] = contact;
    stored["purpose"] = purpose;
    state.linkRequests.push_back(std::move(stored));
    boost::json::object answer;
    answer["accepted"] = true;
    return Reply::json(answer);
}

Reply changePassword(State& state, const Request& request) {
    const std::string id = state.requireUser(request).id;
    // Credentials: a repeated key is refused, never read as its last value.
    const auto body = request.strictJsonBody();
    const std::string current = json::requireString(body, "current_password");
    const std::string next = json::requireString(body, "new_password");
    // Both hashes are made on a worker; the account is changed back on the server's thread, unless its
    // password changed meanwhile.
    auto checked = std::make_shared<bool>(false);
    auto fresh = std::make_shared<std::optional<PasswordHash>>();
    const PasswordHash hash = state.users.at(id).password;
    return Reply::after(
        [checked, fresh, hash, current, next] {
            *checked = hash.matches(current);
            if (*checked && acceptablePassword(next)) *fresh = PasswordHash::of(next);
        },
        [&state, checked, fresh, hash, id]() -> Reply {
            const auto user = state.users.find(id);
            // 403, not 401: a mistyped current password must not end the session.
            if (!*checked || user == state.users.end() || user->second.password.digest != hash.digest)
                throw Refusal(403, "invalid_current_password");
            if (!*fresh) throw Refusal(400, "invalid_password");
            user->second.password = std::move(**fresh);
            boost::json::object answer;
            answer["password_changed"] = true;
            return Reply::json(answer);
        });
}

}  // namespace

void addAccountRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/auth/link/request", [s](const Request& r) { return linkRequest(*s, r); });
    router.add("POST", "/api/v1/auth/password", [s](const Request& r) { return changePassword(*s, r); });
}

}  // namespace tavik::devserver
