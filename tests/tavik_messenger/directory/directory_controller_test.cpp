/*
 * Runs the directory controller against a scripted transport and an in-memory store, and checks
 * what it requests, what it commits and what its cached views return. A typical test seeds the
 * module, messages and outbox, scripts an answer per method and path, runs the controller's task
 * to its end and then compares module, outbox, write count or recorded requests. Conversations are
 * addressed by key: "@" plus the chat id where a chat record exists, the bare peer id for a legacy
 * conversation. The tests share the fixture's transport, storage, client and controller, so
 * answers, delays and failure switches must be set before the step they are meant for.
 */
#include <regex>

#include "support/memory_session_backend.h"
#include "tavik_messenger/directory/directory_fixture.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::test {
namespace {

// Builds a module whose "chats" object is keyed by each record's own "id", so key and record
// cannot disagree. A record without a string id throws here, and a repeated id replaces the
// earlier record.
bj::object chatsModule(std::initializer_list<bj::object> records) {
    bj::object chats;
    for (const auto& r : records) chats[r.at("id").as_string()] = r;
    return {{"chats", chats}};
}

// ---- change queue ----

TEST_F(DirectoryTest, ChangeThatAltersNothingWritesNothingAndAFailedChangeDoesNotBlockTheNext) {
    // The first call has to write, otherwise the unchanged counts after the second call would
    // prove nothing. Repeating the same value must leave both the client revision and the write
    // count at 1 write.
    runTask(dir->setChatFlag("@" + kChatA, "pinned", true));
    const auto revision = client->revision();
    EXPECT_EQ(storage->writes, 1);
    runTask(dir->setChatFlag("@" + kChatA, "pinned", true));
    EXPECT_EQ(client->revision(), revision);
    EXPECT_EQ(storage->writes, 1);

    // The signed-in user is "me", and this chat is between eve and bob, so the whole answer is
    // refused. The flag change that follows must still run, and "chats" must still be absent from
    // the module, which shows that the failed change left nothing for the next one to commit.
    transport->reply("GET /api/v1/chats", {{"chats", bj::array{directChat(kChatB, "eve", "bob")}}});
    EXPECT_EQ(errorOf(dir->fetchChats()), "Invalid chat membership");
    runTask(dir->setChatFlag("bob", "archived", true));
    EXPECT_TRUE(dir->archived("bob"));
    EXPECT_FALSE(module().contains("chats"));
}

TEST_F(DirectoryTest, FailedWriteLeavesModuleAndCachesAsTheyWere) {
    seed(chatsModule({directChat(kChatA, "me", "bob")}));
    // Read once before the failure, so that a view built from the old module is in place when the
    // write fails. Without this read, a view refreshed too early would be harder to tell from one
    // built afterwards.
    EXPECT_FALSE(dir->pinned("@" + kChatA));
    const auto before = moduleText();
    storage->failWrites = true;
    EXPECT_EQ(errorOf(dir->setChatFlag("@" + kChatA, "pinned", true)), "disk full");
    EXPECT_EQ(moduleText(), before);
    EXPECT_FALSE(dir->pinned("@" + kChatA));
    // The same change has to succeed once the disk works again: the failed attempt must not be
    // remembered as already applied, or this call would count as changing nothing.
    storage->failWrites = false;
    runTask(dir->setChatFlag("@" + kChatA, "pinned", true));
    EXPECT_TRUE(dir->pinned("@" + kChatA));
}

TEST_F(DirectoryTest, UnknownChatFlagIsRefusedBeforeAnythingIsQueued) {
    // The wrong flag name surfaces as ArgumentError, and the write count of 0 shows that no commit
    // was made on the way.
    EXPECT_THROW(runTask(dir->setChatFlag("bob", "muted", true)), ArgumentError);
    EXPECT_EQ(storage->writes, 0);
}

// ---- fetchChats ----

TEST_F(DirectoryTest, ChatMergeRefusesWholeAnswersThatBreakTheRecordRules) {
    // Stored as a joined community in every case. Where an answer leaves it out, a partial merge
    // would blank its role and drop its queued message, so it serves as the witness for "nothing
    // merged".
    const auto group = community(kGroup, "group", "member");
    struct Case {
        const char* name;
        // The stored module, the list the server answers with, and the exact error text expected
        // from the fetch.
        bj::object stored;
        bj::array answer;
        const char* error;
    };
    // Takes the record by value, so the shared group record stays as it is for the cases that
    // follow. The same holds for the id helper below.
    auto withMode = [](bj::object r, const char* mode) {
        r["mode"] = mode;
        return r;
    };
    auto withId = [](bj::object r, const std::string& id) {
        r["id"] = id;
        return r;
    };
    const Case cases[] = {
        // The group is missing from this answer: had anything merged, it would be marked lost.
        {"direct chat of two other users",
         chatsModule({group}),
         {directChat(kChatA, "eve", "bob")},
         "Invalid chat membership"},
        {"mode changed",
         chatsModule({group, directChat(kChatA, "me", "bob", "dh")}),
         {group, directChat(kChatA, "me", "bob", "cloud")},
         "Chat changed"},
        {"creator changed",
         chatsModule({group, directChat(kChatA, "me", "bob")}),
         {group, directChat(kChatA, "bob", "me")},
         "Chat changed"},
        {"peer changed",
         chatsModule({group, directChat(kChatA, "me", "bob")}),
         {group, directChat(kChatA, "me", "eve")},
         "Chat changed"},
        {"community mode changed", chatsModule({group}), {withMode(group, "dh")}, "Invalid community"},
        {"direct chat turned community",
         chatsModule({group, directChat(kChatA, "me", "bob", "cloud")}),
         {group,
          [&] {
              // The id, creator, peer and mode all match the stored chat, so the type is the one
              // difference that can cause the refusal.
              auto r = directChat(kChatA, "me", "bob", "cloud");
              r["type"] = "group";
              return r;
          }()},
         "Chat changed"},
        {"community turned direct chat",
         chatsModule({group}),
         {[&] {
             // A direct chat under the group's id, in mode "cloud" like the community, so the
             // refusal comes from the change of kind and not from a mode mismatch.
             auto r = directChat(kGroup, "me", "bob", "cloud");
             return r;
         }()},
         "Chat changed"},
        {"community in another mode",
         chatsModule({group}),
         {group, withMode(community(kChatB, "group", "admin"), "otp")},
         "Invalid community"},
        {"community with a malformed id",
         chatsModule({group}),
         {group, withId(community(kChatB, "channel", "owner"), "../x")},
         "Invalid community"},
        {"element not an object", chatsModule({group}), {group, "x"}, "Expected object for chat"},
    };
    // Several answers start with the valid group and break a rule only in the second element. They
    // check that records are validated as a whole before any of them is stored, not one by one
    // while merging.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds afresh for each case, so the write count checked below starts from 0 and no case
        // depends on the one before it. The queued entry belongs to the group, whose loss would
        // remove it.
        seed(c.stored, {}, {queued("community:" + kGroup, kGroup)});
        const auto before = moduleText();
        transport->reply("GET /api/v1/chats", {{"chats", c.answer}});
        EXPECT_EQ(errorOf(dir->fetchChats()), c.error);
        // Nothing merged, no community marked lost, nothing dropped from the outbox.
        EXPECT_EQ(moduleText(), before);
        EXPECT_EQ(outboxSize(), 1u);
        EXPECT_EQ(storage->writes, 0);
    }
}

