// The local server's chat, contact, community and notification endpoints, as the directory relies on them.
#include <gtest/gtest.h>

#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// Runs HTTP requests against the fixture's server as three signed-in users and compares the
// answers, often as whole compact JSON strings, which pins the order of the keys as well as their
// values. Successful calls go through get() and post(). Calls expected to fail go through
// refusal(), which folds the outcome into one short string that tables of cases can compare. The
// steps of a test share server state and build on each other: sequences count up with each
// accepted message, and roles or memberships set early decide what later rows expect. A few tests
// also read or set server_.state() directly, for what the endpoints do not show.
class DirectoryServerTest : public test::DevServerTest {
protected:
    // Three users are signed in for each test. "dave" is deliberately not among them: the "unknown
    // peer" and "unknown user" rows below depend on that name having no account, so signing in a
    // user called dave here would break them.
    void SetUp() override {
        DevServerTest::SetUp();
        alice = signedIn("alice");
        bob = signedIn("bob");
        carol = signedIn("carol");
    }

    // For calls expected to succeed, since only the body comes back and no status. A call whose
    // error code matters belongs in refusal().
    static bj::object get(ApiTransport& api, const std::string& path) {
        return runTask(api.request("GET", path));
    }
    // Takes the body by value and moves it into the request, so a call can pass a braced literal,
    // while a named body such as the one in CommunityCreation is copied and can be sent again.
    static bj::object post(ApiTransport& api, const std::string& path, bj::object body) {
        return runTask(api.request("POST", path, bj::value(std::move(body))));
    }
    // "ok", or the error code of the refusal.
    static std::string refusal(ApiTransport& api, const std::string& method, const std::string& path,
                               std::optional<bj::value> body = std::nullopt) {
        // An answer with an API error becomes its status and code joined by a space, for example
        // "409 chat_exists". Any other outcome gives its kind alone, so a failure that is not an
        // API error shows up under its own kind and matches neither "ok" nor an expected code.
        // Success is checked through here too, by comparing with "ok".
        const auto outcome = outcomeOf(api.request(method, path, std::move(body)));
        return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
    }

    // Builds the body of a send. The caller has to name as sender the user whose transport posts
    // it. The content is a fixed plain text, as these tests look at routing and permissions, not
    // at what is said. Each call draws a new client_message_id, so two sends between the same
    // users are two separate messages.
    static bj::object message(const std::string& sender, const std::string& recipient,
                              const std::optional<std::string>& chatId) {
        bj::object body{{"sender_id", sender},
                        {"recipient_id", recipient},
                        {"client_message_id", ids::newId()},
                        {"content", bj::object{{"version", 1},
                                               {"content_type", "text/plain"},
                                               {"body", "aGk="},
                                               {"transforms", bj::array{}}}}};
        // Without a chat id the key is left out altogether, not sent as null or empty. That is how
        // a legacy message, one outside any created chat, is made.
        if (chatId) body["chat_id"] = *chatId;
        return body;
    }

    // Keeps the order of the list, so comparing the result with a vector checks the server's
    // ordering as well as which records are there.
    static std::vector<std::string> idsOf(const bj::array& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.emplace_back(item.at("id").as_string());
        return out;
    }

    // The id is chosen on this side and returned, and the server's answer is dropped. The user
    // behind the given transport becomes the owner. Visibility defaults to public, which is what
    // lets the other users join and find the community in the catalog.
    std::string createCommunity(ApiTransport& owner, const std::string& type, const std::string& title,
                                const std::string& visibility = "public") {
        const std::string id = ids::newId();
        post(owner, "/api/v1/communities/create",
             {{"id", id}, {"type", type}, {"title", title}, {"description", ""}, {"visibility", visibility}});
        return id;
    }

    // The tables of cases below hold raw pointers taken from these with get(). They stay valid
    // because the fixture keeps the transports for the whole test; resetting one in the middle of
    // a test would leave its rows dangling.
    std::unique_ptr<ApiTransport> alice, bob, carol;
};

// Covers who sees a new direct chat, then what happens when its id is used again.
TEST_F(DirectoryServerTest, DirectChatIsListedForBothUsersOnly) {
    const std::string id = ids::newId();
    const bj::object created =
        post(*alice, "/api/v1/chats", {{"id", id}, {"peer_id", "bob"}, {"mode", "dh"}, {"title", "plans"}});
    // The creator is not part of the request: the server fills in creator_id from the signed-in
    // user.
    EXPECT_EQ(json::compact(created),
              R"({"id":")" + id +
                  R"(","type":"direct","mode":"dh","title":"plans","creator_id":"alice","peer_id":"bob"})");
    // Bob gets the very record Alice got, with peer_id still "bob". The record is not turned round
    // for the viewer, so a client has to compare both creator_id and peer_id with its own user to
    // find the other side.
    EXPECT_EQ(json::compact(get(*bob, "/api/v1/chats").at("chats")), "[" + json::compact(created) + "]");
    EXPECT_TRUE(get(*carol, "/api/v1/chats").at("chats").as_array().empty());

    // A repeated create (lost answer) gets the same chat; any other use of the id is refused.
    EXPECT_EQ(json::compact(post(*alice, "/api/v1/chats",
                                 {{"id", id}, {"peer_id", "bob"}, {"mode", "dh"}, {"title", "plans"}})),
              json::compact(created));
    // Same creator, peer and id, but another mode and title: this is not a repeat, so it must not
    // quietly change the existing chat.
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/chats",
                      bj::object{{"id", id}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", ""}}),
              "409 chat_exists");
    // Another user cannot take over the id, even for a chat with one of its two users.
    EXPECT_EQ(refusal(*carol, "POST", "/api/v1/chats",
                      bj::object{{"id", id}, {"peer_id", "alice"}, {"mode", "dh"}, {"title", ""}}),
              "409 chat_exists");
    // Neither the repeat nor the refusals may have added a second record.
    EXPECT_EQ(get(*alice, "/api/v1/chats").at("chats").as_array().size(), 1u);
}

