#pragma once

// The one text a sign-in failure produces under the connect form.

#include <exception>
#include <string>
#include <string_view>

#include "tavik_messenger/signin/connection_mode.h"

namespace tavik::sign_in_errors {

// The interface key for `error`; `mode` and `loginKind` are those in force when it is shown. Anything not
// named by the server's error codes (connection failures, time-outs, a non-https origin, a missing token, a
// non-user token, an unreadable account file) is "s026".
std::string errorKey(std::exception_ptr error, ConnectionMode mode, std::string_view loginKind);

}  // namespace tavik::sign_in_errors
