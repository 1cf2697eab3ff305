// The timeline's pure parts: the history request and answer, the local stand-in window, the composed list
// with live arrivals and outbox entries, and positions from heights.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/timeline/history_page.h"
#include "tavik_messenger/timeline/timeline_entries.h"
#include "tavik_messenger/timeline/timeline_geometry.h"

namespace tavik {
namespace {

namespace bj = boost::json;

bj::object stored(std::int64_t sequence, const std::string& client = {}) {
    bj::object m{{"id", "m" + std::to_string(sequence)}, {"sequence", sequence}};
    if (!client.empty()) m["client_message_id"] = client;
    return m;
}

bj::object outbox(const std::string& client) { return {{"client_message_id", client}}; }

// The document's values, as the chat screen hands them over.
std::vector<FrozenJson> frozen(const std::vector<bj::object>& messages) {
    std::vector<FrozenJson> list;
    for (const bj::object& message : messages) list.emplace_back(bj::value(message));
    return list;
}

std::string identities(const std::vector<timeline_entries::Entry>& list) {
    std::string text;
    for (const auto& entry : list) {
        if (!text.empty()) text += ",";
        text += history_page::identity(*entry.message) + (entry.pending ? "?" : "");
    }
    return text;
}

TEST(HistoryPageTest, RequestPathsEncodeTheScope) {
    using history_page::path;
    EXPECT_EQ(path("", "bob", "", 5), "/api/v1/history?peer_id=bob&limit=5");
    EXPECT_EQ(path("", "bob smith&x=1/2", "before=8", 5),
              "/api/v1/history?peer_id=bob%20smith%26x%3D1%2F2&before=8&limit=5");
    EXPECT_EQ(path("0123abcd", "bob", "after=7", 30), "/api/v1/history?chat_id=0123abcd&after=7&limit=30");
    // A chat id is the server's word; it must not be able to add query fields of its own.
    EXPECT_EQ(path("c1&limit=1000", "", "", 30), "/api/v1/history?chat_id=c1%26limit%3D1000&limit=30");
}

TEST(HistoryPageTest, ReadsMessagesAndOnlyATrueMoreFlag) {
    const auto page = history_page::read(json::parseObject(R"({"messages":[{"sequence":1}],"has_more":true})"));
    EXPECT_EQ(page.messages.size(), 1u);
    EXPECT_TRUE(page.hasMore);
    for (const char* more : {R"("true")", "1", "null"}) {
        SCOPED_TRACE(more);
        const auto text = std::string(R"({"messages":[],"has_more":)") + more + "}";
        EXPECT_FALSE(history_page::read(json::parseObject(text)).hasMore);
    }
    EXPECT_FALSE(history_page::read(json::parseObject(R"({"messages":[]})")).hasMore);
    EXPECT_THROW(history_page::read(json::parseObject(R"({"has_more":true})")), TypeError);
    EXPECT_THROW(history_page::read(json::parseObject(R"({"messages":[1]})")), TypeError);
}

TEST(HistoryPageTest, LocalWindowTakesFiveReadAndThirtyUnreadWithoutMetadataOnly) {
    std::vector<bj::object> local;
    for (int s = 1; s <= 50; ++s) local.push_back(stored(s));
    local[18]["metadata_only"] = true;  // 19
    local[40]["metadata_only"] = true;  // 41

    const auto unread = history_page::localWindow(frozen(local), true, 20);
    ASSERT_EQ(unread.loaded.size(), 34u);
    EXPECT_EQ(json::requireInt(unread.loaded.front(), "sequence"), 15);  // 15..20 without 19
    EXPECT_EQ(json::requireInt(unread.loaded[5], "sequence"), 21);
    EXPECT_EQ(json::requireInt(unread.loaded.back(), "sequence"), 50);
    EXPECT_EQ(unread.center, 21);
    EXPECT_FALSE(unread.hasNewer);  // 29 unread messages after leaving out 41

    const auto read = history_page::localWindow(frozen(local), false, 20);
    ASSERT_EQ(read.loaded.size(), 5u);
    EXPECT_EQ(json::requireInt(read.loaded.front(), "sequence"), 46);
    EXPECT_EQ(read.center, 46);
    EXPECT_FALSE(history_page::localWindow({}, true, 0).center.has_value());
}

TEST(TimelineEntriesTest, ComposesLoadedLiveArrivalsAndOutbox) {
    timeline_entries::LiveArrivals live;
    // c2 was sent from the view and acknowledged as sequence 7 before any page held it.
    timeline_entries::collectArrivals(live, frozen({outbox("c1"), outbox("c2")}),
                                      frozen({stored(3), stored(7, "c2"), stored(8, "c9")}));
    EXPECT_EQ(live.size(), 1u);
    std::vector<bj::object> loaded{stored(5, "a"), stored(9, "b")};
    const std::vector<FrozenJson> pending = frozen({outbox("c1"), outbox("c2")});
    EXPECT_EQ(identities(timeline_entries::compose(loaded, live, pending)), "a,c2,b,c1?");
    // Once a page holds it, it is a loaded message and no longer a live arrival.
    loaded.insert(loaded.begin() + 1, stored(7, "c2"));
    const std::vector<FrozenJson> left = frozen({outbox("c1")});
    EXPECT_EQ(identities(timeline_entries::compose(loaded, live, left)), "a,c2,b,c1?");
    EXPECT_TRUE(live.empty());
}

TEST(TimelineEntriesTest, NewerPagesListEachMessageOnce) {
    std::vector<bj::object> loaded{stored(1), stored(2)};
    const std::vector<bj::object> page{stored(2), stored(3), stored(3), stored(4)};
    EXPECT_EQ(timeline_entries::appendNew(loaded, page), 2u);
    ASSERT_EQ(loaded.size(), 4u);
    EXPECT_EQ(json::requireInt(loaded.back(), "sequence"), 4);
}

TEST(TimelineGeometryTest, PositionsAroundTheCenter) {
    TimelineGeometry g;
    g.reset({10, 20, 30, 40}, 2);
    EXPECT_EQ(g.top(0), -30);
    EXPECT_EQ(g.top(2), 0);
    EXPECT_EQ(g.top(4), 70);
    EXPECT_EQ(g.olderExtent(), 30);
    EXPECT_EQ(g.newerExtent(), 70);
    struct Case {
        std::int64_t offset;
        std::size_t index;
    };
    for (const Case c : {Case{-100, 0}, Case{-30, 0}, Case{-21, 0}, Case{-20, 1}, Case{0, 2}, Case{29, 2},
                         Case{30, 3}, Case{500, 3}}) {
        EXPECT_EQ(g.indexAt(c.offset), c.index) << c.offset;
    }
    g.setHeight(0, 50);  // measured taller: the entries above the center move up, the center stays
    EXPECT_EQ(g.top(0), -70);
    EXPECT_EQ(g.top(2), 0);
}

}  // namespace
}  // namespace tavik
