/*
 * Follows a file attachment from the sender's file name and bytes to the bytes the receiver opens:
 * the name is cleaned, an upload and a descriptor are prepared, the descriptor travels as JSON
 * text and is parsed, and the body is opened with it. The round trip runs that whole path in plain
 * and encrypted mode, while the other tests take single stages at and just beyond their limits.
 * Refusals are compared by error kind and text, so a case refused for the wrong reason fails too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "attachment_fixtures.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/attachments/safe_file_name.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/run_task.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using attachments::kMaxFileSize;
using attachments::safeFileName;
using test::outcome;
using test::runTask;

// Joins n copies of a piece of several bytes, which std::string's own fill constructor cannot do,
// as it repeats a single char. Zero copies give an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Together the rows describe the rule: the piece after the last separator of either kind is taken,
// control characters go, whitespace is trimmed, and the rest is cut to 120 code points and trimmed
// again. When nothing is left the name becomes "attachment".
TEST(SafeFileNameTest, Cases) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // In "space at the cut" the input has 123 code points; the cut leaves 119 letters and a space,
    // and the second trim drops the space. In the code point row, 121 letters of two bytes each
    // are cut to 120, which is 240 bytes. The control character literal is split into pieces
    // because a hex escape takes in every hex digit after it, so "\x01b" would be read as one
    // escape.
    const std::vector<Case> cases = {
        {"plain name", "report.pdf", "report.pdf"},
        {"both separators keep the last piece", "C:\\Users\\me/docs\\report.pdf", "report.pdf"},
        {"trailing separator", "docs/", "attachment"},
        {"empty", "", "attachment"},
        {"only spaces", "   ", "attachment"},
        {"control characters removed anywhere",
         "a\x01"
         "b\x1f\x7f"
         "c",
         "abc"},
        {"controls go before the trim", "\t name.txt \n", "name.txt"},
        {"unicode whitespace trimmed", "\xC2\xA0name\xE3\x80\x80", "name"},
        {"U+0085 is whitespace, not removed as a control", "na\xC2\x85me\xC2\x85", "na\xC2\x85me"},
        {"inner spaces kept", "my file.txt", "my file.txt"},
        {"200 emoji keep 120", repeat(emoji, 200), repeat(emoji, 120)},
        {"cut counts code points, not bytes", repeat("\xC3\xA9", 121), repeat("\xC3\xA9", 120)},
        // The cut can end on whitespace; the name is trimmed again so it stays its own safe form.
        {"space at the cut", std::string(119, 'a') + " bcd", std::string(119, 'a')},
        {"unicode space at the cut", std::string(118, 'a') + "\xE2\x80\x83\xE2\x80\x83x",
         std::string(118, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string safe = safeFileName(c.input);
        EXPECT_EQ(safe, c.expected);
        // Receivers check names this way, so every result must be a fixed point.
        EXPECT_EQ(safeFileName(safe), safe);
    }
    // The byte ff never occurs in UTF-8. Such a name is refused with an error and does not fall
    // back to "attachment".
    EXPECT_EQ(outcome([] { safeFileName("bad\xff"); }), "FormatError: Invalid UTF-8");
}

// The size is that of the file itself, while the described size is that of the uploaded body.
// Encryption adds 16 bytes, so 1 becomes 17 and 10485760 becomes 10485776.
struct RoundTrip {
    const char* name;
    std::size_t size;
    bool encrypted;
    std::int64_t described;  // "size" in the descriptor
};

TEST(FileAttachmentTest, PrepareParseOpenRoundTrip) {
    const AttachmentBinding binding = test::testBinding();
    const std::vector<RoundTrip> cases = {
        {"1 byte plain", 1, false, 1},
        {"1 byte encrypted", 1, true, 17},
        {"10 MiB plain", kMaxFileSize, false, 10485760},
        {"10 MiB encrypted", kMaxFileSize, true, 10485776},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(c.size);
        // The values run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, all 256 values appear
        // before the pattern repeats, so bytes that were shifted or swapped nearby show up in the
        // comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const PreparedFile prepared =
            runTask(attachments::prepareFile(bytes, "dir/photo.png", c.encrypted, binding));
        const FileDescriptor& d = prepared.descriptor;
        EXPECT_TRUE(hex::isLowerHex(d.id, 32));
        EXPECT_EQ(d.name, "photo.png");
        EXPECT_EQ(d.size, c.described);
        // Empty key and nonce are how a plain file's descriptor looks in memory; an encrypted one
        // needs 32 and 12 bytes.
        EXPECT_EQ(d.key.size(), c.encrypted ? 32u : 0u);
        EXPECT_EQ(d.nonce.size(), c.encrypted ? 12u : 0u);

        // The upload carries exactly the body the descriptor describes.
        const Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
        EXPECT_EQ(json::requireString(prepared.upload, "id"), d.id);
        EXPECT_EQ(json::requireString(prepared.upload, "chat_id"), binding.chatId);
        EXPECT_EQ(json::requireString(prepared.upload, "kind"), "file");
        EXPECT_EQ(json::requireInt(prepared.upload, "size"), c.described);
        EXPECT_EQ(static_cast<std::int64_t>(body.size()), c.described);
        // The digest is taken over the body as uploaded, so over the ciphertext when encrypted.
        // That is what lets a receiver check it before decrypting.
        EXPECT_EQ(json::requireString(prepared.upload, "sha256"), hex::encode(crypto::sha256(body)));
        EXPECT_EQ(json::requireString(prepared.upload, "sha256"), d.sha256);
        // A plain body is the file byte for byte; an encrypted one differs already in its length.
        EXPECT_EQ(body == bytes, !c.encrypted);

        const std::string text = json::compact(d.toJson());
        // The receiver passes in the chat mode and the id it expects, and the text has to agree
        // with both.
        const FileDescriptor parsed = attachments::parseFile(text, c.encrypted, d.id);
        EXPECT_EQ(parsed, d);
        // The same descriptor read with the other chat mode is refused.
        EXPECT_EQ(outcome([&] { attachments::parseFile(text, !c.encrypted, d.id); }),
                  "FormatError: Invalid file descriptor");

        // Opening uses the parsed descriptor and not the prepared one, so the key and nonce have
        // been through base64 and JSON by then.
        const SecureBytes opened = runTask(attachments::openFileAttachment(body, parsed, binding));
        // The sizes are compared first because this form of std::equal reads as many bytes from
        // the opened data as the original has, and would run past the end of a shorter result.
        EXPECT_TRUE(opened.view().size() == bytes.size() &&
                    std::equal(bytes.begin(), bytes.end(), opened.view().begin()));
    }
}

TEST(FileAttachmentTest, PrepareRefusesEmptyAndOversizedFiles) {
    const AttachmentBinding binding = test::testBinding();
    // These are the nearest sizes outside the range, 0 and 10485761. The limit applies to the file
    // before encryption, so both modes give the same error although an encrypted body may be
    // longer than 10 MiB.
    for (const std::size_t size : {std::size_t{0}, kMaxFileSize + 1}) {
        for (const bool encrypted : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (encrypted ? " encrypted" : " plain"));
            EXPECT_EQ(
                outcome([&] { runTask(attachments::prepareFile(Bytes(size, 1), "a", encrypted, binding)); }),
                "FormatError: File size must be 1 byte to 10 MiB");
        }
    }
}

// The name has 128 code points, and the cut at 120 falls just after the space. If that space
// stayed, the receiver would refuse the sender's own descriptor, since a name has to equal its
// cleaned form.
TEST(FileAttachmentTest, SendersOwnDescriptorParsesWhenTheNameIsCutAtASpace) {
    const AttachmentBinding binding = test::testBinding();
    const std::string longName = std::string(119, 'n') + " tail.txt";
    const PreparedFile prepared = runTask(attachments::prepareFile(toBytes("x"), longName, true, binding));
    EXPECT_EQ(prepared.descriptor.name, std::string(119, 'n'));
    const FileDescriptor parsed =
        attachments::parseFile(json::compact(prepared.descriptor.toJson()), true, prepared.descriptor.id);
    EXPECT_EQ(parsed.name, std::string(119, 'n'));
}

// A valid plain descriptor; the cases below change one thing each.
bj::object plainDescriptor() {
    bj::object o;
    o["version"] = 1;
    o["id"] = test::kAttachmentId;
    o["mime"] = "application/octet-stream";
    o["name"] = "notes.txt";
    o["encrypted"] = false;
    o["size"] = 17;
    o["sha256"] = std::string(64, 'a');
    return o;
}

// Builds on the plain form and adds the key and nonce. The size and digest are taken out and set
// again so that they follow the nonce in the text; as they are the last two pairs, erasing them
// leaves the order of the others alone. A size of 33 stands for a file of 17 bytes plus the 16
// that encryption adds.
bj::object encryptedDescriptor() {
    bj::object o = plainDescriptor();
    o["encrypted"] = true;
    o.erase("size");
    o.erase("sha256");
    o["key"] = base64::encode(Bytes(32, 1));
    o["nonce"] = base64::encode(Bytes(12, 2));
    o["size"] = 33;
    o["sha256"] = std::string(64, 'b');
    return o;
}

// Pads the text with JSON whitespace after the opening brace up to `units` UTF-16 code units.
std::string padded(const bj::object& o, std::size_t units) {
    std::string text = json::compact(o);
    // A space is one byte and also one UTF-16 code unit, so inserting the difference reaches the
    // target exactly. A text already at or above the target is returned unchanged.
    const std::size_t length = utf8::utf16Length(text);
    if (units > length) text.insert(1, units - length, ' ');
    return text;
}

// Each row edits a valid descriptor, which is then parsed in the mode it was built for, so the
// edit alone decides the result. The untouched rows prove that both starting forms are accepted.
TEST(FileAttachmentTest, ParseRefusesEverythingButTheExactForm) {
    using Edit = std::function<void(bj::object&)>;
    struct Case {
        const char* name;
        bool encrypted;
        Edit edit;
        std::string expected;
    };
    // The two texts tell apart a descriptor that breaks the form and one whose key or nonce has
    // the wrong length.
    const std::string invalid = "FormatError: Invalid file descriptor";
    const std::string badKey = "FormatError: Invalid file key";
    const auto keep = [](bj::object&) {};
    // Plain sizes run from 1 to 10485760 and encrypted ones from 17 to 10485776, and the rows test
    // both ends and their neighbours. The numbers 1.0 and 17.0 are refused despite their value,
    // because the JSON library holds them as doubles and not as integers. The size 1 << 63 is one
    // more than a signed 64-bit integer can hold, so it must be refused and not wrap to a negative
    // number.
    const std::vector<Case> cases = {
        {"valid plain", false, keep, "ok"},
        {"valid encrypted", true, keep, "ok"},
        // Key set.
        {"extra key", false, [](bj::object& o) { o["extra"] = 1; }, invalid},
        {"missing key", false, [](bj::object& o) { o.erase("name"); }, invalid},
        {"renamed key", false,
         [](bj::object& o) {
             // The number of keys stays at seven, so counting them would not catch this; the names
             // must match, including their case.
             o.erase("name");
             o["Name"] = "notes.txt";
         },
         invalid},
        {"key and nonce in a plain chat", false,
         [](bj::object& o) {
             // This gives the full set of nine keys that an encrypted descriptor has, while the
             // mode is still plain.
             o["key"] = base64::encode(Bytes(32, 1));
             o["nonce"] = base64::encode(Bytes(12, 2));
         },
         invalid},
        {"nonce renamed in an encrypted chat", true,
         [](bj::object& o) {
             // Again the count stays right, at nine, and only the name is wrong.
             o.erase("nonce");
             o["iv"] = base64::encode(Bytes(12, 2));
         },
         invalid},
        // Values.
        {"version 2", false, [](bj::object& o) { o["version"] = 2; }, invalid},
        {"version 1.0", false, [](bj::object& o) { o["version"] = 1.0; }, invalid},
        {"version as text", false, [](bj::object& o) { o["version"] = "1"; }, invalid},
        {"another id", false, [](bj::object& o) { o["id"] = std::string(32, 'f'); }, invalid},
        {"id as number", false, [](bj::object& o) { o["id"] = 7; }, invalid},
        {"encrypted as text", false, [](bj::object& o) { o["encrypted"] = "false"; }, invalid},
        {"other mime", false, [](bj::object& o) { o["mime"] = "text/plain"; }, invalid},
        {"name with a slash", false, [](bj::object& o) { o["name"] = "a/b.txt"; }, invalid},
        {"name with a backslash", false, [](bj::object& o) { o["name"] = "a\\b.txt"; }, invalid},
        {"name ending in a space", false, [](bj::object& o) { o["name"] = "notes.txt "; }, invalid},
        {"name with a control character", false, [](bj::object& o) { o["name"] = "no\ttes"; }, invalid},
        {"empty name", false, [](bj::object& o) { o["name"] = ""; }, invalid},
        {"name of 120 code points", false, [](bj::object& o) { o["name"] = std::string(120, 'n'); }, "ok"},
        {"name of 121 code points", false, [](bj::object& o) { o["name"] = std::string(121, 'n'); }, invalid},
        {"name as number", false, [](bj::object& o) { o["name"] = 5; }, invalid},
        {"digest in uppercase", false, [](bj::object& o) { o["sha256"] = std::string(64, 'A'); }, invalid},
        {"digest of 63 characters", false, [](bj::object& o) { o["sha256"] = std::string(63, 'a'); },
         invalid},
        // Size limits per mode.
        {"plain size 0", false, [](bj::object& o) { o["size"] = 0; }, invalid},
        {"plain size 1", false, [](bj::object& o) { o["size"] = 1; }, "ok"},
        {"plain size 10 MiB", false, [](bj::object& o) { o["size"] = 10485760; }, "ok"},
        {"plain size 10 MiB + 1", false, [](bj::object& o) { o["size"] = 10485761; }, invalid},
        {"plain size of an encrypted 10 MiB", false, [](bj::object& o) { o["size"] = 10485776; }, invalid},
        {"plain size negative", false, [](bj::object& o) { o["size"] = -1; }, invalid},
        {"plain size 17.0", false, [](bj::object& o) { o["size"] = 17.0; }, invalid},
        {"plain size beyond 64 bits", false, [](bj::object& o) { o["size"] = std::uint64_t{1} << 63; },
         invalid},
        {"encrypted size 16", true, [](bj::object& o) { o["size"] = 16; }, invalid},
        {"encrypted size 17", true, [](bj::object& o) { o["size"] = 17; }, "ok"},
        {"encrypted size 10 MiB + 16", true, [](bj::object& o) { o["size"] = 10485776; }, "ok"},
        {"encrypted size 10 MiB + 17", true, [](bj::object& o) { o["size"] = 10485777; }, invalid},
        // Key and nonce: lengths are the codec's error, types and encoding the readers'.
        {"key of 31 bytes", true, [](bj::object& o) { o["key"] = base64::encode(Bytes(31, 1)); }, badKey},
        {"nonce of 16 bytes", true, [](bj::object& o) { o["nonce"] = base64::encode(Bytes(16, 1)); }, badKey},
        {"key not base64", true, [](bj::object& o) { o["key"] = "not base64!"; },
         "FormatError: Invalid base64"},
        {"key as number", true, [](bj::object& o) { o["key"] = 1; }, "TypeError: Expected string for key"},
        {"descriptor rule before key length", true,
         [](bj::object& o) {
             // Both fields are wrong here, and the expected error is the one for the form, which
             // fixes the order of the two checks.
             o["key"] = base64::encode(Bytes(31, 1));
             o["mime"] = "x";
         },
         invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps the edits from piling up.
        bj::object o = c.encrypted ? encryptedDescriptor() : plainDescriptor();
        c.edit(o);
        EXPECT_EQ(
            outcome([&] { attachments::parseFile(json::compact(o), c.encrypted, test::kAttachmentId); }),
            c.expected);
    }
}

// Covers what is decided by the text as a whole or by the expected id. Broken JSON, a wrong
// top-level type and bad UTF-8 must all give the descriptor's own error, so callers have a single
// refusal to handle.
TEST(FileAttachmentTest, ParseRefusesBadTextAndBadExpectedIds) {
    const std::string invalid = "FormatError: Invalid file descriptor";
    const std::string plain = json::compact(plainDescriptor());
    struct Case {
        const char* name;
        std::string text;
        std::string expectedId;
        std::string expected;
    };
    std::string upper = test::kAttachmentId;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bj::object upperDescriptor = plainDescriptor();
    // The descriptor carries the same uppercase id that the call will expect, so a comparison
    // alone would accept it; the refusal has to come from the form of the id.
    upperDescriptor["id"] = upper;
    // A name of 120 emoji is 240 UTF-16 code units but 480 bytes: the limit counts code units.
    bj::object emojiName = plainDescriptor();
    emojiName["name"] = repeat("\xF0\x9F\x98\x80", 120);

    // The limit lies between 2048 and 2049 code units. In the emoji rows each of the 120
    // characters takes four bytes but two units, so the text accepted at 2048 units is 2288 bytes
    // long, and a limit counted in bytes would refuse it.
    const std::vector<Case> cases = {
        {"not JSON", "{", test::kAttachmentId, invalid},
        {"a JSON array", "[]", test::kAttachmentId, invalid},
        {"invalid UTF-8", "{\"name\":\"\xff\"}", test::kAttachmentId, invalid},
        {"uppercase expected id, even when equal", json::compact(upperDescriptor), upper, invalid},
        {"empty expected id", plain, "", invalid},
        {"2048 characters", padded(plainDescriptor(), 2048), test::kAttachmentId, "ok"},
        {"2049 characters", padded(plainDescriptor(), 2049), test::kAttachmentId, invalid},
        {"2048 characters of more bytes", padded(emojiName, 2048), test::kAttachmentId, "ok"},
        {"2049 characters of more bytes", padded(emojiName, 2049), test::kAttachmentId, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { attachments::parseFile(c.text, false, c.expectedId); }), c.expected);
    }
}

// The error text shows which check ran, so one row combines two faults to fix their order: a short
// body with a wrong key must fail on the digest, before the key is used.
TEST(FileAttachmentTest, OpenChecksLengthAndDigestBeforeDecrypting) {
    const AttachmentBinding binding = test::testBinding();
    const PreparedFile prepared =
        runTask(attachments::prepareFile(toBytes("some file bytes"), "f", true, binding));
    const Bytes body = base64::decode(json::requireString(prepared.upload, "data"));
    const std::string mismatch = "FormatError: File digest mismatch";

    FileDescriptor wrongKey = prepared.descriptor;
    // One changed bit in the key leaves the body and its digest valid, so with the intact body
    // only decryption can fail.
    wrongKey.key[0] ^= 1;
    Bytes shortBody(body.begin(), body.end() - 1);
    Bytes flipped = body;
    // The length stays at 31 bytes, 15 of text and 16 added by encryption, so a length check alone
    // would miss this change.
    flipped[3] ^= 0x40;
    Bytes longer = body;
    // Even an added zero byte at the end counts as a different body and must not be ignored.
    longer.push_back(0);

    struct Case {
        const char* name;
        Bytes body;
        FileDescriptor descriptor;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"intact", body, prepared.descriptor, "ok"},
        // With a wrong key as well, the short body must still be reported as a digest failure.
        {"one byte short", shortBody, wrongKey, mismatch},
        {"one byte more", longer, prepared.descriptor, mismatch},
        {"one bit flipped", flipped, prepared.descriptor, mismatch},
        {"wrong key, intact body", body, wrongKey, "FormatError: Decryption failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome([&] { runTask(attachments::openFileAttachment(c.body, c.descriptor, binding)); }),
                  c.expected);
    }
}

}  // namespace
}  // namespace tavik
