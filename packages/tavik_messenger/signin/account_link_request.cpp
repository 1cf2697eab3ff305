/*
 * Checks a contact, sends the link request and turns its outcome into a text key. prefill relies
 * on validate, so a prefilled contact always passes the field's test. submit catches whatever the
 * request throws and returns failureKey's answer in its place.
 */
#include "tavik_messenger/signin/account_link_request.h"

#include <utility>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::account_link_request {

std::string prefill(std::string_view contact) {
    return validate(contact) ? std::string() : std::string(contact);
}

std::optional<std::string> validate(std::string_view text) {
    // The emptiness test guards front(). Only the mark counts: "+" alone passes, while " +123"
    // fails for its leading space.
    if (text.find('@') != std::string_view::npos || (!text.empty() && text.front() == '+'))
        return std::nullopt;
    return "account_contact_invalid";
}

boost::json::object requestBody(std::string_view contact, const std::string& purpose) {
    boost::json::object body;
    body["username"] = utf8::trim(contact);
    body["purpose"] = purpose;
    return body;
}

std::string failureKey(std::exception_ptr error) {
    try {
        // Rethrown so that the handlers can sort it by type; this needs a non-null pointer, which
        // submit makes sure of.
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.error() == "contact_registration_unavailable") return "account_channel_unavailable";
        if (e.error() == "too_many_attempts") return "password_limited";
        return "account_link_failed";
    } catch (...) {
        return "account_link_failed";
    }
}

QCoro::Task<std::optional<std::string>> submit(std::shared_ptr<MessageTransport> transport,
                                               std::string contact, std::string purpose) {
    std::exception_ptr failure;
    // Building the body and making the request are inside the try as well, so their errors also
    // end as a key.
    try {
        auto post = transport->request("POST", "/api/v1/auth/link/request", requestBody(contact, purpose));
        co_await std::move(post);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_return failureKey(failure);
    co_return std::nullopt;
}

}  // namespace tavik::account_link_request
