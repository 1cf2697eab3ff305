/*
 * Handles one published P-256 public key per user in state.publicKeys: looking it up, publishing
 * it and exchanging it for another. Keys from a request body pass requireKey() before they are
 * compared or stored, which gives them one spelling, so plain string equality tells whether two
 * are the same. rotate() and cancelRotation() meet in state.cancelledRotations: a cancel leaves
 * the rotation's name there, and a rotate that arrives later finds it and is refused.
 */
#include <QCryptographicHash>

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "devserver/password_check.h"
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// One prefix byte and two coordinates of 32 bytes, two hex digits each: (1 + 32 + 32) * 2 = 130.
constexpr std::size_t kPublicKeyHexLength = 130;

// An uncompressed P-256 point in lowercase hex that lies on the curve; anything else is no key.
bool isPublicKey(const std::string& text) {
    // Length and alphabet are settled before decoding, so hex::decode() gets well-formed text;
    // "04" marks the uncompressed form.
    if (!hex::isLowerHex(text, kPublicKeyHexLength) || !text.starts_with("04")) return false;
    const Bytes raw = hex::decode(text);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), &EC_GROUP_free);
    if (!group) return false;
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), &EC_POINT_free);
    return point && EC_POINT_oct2point(group.get(), point.get(), raw.data(), raw.size(), nullptr) == 1 &&
           EC_POINT_is_on_curve(group.get(), point.get(), nullptr) == 1;
}

std::string requireKey(const boost::json::object& body, std::string_view key) {
    std::string text = json::requireString(body, key);
    if (!isPublicKey(text)) throw Refusal(400, "invalid_key");
    return text;
}

// Hashes the 65 decoded bytes, not the hex text, which would give another digest. The result is 64
// hex digits.
std::string fingerprint(const std::string& publicKeyHex) {
    const Bytes raw = hex::decode(publicKeyHex);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())),
        QCryptographicHash::Sha256);
    return hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(digest.constData()),
                                static_cast<std::size_t>(digest.size())));
}

boost::json::object keyRecord(const std::string& userId, const std::string& publicKey) {
    boost::json::object record;
    record["_id"] = userId;
    record["public_key"] = publicKey;
    record["fingerprint"] = fingerprint(publicKey);
    return record;
}

// The order of the keys counts: cancelling A to B leaves B to A possible. Both callers pass
// checked keys of 130 digits, so the last 262 characters have a fixed layout and two different
// rotations cannot share a name.
std::string rotationName(const std::string& userId, const std::string& previous, const std::string& next) {
    return userId + "/" + previous + "/" + next;
}

// Any signed-in user may read any user's published key.
Reply lookup(State& state, const Request& request) {
    state.requireUser(request);
    const auto userId = request.queryValue("user_id");
    if (!userId) throw Refusal(400, "invalid_request");
    const std::string id = userId->toStdString();
    // An id of the wrong form and an unknown user get the same answer; key_not_found is left for
    // users who exist but have published nothing.
    if (!ids::isSimpleName(id) || !state.users.contains(id)) throw Refusal(404, "user_not_found");
    const auto key = state.publicKeys.find(id);
    if (key == state.publicKeys.end()) throw Refusal(404, "key_not_found");
    return Reply::json(keyRecord(id, key->second));
}

// Publishing is idempotent (every unlock publishes again); replacing a published key takes a rotation.
Reply publish(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string key = requireKey(body, "public_key");
    const auto known = state.publicKeys.find(user.id);
    if (known != state.publicKeys.end() && known->second != key) throw Refusal(409, "key_already_registered");
    state.publicKeys[user.id] = key;
    return Reply::json(keyRecord(user.id, key));
}

// Replaces the published key, with the account password as proof. A repeat of an applied rotation (its
// answer was lost) answers as the first did; a rotation resolved as cancelled never applies later.
Reply rotate(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.strictJsonBody();
    const std::string previous = requireKey(body, "previous_key");
    const std::string next = requireKey(body, "public_key");
    const std::string password = json::requireString(body, "password");
    if (previous == next) throw Refusal(400, "invalid_request");
    // The cancellations and the published key are looked up inside the callback, so the decision
    // rests on the state at the time it runs, not on what held before the password check. Both
    // keys are captured by copy, which keeps the callback independent of this function's locals.
    return afterPasswordCheck(state, user.id, password, Refusal(403, "invalid_credentials"),
                              [&state, previous, next](User& account) {
                                  // Comes before the comparison with the published key, so a
                                  // cancelled rotation is refused even if its new key has been
                                  // published since.
                                  if (state.cancelledRotations.contains(rotationName(account.id, previous, next)))
                                      throw Refusal(409, "rotation_cancelled");
                                  const auto current = state.publicKeys.find(account.id);
                                  if (current == state.publicKeys.end()) throw Refusal(404, "key_not_found");
                                  // With A published, a rotation from A to B stores B. The same
                                  // request again finds B and skips the change, while one from A
                                  // to C now gets key_conflict, because B is neither of its keys.
                                  if (current->second != next) {
                                      if (current->second != previous) throw Refusal(409, "key_conflict");
                                      current->second = next;
                                  }
                                  return Reply::json(keyRecord(account.id, next));
                              });
}

// Tells how an unfinished rotation ended: "applied" (the new key is published), "cancelled" (the previous
// key still is) or "superseded" (another key is, or none). Either of the last two settles it for good.
Reply cancelRotation(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string previous = requireKey(body, "previous_key");
    const std::string next = requireKey(body, "public_key");
    const auto current = state.publicKeys.find(user.id);
    boost::json::object answer;
    // Tested before anything is recorded, so a rotation that has taken effect is not also marked
    // as cancelled.
    if (current != state.publicKeys.end() && current->second == next) {
        answer["state"] = "applied";
    } else {
        // Recorded for "superseded" as well: with C published, cancelling A to B still blocks that
        // rotation should A become the published key again.
        state.cancelledRotations.insert(rotationName(user.id, previous, next));
        const bool unchanged = current != state.publicKeys.end() && current->second == previous;
        answer["state"] = unchanged ? "cancelled" : "superseded";
    }
    // The null goes with "superseded" only, since both other states need a published key.
    if (current != state.publicKeys.end())
        answer["public_key"] = current->second;
    else
        answer["public_key"] = nullptr;
    return Reply::json(answer);
}

}  // namespace

void addKeyRoutes(Router& router, State& state) {
    // The handlers keep this pointer, so the State has to outlive the router's use of them.
    State* s = &state;
    router.add("GET", "/api/v1/keys", [s](const Request& r) { return lookup(*s, r); });
    router.add("POST", "/api/v1/keys", [s](const Request& r) { return publish(*s, r); });
    router.add("POST", "/api/v1/keys/rotate", [s](const Request& r) { return rotate(*s, r); });
    router.add("POST", "/api/v1/keys/rotation/cancel",
               [s](const Request& r) { return cancelRotation(*s, r); });
}

}  // namespace tavik::devserver
