/*
 * Answers the safety endpoints: the consent policy and its acceptance, reports of content or
 * users, and the block list. All handlers but options begin with State::requireUser, so a request
 * without a live session gets its 401 before the body is looked at. The changing handlers check
 * the body before they touch the state, so a refused request leaves no trace. Consents, reports
 * and blocks are kept per user id, and the blocks are what State::refuseIfBlocked consults.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::devserver {
namespace {

// Counted in code points, not bytes: 2000 two-byte letters take 4000 bytes and still pass, and one
// more is refused.
constexpr std::size_t kMaxReasonCodePoints = 2000;

// Empty text counts as blank too, since the search then finds nothing.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// While the policy is off, "version" is left out rather than sent empty.
boost::json::object policyObject(const State& state) {
    boost::json::object answer;
    answer["enabled"] = state.safetyPolicy.enabled;
    if (state.safetyPolicy.enabled) answer["version"] = state.safetyPolicy.version;
    return answer;
}

// Before registration: whether a consent will be asked, and for which version.
Reply options(State& state, const Request&) {
    return Reply::json(policyObject(state));
}

Reply policy(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::object answer = policyObject(state);
    const auto consent = state.consents.find(user.id);
    // A consent counts for the current version alone: a user who accepted "2026-01" reads false
    // again once the policy's version is another text. The end() test must come before
    // consent->second is read.
    answer["accepted"] = state.safetyPolicy.enabled && consent != state.consents.end() &&
                         consent->second == state.safetyPolicy.version;
    return Reply::json(answer);
}

Reply consent(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string version = json::requireString(body, "version");
    // Checked before the version, so a user who denies being an adult gets "adult_required" even
    // with an outdated version.
    if (!json::requireBool(body, "adult_eligible")) throw Refusal(400, "adult_required");
    // The client must name the version it showed. If the policy changed in between, or was turned
    // off, nothing is recorded and the 409 tells the client so.
    if (!state.safetyPolicy.enabled || version != state.safetyPolicy.version)
        throw Refusal(409, "policy_changed");
    state.consents[user.id] = version;
    boost::json::object answer;
    answer["accepted"] = true;
    return Reply::json(answer);
}

// A repeated client report id is the same report sent again: stored once, answered the same.
Reply report(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = json::requireString(body, "client_report_id");
    const std::string kind = json::requireString(body, "kind");
    const std::string reason = json::requireString(body, "reason");
    if (id.empty() || (kind != "ai" && kind != "message" && kind != "user"))
        throw Refusal(400, "invalid_request");
    if (blank(reason) || utf8::codePointCount(reason) > kMaxReasonCodePoints)
        throw Refusal(400, "invalid_reason");
    // The results are dropped: the calls are here so that the JSON reader can refuse an unfit
    // optional id before the body is stored.
    for (const char* key : {"processing_id", "message_id", "user_id"}) json::optionalString(body, key);
    auto& reports = state.reports[user.id];
    bool known = false;
    // Compares within this user's reports, so two users may pick the same id. The as_string call
    // cannot fail, because a body is stored only after requireString has accepted its id.
    for (const auto& stored : reports) known = known || stored.at("client_report_id").as_string() == id;
    // The first body wins: a repeat with the same id but another reason is answered as received
    // and changes nothing.
    if (!known) reports.push_back(body);
    boost::json::object answer;
    answer["client_report_id"] = id;
    answer["received"] = true;
    return Reply::json(answer);
}

Reply block(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string target = json::requireString(body, "user_id");
    if (target.empty() || target == user.id) throw Refusal(400, "invalid_user");
    // The list is a set, so blocking the same user twice leaves one entry and gives the same
    // answer.
    state.blocks[user.id].insert(target);
    boost::json::object answer;
    answer["blocked"] = true;
    return Reply::json(answer);
}

// The blocked users in the order of their ids.
Reply blocks(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::array list;
    // Uses find, not operator[], so that reading creates no entry; a user without blocks gets an
    // empty "blocks" list.
    if (const auto found = state.blocks.find(user.id); found != state.blocks.end()) {
        for (const std::string& target : found->second) list.push_back(boost::json::object{{"target_id", target}});
    }
    boost::json::object answer;
    answer["blocks"] = std::move(list);
    return Reply::json(answer);
}

// Unblocking someone who is not blocked is no failure: the wanted state holds.
Reply unblock(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string target = json::requireString(body, "user_id");
    if (target.empty()) throw Refusal(400, "invalid_user");
    if (const auto found = state.blocks.find(user.id); found != state.blocks.end()) found->second.erase(target);
    boost::json::object answer;
    answer["blocked"] = false;
    return Reply::json(answer);
}

}  // namespace

void addSafetyRoutes(Router& router, State& state) {
    // The handlers keep this pointer for as long as the router holds them, so the state must
    // outlive the router.
    State* s = &state;
    router.add("GET", "/api/v1/safety/options", [s](const Request& r) { return options(*s, r); });
    router.add("GET", "/api/v1/safety/policy", [s](const Request& r) { return policy(*s, r); });
    router.add("POST", "/api/v1/safety/consent", [s](const Request& r) { return consent(*s, r); });
    router.add("POST", "/api/v1/safety/reports", [s](const Request& r) { return report(*s, r); });
    router.add("POST", "/api/v1/safety/block", [s](const Request& r) { return block(*s, r); });
    router.add("GET", "/api/v1/safety/blocks", [s](const Request& r) { return blocks(*s, r); });
    router.add("POST", "/api/v1/safety/unblock", [s](const Request& r) { return unblock(*s, r); });
}

}  // namespace tavik::devserver