// Follows the outbox from 3 entries to 2 to 1. The first fetch drops the channel's entry because a
// plain member may not write there, the second drops the group's because the group is no longer
// listed, and bob's entry stays throughout.
TEST_F(DirectoryTest, LostCommunityIsKeptWithoutRoleUntilListedAgainAndLosesItsQueuedMessages) {
    seed(chatsModule({community(kGroup, "group", "member"), community(kChannel, "channel", "member"),
                      directChat(kChatA, "me", "bob")}),
         {},
         {queued("community:" + kGroup, kGroup), queued("community:" + kChannel, kChannel),
          queued("bob", kChatA)});
    // The member of a group may write there: only the channel's entry goes.
    transport->reply("GET /api/v1/chats", {{"chats", bj::array{community(kGroup, "group", "member"),
                                                               community(kChannel, "channel", "member"),
                                                               directChat(kChatA, "me", "bob")}}});
    // The answer repeats the stored records, so the outbox is trimmed by what the user may write
    // to, even when no chat record changes.
    runTask(dir->fetchChats());
    EXPECT_EQ(outboxSize(), 2u);

    transport->reply("GET /api/v1/chats", {{"chats", bj::array{directChat(kChatA, "me", "bob")}}});
    runTask(dir->fetchChats());
    // A community missing from the answer keeps its record and title, but its role becomes empty
    // and it counts as muted. The empty role is what ends the subscription and the right to write.
    const auto lost = dir->records()->at(kGroup).as_object();
    EXPECT_EQ(lost.at("viewer_role"), "");
    EXPECT_EQ(lost.at("viewer_muted"), true);
    EXPECT_EQ(lost.at("title"), "group member");
    EXPECT_EQ(outboxSize(), 1u);
    EXPECT_FALSE(dir->subscribed("@" + kGroup));

    auto back = community(kGroup, "group", "admin");
    transport->reply("GET /api/v1/chats", {{"chats", bj::array{back, directChat(kChatA, "me", "bob")}}});
    runTask(dir->fetchChats());
    // Compares the whole record, so the muted mark set while the community was lost must be gone
    // too. Listing it again replaces the record instead of adding fields to the lost one.
    EXPECT_EQ(dir->records()->at(kGroup).as_object(), back);
    EXPECT_TRUE(dir->subscribed("@" + kGroup));
}

// Two fetches overlap: the first carries "old" and takes 80 ms, the second carries "new" and takes
// 5 ms. The late first answer must be discarded, because merging in order of arrival would put
// "old" back.
TEST_F(DirectoryTest, OlderChatListAnswerArrivingLateDoesNotUndoANewerOne) {
    auto stale = directChat(kChatA, "me", "bob");
    stale["title"] = "old";
    auto fresh = directChat(kChatA, "me", "bob");
    fresh["title"] = "new";
    int served = 0;
    // Captures by reference, so the titles and the counter changed further down take effect
    // without registering the route again. The first request served gets the stale list and later
    // ones get the fresh list.
    transport->routes["GET /api/v1/chats"] = [&](const RecordedRequest&) {
        return bj::object{{"chats", bj::array{served++ == 0 ? stale : fresh}}};
    };
    transport->delays = {std::chrono::milliseconds(80), std::chrono::milliseconds(5)};
    auto first = dir->fetchChats();
    auto second = dir->fetchChats();
    runTask(together(std::move(first), std::move(second)));
    EXPECT_EQ(dir->records()->at(kChatA).at("title"), "new");
    // In the usual order both merge.
    fresh["title"] = "newer";
    // Back to 0 so that the third fetch gets the first list again. With delays of 5 and 40 ms the
    // answers now arrive in the order they were asked for, and the later one ends up stored.
    served = 0;
    stale["title"] = "first";
    transport->delays = {std::chrono::milliseconds(5), std::chrono::milliseconds(40)};
    auto third = dir->fetchChats();
    auto fourth = dir->fetchChats();
    runTask(together(std::move(third), std::move(fourth)));
    EXPECT_EQ(dir->records()->at(kChatA).at("title"), "newer");
}

