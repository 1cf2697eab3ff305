#pragma once

// Where an account deletion request stands, for whoever ends the session: from Sent on the server may end
// every session of the account, so an expiry met meanwhile may be the deletion's own.

#include <functional>

namespace tavik::safety_ui {

enum class DeletionStep { Sent, Accepted, Refused };
using DeletionListener = std::function<void(DeletionStep)>;

}  // namespace tavik::safety_ui