// Each row breaks one rule of chat creation. Rows that leave out the title are not refused for
// that, since it is optional.
TEST_F(DirectoryServerTest, ChatCreationRefusals) {
    struct Case {
        const char* name;
        bj::object body;
        std::string expected;
    };
    // One id serves most of the rows. This works only because each row is refused: had one
    // succeeded, the id would be taken and later rows could get a conflict in place of the error
    // they expect.
    const std::string id = ids::newId();
    const Case cases[] = {
        {"id in capitals",
         {{"id", "ABCDEF0123456789ABCDEF0123456789"}, {"peer_id", "bob"}, {"mode", "cloud"}},
         "400 invalid_request"},
        {"unknown mode", {{"id", id}, {"peer_id", "bob"}, {"mode", "plain"}}, "400 invalid_request"},
        {"chat with oneself", {{"id", id}, {"peer_id", "alice"}, {"mode", "cloud"}}, "400 invalid_request"},
        {"unknown peer", {{"id", id}, {"peer_id", "dave"}, {"mode", "cloud"}}, "404 user_not_found"},
        {"peer id that is no user name",
         {{"id", id}, {"peer_id", "community:" + id}, {"mode", "cloud"}},
         "404 user_not_found"},
        {"title of 81",
         {{"id", id}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", std::string(81, 't')}},
         "400 invalid_title"},
        {"mode missing", {{"id", id}, {"peer_id", "bob"}}, "400 invalid_request"},
    };
    // The trace puts the row's name into a failure message. As the checks are EXPECT and not
    // ASSERT, one failing row does not keep the others from running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*alice, "POST", "/api/v1/chats", bj::value(c.body)), c.expected);
    }
    // Looks into the server's own state, so a chat stored by mistake is found whichever user it
    // would be listed for.
    EXPECT_TRUE(server_.state().chats.empty());
    EXPECT_EQ(refusal(*alice, "GET", "/api/v1/chats"), "ok");
    // A transport fresh from the fixture, without a sign-in, is turned away before any listing.
    EXPECT_EQ(refusal(*transport(), "GET", "/api/v1/chats"), "401 unauthorized");
}

