/*
 * Swaps a server origin between the default server's public form and its alias by exact string
 * comparison; any other spelling passes through unchanged.
 */
#include "tavik_messenger/api/server_identity.h"

#include "tavik_messenger/api/client_adapters.h"

namespace tavik::server_identity {

std::string defaultServerAlias() {
    return TAVIK_DEFAULT_SERVER_ALIAS;
}

std::string serverEndpoint(std::string_view origin) {
    if (origin == defaultServerAlias()) return client_adapters::defaultApiUrl();
    return std::string(origin);
}

std::string serverIdentity(std::string_view origin) {
    if (origin == client_adapters::defaultApiUrl()) return defaultServerAlias();
    return std::string(origin);
}

// Folding both sides first makes the alias equal to the public origin.
bool sameServer(std::string_view a, std::string_view b) {
    return serverIdentity(a) == serverIdentity(b);
}

}  // namespace tavik::server_identity
