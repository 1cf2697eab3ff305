// Pad vault reader on untrusted JSON: what it accepts has the sizes it promises and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/otp/otp_pad_vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    OtpPadVault vault;
    try {
        const auto object = json::parseObject(std::string_view(reinterpret_cast<const char*>(data), size));
        vault = OtpPadVault::fromJson(object);
    } catch (const Error&) {
        return 0;
    }
    if (vault.salt.size() != 32 || vault.nonce.size() != 12 || vault.ciphertext.size() < 16) __builtin_trap();
    if (!(OtpPadVault::fromJson(vault.toJson()) == vault)) __builtin_trap();
    return 0;
}
