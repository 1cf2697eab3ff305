#pragma once

// The server-settings dialog's apply: the typed text as a server origin, or the dialog's error. The dialog
// stores nothing and never contacts the server.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::server_settings {

// The normalised https origin (blanks and a trailing "/" removed, the default server's alias replaced), or
// none when the text is not a bare https origin: the dialog then shows "s268".
std::optional<std::string> applyServer(std::string_view text);

}  // namespace tavik::server_settings
