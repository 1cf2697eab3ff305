/*
 * Takes the error code out of a refusal's body, with a fixed code for bodies that hold none.
 */
#include "tavik_messenger/api/error_code.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::api_errors {

std::string errorCode(std::string_view body) {
    if (!utf8::isValid(body)) return "request_failed";
    try {
        const boost::json::value answer = json::parse(body);
        if (answer.is_object()) {
            if (const auto* error = answer.get_object().if_contains("error");
                error != nullptr && error->is_string())
                return std::string(error->get_string());
        }
    } catch (const Error&) {
    }
    // Reached for unreadable JSON, for a non-object and for an "error" that is not a string, such
    // as {"error": 5}.
    return "request_failed";
}

}  // namespace tavik::api_errors
