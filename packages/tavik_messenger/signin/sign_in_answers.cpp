/*
 * Reads JSON answers into small typed values, strict about what a session needs and lenient about
 * mere flags.
 */
#include "tavik_messenger/signin/sign_in_answers.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::sign_in_answers {

Authentication readAuthentication(const boost::json::object& answer) {
    Authentication read;
    // Tested first: such an answer need not hold a token, and requireString would throw.
    if (json::isTrue(answer, "verification_required")) {
        read.verificationRequired = true;
        return read;
    }
    read.token = json::requireString(answer, "token");
    read.expiresAt = json::optionalInt(answer, "expires_at");
    return read;
}

std::string readUserId(const boost::json::object& me) {
    // Comparing as optionals lets an absent kind fail the same test as a wrong one.
    if (json::optionalString(me, "kind") != std::optional<std::string>("user"))
        throw StateError("Use a user token");
    return json::requireString(me, "id");
}

AccountOptions readAccountOptions(const boost::json::object& answer) {
    return {json::isTrue(answer, "email"), json::isTrue(answer, "phone")};
}

}  // namespace tavik::sign_in_answers