// Guards the moment at which an answer counts as the newest. If that were noted on arrival instead
// of after a successful save, a failed save would leave the user with neither answer.
TEST_F(DirectoryTest, ANewerChatListAnswerThatFailedToSaveDoesNotMakeOlderOnesStale) {
    auto older = directChat(kChatA, "me", "bob");
    older["title"] = "older";
    auto newer = directChat(kChatA, "me", "bob");
    newer["title"] = "newer";
    int served = 0;
    transport->routes["GET /api/v1/chats"] = [&](const RecordedRequest&) {
        return bj::object{{"chats", bj::array{served++ == 0 ? older : newer}}};
    };
    transport->delays = {std::chrono::milliseconds(80), std::chrono::milliseconds(5)};
    auto first = dir->fetchChats();
    auto second = dir->fetchChats();
    // Fails only the save of the second fetch, which arrives after 5 ms. The switch must be
    // cleared again before the first answer arrives at 80 ms, so the second task is run to its end
    // on its own here.
    storage->failWrites = true;
    EXPECT_EQ(errorOf(std::move(second)), "disk full");
    storage->failWrites = false;
    // errorOf gives "ok" for a task that ends without an error. The older answer is therefore
    // accepted, and its title is the one stored.
    EXPECT_EQ(errorOf(std::move(first)), "ok");
    ASSERT_TRUE(dir->records()->contains(kChatA)) << "a failed save made the older answer stale";
    EXPECT_EQ(dir->records()->at(kChatA).at("title"), "older");
}

// ---- deletions ----

TEST_F(DirectoryTest, DeletionMarksAdvanceOnlyForwardAndDropQueuedMessages) {
    // kChatA starts at revision 2, deleted through message 10, and the cases are measured against
    // these two numbers. kChatB and carol start without a mark.
    const bj::object stored{
        {"deletions", bj::object{{"@" + kChatA, bj::object{{"revision", 2}, {"through", 10}}}}}};
    // An empty chat id stands for a legacy conversation, whose mark is then stored under the peer
    // id instead of "@" plus the id.
    auto mark = [](const std::string& chat, std::int64_t revision, std::int64_t through,
                   const std::string& peer = "bob") {
        return bj::object{{"chat_id", chat}, {"peer_id", peer}, {"revision", revision}, {"through", through}};
    };
    // A through of -1 is what deletedThrough gives when no mark is stored, which sets it apart
    // from a real mark at 0.
    struct Case {
        const char* name;
        bj::object mark;
        const char* error;        // "ok" when accepted
        std::string key;          // where the mark lands
        std::int64_t through;     // stored through afterwards
        std::size_t outboxAfter;  // of two queued entries, one per conversation
    };
    // Against the stored 2/10, revision 3 through 12 is accepted and drops kChatA's queued entry,
    // leaving 1 of 2. Revision 3 through 9 is an error because 9 is below 10. Revision 2 or 1
    // through 50 is old news: it is ignored without an error and the mark stays at 10. A first
    // mark at 0 still drops kChatB's entry, while carol's mark leaves both entries, as neither is
    // hers.
    const Case cases[] = {
        {"revision 0", mark(kChatB, 0, 5), "Invalid chat deletion", "@" + kChatB, -1, 2},
        {"through -1", mark(kChatB, 1, -1), "Invalid chat deletion", "@" + kChatB, -1, 2},
        {"repeated revision", mark(kChatA, 2, 50), "ok", "@" + kChatA, 10, 2},
        {"older revision", mark(kChatA, 1, 50), "ok", "@" + kChatA, 10, 2},
        {"moved backwards", mark(kChatA, 3, 9), "Deletion moved backwards", "@" + kChatA, 10, 2},
        {"advanced", mark(kChatA, 3, 12), "ok", "@" + kChatA, 12, 1},
        {"first mark at 0", mark(kChatB, 1, 0), "ok", "@" + kChatB, 0, 1},
        {"legacy conversation", mark("", 1, 4, "carol"), "ok", "carol", 4, 2},
        {"revision not an integer", bj::object{{"chat_id", kChatB}, {"revision", 1.0}, {"through", 2}},
         "Expected integer for revision", "@" + kChatB, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bj::object module = stored;
        module["chats"] =
            chatsModule({directChat(kChatA, "me", "bob"), directChat(kChatB, "me", "bob")}).at("chats");
        seed(module, {}, {queued("bob", kChatA), queued("bob", kChatB)});
        // Taken after seeding, so that only writes made by the fetch are compared.
        const auto writes = storage->writes;
        transport->reply("GET /api/v1/chats/deletions", {{"deletions", bj::array{c.mark}}});
        EXPECT_EQ(errorOf(dir->fetchDeletions()), c.error);
        EXPECT_EQ(dir->deletedThrough(c.key), c.through);
        EXPECT_EQ(outboxSize(), c.outboxAfter);
        // A result of 10 or -1 means the mark did not change, in which case nothing may be
        // written. The accepted cases end at 12, 0 and 4; a new accepted case that ends at 10
        // would wrongly fall under this check.
        if (c.through == 10 || c.through == -1) {
            EXPECT_EQ(storage->writes, writes);
        }
    }
}

TEST_F(DirectoryTest, SecondDeletionsFetchJoinsTheRunningOneAndALaterOneFetchesAgain) {
    transport->reply("GET /api/v1/chats/deletions", {{"deletions", bj::array{}}});
    // Keeps the first fetch running while the second is started, so there is something to join.
    transport->delays = {std::chrono::milliseconds(30)};
    auto first = dir->fetchDeletions();
    auto second = dir->fetchDeletions();
    runTask(together(std::move(first), std::move(second)));
    EXPECT_EQ(transport->requests.size(), 1u);
    // The running fetch must be forgotten once it ends. If it were kept, this call would return
    // the finished result and the request count would stay at 1.
    runTask(dir->fetchDeletions());
    EXPECT_EQ(transport->requests.size(), 2u);
}

TEST_F(DirectoryTest, NewIdIsThirtyTwoLowerHexAndFresh) {
    // The pattern demands exactly 32 lowercase hex digits, which is 128 bits. The second call
    // guards against a constant id.
    const auto a = DirectoryController::newId();
    EXPECT_TRUE(std::regex_match(a, std::regex("^[0-9a-f]{32}$")));
    EXPECT_NE(a, DirectoryController::newId());
}

// ---- entries and the chat list ----

TEST(ChatEntryTest, WritePermission) {
    // Without a community type, writing is allowed whatever the role. A group accepts a plain
    // member, a channel needs admin or owner, and an empty role, as a lost community has, is
    // refused in both.
    struct Case {
        const char* type;
        const char* role;
        bool canWrite;
    } cases[] = {{"", "", true},
                 {"direct", "", true},
                 {"group", "", false},
                 {"group", "member", true},
                 {"channel", "member", false},
                 {"channel", "admin", true},
                 {"channel", "owner", true},
                 {"channel", "", false}};
    for (const auto& c : cases) {
        ChatEntry e;
        e.type = c.type;
        e.viewerRole = c.role;
        EXPECT_EQ(e.canWrite(), c.canWrite) << c.type << "/" << c.role;
    }
}

TEST_F(DirectoryTest, EntryOfEachKindOfConversation) {
    // Here bob created the chat and "me" is the peer, the reverse of kChatA. Both entries must
    // name bob, since an entry's peer is the other side and not simply the stored peer field.
    auto titled = directChat(kChatB, "bob", "me", "otp");
    titled["title"] = "Pad talk";
    auto muted = community(kChannel, "channel", "member");
    muted["viewer_muted"] = true;
    seed(chatsModule({directChat(kChatA, "me", "bob", "dh"), titled, muted}));
    EXPECT_EQ(dir->entry("@" + kChatA), (ChatEntry{"bob", kChatA, "dh", "", "", "", false}));
    EXPECT_EQ(dir->entry("@" + kChatB), (ChatEntry{"bob", kChatB, "otp", "Pad talk", "", "", false}));
    EXPECT_EQ(dir->entry("@" + kChannel), (ChatEntry{"community:" + kChannel, kChannel, "cloud",
                                                     "channel member", "channel", "member", true}));
    // A key without "@" needs no chat record: carol is unknown to the module and still gets an
    // entry, in mode "legacy".
    EXPECT_EQ(dir->entry("carol"), (ChatEntry{"carol", "", "legacy", "", "", "", false}));
    // Caught by hand instead of with EXPECT_THROW, so that the message can be checked as well.
    // ADD_FAILURE runs only if no exception is thrown.
    try {
        dir->entry("@" + std::string(32, 'f'));
        ADD_FAILURE() << "entry of an unknown chat";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "Unknown chat");
    }
    EXPECT_EQ(directory_state::chatMode(*client, kChatA), "dh");
    // kGroup has no record here. The answer is an empty optional, while entry() throws for an
    // unknown "@" key.
    EXPECT_EQ(directory_state::chatMode(*client, kGroup), std::nullopt);
}

