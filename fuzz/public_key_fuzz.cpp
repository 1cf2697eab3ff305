// A peer's public key on untrusted input, as the key answer carries it (130 lowercase hex digits) and as raw
// point bytes: what is accepted is an uncompressed point that writes back to the same bytes, and the hex
// check and the raw import agree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "finished_task.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/dh/dh_helpers.h"

namespace {

using namespace tavik;

bool acceptedHex(const std::string& text) {
    try {
        fuzz::finished(dh_helpers::validateDhPublicKey(text));
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView raw(data, size);
    std::optional<Bytes> written;
    try {
        written = crypto::P256PublicKey::fromRaw(raw).raw();
    } catch (const Error&) {
    }
    if (written && (size != crypto::P256PublicKey::kRawSize || data[0] != 0x04 ||
                    *written != Bytes(data, data + size))) {
        __builtin_trap();
    }
    // The same bytes as hex must be accepted exactly when the raw import accepted them.
    if (acceptedHex(hex::encode(raw)) != written.has_value()) __builtin_trap();
    // The input as text: accepted only as 130 lowercase hex digits of a point that imports raw.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (acceptedHex(text)) {
        if (!hex::isLowerHex(text, 2 * crypto::P256PublicKey::kRawSize)) __builtin_trap();
        try {
            (void)crypto::P256PublicKey::fromRaw(hex::decode(text));
        } catch (const Error&) {
            __builtin_trap();
        }
    }
    return 0;
}
