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

TEST_F(ReadMarksTest, UndecodedEncryptedMessagesStayUnreadUntilShown) {
    const auto dh = message(5, "dan", "me", kDh);                   // plain envelope, "dh" chat
    const auto sealed = message(6, "bob", "me", kChatA, "", true);  // envelope with a transform
    const auto plain = message(7, "bob", "me", kChatA);
    const auto shown = message(8, "bob", "me", kChatA, "", true);
    const auto shownFirst = message(9, "bob", "me", kChatA, "", true);
    seed({{"chats", chats()}}, {dh, sealed, plain, shown, shownFirst});
    dir->rememberReadable(shown);
    // Shown before any mark passed it: nothing waits to be cleared, and nothing is written, yet it is remembered.
    const auto before = storage->writes;
    EXPECT_FALSE(runTask(dir->markReadable(shownFirst)));
    EXPECT_EQ(storage->writes, before);
    runTask(dir->markRead("@" + kDh));
    runTask(dir->markRead("@" + kChatA));
    EXPECT_EQ(module().at("read"), (bj::object{{"@" + kDh, 5}, {"@" + kChatA, 9}}));
    EXPECT_EQ(module().at("unread_crypto"),
              (bj::object{{"@" + kDh, bj::object{{"5", true}}}, {"@" + kChatA, bj::object{{"6", true}}}}));
    EXPECT_EQ(unreadOf("@" + kDh), 1);
    EXPECT_EQ(unreadOf("@" + kChatA), 1);
    EXPECT_EQ(dir->readThrough("@" + kDh), 4);
    EXPECT_EQ(dir->readThrough("@" + kChatA), 5);

    EXPECT_TRUE(runTask(dir->markReadable(dh)));
    EXPECT_EQ(module().at("unread_crypto"), (bj::object{{"@" + kChatA, bj::object{{"6", true}}}}));
    EXPECT_EQ(dir->readThrough("@" + kDh), 5);
    EXPECT_EQ(unreadOf("@" + kDh), 0);
    const auto writes = storage->writes;
    EXPECT_FALSE(runTask(dir->markReadable(dh)));
    EXPECT_FALSE(runTask(dir->markReadable(message(9, "me", "bob", kChatA, "", true))));
    EXPECT_EQ(storage->writes, writes);

    // Shown later, then passed again by the mark: the entry goes and the key with it.
    dir->rememberReadable(sealed);
    runTask(dir->markRead("@" + kChatA));
    EXPECT_EQ(module().at("unread_crypto"), bj::object{});
    EXPECT_EQ(dir->readThrough("@" + kChatA), 9);
    EXPECT_EQ(unreadOf("@" + kChatA), 0);
}

TEST_F(ReadMarksTest, ObserveOfTheOpenEncryptedChatHoldsItsMessagesBack) {
    seed({{"chats", chats()}, {"notified", 0}}, {message(1, "dan", "me", kDh), message(2, "dan", "me", kDh)});
    EXPECT_TRUE(runTask(dir->observe("@" + kDh, 2)).empty());
    EXPECT_EQ(module().at("read").at("@" + kDh), 2);
    EXPECT_EQ(unreadOf("@" + kDh), 2);
    EXPECT_EQ(dir->readThrough("@" + kDh), 0);

    // Shown afterwards, while the read mark is already past it: the next look at the open chat lets it go.
    dir->rememberReadable(message(1, "dan", "me", kDh));
    EXPECT_TRUE(runTask(dir->observe("@" + kDh, 2)).empty());
    EXPECT_EQ(module().at("unread_crypto"), (bj::object{{"@" + kDh, bj::object{{"2", true}}}}));
    EXPECT_EQ(unreadOf("@" + kDh), 1);
    EXPECT_EQ(dir->readThrough("@" + kDh), 1);
}

}  // namespace
}  // namespace tavik::test
