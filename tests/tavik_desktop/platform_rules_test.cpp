/*
 * Checks two desktop rules: which texts become an action and which file names count as openable. A
 * recording parser is handed to desktopAction, so each table row shows both the result and whether
 * the text got as far as the parser. The file name rule is a plain table and needs no parser.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tavik_desktop/platform_rules.h"

namespace tavik {
namespace {

using platform_rules::desktopAction;
using platform_rules::desktopOpenable;

// Stands in for the action-link gate: accepts https links on the test host under /action/, records its input.
struct RecordingParser {
    // Filled before the prefix test, so texts this parser refuses are recorded too; an empty list
    // means it was not called.
    std::vector<std::string> seen;
    // The returned callable holds this object's address, so the object must outlive each call made
    // through it.
    platform_rules::ActionLinkParser parser() {
        return [this](std::string_view text) -> std::optional<std::string> {
            seen.emplace_back(text);
            if (text.rfind("https://links.test/action/", 0) != 0) return std::nullopt;
            return "canonical:" + std::string(text);
        };
    }
};

TEST(DesktopAction, RewritesTheProductSchemeAndRefusesWhatItMayNotCarry) {
    struct Case {
        const char* text;
        std::optional<std::string> result;
        bool reachesParser;
    };
    const std::vector<Case> cases = {
        {"tavik-velmo://action/contact?username=a", "canonical:https://links.test/action/contact?username=a",
         true},
        {"tavik-velmo://action/contact", "canonical:https://links.test/action/contact", true},
        {"tavik-velmo://action/contact?username=a%20b&name=x+y",
         "canonical:https://links.test/action/contact?username=a%20b&name=x+y", true},
        {"https://links.test/action/bot?name=n", "canonical:https://links.test/action/bot?name=n", true},
        // refused before the parser sees them
        {"tavik-velmo://other/contact?username=a", std::nullopt, false},
        {"tavik-velmo://action:8443/contact?username=a", std::nullopt, false},
        {"tavik-velmo://action/contact?username=a#top", std::nullopt, false},
        {"tavik-velmo://action/contact?username=a#", std::nullopt, false},
        {"tavik-velmo://me@action/contact?username=a", std::nullopt, false},
        {"https://me@links.test/action/contact", std::nullopt, false},
        {"https://links.test/action/contact#x", std::nullopt, false},
        {"tavik-velmo://action/contact?username=a b", std::nullopt, false},
        // the parser's own refusal
        {"https://elsewhere.test/action/contact", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new recorder per row, or an earlier row's text would leave seen non-empty for one that
        // is refused early.
        RecordingParser parse;
        EXPECT_EQ(desktopAction(c.text, parse.parser(), "links.test"), c.result) << c.text;
        EXPECT_EQ(!parse.seen.empty(), c.reachesParser) << c.text;
    }
}

TEST(DesktopAction, LooksAtNoTextOverFourThousandNinetySixCharacters) {
    const std::string head = "https://links.test/action/contact?username=";
    // head is 43 characters, so 4053 letters bring the text to exactly 4096, the longest accepted.
    const std::string exact = head + std::string(4096 - head.size(), 'a');
    const std::string over = exact + "a";

    RecordingParser parse;
    EXPECT_TRUE(desktopAction(exact, parse.parser(), "links.test").has_value());
    EXPECT_EQ(parse.seen, std::vector<std::string>{exact});

    RecordingParser refused;
    EXPECT_EQ(desktopAction(over, refused.parser(), "links.test"), std::nullopt);
    EXPECT_TRUE(refused.seen.empty());
}

TEST(DesktopAction, WithoutAParserNothingIsAccepted) {
    EXPECT_EQ(desktopAction("tavik-velmo://action/contact?username=a", {}, "links.test"), std::nullopt);
}

TEST(DesktopOpenable, JudgesTheLastExtensionCaseBlind) {
    // Only the part after the last dot counts, so archive.tar.gz is judged as gz. A name with no
    // dot is judged whole: png passes, notes does not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"report.PDF", true}, {"photo.JpEg", true},     {"archive.tar.gz", false}, {"png", true},
        {"notes", false},     {".odp", true},           {"slides.pptx", true},     {"trailing.", false},
        {"", false},          {"movie.mkv.exe", false}, {"song.opus", true},       {"x.svg", false},
    };
    for (const auto& [name, openable] : cases) EXPECT_EQ(desktopOpenable(name), openable) << name;
}

}  // namespace
}  // namespace tavik