// Rows come pinned first, then those with a queued message, then by newest sequence. So kPinned at
// 4 leads, kChatB at 6 passes kChatA at 17 because its message is still waiting to be sent, and
// the rest follow as 17, 16, 14, 9 and 0.
TEST_F(DirectoryTest, ChatListRowsCountsAndOrder) {
    const std::string kEmpty(32, 'e');
    const std::string kPinned(32, '1');
    const std::string kDeleted(32, '2');
    const std::string kBack(32, '3');
    const std::string kLostGroup(32, '4');
    bj::object module = chatsModule({
        directChat(kChatA, "me", "bob"),     // messages 1..3, one by me
        directChat(kChatB, "carol", "me"),   // one message, queued entry
        directChat(kEmpty, "me", "dave"),    // no messages
        directChat(kPinned, "me", "erin"),   // pinned, old message
        directChat(kDeleted, "me", "finn"),  // deleted through 7, nothing newer
        directChat(kBack, "me", "gus"),      // deleted through 8, message 9 brings it back
        community(kGroup, "group", "member", 12),
        community(kLostGroup, "group", ""),
    });
    // In kChatA, messages 3 and 17 lie beyond the mark at 2, but 17 is the user's own, so 1 is
    // unread. In kChatB the mark equals the newest message, 6, which leaves 0.
    module["read"] = bj::object{{"@" + kChatA, 2}, {"@" + kChatB, 6}};
    // Left by earlier builds, which held passed encrypted messages back: no longer counted.
    module["unread_crypto"] = bj::object{{"@" + kChatB, bj::object{{"6", true}}}};
    // A stored false must count as not pinned. Testing only whether the key exists would move
    // kChatA to the top.
    module["pinned"] = bj::object{{"@" + kPinned, true}, {"@" + kChatA, false}};
    module["deletions"] = bj::object{{"@" + kDeleted, bj::object{{"revision", 1}, {"through", 7}}},
                                     {"@" + kBack, bj::object{{"revision", 1}, {"through", 8}}}};
    // The group was joined at 12, so 11 is not counted, 13 is, and 14 is the user's own: 1 unread,
    // sequence 14. For kBack, 8 is deleted and 9 is not, which gives 1 as well. A legacy message
    // from hal forms a row without any chat record.
    const bj::array messages{
        message(1, "bob", "me", kChatA),
        message(2, "me", "bob", kChatA),
        message(3, "bob", "me", kChatA),
        message(4, "erin", "me", kPinned),
        message(6, "carol", "me", kChatB),
        message(7, "finn", "me", kDeleted),
        message(8, "gus", "me", kBack),
        message(9, "gus", "me", kBack),
        message(11, "zed", "community:" + kGroup, kGroup, "group"),  // before joining
        message(13, "zed", "community:" + kGroup, kGroup, "group"),
        message(14, "me", "community:" + kGroup, kGroup, "group"),
        message(15, "zed", "community:" + kLostGroup, kLostGroup, "group"),
        message(16, "hal", "me"),  // legacy
        message(17, "me", "bob", kChatA),
    };
    seed(module, messages, {queued("carol", kChatB)});

    struct Row {
        std::string key;
        std::int64_t sequence;
        std::int64_t unread;
        bool pending;
    };
    // Two of the eight seeded chats are left out: kDeleted, which has nothing after its mark at 7,
    // and kLostGroup, whose role is empty although it has a message. kEmpty has no messages either
    // but no deletion mark, so it keeps a row at sequence 0.
    const std::vector<Row> expected{
        {"@" + kPinned, 4, 1, false}, {"@" + kChatB, 6, 0, true},  // at the read mark
        {"@" + kChatA, 17, 1, false}, {"hal", 16, 1, false},       {"@" + kGroup, 14, 1, false},
        {"@" + kBack, 9, 1, false},   {"@" + kEmpty, 0, 0, false},
    };
    const auto list = dir->chats();
    // Asserted rather than expected, because the loop indexes the list by the expected positions.
    ASSERT_EQ(list->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ((*list)[i].key(), expected[i].key);
        EXPECT_EQ((*list)[i].sequence, expected[i].sequence);
        EXPECT_EQ((*list)[i].unread, expected[i].unread);
        EXPECT_EQ((*list)[i].pending, expected[i].pending);
    }
    // Compares the pointers, not the rows: the same revision must hand out the same list. After
    // the next commit a new list is due, while the old one held here stays readable.
    EXPECT_EQ(dir->chats(), list) << "cached per revision";
    runTask(dir->setChatFlag("hal", "pinned", true));
    EXPECT_NE(dir->chats(), list);
    // Two pinned rows: the newer first.
    EXPECT_EQ((*dir->chats())[0].key(), "hal");
    EXPECT_EQ((*dir->chats())[1].key(), "@" + kPinned);
}

