#pragma once

// Blocking a user after a confirmation that the caller shows.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"

namespace tavik::safety_ui {

// Shows the confirmation for the user id (a tap outside counts as no); yields whether the user said yes.
using BlockConfirmation = std::function<QCoro::Task<bool>(std::string userId)>;

boost::json::object blockBody(const std::string& userId);

// None when the user did not confirm (nothing sent); else the snack bar's interface key: "safety_blocked" or
// "safety_failed".
QCoro::Task<std::optional<std::string>> blockUser(std::shared_ptr<MessageTransport> transport,
                                                  std::string userId, BlockConfirmation confirm);

}  // namespace tavik::safety_ui
