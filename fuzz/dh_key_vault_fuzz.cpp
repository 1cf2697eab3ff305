// Key vault reader on untrusted JSON: what it accepts has the sizes and owner fields it promises, stays
// within the length limit and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_input.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/dh/dh_key_vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::optional<DhKeyVault> read = fuzz::readOrNone(
        [&] { return DhKeyVault::fromJson(json::parseObject(fuzz::inputText(data, size))); });
    if (!read) return 0;
    const DhKeyVault& vault = *read;
    if (vault.salt.size() != DhKeyVault::kSaltSize || vault.nonce.size() != DhKeyVault::kNonceSize ||
        vault.ciphertext.size() < DhKeyVault::kTagSize || !hex::isLowerHex(vault.publicKey, 130)) {
        __builtin_trap();
    }
    const auto written = vault.toJson();
    if (utf8::utf16Length(json::compact(written)) > DhKeyVault::kMaxJsonLength) __builtin_trap();
    if (!(DhKeyVault::fromJson(written) == vault)) __builtin_trap();
    return 0;
}