// All three messages have sequence 1 and nothing is pinned or queued, so only the key can decide
// the order. The first UTF-16 units are 0x0062, 0xD83D and 0xFF5E, whereas comparing bytes would
// put 0xEF before 0xF0 and swap the last two.
TEST_F(DirectoryTest, EqualRowsAreOrderedByKeyInUtf16CodeUnits) {
    // U+FF5E sorts after U+1F600 in UTF-16 (a surrogate pair starts 0xD83D), but before it in UTF-8.
    seed({}, {message(1, "\xef\xbd\x9e", "me"), message(1, "\xf0\x9f\x98\x80", "me"), message(1, "b", "me")});
    const auto list = dir->chats();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].key(), "b");
    EXPECT_EQ((*list)[1].key(), "\xf0\x9f\x98\x80");
    EXPECT_EQ((*list)[2].key(), "\xef\xbd\x9e");
}

// Queries are trimmed and matched without regard to case, also outside ASCII: "  ROBERT " finds
// bob through his contact name and "åsa" finds "Åsa". Contacts are ordered by name and then by id,
// so amy precedes zoe, both being "Ann", and "Åsa" comes after "Robert Stone".
TEST_F(DirectoryTest, ChatSearchAndContactSearch) {
    bj::object module = chatsModule({directChat(kChatA, "me", "bob"), community(kGroup, "group", "member")});
    module["contacts"] = bj::object{{"zoe", "Ann"}, {"bob", "Robert Stone"}, {"amy", "Ann"}, {"kit", "Åsa"}};
    seed(module, {message(1, "bob", "me", kChatA)});
    struct Case {
        const char* query;
        std::vector<std::string> chats;
        std::vector<std::string> contacts;
    } cases[] = {
        {"", {"@" + kChatA, "@" + kGroup}, {"amy", "zoe", "bob", "kit"}},
        {"  ROBERT ", {"@" + kChatA}, {"bob"}},
        {"group", {"@" + kGroup}, {}},
        {"ann", {}, {"amy", "zoe"}},
        {"åsa", {}, {"kit"}},
        {"AAAA", {"@" + kChatA}, {}},  // the key itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(*dir->chatIds(c.query), c.chats);
        EXPECT_EQ(*dir->contactIds(c.query), c.contacts);
    }
    EXPECT_EQ(dir->name("bob"), "Robert Stone");
    // Without a contact, the id itself serves as the name.
    EXPECT_EQ(dir->name("stranger"), "stranger");
}

