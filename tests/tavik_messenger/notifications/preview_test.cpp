/*
 * Checks how a stored message record turns into the text of a notification. The tables feed
 * records from the fixture through canPreview and notificationPreview and cover three outcomes: a
 * cleaned and shortened text, a preview with the ids but no text, and a TypeError. Unsuitable
 * content merely loses its text, whereas a missing id or a field of the wrong type among those
 * tested is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "message_fixture.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/notifications/preview.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::envelope;
using test::messageRecord;

// `n` counts units, not bytes, so a unit may be a character of several UTF-8 bytes or a pair of
// characters.
std::string repeat(std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

struct CleanCase {
    const char* name;
    std::string text;
    std::string expected;  // "" = no preview
};

TEST(NotificationPreview, CleansTextAndCutsAt240CodePoints) {
    const std::string ellipsis = "\u2026";
    // The limit applies to code points left after cleaning. 300 emoji are 1200 bytes and are cut
    // to 240 emoji plus the ellipsis, while 240 pairs of "a" and a zero-width space are 480 code
    // points that clean to 240 and stay whole. The literal with controls is split because a hex
    // escape takes in following hex digits: "\x07b" would be the one character 0x7B.
    const CleanCase cases[] = {
        {"plain", "Hello there", "Hello there"},
        {"tabs and line breaks collapse", "one\ttwo\r\n\nthree\u2028four", "one two three four"},
        {"exotic spaces collapse", "a\u00A0\u3000b\u202Fc\u205Fd\u1680e", "a b c d e"},
        {"soft hyphen inside a word goes", "hy\u00ADphen", "hyphen"},
        {"ends trimmed", "  \t hi \n ", "hi"},
        {"direction overrides and marks go", "\u202Etxt.exe\u202C\u200F\u2066x\u2069", "txt.exex"},
        {"controls go, NEL is a control here",
         "a\x07"
         "b\u0085c\x7F"
         "d\u009Fe",
         "abcde"},
        {"zero-width and invisible operators go", "a\u200Bb\u2060c\u2064d\u061Ce", "abcde"},
        {"only spaces, zero-width spaces and marks", " \u200B \u200E\u200F\u00A0\uFEFF ", ""},
        {"empty", "", ""},
        {"exactly 240 code points keeps all", repeat("\u00E9", 240), repeat("\u00E9", 240)},
        {"241 code points are cut", repeat("x", 241), repeat("x", 240) + ellipsis},
        {"300 code points of four bytes each", repeat("\U0001F600", 300),
         repeat("\U0001F600", 240) + ellipsis},
        {"cut counts after cleaning", repeat("a\u200B", 240), repeat("a", 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NotificationPreview preview = preview::notificationPreview(messageRecord(c.text));
        // The ids are expected in every case, even when cleaning leaves no text.
        EXPECT_EQ(*preview.find("event_id"), "m1");
        EXPECT_EQ(*preview.find("sender_id"), "bob");
        if (c.expected.empty()) {
            // The text and its kind appear together or not at all; an empty preview string is not
            // a valid result.
            EXPECT_FALSE(preview.contains("preview"));
            EXPECT_FALSE(preview.contains("preview_kind"));
        } else {
            ASSERT_TRUE(preview.contains("preview"));
            EXPECT_EQ(*preview.find("preview"), c.expected);
            EXPECT_EQ(*preview.find("preview_kind"), "plain");
        }
    }
}

struct PreviewableCase {
    const char* name;
    bj::object content;
    bool expected;
};

// Takes the object by value and returns the changed copy, so the shared `base` stays as it is for
// the other cases.
bj::object withKey(bj::object object, std::string_view key, bj::value value) {
    object[key] = std::move(value);
    return object;
}

TEST(NotificationPreview, OnlyPlainUntransformedVersionOneTextIsPreviewable) {
    const bj::object base = envelope("hi");
    bj::object noType = base;
    noType.erase("content_type");
    // Each refused case departs from the accepted envelope in one respect, so a failure points to
    // the rule concerned. The number 1.0 is stored by Boost.JSON as a double, not an integer, and
    // does not pass as version 1.
    const PreviewableCase cases[] = {
        {"plain text", base, true},
        {"markdown with charset", envelope("hi", "text/markdown; charset=utf-8"), true},
        {"case and spaces around the type", envelope("hi", "  Text/Plain ;format=flowed"), true},
        {"a transform", withKey(base, "transforms", bj::array{bj::object{{"id", "dh"}}}), false},
        {"content version 2", withKey(base, "version", 2), false},
        {"version 1.0 is no integer", withKey(base, "version", 1.0), false},
        {"transforms missing",
         [&] {
             auto c = base;
             c.erase("transforms");
             return c;
         }(),
         false},
        {"other text type", envelope("hi", "text/html"), false},
        {"location text", envelope("hi", "text/plain-location"), false},
        {"file descriptor", envelope("{}", "application/vnd.tavik.file+json"), false},
        {"content type missing", noType, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bj::object message = messageRecord("hi");
        message["content"] = c.content;
        EXPECT_EQ(preview::canPreview(message), c.expected);
        // Both functions have to agree: a text appears exactly when canPreview says so.
        EXPECT_EQ(preview::notificationPreview(message).contains("preview"), c.expected);
    }

    bj::object notAnEnvelope = messageRecord("hi");
    // Content that is a string instead of an object is answered with false, not with an exception.
    notAnEnvelope["content"] = "aGk=";
    EXPECT_FALSE(preview::canPreview(notAnEnvelope));
}

TEST(NotificationPreview, MetadataOnlyAndUnreadableBodiesGiveNoText) {
    bj::object metadataOnly = messageRecord("secret");
    // The body is left intact here, so the flag alone has to keep the text out.
    metadataOnly["metadata_only"] = true;
    bj::object badBase64 = messageRecord("x");
    badBase64["content"].as_object()["body"] = "not base64!";
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte; the base64 is
    // valid and only the decoded text is broken.
    bj::object badUtf8 = messageRecord("\xC3\x28");
    bj::object bodyNotText = messageRecord("x");
    bodyNotText["content"].as_object()["body"] = 5;

    for (const auto* message : {&metadataOnly, &badBase64, &badUtf8, &bodyNotText}) {
        const NotificationPreview preview = preview::notificationPreview(*message);
        // Exactly two entries remain, the event id and the sender id.
        EXPECT_EQ(preview.size(), 2u);
        EXPECT_EQ(*preview.find("event_id"), "m1");
        EXPECT_FALSE(preview.contains("preview"));
    }
}

TEST(NotificationPreview, RefusesMessagesWithoutTextIdSenderOrContentType) {
    bj::object noId = messageRecord("x");
    noId.erase("id");
    bj::object numericSender = messageRecord("x");
    numericSender["sender_id"] = 12;
    // A content type that is present but not text throws, in contrast to a missing one, which only
    // makes the message not previewable.
    bj::object typeNotText = messageRecord("x");
    typeNotText["content"].as_object()["content_type"] = 3;

    EXPECT_THROW(preview::notificationPreview(noId), TypeError);
    EXPECT_THROW(preview::notificationPreview(numericSender), TypeError);
    EXPECT_THROW(preview::canPreview(typeNotText), TypeError);
    EXPECT_THROW(preview::notificationPreview(typeNotText), TypeError);
}

}  // namespace
}  // namespace tavik
