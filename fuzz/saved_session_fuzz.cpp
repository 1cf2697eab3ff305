// The saved session on untrusted text (it comes back from the credential store): a session that decodes must
// encode without error to a text that decodes to the same session and is its own encoding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/session/saved_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<SavedSession> session;
    try {
        session = SavedSession::decode(text);
    } catch (const Error&) {
        return 0;
    }
    std::string encoded;
    try {
        encoded = session->encode();
    } catch (const Error&) {
        __builtin_trap();  // a read session that cannot be saved again
    }
    const SavedSession again = SavedSession::decode(encoded);
    if (!(again == *session) || again.encode() != encoded) __builtin_trap();
    if (session->token().empty()) __builtin_trap();
    return 0;
}