// Ties a chat id to its two users, both when the chat was created first and when messages used the
// id first.
TEST_F(DirectoryServerTest, MessagesInAKnownChatStayBetweenItsUsers) {
    const std::string id = ids::newId();
    post(*alice, "/api/v1/chats", {{"id", id}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", ""}});
    // Bob did not create the chat but may write in it as its peer. The server adds chat_type to
    // the stored message; the request carried none.
    const bj::object sent =
        post(*bob, "/api/v1/messages", message("bob", "alice", id)).at("message").as_object();
    EXPECT_EQ(sent.at("chat_type").as_string(), "direct");
    // Carol may neither write into their chat nor pretend it is hers with Bob.
    EXPECT_EQ(refusal(*carol, "POST", "/api/v1/messages", bj::value(message("carol", "bob", id))),
              "403 forbidden");
    // The refusal above hangs on the chat id, not on Bob: under a fresh id Carol may open her own
    // chat with him.
    EXPECT_EQ(refusal(*carol, "POST", "/api/v1/chats",
                      bj::object{{"id", ids::newId()}, {"peer_id", "bob"}, {"mode", "cloud"}}),
              "ok");
    // A chat id first used in messages can be created only by those two users.
    const std::string early = ids::newId();
    // The server accepts a message with a chat id nobody has created yet, and from then on the id
    // belongs to Alice and Bob.
    post(*alice, "/api/v1/messages", message("alice", "bob", early));
    EXPECT_EQ(refusal(*carol, "POST", "/api/v1/chats",
                      bj::object{{"id", early}, {"peer_id", "alice"}, {"mode", "cloud"}}),
              "409 chat_exists");
    // Bob only received the message, yet he may create the chat: either of the two users can, not
    // just the first sender.
    EXPECT_EQ(refusal(*bob, "POST", "/api/v1/chats",
                      bj::object{{"id", early}, {"peer_id", "alice"}, {"mode", "cloud"}}),
              "ok");
}

// A deletion mark holds a revision, which grows with each deletion, and a through sequence, up to
// which messages are hidden. Marks are kept separately for each user and for each conversation,
// where the legacy conversation with a peer and a created chat with the same peer count as two.
TEST_F(DirectoryServerTest, DeletionMarksAdvanceAndNeverMoveBack) {
    const std::string id = ids::newId();
    post(*alice, "/api/v1/chats", {{"id", id}, {"peer_id", "bob"}, {"mode", "cloud"}});
    // The numbers beside these sends are the sequences the server gives them, counted over all
    // conversations together. The expected through values below depend on this exact order.
    post(*alice, "/api/v1/messages", message("alice", "bob", id));              // 1
    post(*bob, "/api/v1/messages", message("bob", "alice", std::nullopt));      // 2, legacy
    post(*bob, "/api/v1/messages", message("bob", "alice", id));                // 3
    post(*carol, "/api/v1/messages", message("carol", "alice", std::nullopt));  // 4, another conversation

    // The chat holds sequences 1 and 3, so through is 3. Message 4 is newer but belongs to the
    // conversation with Carol and must not raise it.
    EXPECT_EQ(json::compact(post(*alice, "/api/v1/chats/delete", {{"peer_id", "bob"}, {"chat_id", id}})),
              R"({"chat_id":")" + id + R"(","peer_id":"bob","revision":1,"through":3})");
    // Without a chat id the legacy conversation with Bob is meant. Its only message is 2, and its
    // revision starts at 1 on its own, untouched by the deletion just made in the chat.
    EXPECT_EQ(json::compact(post(*alice, "/api/v1/chats/delete", {{"peer_id", "bob"}})),
              R"({"chat_id":"","peer_id":"bob","revision":1,"through":2})");
    // Deleting again with no newer message: a new revision, the same through.
    EXPECT_EQ(json::compact(post(*alice, "/api/v1/chats/delete", {{"peer_id", "bob"}, {"chat_id", id}})),
              R"({"chat_id":")" + id + R"(","peer_id":"bob","revision":2,"through":3})");
    // A conversation without messages gets through 0.
    EXPECT_EQ(json::compact(post(*bob, "/api/v1/chats/delete", {{"peer_id", "carol"}})),
              R"({"chat_id":"","peer_id":"carol","revision":1,"through":0})");

    // Three deletions leave two marks, because the repeated one replaced the earlier mark of the
    // same chat.
    EXPECT_EQ(get(*alice, "/api/v1/chats/deletions").at("deletions").as_array().size(), 2u);
    // Bob sees just the mark he set himself. Alice's deletions of their shared conversations do
    // not show up for him and hide nothing on his side.
    EXPECT_EQ(json::compact(get(*bob, "/api/v1/chats/deletions")),
              R"({"deletions":[{"chat_id":"","peer_id":"carol","revision":1,"through":0}]})");
    // The chat itself stays: the mark only hides its messages.
    EXPECT_EQ(get(*alice, "/api/v1/chats").at("chats").as_array().size(), 1u);

    const std::string community = createCommunity(*alice, "group", "club");
    struct Case {
        const char* name;
        ApiTransport* who;
        bj::object body;
        std::string expected;
    };
    // The rows tell apart a chat the user is not in (403), an id that exists nowhere (404), and a
    // request that does not fit the chat or is malformed (400).
    const Case cases[] = {
        {"someone else's chat", carol.get(), {{"peer_id", "bob"}, {"chat_id", id}}, "403 forbidden"},
        {"peer that is not the chat's",
         alice.get(),
         {{"peer_id", "carol"}, {"chat_id", id}},
         "400 invalid_request"},
        {"a community", alice.get(), {{"peer_id", "bob"}, {"chat_id", community}}, "400 invalid_request"},
        {"unknown chat", alice.get(), {{"peer_id", "bob"}, {"chat_id", ids::newId()}}, "404 not_found"},
        {"malformed chat id", alice.get(), {{"peer_id", "bob"}, {"chat_id", "x"}}, "400 invalid_request"},
        {"oneself", alice.get(), {{"peer_id", "alice"}}, "400 invalid_request"},
        {"no peer", alice.get(), {{"chat_id", id}}, "400 invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*c.who, "POST", "/api/v1/chats/delete", bj::value(c.body)), c.expected);
    }
}

// Contacts are a private list for each user, keyed by peer: saving a peer again renames the entry.
TEST_F(DirectoryServerTest, ContactsAreKeptPerUser) {
    post(*alice, "/api/v1/contacts", {{"peer_id", "bob"}, {"name", "Bob"}});
    post(*alice, "/api/v1/contacts", {{"peer_id", "carol"}, {"name", "Carol"}});
    // The second save for Bob changes the name in place, so the list below still has two entries.
    // The escaped bytes are the UTF-8 form of the é in the expected JSON, which is written out
    // unescaped.
    post(*alice, "/api/v1/contacts", {{"peer_id", "bob"}, {"name", "Bobby \xc3\xa9"}});
    EXPECT_EQ(json::compact(get(*alice, "/api/v1/contacts")),
              R"({"contacts":[{"peer_id":"bob","name":"Bobby é","peer_deleted":false},)"
              R"({"peer_id":"carol","name":"Carol","peer_deleted":false}]})");
    // Being in Alice's contacts gives Bob no entry of his own.
    EXPECT_TRUE(get(*bob, "/api/v1/contacts").at("contacts").as_array().empty());

    post(*alice, "/api/v1/contacts/delete", {{"peer_id", "carol"}});
    post(*alice, "/api/v1/contacts/delete", {{"peer_id", "carol"}});  // gone already: no error
    EXPECT_EQ(get(*alice, "/api/v1/contacts").at("contacts").as_array().size(), 1u);

    struct Case {
        const char* name;
        bj::object body;
        std::string expected;
    };
    // The last two kinds of name error differ: text of a wrong length, 0 or 81 characters, is
    // invalid_name, while a value that is no text at all is invalid_request.
    const Case cases[] = {
        {"oneself", {{"peer_id", "alice"}, {"name", "me"}}, "400 invalid_request"},
        {"unknown user", {{"peer_id", "dave"}, {"name", "Dave"}}, "404 user_not_found"},
        {"empty name", {{"peer_id", "carol"}, {"name", ""}}, "400 invalid_name"},
        {"name of 81", {{"peer_id", "carol"}, {"name", std::string(81, 'n')}}, "400 invalid_name"},
        {"name not text", {{"peer_id", "carol"}, {"name", 5}}, "400 invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*alice, "POST", "/api/v1/contacts", bj::value(c.body)), c.expected);
    }
    // 80 characters counted as the client counts them: code points, an emoji is one.
    std::string eighty;
    // Each emoji takes four bytes in UTF-8, so this name is 80 code points but 320 bytes and 160
    // UTF-16 units. A limit counted in either of the other two ways would refuse it.
    for (int i = 0; i < 80; ++i) eighty += "\xf0\x9f\x98\x80";
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/contacts", bj::object{{"peer_id", "carol"}, {"name", eighty}}),
              "ok");
    // One more letter makes 81 code points, which shows that the limit still holds for such names.
    EXPECT_EQ(
        refusal(*alice, "POST", "/api/v1/contacts", bj::object{{"peer_id", "carol"}, {"name", eighty + "x"}}),
        "400 invalid_name");
}

// Titles count characters as the client's counter does: 79 letters and an emoji make 80 (81 UTF-16 units).
TEST_F(DirectoryServerTest, TitlesOfEightyCharactersPassWhateverTheirEncodedSize) {
    const std::string emoji = "\xf0\x9f\x98\x80";
    // This string is 83 bytes long, and the next one, with a second emoji, is 81 code points in 87
    // bytes. Only a count of code points puts the limit between them.
    const std::string eighty = std::string(79, 't') + emoji;
    const std::string eightyOne = eighty + emoji;
    const std::string direct = ids::newId();
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/chats",
                      bj::value(bj::object{{"id", direct}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", eighty}})),
              "ok");
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/chats",
                      bj::value(bj::object{
                          {"id", ids::newId()}, {"peer_id", "bob"}, {"mode", "cloud"}, {"title", eightyOne}})),
              "400 invalid_title");
    // The same title must pass on creation of a community, and the one a character longer must
    // fail on update, so that chats and communities count alike.
    const std::string group = createCommunity(*alice, "group", eighty);
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/communities/update",
                      bj::value(bj::object{{"id", group}, {"title", eightyOne}})),
              "400 invalid_title");
    // A description has its own limit, also counted in code points: these 1000 emoji are 4000
    // bytes and pass, while 1001 plain letters are refused in CommunityMembershipAndRoles.
    std::string description;
    for (int i = 0; i < 1000; ++i) description += emoji;
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/communities/update",
                      bj::value(bj::object{{"id", group}, {"title", eighty}, {"description", description}})),
              "ok");
}

