/*
 * Turns a signed-in session into compact JSON text and back, and tells whether it has expired.
 * Both directions apply the same token rule, and a broken rule ends in the one error that
 * invalid() throws; text that is not JSON fails earlier, in the parser.
 */
#include "tavik_messenger/session/saved_session.h"

#include <QDateTime>

#include <boost/json.hpp>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik {
namespace {

[[noreturn]] void invalid() {
    throw FormatError("Invalid saved session");
}

// The UTF-8 check comes first because the length is counted from the decoded text, in UTF-16 units
// and not bytes: 16,384 two-byte characters take 32,768 bytes and still pass.
bool acceptableToken(std::string_view token) {
    if (!utf8::isValid(token)) return false;
    const std::size_t length = utf8::utf16Length(token);
    return length >= 1 && length <= SavedSession::kMaxTokenLength;
}

// A missing key and a value of another type fail alike. An empty string is returned as it is; only
// the token is tested for that later.
std::string stringField(const boost::json::object& object, std::string_view key) {
    const auto* v = object.if_contains(boost::json::string_view(key.data(), key.size()));
    if (v == nullptr || !v->is_string()) invalid();
    return std::string(v->get_string());
}

}  // namespace

SavedSession::SavedSession(std::string server, std::string user, std::string token,
                           std::optional<std::int64_t> expiresAt)
    : server_(std::move(server)), user_(std::move(user)), token_(std::move(token)), expiresAt_(expiresAt) {}

bool SavedSession::expired() const {
    return expiredAt(QDateTime::currentSecsSinceEpoch());
}

bool SavedSession::expiredAt(std::int64_t nowUnixSeconds) const {
    // With an expiry of 1000, second 999 is still valid and second 1000 is expired.
    return expiresAt_.has_value() && nowUnixSeconds >= *expiresAt_;
}

std::string SavedSession::encode() const {
    if (!acceptableToken(token_) || !utf8::isValid(server_) || !utf8::isValid(user_)) invalid();
    boost::json::object object;
    object["version"] = 1;
    object["server"] = server_;
    object["user"] = user_;
    object["token"] = token_;
    // Left out when there is no expiry; decode reads the missing key back as none.
    if (expiresAt_) object["expires_at"] = *expiresAt_;
    return json::compact(object);
}

SavedSession SavedSession::decode(std::string_view text) {
    const boost::json::value parsed = json::parse(text);
    if (!parsed.is_object()) invalid();
    const auto& object = parsed.get_object();

    const auto* version = object.if_contains("version");
    // The order matters: the null test guards the dereference, and the type test makes a version
    // of "1" (a string) fail as an invalid session before asInt sees it.
    if (version == nullptr || !json::isInteger(*version) || json::asInt(*version, "version") != 1) invalid();
    std::string server = stringField(object, "server");
    std::string user = stringField(object, "user");
    std::string token = stringField(object, "token");
    if (!acceptableToken(token)) invalid();

    std::optional<std::int64_t> expiresAt;
    const auto* expires = object.if_contains("expires_at");
    // An explicit null counts as a missing key: no known expiry.
    if (expires != nullptr && !expires->is_null()) {
        if (!json::isInteger(*expires)) invalid();
        expiresAt = json::asInt(*expires, "expires_at");
    }
    return SavedSession(std::move(server), std::move(user), std::move(token), expiresAt);
}

}  // namespace tavik
