// Pad vault reader on untrusted JSON: what it accepts has the sizes it promises and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_input.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/otp/otp_pad_vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::optional<OtpPadVault> read = fuzz::readOrNone(
        [&] { return OtpPadVault::fromJson(json::parseObject(fuzz::inputText(data, size))); });
    if (!read) return 0;
    const OtpPadVault& vault = *read;
    if (vault.salt.size() != 32 || vault.nonce.size() != 12 || vault.ciphertext.size() < 16) __builtin_trap();
    if (!(OtpPadVault::fromJson(vault.toJson()) == vault)) __builtin_trap();
    return 0;
}
