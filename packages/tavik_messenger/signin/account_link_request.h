#pragma once

// The account-link request: asks the server to send a verification or password-reset link to an e-mail
// address or phone number. The screen that shows it holds these rules.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/client/ports.h"

namespace tavik::account_link_request {

// The field's first text: the contact when it looks like an address ("@") or a phone number (leading "+"),
// else empty.
std::string prefill(std::string_view contact);
// None when the text holds "@" or starts with "+" (not trimmed for the test); else "account_contact_invalid".
std::optional<std::string> validate(std::string_view text);
// {"username": the contact trimmed, "purpose"}: the key is "username" for addresses and numbers alike.
boost::json::object requestBody(std::string_view contact, const std::string& purpose);
// "account_channel_unavailable", "password_limited" or "account_link_failed".
std::string failureKey(std::exception_ptr error);

// POST /api/v1/auth/link/request. None when the server accepted it, else the key of the error line.
QCoro::Task<std::optional<std::string>> submit(std::shared_ptr<MessageTransport> transport,
                                               std::string contact, std::string purpose);

}  // namespace tavik::account_link_request
