#pragma once

// Joining a public community that an action link names.

#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include "message_pipeline/client/ports.h"

namespace tavik::community_action {

// Asked with the community's title (its id when it has none); true to join.
using JoinConfirm = std::function<QCoro::Task<bool>(std::string title)>;

// Checks that `id` names a public, not deleted group or channel (GET /api/v1/communities/info) and returns
// its record as it is when the user already has a role there; otherwise asks `confirm` and, on yes, joins
// (POST /api/v1/communities/join) and returns the joined record; nullopt when declined. A malformed id, a
// community that is not joinable or a join answer for another chat fail with FormatError carrying the text
// of "action_invalid"; server failures arrive as ApiException. `transport` must outlive the task.
QCoro::Task<std::optional<boost::json::object>> joinPublicCommunity(MessageTransport& transport,
                                                                    std::string id, JoinConfirm confirm);

}  // namespace tavik::community_action