// Searches from the row after the current one and wraps round. From row 4 that reaches row 1; from
// row 1 it passes the group in row 2 and the read channel in row 3 and stops at row 4.
TEST(NextUnreadChannelTest, WrapsAfterTheCurrentRowAndSkipsGroupsAndItself) {
    auto row = [](char c, const char* type, std::int64_t unread) {
        ChatEntry e;
        e.chatId = std::string(32, c);
        e.peer = "community:" + e.chatId;
        e.type = type;
        e.unread = unread;
        return e;
    };
    const std::vector<ChatEntry> list{row('1', "channel", 2), row('2', "group", 5), row('3', "channel", 0),
                                      row('4', "channel", 1)};
    auto key = [](char c) { return std::optional<std::string>("@" + std::string(32, c)); };
    struct Case {
        std::optional<std::string> current;
        // Each case here names a row, so it can be dereferenced in the loop. The outcomes without
        // a result are checked after it.
        std::optional<char> expected;
    } cases[] = {
        {key('4'), '1'},      // last row: wraps to the top
        {key('1'), '4'},      // skips the group and the read channel
        {std::nullopt, '1'},  // no current row: from the top
        {key('9'), '1'},      // unknown key: from the top
    };
    for (const auto& c : cases) {
        const auto found = directory_controller::nextUnreadChannel(list, c.current);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->chatId, std::string(32, *c.expected));
    }
    // The only unread channel is the current row itself, and the other unread row is a group. The
    // search must come back empty rather than return the row the user is already on.
    const std::vector<ChatEntry> alone{row('1', "channel", 3), row('2', "group", 1)};
    EXPECT_FALSE(directory_controller::nextUnreadChannel(alone, key('1')).has_value());
    EXPECT_FALSE(directory_controller::nextUnreadChannel({}, std::nullopt).has_value());
}

TEST_F(DirectoryTest, AutoImagesDefaultsOnAndFollowsTheStoredChoice) {
    // Three states are told apart: a stored false, a stored true, and no entry at all, as for
    // dave, which reads as on.
    runTask(dir->setAutoImages("bob", false));
    runTask(dir->setAutoImages("carol", true));
    EXPECT_FALSE(dir->autoImages("bob"));
    EXPECT_TRUE(dir->autoImages("carol"));
    EXPECT_TRUE(dir->autoImages("dave"));
}

// ---- contacts and chat commands ----

TEST_F(DirectoryTest, ContactsFetchNamesDeletedAccountsAndRefusesMalformedAnswers) {
    // The name shown for a deleted account is localized, so German is selected first and the
    // expected text differs from anything the server sends.
    auto start = l10n::initializeLanguage(std::make_shared<MemorySessionBackend>(std::string("de")), {},
                                          QString(l10n::kAssetRoot));
    runTask(std::move(start));
    // For "gone" the localized text replaces the name that was sent. For "ghost" no name was sent,
    // which is accepted because the account is deleted; the same gap in a live contact is an error
    // below.
    transport->reply(
        "GET /api/v1/contacts",
        {{"contacts", bj::array{bj::object{{"peer_id", "bob"}, {"name", "Bob"}},
                                bj::object{{"peer_id", "gone"}, {"name", "Old Name"}, {"peer_deleted", true}},
                                bj::object{{"peer_id", "ghost"}, {"peer_deleted", true}}}}});
    runTask(dir->fetchContacts());
    EXPECT_EQ(dir->name("bob"), "Bob");
    EXPECT_EQ(dir->name("gone"), "Gelöschter Benutzer");
    EXPECT_EQ(dir->name("ghost"), "Gelöschter Benutzer");
    // Back to English before the rest of the test, so German does not stay selected after it.
    auto english = l10n::selectLanguage("en");
    runTask(std::move(english));

    // Held across the four refused answers and the flag change below. At the end the same view
    // must still be handed out, although pinning bob has committed a new revision.
    const auto view = dir->contacts();
    struct Bad {
        bj::array contacts;
        const char* error;
    };
    for (const Bad& bad : {Bad{{bj::object{{"name", "x"}}}, "Expected string for peer_id"},
                           Bad{{bj::object{{"peer_id", "x"}}}, "Expected string for name"},
                           Bad{{bj::object{{"peer_id", 5}, {"name", "x"}}}, "Expected string for peer_id"},
                           Bad{{"x"}, "Expected object for contact"}}) {
        SCOPED_TRACE(json::compact(bad.contacts));
        transport->reply("GET /api/v1/contacts", {{"contacts", bad.contacts}});
        EXPECT_EQ(errorOf(dir->fetchContacts()), bad.error);
        // A malformed answer must leave the earlier contacts in place instead of emptying or half
        // replacing them.
        EXPECT_EQ(dir->name("bob"), "Bob");
    }
    runTask(dir->setChatFlag("bob", "pinned", true));
    EXPECT_EQ(dir->contacts(), view) << "a commit that leaves the contacts keeps the view";
}

// Joining a running fetch would be wrong after a save, since its answer may have been made before
// the save. The recorded order GET, POST, GET shows that a new fetch is made after the post.
TEST_F(DirectoryTest, SaveContactDuringARunningFetchFetchesAgainAfterThePost) {
    bool saved = false;
    transport->routes["GET /api/v1/contacts"] = [&](const RecordedRequest&) {
        bj::array list;
        if (saved) list.push_back(bj::object{{"peer_id", "bob"}, {"name", "Bobby"}});
        return bj::object{{"contacts", list}};
    };
    transport->routes["POST /api/v1/contacts"] = [&](const RecordedRequest&) {
        saved = true;
        return bj::object{};
    };
    // Holds back the first GET, so the save starts while that fetch is still running.
    transport->delays = {std::chrono::milliseconds(40)};
    auto running = dir->fetchContacts();
    auto save = dir->saveContact("bob", "Bobby");
    runTask(together(std::move(running), std::move(save)));
    EXPECT_EQ(dir->name("bob"), "Bobby");
    EXPECT_EQ(transport->lines(),
              (std::vector<std::string>{"GET /api/v1/contacts",
                                        R"(POST /api/v1/contacts {"peer_id":"bob","name":"Bobby"})",
                                        "GET /api/v1/contacts"}));

    transport->routes["POST /api/v1/contacts/delete"] = [&](const RecordedRequest&) {
        saved = false;
        return bj::object{};
    };
    // The list fetched after the deletion is empty and replaces the stored contacts, so the name
    // falls back to the id.
    runTask(dir->deleteContact("bob"));
    EXPECT_EQ(dir->name("bob"), "bob");
}

