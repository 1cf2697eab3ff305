// What each message view is handed beside the message: its sender label and which actions it offers.
#include <gtest/gtest.h>

#include "message_pipeline/core/json.h"
#include "support/dialog_window.h"
#include "tavik_messenger/chat/timeline_bubble_values.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using namespace timeline_bubble_values;

// Checks the functions that decide, message by message, which sender label a bubble shows, whether
// it offers reply and block, and what a report about it names. Each entry built here is paired
// with the viewer id "alice" in a Situation, so a message from "bob" is somebody else's and one
// from "alice" is the viewer's own. An empty type gives a direct chat whose peer is "bob", while a
// group or channel gets a community peer instead. The title "News" is there for the channel case,
// which expects it as the label.
ChatEntry entryOf(const std::string& type, const std::string& role = "member") {
    ChatEntry entry;
    entry.peer = type.empty() ? "bob" : "community:c1";
    entry.chatId = "c1";
    entry.mode = "cloud";
    entry.type = type;
    entry.viewerRole = role;
    entry.title = "News";
    return entry;
}

class TimelineBubbleValuesTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { test::prepareScreens(); }
};

TEST_F(TimelineBubbleValuesTest, SenderLabels) {
    // The prefix tells a label that went through this lookup from one that is the bare id or the
    // chat's title.
    const auto name = [](const std::string& id) { return "Name of " + id; };
    const bj::object plain{{"sender_id", "bob"}};
    const bj::object deleted{{"sender_id", "bob"}, {"sender_deleted", true}};
    struct Case {
        const char* type;
        const bj::object* message;
        std::optional<QString> expected;
    };
    // Deletion wins over the chat type: a direct chat has no label for a living sender and a
    // channel shows its title, yet both expect the deleted-user text.
    const Case cases[] = {
        {"", &plain, std::nullopt},
        {"group", &plain, QString("Name of bob")},
        {"channel", &plain, QString("News")},
        {"", &deleted, l10n::tr("safety_deleted_user")},
        {"group", &deleted, l10n::tr("safety_deleted_user")},
        {"channel", &deleted, l10n::tr("safety_deleted_user")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + json::compact(*c.message));
        Situation situation{entryOf(c.type), "alice"};
        EXPECT_EQ(senderLabel(*c.message, situation, name), c.expected);
    }
}

TEST_F(TimelineBubbleValuesTest, ActionsOffered) {
    const bj::object fromBob{{"id", "m1"}, {"sender_id", "bob"}};
    const bj::object own{{"id", "m2"}, {"sender_id", "alice"}};
    const bj::object moderated{{"id", "m3"}, {"sender_id", "bob"}, {"moderated", true}};
    Situation direct{entryOf(""), "alice"};
    // A plain member of a channel may only read, so the same message that offers a reply in the
    // direct chat offers none here.
    Situation readOnlyChannel{entryOf("channel", "member"), "alice"};

    // The pairs below differ in one input at a time. Setting the flag in the middle is enough to
    // withdraw both reply and block.
    EXPECT_TRUE(offersReply(fromBob, false, direct));
    EXPECT_FALSE(offersReply(fromBob, true, direct));
    EXPECT_FALSE(offersReply(fromBob, false, readOnlyChannel));
    EXPECT_FALSE(offersReply(moderated, false, direct));

    EXPECT_TRUE(offersBlock(fromBob, false, direct));
    EXPECT_FALSE(offersBlock(own, false, direct));
    EXPECT_FALSE(offersBlock(fromBob, true, direct));
}

TEST_F(TimelineBubbleValuesTest, ReportsByIdElseStoredIdWithTheAiMark) {
    // Without "id" or "_id" there is nothing to report by, so the result is empty even though the
    // sender is known.
    EXPECT_FALSE(reportTarget(bj::object{{"sender_id", "bob"}}, true).has_value());
    const auto byId = reportTarget(bj::object{{"id", "m1"}, {"_id", "x"}, {"sender_id", "bob"}}, false);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->messageId, "m1");
    EXPECT_EQ(byId->userId, "bob");
    EXPECT_FALSE(byId->ai);
    const auto byStoredId = reportTarget(bj::object{{"_id", "x"}, {"sender_id", "bot1"}, {"bot_id", "b"}}, false);
    ASSERT_TRUE(byStoredId);
    EXPECT_EQ(byStoredId->messageId, "x");
    EXPECT_TRUE(byStoredId->ai);
    // An empty bot_id counts as no bot: the mark needs a value, not just the key.
    EXPECT_FALSE(reportTarget(bj::object{{"_id", "x"}, {"sender_id", "bob"}, {"bot_id", ""}}, false)->ai);
}

}  // namespace
}  // namespace tavik
