/*
 * Implements the shared state's rules: who belongs to a chat and may write, how messages are
 * indexed, how sessions are issued and checked, and when a block refuses a sender. A token made by
 * issueToken is the key under which requireUser later finds the session and, through it, the user.
 */
#include "devserver/state.h"

#include <QDateTime>

#include <openssl/rand.h>

#include "devserver/router.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"

namespace tavik::devserver {

std::int64_t nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

std::string randomHex(std::size_t bytes) {
    Bytes random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        throw StateError("Random source failed");
    return hex::encode(random);
}

bool Chat::hasMember(const std::string& userId) const {
    if (!isCommunity()) return creatorId == userId || peerId == userId;
    return !deleted && members.contains(userId);
}

bool Chat::canWrite(const std::string& userId) const {
    // Membership comes first: it also guarantees that members.at below finds the user of a
    // channel.
    if (!hasMember(userId)) return false;
    if (type != "channel") return true;
    const std::string& role = members.at(userId).role;
    return role == "owner" || role == "admin";
}

void State::storeMessage(boost::json::object message) {
    // The index is taken before the append: with 4 messages stored, the new one gets index 4,
    // matching sequence 5.
    messageIndex[std::string(message.at("id").as_string())] = messages.size();
    messages.push_back(std::move(message));
}

void State::forgetMessages() {
    messages.clear();
    messageIndex.clear();
}

std::string State::issueToken(const std::string& userId) {
    std::string token = randomHex(32);
    sessions[token] = Session{userId, nowSeconds() + tokenLifetimeSeconds};
    return token;
}

const User& State::requireUser(const Request& request) const {
    const auto session = sessions.find(request.bearerToken());
    // The expiry second itself is already too late: a session expiring at 1000 is refused at 1000.
    if (session == sessions.end() || session->second.expiresAt <= nowSeconds())
        throw Refusal(401, "unauthorized");
    const auto user = users.find(session->second.userId);
    if (user == users.end()) throw Refusal(401, "unauthorized");
    return user->second;
}

void State::refuseIfBlocked(const std::string& sender, const std::string& recipient) const {
    // Looks in the recipient's list, so a block works one way: the blocker may still pass this
    // check towards the blocked user.
    const auto found = blocks.find(recipient);
    if (found != blocks.end() && found->second.contains(sender)) throw Refusal(403, "user_blocked");
}

}  // namespace tavik::devserver
