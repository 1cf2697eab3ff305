/*
 * Sends the block request once the given confirmation says yes, and answers with a text key
 * instead of letting a failed request throw.
 */
#include "tavik_messenger/safety/block_user.h"

#include <exception>
#include <utility>

namespace tavik::safety_ui {

boost::json::object blockBody(const std::string& userId) {
    boost::json::object body;
    body["user_id"] = userId;
    return body;
}

QCoro::Task<std::optional<std::string>> blockUser(std::shared_ptr<MessageTransport> transport,
                                                  std::string userId, BlockConfirmation confirm) {
    auto asked = confirm(userId);
    if (!co_await std::move(asked)) co_return std::nullopt;
    // Only the request is guarded; an exception from the confirmation passes on to the caller.
    try {
        auto post = transport->request("POST", "/api/v1/safety/block", blockBody(userId));
        co_await std::move(post);
    } catch (const std::exception&) {
        co_return std::string("safety_failed");
    }
    co_return std::string("safety_blocked");
}

}  // namespace tavik::safety_ui
