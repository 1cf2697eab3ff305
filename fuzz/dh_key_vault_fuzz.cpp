// Key vault reader on untrusted JSON: what it accepts has the sizes and owner fields it promises, stays
// within the length limit and writes back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/dh/dh_key_vault.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    DhKeyVault vault;
    try {
        const auto object = json::parseObject(std::string_view(reinterpret_cast<const char*>(data), size));
        vault = DhKeyVault::fromJson(object);
    } catch (const Error&) {
        return 0;
    }
    if (vault.salt.size() != DhKeyVault::kSaltSize || vault.nonce.size() != DhKeyVault::kNonceSize ||
        vault.ciphertext.size() < DhKeyVault::kTagSize || !hex::isLowerHex(vault.publicKey, 130)) {
        __builtin_trap();
    }
    const auto written = vault.toJson();
    if (utf8::utf16Length(json::compact(written)) > DhKeyVault::kMaxJsonLength) __builtin_trap();
    if (!(DhKeyVault::fromJson(written) == vault)) __builtin_trap();
    return 0;
}
