/*
 * Checks how a one-time pad file is parsed and how its rows are handed out. The tests take a
 * well-formed pad from the fixture, change one thing in its JSON object or text, and compare the
 * result of OtpPad::parse with an expected error or with the unchanged pad. A pad for n rows holds
 * 2 x n x 4,132 bytes of material, the first user's rows before the second's. The later tests use
 * pads of eight rows, whose material is long enough to be decoded in more than one slice.
 */
#include "message_pipeline/otp/otp_pad.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"
#include "pad_fixture.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// 32 lowercase hex digits, the form of chat id that OtpPad::direction accepts.
constexpr const char* kChat = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// "ok", or the error's type and text.
std::string parseOutcome(const std::string& text) {
    // The prefix keeps the two error types apart, so a case fails when the text is right but the
    // type is not. Other exceptions pass through and fail the test.
    try {
        OtpPad::parse(text);
        return "ok";
    } catch (const FormatError& e) {
        return std::string("format: ") + e.what();
    } catch (const TypeError& e) {
        return std::string("type: ") + e.what();
    }
}

TEST(OtpPadTest, ReadsThePadAndSplitsRowsByDirection) {
    // Three rows for two directions: 6 x 4,132 = 24,792 bytes.
    const Bytes material = test::padMaterial(3);
    const OtpPad pad = OtpPad::parse(test::padText(3));
    EXPECT_EQ(pad.id(), test::kPadId);
    EXPECT_EQ(pad.rows(), 3);
    EXPECT_EQ(pad.users(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(pad.server(), test::kServer);
    // The fingerprint is taken over the decoded material, not over the file's text, so layout and
    // key order do not affect it.
    EXPECT_EQ(pad.fingerprint(), hex::encode(crypto::sha256(material)));

    struct Case {
        int direction;
        std::int64_t row;
        std::size_t offset;
    };
    // The offset is (direction x rows + row - 1) x 4,132, with rows counted from 1. Direction 1,
    // row 3 of this pad gives (3 + 2) x 4,132.
    for (const Case c : {Case{0, 1, 0}, Case{0, 3, 2 * 4132}, Case{1, 1, 3 * 4132}, Case{1, 3, 5 * 4132}}) {
        SCOPED_TRACE(std::to_string(c.direction) + ":" + std::to_string(c.row));
        const ByteView row = pad.row(c.direction, c.row);
        ASSERT_EQ(row.size(), 4132u);
        EXPECT_TRUE(std::equal(row.begin(), row.end(), material.begin() + c.offset));
    }
    // A view into the pad's own buffer, shared by copies of the pad.
    const OtpPad copy = pad;
    // Compares addresses, not contents: direction 1, row 2 starts four rows after direction 0, row
    // 1, even when one is read through the copy. A copy that duplicated the material would fail
    // here.
    EXPECT_EQ(copy.row(1, 2).data(), pad.row(0, 1).data() + 4 * 4132);
}

TEST(OtpPadTest, RowsOutsideThePadAreRefused) {
    const OtpPad pad = OtpPad::parse(test::padText(3));
    // Row 4 of direction 0 would still lie inside the buffer, where direction 1's row 1 begins, so
    // a check against the buffer's end would not catch it. That would use the same pad bytes in
    // both directions. The other pairs fall before the start or past the end.
    for (const auto& [direction, row] :
         std::vector<std::pair<int, std::int64_t>>{{0, 0}, {0, 4}, {1, 4}, {2, 1}, {-1, 1}}) {
        SCOPED_TRACE(std::to_string(direction) + ":" + std::to_string(row));
        try {
            pad.row(direction, row);
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Invalid row");
        }
    }
}

// The users are in ascending order, so alice is 0 and bob is 1 whichever of them holds the pad,
// and both ends pick the same rows for a message.
TEST(OtpPadTest, DirectionIsTheSendersPlaceAmongTheUsers) {
    const OtpPad pad = OtpPad::parse(test::padText(1));
    struct Case {
        const char* name;
        MessageContext context;
        int direction;  // -1: refused
    };
    // Sender and recipient must be the pad's two users and differ from each other, and the chat id
    // must be 32 lowercase hex digits. Bob writing to bob fails although he is one of the users.
    const std::vector<Case> cases = {
        {"first user sends", {kChat, "alice", "bob", "m"}, 0},
        {"second user sends", {kChat, "bob", "alice", "m"}, 1},
        {"stranger sends", {kChat, "carol", "bob", "m"}, -1},
        {"to a stranger", {kChat, "alice", "carol", "m"}, -1},
        {"to oneself", {kChat, "bob", "bob", "m"}, -1},
        {"no chat", {"", "alice", "bob", "m"}, -1},
        {"chat id in capitals", {"0F1E2D3C4B5A69788796A5B4C3D2E1F0", "alice", "bob", "m"}, -1},
        {"chat id of 31 characters", {std::string(kChat).substr(1), "alice", "bob", "m"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal that does not come is caught as well: a returned 0 or 1 does not equal the
        // expected -1.
        try {
            EXPECT_EQ(pad.direction(c.context), c.direction);
        } catch (const StateError& e) {
            EXPECT_EQ(c.direction, -1);
            EXPECT_STREQ(e.what(), "Pad participants mismatch");
        }
    }
}

TEST(OtpPadTest, ParseChecksEveryKeyInOrder) {
    using Change = std::function<void(bj::object&)>;
    // The returned function outlives this call, so it captures the key pointer and the value by
    // copy.
    auto set = [](const char* key, bj::value value) -> Change {
        return [key, value](bj::object& pad) { pad[key] = value; };
    };
    auto drop = [](const char* key) -> Change { return [key](bj::object& pad) { pad.erase(key); }; };
    auto material = [](std::size_t bytes) -> Change {
        return [bytes](bj::object& pad) { pad["material"] = base64::encode(Bytes(bytes, 7)); };
    };
    // Puts two faults into one pad; the error reported then shows which check runs first.
    auto both = [](Change a, Change b) -> Change {
        return [a, b](bj::object& pad) {
            a(pad);
            b(pad);
        };
    };
    const std::string invalid = "format: Invalid pad";
    const std::string size = "format: Invalid pad size";
    const std::string base64 = "format: Invalid base64";
    struct Case {
        const char* name;
        Change change;
        std::string outcome;
    };
    // The correct material for one row is 8,264 bytes, so 8,263 and 8,265 miss by one either way,
    // and twice that is refused too: surplus rows are not ignored. A wrong type in format or rows
    // is an "Invalid pad", whereas in pad_id, users, server or material it is a type error. In
    // "AB==" the B stands for 000001, whose last four bits lie beyond the single byte encoded and
    // must be zero.
    const std::vector<Case> cases = {
        {"as written", [](bj::object&) {}, "ok"},
        {"eighth key", set("note", "x"), invalid},
        {"format missing", drop("format"), invalid},
        {"other format", set("format", "tavik-otp-v2"), invalid},
        {"format not a string", set("format", 1), invalid},
        {"pad id in capitals", set("pad_id", "00112233445566778899AABBCCDDEEFF"), invalid},
        {"pad id of 30 hex", set("pad_id", "00112233445566778899aabbccddee"), invalid},
        {"pad id not a string", set("pad_id", 1), "type: Expected string for pad_id"},
        {"pad id missing", drop("pad_id"), "type: Expected string for pad_id"},
        {"no rows", set("rows", 0), invalid},
        {"4,097 rows", set("rows", 4097), invalid},
        {"rows as 1.0", set("rows", 1.0), invalid},
        {"rows as text", set("rows", "1"), invalid},
        {"row bytes 4133", set("row_bytes", 4133), invalid},
        {"row bytes as 4132.0", set("row_bytes", 4132.0), invalid},
        {"users descending", set("users", bj::array{"bob", "alice"}), invalid},
        {"users equal", set("users", bj::array{"bob", "bob"}), invalid},
        {"one user", set("users", bj::array{"alice"}), invalid},
        {"three users", set("users", bj::array{"alice", "bob", "carol"}), invalid},
        {"user id starting with a dash", set("users", bj::array{"-a", "bob"}), invalid},
        {"user id of 129 characters", set("users", bj::array{"alice", "b" + std::string(128, 'x')}), invalid},
        {"user id of 128 characters", set("users", bj::array{"alice", "b" + std::string(127, 'x')}), "ok"},
        {"user not a string", set("users", bj::array{"alice", 2}), "type: Expected string for users"},
        {"users not a list", set("users", "alice"), "type: Expected array for users"},
        {"server with a trailing slash", set("server", "https://chat.example/"), invalid},
        {"server over http", set("server", "http://chat.example"), invalid},
        {"server with the default port", set("server", "https://chat.example:443"), invalid},
        {"server with another port", set("server", "https://chat.example:8443"), "ok"},
        {"server as an IPv6 literal", set("server", "https://[::1]:8443"), "ok"},
        {"server with user information", set("server", "https://me@chat.example"), invalid},
        {"server in capitals", set("server", "https://Chat.example"), invalid},
        {"server with a query", set("server", "https://chat.example?a=1"), invalid},
        {"server with a fragment", set("server", "https://chat.example#a"), invalid},
        {"server without a host", set("server", "https:"), invalid},
        {"server that is no URL", set("server", "https://chat example"), "format: Invalid URL"},
        {"server not a string", set("server", 1), "type: Expected string for server"},
        {"material not a string", set("material", 1), "type: Expected string for material"},
        {"material of 8,263 bytes", material(8263), size},
        {"material of 8,265 bytes", material(8265), size},
        {"material of two rows for one", material(2 * 8264), size},
        {"material with a line break", set("material", "AAAA\nAAA"), base64},
        {"material without padding", set("material", "AAA"), base64},
        {"material with stray bits", set("material", "AB=="), base64},
        // Earlier steps win: types before values before the material.
        {"mistyped users and an eighth key", both(set("note", 1), set("users", 1)),
         "type: Expected array for users"},
        {"eighth key and a short material", both(set("note", 1), material(1)), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object each time, since the change edits it in place.
        bj::object pad = test::padObject(1);
        c.change(pad);
        EXPECT_EQ(parseOutcome(json::compact(pad)), c.outcome);
    }
    EXPECT_EQ(parseOutcome("[]"), "type: Expected JSON object");
    // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
    EXPECT_EQ(parseOutcome("{\"format\":").rfind("format: Invalid JSON", 0), 0u);
}

// The material is decoded in slices; a slice that ends early must not pass for the whole.
TEST(OtpPadTest, MaterialIsCheckedAcrossItsWholeLength) {
    bj::object pad = test::padObject(8);  // 88,152 base64 characters: more than one slice
    std::string text(pad["material"].as_string());
    // Guards the premise of this test: with a shorter text the positions used below would not
    // reach past the first 65,536 characters.
    ASSERT_GT(text.size(), 65536u);

    std::string paddedInside = text;
    // 65,532 is a multiple of four, so "AA==" replaces one whole group and ends at character
    // 65,536. The text up to there is well-formed base64 by itself; it is wrong only because more
    // follows.
    paddedInside.replace(65532, 4, "AA==");
    pad["material"] = paddedInside;
    EXPECT_EQ(parseOutcome(json::compact(pad)), "format: Invalid base64");

    std::string badLate = text;
    // Far behind the first 65,536 characters, so checking just the beginning would miss it.
    badLate[80000] = '*';
    pad["material"] = badLate;
    EXPECT_EQ(parseOutcome(json::compact(pad)), "format: Invalid base64");

    // 8 x 8,264 bytes end in "==": the character before carries four bits beyond the data.
    std::string strayBits = text;
    ASSERT_EQ(strayBits.substr(strayBits.size() - 2), "==");
    char& last = strayBits[strayBits.size() - 3];
    // B is 000001 and C is 000010. Only the top two bits belong to the last byte, so either letter
    // leaves a nonzero bit among the lower four. Choosing between them makes sure that the text
    // really changes.
    last = last == 'B' ? 'C' : 'B';  // both leave stray bits set
    pad["material"] = strayBits;
    EXPECT_EQ(parseOutcome(json::compact(pad)), "format: Invalid base64");
}

// The material is read without copying it whenever it holds no escapes; escapes and repeated keys must still
// give what any JSON reader gives.
TEST(OtpPadTest, MaterialIsReadLikeAnyJsonString) {
    const std::string text = test::padText(8);
    const std::string fingerprint = OtpPad::parse(text).fingerprint();
    // 12 is the length of "material":" with its three quotes and the colon, so start is the first
    // character of the value.
    const std::size_t start = text.find("\"material\":\"") + 12;
    auto escapeAt = [&](std::size_t index) {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(text[index]));
        std::string t = text;
        t.replace(index, 1, code);
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string outcome;  // "same" or an error
    };
    // Material is the last key of the text, so it ends in the value's last character, a quote and
    // a brace; size - 3 is therefore that last character, a "=". Cutting the brace lets a second
    // material key be appended. The last of two equal keys counts: "AAAA" put in front has no
    // effect, but appended it replaces the material with three bytes.
    const std::vector<Case> cases = {
        {"first character escaped", escapeAt(start), "same"},
        {"character far inside escaped", escapeAt(start + 80000), "same"},
        {"last character escaped", escapeAt(text.size() - 3), "same"},
        {"escaped non-base64 character", std::string(text).replace(start + 70000, 1, "\\n"),
         "format: Invalid base64"},
        {"repeated key, the last one valid", std::string(text).insert(1, "\"material\":\"AAAA\","), "same"},
        {"repeated key, the last one short", text.substr(0, text.size() - 1) + ",\"material\":\"AAAA\"}",
         "format: Invalid pad size"},
        {"repeated key, the last one not a string", text.substr(0, text.size() - 1) + ",\"material\":1}",
         "type: Expected string for material"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.outcome == "same") {
            // Equal fingerprints mean equal material, however the text was spelled.
            EXPECT_EQ(OtpPad::parse(c.text).fingerprint(), fingerprint);
        } else {
            EXPECT_EQ(parseOutcome(c.text), c.outcome);
        }
    }
}

TEST(OtpPadTest, CompactDocumentKeepsTheFilesKeyOrder) {
    const bj::object written = test::padObject(2);
    bj::object reordered;
    // The seven keys in an order unlike the fixture's; boost::json objects keep insertion order,
    // so the text comes out in this order.
    for (const char* key : {"material", "users", "server", "rows", "format", "row_bytes", "pad_id"}) {
        reordered[key] = written.at(key);
    }
    // Whitespace and escapes of the file do not survive; order does.
    std::string text = "  " + json::compact(reordered) + "\n";
    const std::string plain = "\"format\":\"tavik-otp-v1\"";
    text.replace(text.find(plain), plain.size(), "\"format\":\"tavik-otp-v\\u0031\"");
    const OtpPad pad = OtpPad::parse(text);
    EXPECT_EQ(std::string(pad.compactDocument().asStringView()), json::compact(reordered));
}

TEST(OtpPadTest, SizeLimitCountsCharacters) {
    // Just over the limit in bytes but not in characters: the size check lets it through to the key checks.
    std::string text = "{\"x\":\"";
    while (text.size() < 48'234'496) text += "\xc3\xa9";
    // The loop stops at exactly 48,234,496 bytes, and these two make 48,234,498. As each "é"
    // counts once, that is only about 24.1 million characters.
    text += "\"}";
    EXPECT_EQ(parseOutcome(text), "type: Expected array for users");

    // One character over the limit. Blanks alone are not JSON either, so this message also shows
    // that the size is checked before the text is parsed.
    const std::string ascii(48'234'497, ' ');
    EXPECT_EQ(parseOutcome(ascii), "format: Pad too large");
}

}  // namespace
}  // namespace tavik
