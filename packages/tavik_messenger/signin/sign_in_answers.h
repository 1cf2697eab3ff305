#pragma once

// What sign-in reads of the server's answers: the login or registration answer, the account of the token,
// and the contact kinds a registration may use.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavik::sign_in_answers {

// POST /api/v1/auth/login or /api/v1/auth/register.
struct Authentication {
    // Only a boolean true: the account awaits verification, and the answer holds no session.
    bool verificationRequired = false;
    // Empty when verification is required.
    std::string token;
    std::optional<std::int64_t> expiresAt;
};
// TypeError, unless verification is required, when "token" is no string or "expires_at" is neither absent,
// null nor an integer.
Authentication readAuthentication(const boost::json::object& answer);

// The user id of GET /api/v1/me. StateError "Use a user token" when "kind" is absent or another string than
// "user"; TypeError when "kind" or "id" is of another type.
std::string readUserId(const boost::json::object& me);

// GET /api/v1/auth/options: only a boolean true offers a kind.
struct AccountOptions {
    bool email = false;
    bool phone = false;
};
AccountOptions readAccountOptions(const boost::json::object& answer);

}  // namespace tavik::sign_in_answers
