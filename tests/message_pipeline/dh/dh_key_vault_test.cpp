// The stored form of a key vault: its strict reader, its writer and its associated data.

#include "message_pipeline/dh/dh_key_vault.h"

#include <gtest/gtest.h>

#include "dh_fixtures.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::kAlicePublic;
using test::vaultObject;

// Goes from the fixture's JSON object to the struct and back. The fields are checked one by one
// first, so a misread field is named on its own and not buried in one long text difference.
TEST(DhKeyVault, ReadsAndWritesTheStoredFormUnchanged) {
    const DhKeyVault vault = DhKeyVault::fromJson(vaultObject());
    EXPECT_EQ(vault.server, "https://chat.example");
    EXPECT_EQ(vault.userId, "alice");
    EXPECT_EQ(vault.publicKey, kAlicePublic);
    EXPECT_EQ(vault.salt, Bytes(32, 0x33));
    EXPECT_EQ(vault.nonce, Bytes(12, 0x44));
    // The JSON Web Key of a P-256 key is 176 characters; the tag follows.
    EXPECT_EQ(vault.ciphertext.size(), 176u + DhKeyVault::kTagSize);
    // Compares text, not objects, so the writer must also keep the fixture's key order and its
    // spelling of numbers.
    EXPECT_EQ(json::compact(vault.toJson()), test::kVaultJson);
}

TEST(DhKeyVault, AssociatedDataNamesTheVaultAndItsOwner) {
    EXPECT_EQ(toString(DhKeyVault::associatedData("https://chat.example", "alice", kAlicePublic)),
              R"(["tavik-dh-vault",1,"https://chat.example","alice",")" + kAlicePublic + R"("])");
}

TEST(DhKeyVault, ReaderRefusesEverythingButTheExactForm) {
    // Each call edits a fresh copy. Assigning through operator[] adds a key that is absent, which
    // is how "note" becomes the ninth key.
    auto with = [](const char* key, bj::value value) {
        bj::object vault = vaultObject();
        vault[key] = std::move(value);
        return vault;
    };
    auto without = [](const char* key) {
        bj::object vault = vaultObject();
        vault.erase(key);
        return vault;
    };
    auto b64 = [](std::size_t n) { return bj::value(bj::string(base64::encode(Bytes(n, 7)))); };
    // 32 bytes encode to 44 characters ending in one "="; the 43 left still carry the whole salt,
    // so the missing padding is the one fault.
    std::string unpaddedSalt = base64::encode(Bytes(32, 7));
    unpaddedSalt.pop_back();

    // Most entries break a single rule. The nonce is twelve bytes of 0x44 with a line break in the
    // middle, so a reader that skips whitespace would accept it. Bytes of 0xfb encode to "-_v7" in
    // base64url, and 40 of them are longer than a tag, so only the alphabet is at fault.
    const struct {
        const char* what;
        bj::object vault;
    } refused[] = {
        {"no ciphertext", without("ciphertext")},
        {"no version", without("version")},
        {"a ninth key", with("note", "hi")},
        {"version 2", with("version", 2)},
        {"version as text", with("version", "1")},
        {"version 1.0", with("version", 1.0)},
        {"version true", with("version", true)},
        {"iterations 600001", with("iterations", 600001)},
        {"iterations 600000.0", with("iterations", 600000.0)},
        {"server as a number", with("server", 5)},
        {"user id null", with("user_id", nullptr)},
        {"public key in uppercase", with("public_key", bj::string("04D65A" + test::kBobPublic.substr(6)))},
        {"public key of 64 bytes", with("public_key", bj::string(kAlicePublic.substr(0, 128)))},
        {"salt of 31 bytes", with("salt", b64(31))},
        {"salt of 33 bytes", with("salt", b64(33))},
        {"salt without padding", with("salt", bj::string(unpaddedSalt))},
        {"nonce of 13 bytes", with("nonce", b64(13))},
        {"nonce with a line break", with("nonce", "RERERERE\nRERERERE")},
        {"ciphertext shorter than a tag", with("ciphertext", b64(15))},
        {"ciphertext in base64url", with("ciphertext", bj::string(base64::encodeUrl(Bytes(40, 0xfb))))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The reader gives one message for every fault. An exception of another type is not caught
        // here and fails the test.
        try {
            DhKeyVault::fromJson(c.vault);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Invalid key vault");
        }
    }
    // The lower bound itself: 16 bytes, a tag with nothing before it, pass the reader, which does
    // not insist on the 192 bytes of a real key.
    EXPECT_NO_THROW(DhKeyVault::fromJson(with("ciphertext", b64(16))));
}

TEST(DhKeyVault, ReaderLimitsTheWholeVaultTo16384Characters) {
    const std::size_t base = json::compact(vaultObject()).size();
    // Characters, not bytes: "é" is one character and two bytes of UTF-8.
    auto withServerPadding = [&](std::size_t characters) {
        bj::object vault = vaultObject();
        // This is 21 characters, one more than the fixture's server; the added slash is the one
        // that the loop's "characters - 1" leaves out.
        std::string server = "https://chat.example/";
        for (std::size_t i = 0; i < characters - 1; ++i) server += "\xC3\xA9";
        vault["server"] = server;
        return vault;
    };
    const bj::object largest = withServerPadding(DhKeyVault::kMaxJsonLength - base);
    ASSERT_EQ(utf8::utf16Length(json::compact(largest)), 16384u);
    EXPECT_EQ(DhKeyVault::fromJson(largest).server.size(), 21 + 2 * (16384 - base - 1));
    // One character more, 16,385 in all, is refused.
    EXPECT_THROW(DhKeyVault::fromJson(withServerPadding(DhKeyVault::kMaxJsonLength - base + 1)), FormatError);
}

}  // namespace
}  // namespace tavik
