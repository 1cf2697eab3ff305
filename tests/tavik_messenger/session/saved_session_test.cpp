/*
 * Checks the text form of a saved session and its expiry. What encode writes must be read back by
 * decode as an equal session, and encode refuses a session that decode would reject. decode
 * reports bad input in two ways, both as FormatError: with its own fixed message for JSON of the
 * wrong shape, and with the parser's message for text that is not JSON.
 */
#include "tavik_messenger/session/saved_session.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <string>

#include "message_pipeline/core/errors.h"

namespace tavik {
namespace {

TEST(SavedSessionTest, EncodesTheDocumentedTextAndReadsItBack) {
    const SavedSession withExpiry("https://chat.example.org", "alice", "tok-1", 1700000000);
    // The full text is compared, so the order of the keys and the lack of spaces are fixed as
    // well.
    EXPECT_EQ(
        withExpiry.encode(),
        R"({"version":1,"server":"https://chat.example.org","user":"alice","token":"tok-1","expires_at":1700000000})");
    EXPECT_EQ(SavedSession::decode(withExpiry.encode()), withExpiry);

    // Without an expiry the key is left out and not written as null; decode takes either form.
    const SavedSession withoutExpiry("https://chat.example.org", "bob", "tok-2", std::nullopt);
    EXPECT_EQ(withoutExpiry.encode(),
              R"({"version":1,"server":"https://chat.example.org","user":"bob","token":"tok-2"})");
    EXPECT_EQ(SavedSession::decode(withoutExpiry.encode()), withoutExpiry);
}

TEST(SavedSessionTest, DecodeAcceptsTheEdgesOfTheShape) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t tokenBytes;
        std::optional<std::int64_t> expiresAt;
    };
    // "é" is one UTF-16 unit in two bytes: the limit counts units, not bytes.
    std::string accented;
    // 16,384 times two bytes makes 32,768 bytes, but only 16,384 units, which is exactly the
    // limit. A limit counted in bytes would refuse this token.
    for (int i = 0; i < 16384; ++i) accented += "\xc3\xa9";
    const Case cases[] = {
        {"longest ascii token",
         R"({"version":1,"server":"s","user":"u","token":")" + std::string(16384, 'x') + "\"}", 16384,
         std::nullopt},
        {"longest accented token", R"({"version":1,"server":"s","user":"u","token":")" + accented + "\"}",
         32768, std::nullopt},
        {"null expiry", R"({"version":1,"server":"s","user":"u","token":"t","expires_at":null})", 1,
         std::nullopt},
        {"extra keys ignored",
         R"({"extra":[1],"version":1,"server":"s","user":"u","token":"t","expires_at":5})", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SavedSession session = SavedSession::decode(c.text);
        // token().size() counts the bytes of the UTF-8 string, hence 32,768 for the accented
        // token.
        EXPECT_EQ(session.token().size(), c.tokenBytes);
        EXPECT_EQ(session.expiresAt(), c.expiresAt);
        EXPECT_EQ(session.user(), "u");
    }
}

TEST(SavedSessionTest, DecodeRefusesEveryOtherShape) {
    std::string emoji;  // two UTF-16 units each: 8,193 of them are 16,386 units
    for (int i = 0; i < 8193; ++i) emoji += "\xf0\x9f\x98\x80";
    // The version must be the integer 1: neither the text "1" nor 1.0 will do. The expiry, when
    // present, must be an integer or null. Of the tokens, the empty one and those just over 16,384
    // units are refused.
    const std::string refused[] = {
        R"({"version":1,"server":"s","user":"u","token":")" + std::string(16385, 'x') + "\"}",
        R"({"version":1,"server":"s","user":"u","token":")" + emoji + "\"}",
        R"({"version":1,"server":"s","user":"u","token":""})",
        R"({"version":1,"server":"s","token":"t"})",
        R"({"version":1,"user":"u","token":"t"})",
        R"({"version":1,"server":"s","user":"u"})",
        R"({"version":2,"server":"s","user":"u","token":"t"})",
        R"({"version":"1","server":"s","user":"u","token":"t"})",
        R"({"version":1.0,"server":"s","user":"u","token":"t"})",
        R"({"server":"s","user":"u","token":"t"})",
        R"({"version":1,"server":"s","user":"u","token":"t","expires_at":"1700000000"})",
        R"({"version":1,"server":"s","user":"u","token":"t","expires_at":1.5})",
        R"({"version":1,"server":7,"user":"u","token":"t"})",
        R"({"version":1,"server":"s","user":null,"token":"t"})",
        R"(["version",1])",
        R"("session")",
    };
    for (const auto& text : refused) {
        // Some of these texts hold a token of more than 16,000 characters; 80 are enough to
        // recognise the case.
        SCOPED_TRACE(text.substr(0, 80));
        try {
            SavedSession::decode(text);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_STREQ(e.what(), "Invalid saved session");
        }
    }
}

TEST(SavedSessionTest, TextThatIsNotJsonFailsWithTheParsersError) {
    for (const char* text : {"", "{", "not json", "{\"version\":1,}"}) {
        SCOPED_TRACE(text);
        try {
            SavedSession::decode(text);
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            // Only the message tells the two kinds of failure apart, because the exception type is
            // the same.
            EXPECT_STRNE(e.what(), "Invalid saved session");
        }
    }
}

TEST(SavedSessionTest, ExpiresFromItsExpirySecondOn) {
    const std::int64_t now = 1700000000;
    struct Case {
        std::optional<std::int64_t> expiresAt;
        bool expired;
    };
    // The expiry second itself already counts as expired. 0 is a real moment in the past and must
    // not be taken for "no expiry", which is what nullopt stands for.
    const Case cases[] = {
        {now, true}, {now - 1, true}, {now + 1, false}, {std::nullopt, false}, {0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresAt ? std::to_string(*c.expiresAt) : "none");
        EXPECT_EQ(SavedSession("s", "u", "t", c.expiresAt).expiredAt(now), c.expired);
    }

    // The getter uses the clock: a session that ends this second is already over, one an hour ahead is not.
    const std::int64_t clock = QDateTime::currentSecsSinceEpoch();
    // The clock was read beforehand, so the check also holds if the next second begins in between.
    // The hour of margin below does the same for the opposite case.
    EXPECT_TRUE(SavedSession("s", "u", "t", clock).expired());
    EXPECT_FALSE(SavedSession("s", "u", "t", clock + 3600).expired());
    EXPECT_FALSE(SavedSession("s", "u", "t", std::nullopt).expired());
}

TEST(SavedSessionTest, EncodeRefusesWhatDecodeCouldNotReadBack) {
    // An empty token, one that is a single unit over the limit, and a user name with the byte
    // 0xff, which cannot occur in UTF-8.
    for (const SavedSession& session : {SavedSession("s", "u", "", std::nullopt),
                                        SavedSession("s", "u", std::string(16385, 'x'), std::nullopt),
                                        SavedSession("s", "u\xff", "t", std::nullopt)}) {
        EXPECT_THROW(session.encode(), FormatError);
    }
}

}  // namespace
}  // namespace tavik
