/*
 * Turns the exception with which the URL normaliser rejects a text into an empty result, so
 * callers need no try block.
 */
#include "tavik_messenger/signin/server_settings.h"

#include <exception>

#include "tavik_messenger/api/client_adapters.h"

namespace tavik::server_settings {

std::optional<std::string> applyServer(std::string_view text) {
    try {
        return client_adapters::normalizeServerUrl(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavik::server_settings
