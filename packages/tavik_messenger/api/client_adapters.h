#pragma once

#include <string>
#include <string_view>

namespace tavik::client_adapters {

// The default server's public origin (a build setting).
std::string defaultApiUrl();

// Turns what a user typed into a server origin: "https://host[:port]" without a trailing slash, the alias
// replaced by the public origin. ArgumentError "Use HTTPS server origin" for anything but a bare https
// origin; FormatError when the text is not a URI at all.
std::string normalizeServerUrl(std::string_view text);

}  // namespace tavik::client_adapters
