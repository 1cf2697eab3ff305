#include "tavik_messenger/directory/directory_fixture.h"

namespace tavik::test {
namespace {

const std::string kDh(32, 'e');

class ReadMarksTest : public DirectoryTest {
protected:
    bj::object chats() {
        auto muted = community(kChannel, "channel", "member");
        muted["viewer_muted"] = true;
        bj::object out;
        for (const auto& r : {directChat(kChatA, "me", "bob"), directChat(kDh, "dan", "me", "dh"),
                              community(kGroup, "group", "member", 16), muted}) {
            out[r.at("id").as_string()] = r;
        }
        return out;
    }
    std::vector<std::int64_t> sequences(const std::vector<bj::object>& messages) {
        std::vector<std::int64_t> out;
        for (const auto& m : messages) out.push_back(m.at("sequence").as_int64());
        return out;
    }
    std::int64_t unreadOf(const std::string& key) {
        const auto map = dir->chatByKey();
        const auto it = map->find(key);
        return it == map->end() ? -1 : it->second.unread;
    }
};

TEST_F(ReadMarksTest, FirstPassAnnouncesNothingAndRemembersTheCursor) {
    seed({{"chats", chats()}}, {message(1, "bob", "me", kChatA), message(2, "carol", "me")}, {}, 2);
    EXPECT_TRUE(runTask(dir->observe(std::nullopt, 0)).empty());
    EXPECT_EQ(module().at("notified"), 2);
    EXPECT_EQ(unreadOf("@" + kChatA), 1);
}

TEST_F(ReadMarksTest, AnnouncesOnlyNewIncomingMessagesOutsideTheOpenAndMutedConversations) {
    const bj::array messages{
        message(9, "carol", "me"),                                         // announced before
        message(11, "bob", "me", kChatA),                                  // open, read
        message(12, "carol", "me"),                                        // announced
        message(13, "bob", "me", kChatA),                                  // open, beyond what was read
        message(14, "zed", "community:" + kChannel, kChannel, "channel"),  // muted
        message(15, "zed", "community:" + kGroup, kGroup, "group"),        // before joining
        message(17, "zed", "community:" + kGroup, kGroup, "group"),        // announced
        message(18, "me", "carol"),                                        // own
        message(21, "carol", "me"),                                        // beyond the cursor
    };
    seed({{"chats", chats()}, {"notified", 10}}, messages, {}, 20);
    const auto announced = runTask(dir->observe("@" + kChatA, 12));
    EXPECT_EQ(sequences(announced), (std::vector<std::int64_t>{12, 17}));
    EXPECT_EQ(module().at("notified"), 20);
    EXPECT_EQ(module().at("read").at("@" + kChatA), 11);
    EXPECT_EQ(unreadOf("@" + kChatA), 1);
    EXPECT_EQ(unreadOf("@" + kGroup), 1);
    EXPECT_EQ(unreadOf("@" + kChannel), 1);

    // Nothing new: nothing announced, nothing written.
    const auto writes = storage->writes;
    EXPECT_TRUE(runTask(dir->observe(std::nullopt, 0)).empty());
    EXPECT_EQ(storage->writes, writes);

    // The cursor moves one on, with no conversation open: the message just above the mark is announced.
    seed({{"chats", chats()}, {"notified", 20}}, messages, {}, 21);
    EXPECT_EQ(sequences(runTask(dir->observe(std::nullopt, 0))), (std::vector<std::int64_t>{21}));
}

TEST_F(ReadMarksTest, MarkReadRaisesTheMarkOverVisibleIncomingMessages) {
    bj::object m{{"chats", chats()},
                 {"deletions", bj::object{{"carol", bj::object{{"revision", 1}, {"through", 2}}}}}};
    seed(m, {message(1, "carol", "me"), message(2, "carol", "me"), message(3, "carol", "me"),
             message(4, "me", "carol"), message(5, "bob", "me", kChatA)});
    runTask(dir->markRead("carol", 1));
    EXPECT_FALSE(module().contains("read")) << "hidden messages are not marked";
    runTask(dir->markRead("carol"));
    EXPECT_EQ(module().at("read"), (bj::object{{"carol", 3}}));
    EXPECT_FALSE(module().contains("unread_crypto")) << "plain messages of a legacy chat are never held back";
    EXPECT_EQ(unreadOf("carol"), 0);
    EXPECT_EQ(unreadOf("@" + kChatA), 1);
}

// An account file may hold a record without an integer sequence (written by hand or by an earlier build): it
// is never shown nor counted, and marking its conversation read up to a point passes over it as the
// whole-conversation mark and the poll do.
TEST_F(ReadMarksTest, MarkReadPassesOverStoredRecordsWithoutAnIntegerSequence) {
    for (const bj::value& odd : {bj::value(nullptr), bj::value(2.0), bj::value("2")}) {
        SCOPED_TRACE(json::compact(odd));
        bj::object broken = message(2, "carol", "me");
        broken["sequence"] = odd;
        seed({{"chats", chats()}}, {message(1, "carol", "me"), broken, message(3, "carol", "me")}, {}, 3);
        EXPECT_EQ(unreadOf("carol"), 2);
        runTask(dir->markRead("carol", 1));
        EXPECT_EQ(module().at("read"), (bj::object{{"carol", 1}}));
        EXPECT_EQ(unreadOf("carol"), 1);
        runTask(dir->markRead("carol"));
        EXPECT_EQ(module().at("read"), (bj::object{{"carol", 3}}));
        EXPECT_EQ(unreadOf("carol"), 0);
    }
}

// Whether a passed message was ever shown decoded (a locked key, a jump to the end, a restart in between) has
// no say: what the user scrolled or jumped past is read, sealed or not.
TEST_F(ReadMarksTest, EncryptedMessagesCountAsReadOnceTheMarkPassesThemShownOrNot) {
    const bj::array messages{
        message(5, "dan", "me", kDh),              // plain envelope, "dh" chat
        message(6, "dan", "me", kDh, "", true),    // sealed
        message(7, "dan", "me", kDh, "", true),    // sealed, beyond what was read
        message(8, "bob", "me", kChatA, "", true),  // sealed in a "cloud" chat
    };
    struct Way {
        const char* name;
        std::function<void()> pass;
        std::int64_t dhRead;
    };
    const Way ways[] = {
        {"read handler", [&] { runTask(dir->markRead("@" + kDh, 6)); }, 6},
        {"open conversation in the poll", [&] { runTask(dir->observe("@" + kDh, 6)); }, 6},
        {"whole conversation", [&] { runTask(dir->markRead("@" + kDh)); }, 7},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        seed({{"chats", chats()}, {"notified", 8}}, messages);
        way.pass();
        runTask(dir->markRead("@" + kChatA));
        EXPECT_EQ(module().at("read").at("@" + kDh), way.dhRead);
        EXPECT_FALSE(module().contains("unread_crypto"));
        EXPECT_EQ(dir->readThrough("@" + kDh), way.dhRead);
        EXPECT_EQ(unreadOf("@" + kDh), 7 - way.dhRead);
        EXPECT_EQ(dir->readThrough("@" + kChatA), 8);
        EXPECT_EQ(unreadOf("@" + kChatA), 0);

        // A restart keeps it so: nothing of it lives only in memory.
        dir = DirectoryController::create(client, transport);
        EXPECT_EQ(dir->readThrough("@" + kDh), way.dhRead);
        EXPECT_EQ(unreadOf("@" + kDh), 7 - way.dhRead);
    }
}

// Account files of earlier builds hold back messages the mark passed before they were shown decoded: they are
// read as well, and the first poll drops the list.
TEST_F(ReadMarksTest, MessagesHeldBackByEarlierBuildsAreReadAndTheirListIsDropped) {
    bj::object m{{"chats", chats()},
                 {"notified", 3},
                 {"read", bj::object{{"@" + kDh, 3}}},
                 {"unread_crypto", bj::object{{"@" + kDh, bj::object{{"1", true}, {"3", true}}}}}};
    seed(m, {message(1, "dan", "me", kDh, "", true), message(2, "dan", "me", kDh, "", true),
             message(3, "dan", "me", kDh, "", true), message(4, "dan", "me", kDh, "", true)},
         {}, 3);
    EXPECT_EQ(dir->readThrough("@" + kDh), 3);
    EXPECT_EQ(unreadOf("@" + kDh), 1) << "only the message above the mark";

    EXPECT_TRUE(runTask(dir->observe(std::nullopt, 0)).empty());
    EXPECT_FALSE(module().contains("unread_crypto"));
    EXPECT_EQ(module().at("read"), (bj::object{{"@" + kDh, 3}}));
    EXPECT_EQ(unreadOf("@" + kDh), 1);
    const auto writes = storage->writes;
    EXPECT_TRUE(runTask(dir->observe(std::nullopt, 0)).empty());
    EXPECT_EQ(storage->writes, writes) << "dropped once";
}

}  // namespace
}  // namespace tavik::test
