// The open conversation on its own: an opening leaves nothing of the conversation before behind, a deletion
// holds openings off and takes its open chat away, and a late read report of another conversation is dropped.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tavik_messenger/conversation/open_conversation.h"

namespace tavik {
namespace {

OpenConversation::Opening opening(std::string key, std::int64_t readMark, bool hadUnread,
                                  std::optional<std::int64_t> sequence = std::nullopt) {
    return {.key = std::move(key), .sequence = sequence, .peer = "bob", .readMark = readMark,
            .hadUnread = hadUnread};
}

TEST(OpenConversationTest, AnOpeningStartsFreshFromTheReadMark) {
    OpenConversation open;
    QSignalSpy changed(&open, &OpenConversation::changed);
    EXPECT_TRUE(open.listShown());
    EXPECT_EQ(open.openKey(), "");

    ASSERT_TRUE(open.open(opening("@c1", 40, true, 12)));
    open.reveal("@c1", "m1");
    open.reportTimeline();
    ASSERT_TRUE(open.reportReadThrough("@c1", 45));
    EXPECT_EQ(open.revealId(), "m1");
    EXPECT_TRUE(open.timelineReported());
    EXPECT_EQ(open.readThrough(), 45);

    // The same conversation again: a new timeline, nothing kept from the last one.
    ASSERT_TRUE(open.open(opening("@c1", 45, false)));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(open.listShown());
    EXPECT_EQ(open.openKey(), "@c1");
    EXPECT_EQ(open.peerField(), "bob");
    EXPECT_EQ(open.openCount(), 2);
    EXPECT_FALSE(open.anchorSequence().has_value());
    EXPECT_FALSE(open.revealId().has_value());
    EXPECT_FALSE(open.timelineReported());
    EXPECT_EQ(open.openReadMark(), 45);
    EXPECT_EQ(open.readThrough(), 45);
    EXPECT_FALSE(open.openHadUnread());

    // Back to the list: the key stays for the list to mark.
    open.showList();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(open.listShown());
    EXPECT_EQ(open.openKey(), "@c1");
}

TEST(OpenConversationTest, ReportsOfAnotherConversationAreDropped) {
    OpenConversation open;
    open.open(opening("@c1", 10, true));
    QSignalSpy changed(&open, &OpenConversation::changed);

    EXPECT_FALSE(open.reportReadThrough("@c2", 99));
    open.reveal("@c2", "m2");
    EXPECT_EQ(open.readThrough(), 10);
    EXPECT_FALSE(open.revealId().has_value());

    EXPECT_TRUE(open.reportReadThrough("@c1", 12));
    open.reveal("@c1", "m1");
    EXPECT_EQ(open.readThrough(), 12);
    EXPECT_EQ(open.revealId(), "m1");
    // Nothing shown moves with a report.
    EXPECT_EQ(changed.count(), 0);
}

TEST(OpenConversationTest, ADeletionHoldsOpeningsOffAndTakesItsOpenChatAway) {
    struct Case {
        const char* name;
        std::optional<std::string> removed;
        bool listShown;
    };
    const Case cases[] = {
        {"the open chat removed", std::string("@c1"), true},
        {"another chat removed", std::string("@c2"), false},
        {"the deletion failed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenConversation open;
        open.open(opening("@c1", 0, false));
        QSignalSpy changed(&open, &OpenConversation::changed);

        open.startDeletion();
        EXPECT_TRUE(open.deleting());
        EXPECT_FALSE(open.open(opening("@c3", 0, false)));
        EXPECT_EQ(open.openKey(), "@c1");
        EXPECT_EQ(open.openCount(), 1);

        open.endDeletion(c.removed);
        EXPECT_FALSE(open.deleting());
        EXPECT_EQ(open.listShown(), c.listShown);
        EXPECT_EQ(open.openKey(), "@c1");
        EXPECT_EQ(changed.count(), 2);
        EXPECT_TRUE(open.open(opening("@c3", 0, false)));
    }
}

}  // namespace
}  // namespace tavik