// Checks that walking the catalog page by page gives each public community once and in order of
// creation.
TEST_F(DirectoryServerTest, CatalogPagesThroughPublicCommunities) {
    std::vector<std::string> listed;
    for (int i = 0; i < 5; ++i)
        listed.push_back(createCommunity(*alice, i % 2 ? "channel" : "group", "c" + std::to_string(i)));
    // This one and the next must never appear: one is private, the other was public but is deleted
    // before the first page is read.
    createCommunity(*alice, "group", "hidden", "private");
    const std::string gone = createCommunity(*alice, "group", "gone");
    post(*alice, "/api/v1/communities/delete", {{"id", gone}});

    // The first page is asked with an empty cursor; each later one with the cursor the previous gave.
    std::vector<std::string> seen;
    std::string cursor;
    int pages = 0;
    // With five communities and a limit of 2 the pages hold 2, 2 and 1 records, and the third says
    // has_more is false, so pages ends at 3. The counter goes up after the body, which makes it 0,
    // 1 and 2 at the assertion inside. That assertion is fatal on purpose: a server that kept
    // answering has_more would otherwise hang the test.
    for (bool more = true; more; ++pages) {
        const bj::object page = get(*bob, "/api/v1/communities?after=" + cursor + "&limit=2");
        for (const auto& id : idsOf(page.at("communities").as_array())) seen.push_back(id);
        cursor = std::string(page.at("next_cursor").as_string());
        more = page.at("has_more").as_bool();
        ASSERT_LT(pages, 5) << "paging does not end";
    }
    // Equality of the whole vectors catches a gap, a duplicate at a page border and a wrong order
    // at once.
    EXPECT_EQ(seen, listed);
    EXPECT_EQ(pages, 3);
    // The default page holds them all; a record is the viewer's own view.
    const bj::object all = get(*bob, "/api/v1/communities?after=");
    EXPECT_EQ(idsOf(all.at("communities").as_array()), listed);
    EXPECT_FALSE(all.at("has_more").as_bool());
    const auto& first = all.at("communities").as_array().front().as_object();
    // Bob is no member, so his view has an empty role, no mute and a joined sequence of 0. The
    // member count of 1 is the owner.
    EXPECT_EQ(json::compact(first),
              R"({"id":")" + listed[0] +
                  R"(","type":"group","mode":"cloud","title":"c0","creator_id":"alice",)"
                  R"("description":"","visibility":"public","deleted":false,"member_count":1,)"
                  R"("viewer_role":"","viewer_muted":false,"viewer_joined_sequence":0})");
    // Past the end: an empty page that keeps the cursor.
    const bj::object end = get(*bob, "/api/v1/communities?after=" + cursor);
    EXPECT_TRUE(end.at("communities").as_array().empty());
    // A client may therefore store next_cursor after any page, an empty one included, and go on
    // from there once new communities exist.
    EXPECT_EQ(end.at("next_cursor").as_string(), cursor);
    // The cursor must be a plain unsigned number or empty; %2B1 arrives as "+1" and is refused for
    // its sign. In the last two rows the empty cursor is valid, so the refusal comes from the
    // limit, 0 being too low and 101 too high.
    for (const char* bad :
         {"?after=abc", "?after=-1", "?after=%2B1", "?after=&limit=0", "?after=&limit=101"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(refusal(*bob, "GET", std::string("/api/v1/communities") + bad), "400 invalid_request");
    }
}

