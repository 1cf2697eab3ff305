// Pad file reader on untrusted text: whatever it accepts must hold together (rows, users, row views) and
// write back to a document that reads as the same pad.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/otp/otp_pad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    std::optional<OtpPad> pad;
    try {
        pad.emplace(OtpPad::parse(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const Error&) {
        return 0;
    }
    const auto users = pad->users();
    if (pad->rows() < 1 || pad->rows() > 4096 || pad->id().size() != 32 || !(users[0] < users[1]))
        __builtin_trap();
    if (pad->row(0, 1).size() != 4132 || pad->row(1, pad->rows()).size() != 4132) __builtin_trap();
    try {
        pad->row(1, pad->rows() + 1);
        __builtin_trap();
    } catch (const StateError&) {
    }

    const SecureBytes document = pad->compactDocument();
    const OtpPad again = OtpPad::parse(document.asStringView());
    if (again.fingerprint() != pad->fingerprint() || again.users() != users ||
        again.server() != pad->server() || again.id() != pad->id() || again.compactDocument() != document) {
        __builtin_trap();
    }
    return 0;
}
