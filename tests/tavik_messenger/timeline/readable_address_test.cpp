/*
 * Checks how a percent-encoded address is turned into text for reading. Each row gives an address
 * and the exact text expected: letters after the host are decoded, while escapes that would change
 * the address's meaning, hide something or form no valid UTF-8 stay as written.
 */
#include "tavik_messenger/timeline/readable_address.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(ReadableAddressTest, ShowsEncodedLettersAndKeepsWhatCouldMisleadEncoded) {
    struct Case {
        const char* name;
        const char* address;
        const char* shown;
    };
    // Decoding works on whole UTF-8 sequences: %E0%A4%AD becomes one letter, but the shortened
    // %E0%A4 stays. A bad byte does not spoil what follows, so %FF%E0%A4%AD keeps %FF and still
    // shows the letter. A combining mark is decoded only after a decoded character: the vowel sign
    // in the first row appears, while %CC%B8 right after the slash stays encoded.
    const Case cases[] = {
        {"Devanagari path", "https://hi.wikipedia.org/wiki/%E0%A4%AD%E0%A4%BE%E0%A4%B0%E0%A4%A4",
         "https://hi.wikipedia.org/wiki/भारत"},
        {"lower-case escapes", "https://a.example/%e0%a4%b9%e0%a4%bf", "https://a.example/हि"},
        {"query and fragment", "https://a.example/s?q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82#%C3%A9",
         "https://a.example/s?q=привет#é"},
        {"emoji", "https://a.example/%F0%9F%98%80", "https://a.example/😀"},
        {"ASCII escapes keep their meaning", "https://a.example/a%20b%2Fc%3Fd%25e%23", "https://a.example/a%20b%2Fc%3Fd%25e%23"},
        {"host stays as written", "https://b%C3%BCcher.example/%C3%BC", "https://b%C3%BCcher.example/ü"},
        {"host only", "https://b%C3%BCcher.example", "https://b%C3%BCcher.example"},
        {"right-to-left override", "https://a.example/%E2%80%AEfdp.exe", "https://a.example/%E2%80%AEfdp.exe"},
        {"isolate and mark", "https://a.example/x%E2%81%A6y%E2%80%8F", "https://a.example/x%E2%81%A6y%E2%80%8F"},
        {"zero-width space and joiner", "https://a.example/%E2%80%8Bx%E2%80%8D", "https://a.example/%E2%80%8Bx%E2%80%8D"},
        {"C1 control", "https://a.example/%C2%85", "https://a.example/%C2%85"},
        {"no-break and ideographic space", "https://a.example/a%C2%A0b%E3%80%80c", "https://a.example/a%C2%A0b%E3%80%80c"},
        {"filler and variation selector", "https://a.example/%E3%85%A4%EF%B8%8F", "https://a.example/%E3%85%A4%EF%B8%8F"},
        {"private use", "https://a.example/%EE%80%80", "https://a.example/%EE%80%80"},
        {"mark with nothing decoded before it", "https://a.example/%CC%B8x", "https://a.example/%CC%B8x"},
        {"truncated sequence", "https://a.example/%E0%A4", "https://a.example/%E0%A4"},
        {"overlong slash", "https://a.example/%C0%AF", "https://a.example/%C0%AF"},
        {"encoded surrogate", "https://a.example/%ED%A0%80", "https://a.example/%ED%A0%80"},
        {"stray byte before a letter", "https://a.example/%FF%E0%A4%AD", "https://a.example/%FFभ"},
        {"continuation without lead", "https://a.example/%A4%E0%A4%AD", "https://a.example/%A4भ"},
        {"broken escape", "https://a.example/%E0%A4%G1%", "https://a.example/%E0%A4%G1%"},
        {"no authority", "mailto:%C3%BC@a.example", "mailto:%C3%BC@a.example"},
        {"plain", "https://example.com/menu", "https://example.com/menu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are compared as UTF-8 bytes, so an escape whose letter case was changed would
        // fail too.
        EXPECT_EQ(readableAddress(QString::fromUtf8(c.address)).toStdString(), c.shown);
    }
}

}  // namespace
}  // namespace tavik
