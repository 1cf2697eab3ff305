#pragma once

#include <string>
#include <string_view>

// The default server answers under two origins; everything stored per server is keyed by its identity so
// that both count as one server, while requests always go to the public origin.
namespace tavik::server_identity {

// The second origin of the default server (a build setting).
std::string defaultServerAlias();

// The public origin for the alias, else the origin unchanged.
std::string serverEndpoint(std::string_view origin);
// The alias for the public origin, else the origin unchanged.
std::string serverIdentity(std::string_view origin);
bool sameServer(std::string_view a, std::string_view b);

}  // namespace tavik::server_identity