// Follows one group from joining to deletion. The order matters: Bob is a plain member, then an
// admin while the table of refusals runs, then gone, then a member again.
TEST_F(DirectoryServerTest, CommunityMembershipAndRoles) {
    const std::string group = createCommunity(*alice, "group", "Club");
    // Asks the server anew on each call, because the role is part of the viewer's own record and
    // changes during the test.
    auto roleOf = [&](ApiTransport& who) {
        return std::string(
            get(who, "/api/v1/communities/info?id=" + group).at("chat").at("viewer_role").as_string());
    };
    const bj::object joined = post(*bob, "/api/v1/communities/join", {{"id", group}});
    EXPECT_EQ(joined.at("viewer_role").as_string(), "member");
    // The owner and Bob. Joining again on the next line returns the same record, so the count
    // stays at 2 and does not become 3.
    EXPECT_EQ(joined.at("member_count").as_int64(), 2);
    EXPECT_EQ(json::compact(post(*bob, "/api/v1/communities/join", {{"id", group}})), json::compact(joined));

    const bj::object muted = post(*bob, "/api/v1/communities/mute", {{"id", group}, {"muted", true}});
    EXPECT_TRUE(muted.at("viewer_muted").as_bool());
    // Muting is a setting of the one member: Bob's choice must not appear in Alice's view.
    EXPECT_FALSE(get(*alice, "/api/v1/communities/info?id=" + group).at("chat").at("viewer_muted").as_bool());

    // Members: info lists them for members only.
    EXPECT_EQ(json::compact(get(*bob, "/api/v1/communities/info?id=" + group).at("members")),
              R"([{"user_id":"alice","role":"owner"},{"user_id":"bob","role":"member"}])");
    // An outsider may still look at a public community, but gets an empty member list and an empty
    // role, not an error.
    const bj::object outside = get(*carol, "/api/v1/communities/info?id=" + group);
    EXPECT_TRUE(outside.at("members").as_array().empty());
    EXPECT_EQ(outside.at("chat").at("viewer_role").as_string(), "");
    EXPECT_FALSE(outside.at("group_bots_enabled").as_bool());

    // The same kind of request succeeds below once Bob is an admin, so it is refused here for his
    // role alone.
    EXPECT_EQ(refusal(*bob, "POST", "/api/v1/communities/update",
                      bj::object{{"id", group}, {"title", "Mine"}, {"description", ""}}),
              "403 forbidden");
    post(*alice, "/api/v1/communities/role", {{"id", group}, {"user_id", "bob"}, {"role", "admin"}});
    EXPECT_EQ(roleOf(*bob), "admin");
    const bj::object updated = post(*bob, "/api/v1/communities/update",
                                    {{"id", group}, {"title", "Club 2"}, {"description", "new"}});
    EXPECT_EQ(updated.at("title").as_string(), "Club 2");
    EXPECT_EQ(updated.at("description").as_string(), "new");

    struct Case {
        const char* name;
        ApiTransport* who;
        // The last part of the endpoint's path, appended to the communities prefix when the row
        // runs.
        std::string action;
        bj::object body;
        std::string expected;
    };
    // Created before the direct chat on purpose of the later listing: Alice's chats are expected
    // in the order of creation, the private group first.
    const std::string privateOne = createCommunity(*alice, "group", "Secret", "private");
    const std::string direct = ids::newId();
    // A direct chat shares the id space with communities. Its id is used to show that the
    // community endpoints answer not_found for it, even to its own users.
    post(*alice, "/api/v1/chats", {{"id", direct}, {"peer_id", "bob"}, {"mode", "dh"}});
    // While these rows run, Alice is the owner, Bob an admin and Carol no member. An admin may
    // edit the title but neither change roles nor delete, and the owner can neither leave nor give
    // up the role. Each row must be refused, since the checks after the table count on an
    // unchanged group.
    const Case cases[] = {
        {"admin changes roles",
         bob.get(),
         "role",
         {{"id", group}, {"user_id", "alice"}, {"role", "member"}},
         "403 forbidden"},
        {"owner's own role",
         alice.get(),
         "role",
         {{"id", group}, {"user_id", "alice"}, {"role", "member"}},
         "409 invalid_role"},
        {"role owner",
         alice.get(),
         "role",
         {{"id", group}, {"user_id", "bob"}, {"role", "owner"}},
         "400 invalid_request"},
        {"role of a non-member",
         alice.get(),
         "role",
         {{"id", group}, {"user_id", "carol"}, {"role", "admin"}},
         "404 not_member"},
        {"non-member mutes", carol.get(), "mute", {{"id", group}, {"muted", true}}, "403 forbidden"},
        {"muted not a bool", bob.get(), "mute", {{"id", group}, {"muted", "yes"}}, "400 invalid_request"},
        {"non-member leaves", carol.get(), "leave", {{"id", group}}, "403 forbidden"},
        {"owner leaves", alice.get(), "leave", {{"id", group}}, "409 owner_cannot_leave"},
        {"admin deletes", bob.get(), "delete", {{"id", group}}, "403 forbidden"},
        {"private join", carol.get(), "join", {{"id", privateOne}}, "403 forbidden"},
        {"unknown community", carol.get(), "join", {{"id", ids::newId()}}, "404 not_found"},
        {"malformed id", carol.get(), "join", {{"id", "../x"}}, "400 invalid_request"},
        {"direct chat as a community", bob.get(), "join", {{"id", direct}}, "404 not_found"},
        {"direct chat updated", alice.get(), "update", {{"id", direct}, {"title", "x"}}, "404 not_found"},
        {"blank title", alice.get(), "update", {{"id", group}, {"title", " \n "}}, "400 invalid_title"},
        {"title of 81",
         alice.get(),
         "update",
         {{"id", group}, {"title", std::string(81, 't')}},
         "400 invalid_title"},
        {"description of 1001",
         alice.get(),
         "update",
         {{"id", group}, {"title", "ok"}, {"description", std::string(1001, 'd')}},
         "400 invalid_description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*c.who, "POST", "/api/v1/communities/" + c.action, bj::value(c.body)), c.expected);
    }
    // The refused update changed nothing, not even the title it carried.
    EXPECT_EQ(get(*alice, "/api/v1/communities/info?id=" + group).at("chat").at("title").as_string(),
              "Club 2");
    // For an outsider a private community looks like one that does not exist, although joining it
    // by id answers 403 in the table above.
    EXPECT_EQ(refusal(*carol, "GET", "/api/v1/communities/info?id=" + privateOne), "404 not_found");
    EXPECT_EQ(refusal(*carol, "GET", "/api/v1/communities/info?id=" + direct), "404 not_found");
    EXPECT_EQ(refusal(*carol, "GET", "/api/v1/communities/info"), "400 invalid_request");

    // Leaving drops the community from the user's chat list; deleting drops it for everyone.
    const bj::object left = post(*bob, "/api/v1/communities/leave", {{"id", group}});
    EXPECT_EQ(left.at("viewer_role").as_string(), "");
    // The direct chat with Alice is all that remains: leaving the group took it off Bob's list.
    EXPECT_EQ(idsOf(get(*bob, "/api/v1/chats").at("chats").as_array()), std::vector<std::string>{direct});
    post(*bob, "/api/v1/communities/join", {{"id", group}});
    // Bob was an admin when he left, and that role must not come back with him.
    EXPECT_EQ(roleOf(*bob), "member") << "a member who comes back starts as a member";
    const bj::object deleted = post(*alice, "/api/v1/communities/delete", {{"id", group}});
    EXPECT_TRUE(deleted.at("deleted").as_bool());
    // Even the owner has no role in a deleted community.
    EXPECT_EQ(deleted.at("viewer_role").as_string(), "");
    EXPECT_EQ(idsOf(get(*alice, "/api/v1/chats").at("chats").as_array()),
              (std::vector<std::string>{privateOne, direct}));
    // Bob had joined again before the deletion, and he can still fetch the record, now flagged as
    // deleted, so his client can learn what became of it. For Carol the join below answers
    // not_found.
    EXPECT_TRUE(get(*bob, "/api/v1/communities/info?id=" + group).at("chat").at("deleted").as_bool());
    EXPECT_EQ(refusal(*carol, "POST", "/api/v1/communities/join", bj::object{{"id", group}}),
              "404 not_found");
}

// Covers the defaults of a new community, the repeated create, and ids that are already taken.
TEST_F(DirectoryServerTest, CommunityCreation) {
    const std::string id = ids::newId();
    // Visibility is left out to show that it falls back to public. The same object is sent three
    // times below, twice by Alice and once by Bob.
    const bj::object body{{"id", id}, {"type", "channel"}, {"title", "News"}, {"description", "daily"}};
    const bj::object created = post(*alice, "/api/v1/communities/create", body);
    EXPECT_EQ(created.at("mode").as_string(), "cloud");
    EXPECT_EQ(created.at("viewer_role").as_string(), "owner");
    EXPECT_EQ(created.at("visibility").as_string(), "public");
    // A retry of the same create answers the same community.
    EXPECT_EQ(json::compact(post(*alice, "/api/v1/communities/create", body)), json::compact(created));
    // An identical body counts as a retry only from the creator. From anyone else the id is simply
    // taken.
    EXPECT_EQ(refusal(*bob, "POST", "/api/v1/communities/create", bj::value(body)), "409 chat_exists");

    const std::string direct = ids::newId();
    // The mode is one a community does not get, as communities are "cloud". That makes a direct
    // chat overwritten by the first row visible at the end of the test.
    post(*alice, "/api/v1/chats", {{"id", direct}, {"peer_id", "bob"}, {"mode", "otp"}});
    struct Case {
        const char* name;
        bj::object body;
        std::string expected;
    };
    // Communities and direct chats draw on the same ids, hence the conflict in the first row. The
    // last row cuts one character off the id used above, so only its length is wrong.
    const Case cases[] = {
        {"id of a direct chat", {{"id", direct}, {"type", "group"}, {"title", "x"}}, "409 chat_exists"},
        {"unknown type", {{"id", ids::newId()}, {"type", "direct"}, {"title", "x"}}, "400 invalid_request"},
        {"unknown visibility",
         {{"id", ids::newId()}, {"type", "group"}, {"title", "x"}, {"visibility", "open"}},
         "400 invalid_request"},
        {"empty title", {{"id", ids::newId()}, {"type", "group"}, {"title", ""}}, "400 invalid_title"},
        {"id too short", {{"id", id.substr(1)}, {"type", "group"}, {"title", "x"}}, "400 invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*alice, "POST", "/api/v1/communities/create", bj::value(c.body)), c.expected);
    }
    // The direct chat is untouched.
    EXPECT_EQ(server_.state().chats.at(direct).mode, "otp");
    EXPECT_EQ(server_.state().chats.at(direct).type, "direct");
}

// Three messages are accepted here: Bob's in the group is 1, Alice's in the channel 2, and Bob's
// in the channel, once he is an admin, 3. Who receives which of them is then checked through joins
// and leaves.
TEST_F(DirectoryServerTest, CommunityMessagesReachMembersWhoMayRead) {
    const std::string group = createCommunity(*alice, "group", "Club");
    const std::string channel = createCommunity(*alice, "channel", "News");
    post(*bob, "/api/v1/communities/join", {{"id", group}});
    post(*bob, "/api/v1/communities/join", {{"id", channel}});

    // A community message is addressed to "community:" plus the id and carries the same id as its
    // chat_id. Any member may write in a group.
    const bj::object fromBob =
        post(*bob, "/api/v1/messages", message("bob", "community:" + group, group)).at("message").as_object();
    EXPECT_EQ(fromBob.at("chat_type").as_string(), "group");
    // In a channel the owner may post; the first row below shows that a plain member may not.
    const bj::object news =
        post(*alice, "/api/v1/messages", message("alice", "community:" + channel, channel))
            .at("message")
            .as_object();
    EXPECT_EQ(news.at("chat_type").as_string(), "channel");

    struct Case {
        const char* name;
        ApiTransport* who;
        bj::object body;
        std::string expected;
    };
    // Recipient and chat id must name the same community, so a mismatch or a missing chat id is a
    // malformed request. The last row tries the reverse, a group's id on a message to a single
    // user. None of these refusals may use up a sequence, or the join sequence expected further
    // down would be higher than 3.
    const Case cases[] = {
        {"member posts in a channel", bob.get(), message("bob", "community:" + channel, channel),
         "403 forbidden"},
        {"non-member posts in a group", carol.get(), message("carol", "community:" + group, group),
         "403 forbidden"},
        {"chat id of another community", bob.get(), message("bob", "community:" + group, channel),
         "400 invalid_request"},
        {"without chat id", bob.get(), message("bob", "community:" + group, std::nullopt),
         "400 invalid_request"},
        {"unknown community", bob.get(),
         message("bob", "community:" + std::string(32, 'a'), std::string(32, 'a')),
         "404 recipient_not_found"},
        {"community as a direct chat", bob.get(), message("bob", "alice", group), "403 forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(*c.who, "POST", "/api/v1/messages", bj::value(c.body)), c.expected);
    }
    // The send refused in the table goes through once the role has changed, which shows that the
    // role alone stood in the way. It is the third stored message.
    post(*alice, "/api/v1/communities/role", {{"id", channel}, {"user_id", "bob"}, {"role", "admin"}});
    EXPECT_EQ(
        refusal(*bob, "POST", "/api/v1/messages", bj::value(message("bob", "community:" + channel, channel))),
        "ok");

    // Syncs from the very beginning on each call, so the result is all the user may read at that
    // moment, not just what is new.
    auto synced = [&](ApiTransport& who) {
        return idsOf(get(who, "/api/v1/messages?after=0").at("messages").as_array());
    };
    // Alice and Bob belong to both communities and get all three messages, their own included.
    EXPECT_EQ(synced(*alice).size(), 3u);
    EXPECT_EQ(synced(*bob).size(), 3u);
    EXPECT_TRUE(synced(*carol).empty());
    // Asking for the history of a group one is not in gives an empty list, not an error.
    EXPECT_TRUE(get(*carol, "/api/v1/history?chat_id=" + group).at("messages").as_array().empty());

    // A newcomer sees the earlier messages (the client skips those before its join sequence); one who left
    // does not.
    const bj::object carolJoined = post(*carol, "/api/v1/communities/join", {{"id", group}});
    // The join sequence is the latest one given out so far, over all conversations: 3, although
    // the group itself holds only message 1.
    EXPECT_EQ(carolJoined.at("viewer_joined_sequence").as_int64(), 3);
    // Carol gets Bob's group message, though it is older than her join, and nothing from the
    // channel, which she never joined.
    EXPECT_EQ(synced(*carol), std::vector<std::string>{std::string(fromBob.at("id").as_string())});
    post(*bob, "/api/v1/communities/leave", {{"id", group}});
    // Bob left the group only. Message 1 stays as his own, and 2 and 3 come from the channel,
    // where he is still an admin.
    EXPECT_EQ(synced(*bob).size(), 3u) << "own messages stay visible to the sender";
    post(*carol, "/api/v1/communities/leave", {{"id", group}});
    // Carol wrote nothing in the group, so unlike Bob she keeps nothing after leaving.
    EXPECT_TRUE(synced(*carol).empty());
}

// Subscriptions depend on the server having a notification configuration, so the test first runs
// without one and then sets it.
TEST_F(DirectoryServerTest, NotificationSubscriptions) {
    EXPECT_EQ(json::compact(get(*alice, "/api/v1/notifications/config")), "{}");
    const bj::object subscription{{"platform", "test"}, {"endpoint", "https://push.example/1"}};
    // With an empty configuration the endpoint answers as if it did not exist.
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/notifications/subscribe", bj::value(subscription)),
              "404 not_found");

    // Set directly in the server's state. The configuration is then handed to clients just as it
    // stands here, keys in the same order.
    server_.state().notificationConfig = bj::object{{"vapid_public", "key"}, {"test", true}};
    EXPECT_EQ(json::compact(get(*alice, "/api/v1/notifications/config")),
              R"({"vapid_public":"key","test":true})");
    bj::object withDevice = subscription;
    withDevice["device_id"] = ids::newId();
    const std::string id(post(*alice, "/api/v1/notifications/subscribe", withDevice).at("id").as_string());
    EXPECT_TRUE(ids::isId(id));
    // The returned id is the key under which the subscription is kept, and the endpoint is stored
    // unchanged.
    EXPECT_EQ(server_.state().pushSubscriptions.at(id).subscription.at("endpoint").as_string(),
              "https://push.example/1");
    // The configuration is in place by now, so this refusal comes from the malformed device id
    // alone.
    withDevice["device_id"] = "not a device";
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/notifications/subscribe", bj::value(withDevice)),
              "400 invalid_request");

    // Bob gets the same answer as for an id that does not exist. That Alice can still unsubscribe
    // afterwards shows his attempt removed nothing.
    EXPECT_EQ(refusal(*bob, "POST", "/api/v1/notifications/unsubscribe", bj::object{{"id", id}}),
              "404 not_found");
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/notifications/unsubscribe", bj::object{{"id", id}}), "ok");
    // Unlike deleting a contact, removing a subscription twice is an error the second time.
    EXPECT_EQ(refusal(*alice, "POST", "/api/v1/notifications/unsubscribe", bj::object{{"id", id}}),
              "404 not_found");
    EXPECT_EQ(refusal(*transport(), "GET", "/api/v1/notifications/config"), "401 unauthorized");
}

}  // namespace
}  // namespace tavik