TEST_F(DirectoryTest, CreateChatPostsThenMergesTheNewRecord) {
    // Registers the chat list from inside the post, built from the posted body. The new record can
    // therefore be fetched only after the post, and it carries exactly the id, peer and mode that
    // were sent.
    transport->routes["POST /api/v1/chats"] = [&](const RecordedRequest& r) {
        const auto& b = r.body->as_object();
        transport->reply("GET /api/v1/chats",
                         {{"chats", bj::array{directChat(std::string(b.at("id").as_string()), "me",
                                                         std::string(b.at("peer_id").as_string()),
                                                         std::string(b.at("mode").as_string()))}}});
        return bj::object{};
    };
    // The id is chosen by the caller, and the returned key is "@" plus that id, ready to be used
    // with entry().
    EXPECT_EQ(runTask(dir->createChat(kChatA, "bob", "dh", "Hi")), "@" + kChatA);
    EXPECT_EQ(transport->lines().front(),
              R"(POST /api/v1/chats {"id":")" + kChatA + R"(","peer_id":"bob","mode":"dh","title":"Hi"})");
    EXPECT_EQ(dir->entry("@" + kChatA).mode, "dh");
}

TEST_F(DirectoryTest, DeleteChatSendsTheConversationAndAppliesTheReturnedMark) {
    seed(chatsModule({directChat(kChatA, "bob", "me")}),
         {message(1, "bob", "me", kChatA), message(2, "carol", "me"), message(3, "bob", "me", kChatA)},
         {queued("bob", kChatA), queued("carol")});
    // Echoes the conversation as a mark through 3. The chat id is copied only if it was sent, so
    // for carol the mark lands on the legacy conversation.
    transport->routes["POST /api/v1/chats/delete"] = [](const RecordedRequest& r) {
        const auto& b = r.body->as_object();
        bj::object mark{{"peer_id", b.at("peer_id")}, {"revision", 1}, {"through", 3}};
        if (b.contains("chat_id")) mark["chat_id"] = b.at("chat_id");
        return mark;
    };
    // "me" is the peer in the stored record, so the request must name bob, the other side. The
    // second call has no chat id to send.
    runTask(dir->deleteChat("@" + kChatA));
    runTask(dir->deleteChat("carol"));
    EXPECT_EQ(transport->lines(),
              (std::vector<std::string>{
                  R"(POST /api/v1/chats/delete {"peer_id":"bob","chat_id":")" + kChatA + "\"}",
                  R"(POST /api/v1/chats/delete {"peer_id":"carol"})"}));
    // The seeded messages 1 to 3 all lie at or below the mark, so both rows disappear, and so do
    // both queued entries. Message 3 is hidden and 4 would be visible, as the mark includes its
    // own number.
    EXPECT_TRUE(dir->chats()->empty());
    EXPECT_EQ(outboxSize(), 0u);
    EXPECT_FALSE(dir->visible(message(3, "bob", "me", kChatA)));
    EXPECT_TRUE(dir->visible(message(4, "bob", "me", kChatA)));

    // Fails on the local lookup. The request count of 2 shows that nothing was sent for the
    // unknown key.
    EXPECT_EQ(errorOf(dir->deleteChat("@" + std::string(32, 'f'))), "Unknown chat");
    EXPECT_EQ(transport->requests.size(), 2u);
}

TEST_F(DirectoryTest, CommunityActionStoresTheAnswerEvenWhenTheFollowingFetchFails) {
    auto joined = community(kGroup, "group", "member", 40);
    // The chat list has no scripted answer, so the fetch that follows the join ends with the 404
    // expected below. The joined record must already be stored by then.
    transport->reply("POST /api/v1/communities/join", joined);
    EXPECT_EQ(errorOf(dir->communityAction("join", {{"id", kGroup}})), "API 404: not_found");
    EXPECT_EQ(dir->records()->at(kGroup).as_object(), joined);
    EXPECT_EQ(transport->lines(),
              (std::vector<std::string>{R"(POST /api/v1/communities/join {"id":")" + kGroup + "\"}",
                                        "GET /api/v1/chats"}));

    // The action becomes part of the request path, so separators, a query, an escape, capitals and
    // an empty name are refused. The count of 2 afterwards shows that none of them reached the
    // transport.
    for (const char* action : {"", "join/../../messages", "join?x=1", "Join", "mute%2F"}) {
        SCOPED_TRACE(action);
        EXPECT_THROW(runTask(dir->communityAction(action, {{"id", kGroup}})), ArgumentError);
    }
    EXPECT_EQ(transport->requests.size(), 2u);
}

TEST_F(DirectoryTest, RememberedCommunityNeverReplacesADirectChatOrCarriesAnotherMode) {
    // The direct chat occupies kChatA, so a community under that id would replace it. The other
    // three records use ids that are not stored, which makes their own mode, kind or id the reason
    // for the refusal.
    seed(chatsModule({directChat(kChatA, "me", "bob", "dh")}));
    auto overChat = community(kChatA, "group", "owner");
    auto otp = community(kChatB, "group", "owner");
    otp["mode"] = "otp";
    auto plain = directChat(kChatB, "me", "bob");
    auto badId = community("ABC", "group", "owner");
    for (const auto& record : {overChat, otp, plain, badId}) {
        SCOPED_TRACE(json::compact(record));
        EXPECT_EQ(errorOf(dir->rememberCommunity(record)), "Invalid community");
    }
    EXPECT_EQ(dir->entry("@" + kChatA).mode, "dh");
    // One record means that none of the four refused ones was stored, not even under an id that
    // was free.
    EXPECT_EQ(dir->records()->size(), 1u);
    runTask(dir->rememberCommunity(community(kChannel, "channel", "admin")));
    EXPECT_TRUE(dir->entry("@" + kChannel).canWrite());
}

