/*
 * Converts a sealed key vault to and from JSON and builds the associated data that binds its
 * ciphertext to the owner. Reading goes from cheap to costly: key set, fixed numbers, total
 * length, then strings and base64. The checks made here end in the same exception, so the message
 * does not reveal which one failed. The keys toJson writes must stay equal to the list fromJson
 * checks, or a written vault could not be read back.
 */
#include "message_pipeline/dh/dh_key_vault.h"

#include <array>
#include <optional>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/dh/dh_labels.h"

namespace tavik {

namespace {

namespace bj = boost::json;

constexpr std::array<std::string_view, 8> kKeys = {"version",    "server", "user_id", "public_key",
                                                   "iterations", "salt",   "nonce",   "ciphertext"};

[[noreturn]] void invalid() {
    throw FormatError("Invalid key vault");
}

const bj::value& member(const bj::object& json, std::string_view key) {
    const bj::value* v = json.if_contains(bj::string_view(key.data(), key.size()));
    if (v == nullptr) invalid();
    return *v;
}

std::string text(const bj::object& json, std::string_view key) {
    const bj::value& v = member(json, key);
    if (!v.is_string()) invalid();
    return std::string(v.get_string().data(), v.get_string().size());
}

std::int64_t integer(const bj::object& json, std::string_view key) {
    const bj::value& v = member(json, key);
    if (!json::isInteger(v)) invalid();
    return json::asInt(v, key);
}

Bytes base64Member(const bj::object& json, std::string_view key) {
    std::optional<Bytes> bytes = base64::tryDecode(text(json, key));
    if (!bytes) invalid();
    // The explicit move is needed because *bytes is not a plain local name; without it the buffer
    // would be copied.
    return std::move(*bytes);
}

}  // namespace

DhKeyVault DhKeyVault::fromJson(const bj::object& json) {
    // Equal count plus presence of each listed key rules out extras: nine members fail here, eight
    // with one misspelt fail in the lookup below.
    if (json.size() != kKeys.size()) invalid();
    for (std::string_view key : kKeys) member(json, key);

    if (integer(json, "version") != kVersion || integer(json, "iterations") != kIterations) invalid();
    // The limit applies to the rewritten compact text, so whitespace in the source does not count.
    const std::string written = json::compact(json);
    if (!utf8::isValid(written) || utf8::utf16Length(written) > kMaxJsonLength) invalid();

    DhKeyVault vault;
    vault.server = text(json, "server");
    vault.userId = text(json, "user_id");
    vault.publicKey = text(json, "public_key");
    if (!hex::isLowerHex(vault.publicKey, 130)) invalid();
    vault.salt = base64Member(json, "salt");
    vault.nonce = base64Member(json, "nonce");
    vault.ciphertext = base64Member(json, "ciphertext");
    // A ciphertext of exactly 16 bytes passes: a tag over empty plaintext.
    if (vault.salt.size() != kSaltSize || vault.nonce.size() != kNonceSize ||
        vault.ciphertext.size() < kTagSize) {
        invalid();
    }
    return vault;
}

bj::object DhKeyVault::toJson() const {
    bj::object out;
    out["version"] = kVersion;
    out["server"] = server;
    out["user_id"] = userId;
    out["public_key"] = publicKey;
    // Cast to signed so that it is stored as the same JSON integer kind as the version.
    out["iterations"] = static_cast<std::int64_t>(kIterations);
    out["salt"] = base64::encode(salt);
    out["nonce"] = base64::encode(nonce);
    out["ciphertext"] = base64::encode(ciphertext);
    return out;
}

Bytes DhKeyVault::associatedData(std::string_view server, std::string_view userId,
                                 std::string_view publicKey) {
    // Array form keeps field boundaries: server "ab" with user "c" differs from "a" with "bc",
    // which plain joining would merge. Sealing and opening must produce identical bytes, so
    // changing the order or the elements makes existing vaults fail to decrypt.
    const bj::array aad = {bj::string_view(dh_labels::kVaultAad.data(), dh_labels::kVaultAad.size()),
                           kVersion, bj::string_view(server.data(), server.size()),
                           bj::string_view(userId.data(), userId.size()),
                           bj::string_view(publicKey.data(), publicKey.size())};
    return toBytes(json::compact(aad));
}

}  // namespace tavik
