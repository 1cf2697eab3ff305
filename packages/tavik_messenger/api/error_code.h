#pragma once

// The error code a server gives with a refusal.

#include <string>
#include <string_view>

namespace tavik::api_errors {

// The string "error" of a body that is a JSON object in valid UTF-8, else "request_failed". Never throws.
std::string errorCode(std::string_view body);

}  // namespace tavik::api_errors