// ---- lifetime ----

// The owner may drop the directory (and the client) while an operation waits on a slow server or disk, alone
// or with a change queued behind it: all still run to their end on the kept-alive objects and store what they
// bring.
TEST_F(DirectoryTest, DroppedDirectoryFinishesWhatItStarted) {
    struct Case {
        const char* name;
        // Selects where the operation is held: at its request for the calls that talk to the
        // server, at its write for those that only change the module.
        bool slowServer;  // otherwise slow storage
        std::function<QCoro::Task<void>(DirectoryController&)> start;
        std::function<void(const bj::object& module)> check;
    };
    const std::vector<Case> cases = {
        {"fetchChats", true, [](DirectoryController& d) { return d.fetchChats(); },
         [](const bj::object& m) { EXPECT_TRUE(m.at("chats").as_object().contains(kChatA)); }},
        {"fetchDeletions", true, [](DirectoryController& d) { return d.fetchDeletions(); },
         [](const bj::object& m) {
             // The mark carries no chat id, so it is stored under the peer "bob", with the
             // revision 1 and through 3 the server sent.
             EXPECT_EQ(json::compact(m.at("deletions")), R"({"bob":{"revision":1,"through":3}})");
         }},
        {"fetchContacts", true, [](DirectoryController& d) { return d.fetchContacts(); },
         [](const bj::object& m) { EXPECT_EQ(json::compact(m.at("contacts")), R"({"bob":"Bob"})"); }},
        {"saveContact", true, [](DirectoryController& d) { return d.saveContact("bob", "Bob"); },
         [](const bj::object& m) { EXPECT_EQ(json::compact(m.at("contacts")), R"({"bob":"Bob"})"); }},
        {"deleteChat", true, [](DirectoryController& d) { return d.deleteChat("bob"); },
         [](const bj::object& m) {
             EXPECT_EQ(json::compact(m.at("deletions")), R"({"bob":{"revision":1,"through":3}})");
         }},
        {"setChatFlag", false, [](DirectoryController& d) { return d.setChatFlag("bob", "pinned", true); },
         [](const bj::object& m) { EXPECT_EQ(json::compact(m.at("pinned")), R"({"bob":true})"); }},
        {"markRead", false, [](DirectoryController& d) { return d.markRead("bob"); },
         [](const bj::object& m) { EXPECT_EQ(json::compact(m.at("read")), R"({"bob":1})"); }},
    };
    const bj::object mark{{"peer_id", "bob"}, {"revision", 1}, {"through", 3}};
    for (const bool changeBehind : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (changeBehind ? " with a change queued behind" : " alone"));
            // Runs at the top of each round because the previous one dropped the controller and
            // the client, and both are used again below.
            seed({}, bj::array{message(1, "bob", "me")});
            // Removes the gate a previous round may have left on the transport, so that a round
            // with slow storage is held at the write alone.
            transport->gate.reset();
            transport->requests.clear();
            transport->reply("GET /api/v1/chats", {{"chats", bj::array{directChat(kChatA, "me", "bob")}}});
            transport->reply("GET /api/v1/chats/deletions", {{"deletions", bj::array{mark}}});
            transport->reply("POST /api/v1/chats/delete", mark);
            transport->reply("GET /api/v1/contacts",
                             {{"contacts", bj::array{bj::object{{"peer_id", "bob"}, {"name", "Bob"}}}}});
            transport->reply("POST /api/v1/contacts", {});
            auto gate = Gate::closedShared();
            if (c.slowServer) {
                transport->gate = gate;
            } else {
                storage->gate = gate;
            }

            auto operation = c.start(*dir);
            std::optional<QCoro::Task<void>> queued;
            // Started while the first operation is under way, and before the controller is
            // dropped, since it can no longer be called afterwards. The optional stays empty in
            // the rounds without it.
            if (changeBehind) queued.emplace(dir->setAutoImages("bob", false));
            // Waits until the operation is really held at the gate. Dropping the objects earlier
            // might test a task that had not begun, and dropping them later one that had already
            // finished.
            ASSERT_TRUE(waitUntil([&] { return gate->arrivals() == 1; }));
            // A weak pointer observes the controller without keeping it alive. It must still be
            // valid after the drop, held by the running operation, and expired once the tasks have
            // ended, which would also reveal a reference cycle.
            std::weak_ptr<DirectoryController> watch = dir;
            dir.reset();
            client.reset();
            EXPECT_FALSE(watch.expired()) << "nothing kept the directory for its running operation";

            gate->open();
            EXPECT_EQ(errorOf(std::move(operation)), "ok");
            if (queued) {
                EXPECT_EQ(errorOf(std::move(*queued)), "ok");
            }
            EXPECT_TRUE(watch.expired()) << "the directory outlived its operations";
            storage->gate.reset();
            // The client is gone, so the result is read from what reached the storage. This also
            // proves that the change was saved and not merely applied in memory.
            const bj::object stored = json::parseObject(*storage->stored);
            const bj::object& module = stored.at("modules").at("directory-v1").as_object();
            c.check(module);
            if (changeBehind) {
                EXPECT_EQ(json::compact(module.at("auto_images")), R"({"bob":false})");
            }
        }
    }
}

}  // namespace
}  // namespace tavik::test
