// The key backup text: the prefix and the base64 of the vault's JSON text, and its strict reader.

#include "message_pipeline/dh/dh_backup.h"

#include <gtest/gtest.h>

#include "dh_fixtures.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// Spells the prefix out instead of using kPrefix, so a changed constant fails the comparison in
// the first test.
std::string backupOf(std::string_view payload) {
    return "tavik-dh-backup-v1:" + base64::encode(asBytes(payload));
}

TEST(DhBackup, WritesThePrefixAndTheVaultsJsonAndReadsItBack) {
    const DhKeyVault vault = DhKeyVault::fromJson(test::vaultObject());
    const std::string text = dh_backup::write(vault);
    // Compares against the pinned JSON text, so the writer has to keep the member order and the
    // compact spacing, not just the values.
    EXPECT_EQ(text, backupOf(test::kVaultJson));
    EXPECT_EQ(dh_backup::read(text), vault);

    // Any JSON text of the vault object reads, whitespace included.
    const std::string spaced = "{ \"version\": 1,\n" + test::kVaultJson.substr(13);
    // The 13 characters cut from the pinned JSON are {"version":1, and the spaced start puts the
    // same member back, so only whitespace differs.
    EXPECT_EQ(dh_backup::read(backupOf(spaced)), vault);
}

TEST(DhBackup, ShapeAllows24000CharactersAndThePrefixAtTheVeryStart) {
    const std::string prefix(dh_backup::kPrefix);
    // The limit covers prefix and payload together: 19 characters of prefix leave 23,981 for the
    // rest, and one more is too many.
    const std::string longest = prefix + std::string(24000 - prefix.size(), 'A');
    EXPECT_TRUE(dh_backup::hasBackupShape(longest));
    EXPECT_FALSE(dh_backup::hasBackupShape(longest + "A"));
    // Characters, not bytes: 23,981 two-byte characters after the prefix are still 24,000 characters.
    std::string wide = prefix;
    // The index counts characters while each pass appends two bytes, so the text ends at 19 + 2 ×
    // 23,981 = 47,981 bytes. That these are no base64 characters doesn't matter to the shape
    // check.
    for (std::size_t i = prefix.size(); i < 24000; ++i) wide += "\xC3\xA9";
    EXPECT_TRUE(dh_backup::hasBackupShape(wide));
    EXPECT_FALSE(dh_backup::hasBackupShape(wide + "\xC3\xA9"));
}

TEST(DhBackup, ReaderRefusesAnythingButABackupOfAVault) {
    const std::string prefix(dh_backup::kPrefix);
    boost::json::object extra = test::vaultObject();
    extra["note"] = "x";

    // What fails: the shape check, the core readers of base64, UTF-8 and JSON, or the vault reader.
    enum class Fault { Shape, Encoding, NotAnObject, Vault };
    // Each case names the stage that must refuse it, so an input caught by the wrong check fails
    // the test too. The 24,000-character case passes the shape check, but its 23,981 payload
    // characters are one more than a multiple of four, a length base64 cannot have.
    const struct {
        const char* what;
        std::string text;
        Fault fault;
    } cases[] = {
        {"empty", "", Fault::Shape},
        {"a leading space", " " + backupOf(test::kVaultJson), Fault::Shape},
        {"another version", "tavik-dh-backup-v2:" + base64::encode(asBytes(test::kVaultJson)), Fault::Shape},
        {"24,001 characters", prefix + std::string(24001 - prefix.size(), 'A'), Fault::Shape},
        {"24,000 characters that are no base64", prefix + std::string(24000 - prefix.size(), 'A'),
         Fault::Encoding},
        {"a trailing line break", backupOf(test::kVaultJson) + "\n", Fault::Encoding},
        {"the prefix alone", prefix, Fault::Encoding},
        {"malformed UTF-8", backupOf("{\"server\":\"\xC3\"}"), Fault::Encoding},
        {"a JSON array", backupOf("[1]"), Fault::NotAnObject},
        {"a vault with a ninth key", backupOf(json::compact(extra)), Fault::Vault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            dh_backup::read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const TypeError&) {
            // The array is sound base64, UTF-8 and JSON, and is refused only because an object is
            // required, which surfaces as a different exception type.
            EXPECT_EQ(c.fault, Fault::NotAnObject);
        } catch (const FormatError& e) {
            // Shape and vault faults share one exception type and are told apart by their exact
            // message. Whatever else arrives counts as an encoding fault, so the core readers may
            // word theirs freely, and the message is printed on a mismatch.
            const std::string message = e.what();
            if (message == "Invalid backup text") {
                EXPECT_EQ(c.fault, Fault::Shape);
            } else if (message == "Invalid key vault") {
                EXPECT_EQ(c.fault, Fault::Vault);
            } else {
                EXPECT_EQ(c.fault, Fault::Encoding) << message;
            }
        }
    }
}

}  // namespace
}  // namespace tavik
