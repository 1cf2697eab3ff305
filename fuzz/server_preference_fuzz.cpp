// The stored server preference (and what a user types into the server field) on untrusted text: an
// address that is accepted becomes a bare https origin that is accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/api/client_adapters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string origin;
    try {
        origin = client_adapters::normalizeServerUrl(text);
    } catch (const Error&) {
        return 0;
    }
    if (!origin.starts_with("https://") || origin.size() == 8 || origin.ends_with("/") ||
        origin.find_first_of("?#@ \t\r\n") != std::string::npos || origin.find('/', 8) != std::string::npos) {
        __builtin_trap();
    }
    std::string again;
    try {
        again = client_adapters::normalizeServerUrl(origin);
    } catch (const Error&) {
        __builtin_trap();
    }
    if (again != origin) __builtin_trap();
    return 0;
}
