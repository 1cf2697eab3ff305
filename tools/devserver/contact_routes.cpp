/*
 * Serves a user's own contact list: a map in state.contacts from the owner's id to peer ids and
 * the names the owner gave them. Each handler takes the owner from requireUser, not from the body,
 * so a request reaches only its sender's list. Refusals are thrown before the map is touched.
 */
#include "devserver/chat_records.h"
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

constexpr std::size_t kMaxNameLength = 80;

Reply listContacts(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::array list;
    // Looked up with find, so that listing adds no empty entry for a user without contacts; the
    // answer is then an empty array.
    if (const auto mine = state.contacts.find(user.id); mine != state.contacts.end()) {
        for (const auto& [peer, name] : mine->second) {
            boost::json::object contact;
            contact["peer_id"] = peer;
            contact["name"] = name;
            // Worked out at each listing: a contact whose peer has left state.users since it was
            // saved stays listed, marked true.
            contact["peer_deleted"] = !state.users.contains(peer);
            list.push_back(std::move(contact));
        }
    }
    boost::json::object answer;
    answer["contacts"] = std::move(list);
    return Reply::json(answer);
}

// Adds a contact, or renames one.
Reply saveContact(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string peer = json::requireString(body, "peer_id");
    const std::string name = json::requireString(body, "name");
    if (peer == user.id) throw Refusal(400, "invalid_request");
    // A malformed id gets the same 404 as an unknown one.
    if (!ids::isSimpleName(peer) || !state.users.contains(peer)) throw Refusal(404, "user_not_found");
    if (name.empty() || !chat_records::fitsLength(name, kMaxNameLength)) throw Refusal(400, "invalid_name");
    state.contacts[user.id][peer] = name;
    return Reply::json({});
}

// Removes a contact; removing one that is not there is no error.
Reply deleteContact(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string peer = json::requireString(body, "peer_id");
    // Only the form is checked, not state.users, so that a contact whose peer is gone can still be
    // removed.
    if (!ids::isSimpleName(peer)) throw Refusal(400, "invalid_request");
    if (const auto mine = state.contacts.find(user.id); mine != state.contacts.end())
        mine->second.erase(peer);
    return Reply::json({});
}

}  // namespace

void addContactRoutes(Router& router, State& state) {
    // The handlers copy this pointer, so the state must outlive the router's use of them.
    State* s = &state;
    router.add("GET", "/api/v1/contacts", [s](const Request& r) { return listContacts(*s, r); });
    router.add("POST", "/api/v1/contacts", [s](const Request& r) { return saveContact(*s, r); });
    router.add("POST", "/api/v1/contacts/delete", [s](const Request& r) { return deleteContact(*s, r); });
}

}  // namespace tavik::devserver
