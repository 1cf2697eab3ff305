#pragma once

// The server version the about sheet shows, read from GET /api/v1/version.

#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tavik::server_version {

// Longest text shown, in code points: a version is a short line, and a label laid out from megabytes of a
// server's text would stall the window.
inline constexpr std::size_t kMaxShown = 200;

// The answer's "version" as text: a string as it is, null as "", any other value as compact JSON; cut to
// kMaxShown code points with a trailing "…". None when the answer has no "version".
std::optional<std::string> read(const boost::json::object& answer);

}  // namespace tavik::server_version
