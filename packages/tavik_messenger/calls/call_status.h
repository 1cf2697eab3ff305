#pragma once

#include <QString>

#include <string_view>

namespace tavik::call_status {

// The text of a call state; a state this client does not know is shown as the server sent it.
QString text(std::string_view state);

}  // namespace tavik::call_status
