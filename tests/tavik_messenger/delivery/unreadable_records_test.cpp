// Records no reader could hold whole, from a peer through the local server or from a server that stores
// anything: the sync and the history go past them with their refused form, and the account file they end
// up in reads again.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/timeline/history_page.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::runTask;

// Wraps the number 1 from the inside out, one array for each level: nestedArrays(2) is [[1]], and
// 0 levels gives the bare number.
bj::value nestedArrays(int levels) {
    bj::value value = 1;
    for (int i = 0; i < levels; ++i) value = bj::array{std::move(value)};
    return value;
}

// A complete text envelope with one additional field. A test makes it too deep through extra or
// too large through body, while the other fields stay ordinary.
bj::object content(std::string body, bj::value extra = bj::array{}) {
    return bj::object{{"version", 1},
                      {"content_type", "text/plain"},
                      {"body", std::move(body)},
                      {"transforms", bj::array{}},
                      {"extra", std::move(extra)}};
}

// Offers two ways to put a message before Alice: post goes through the server's own request
// handling, store writes into its state directly and so gets past whatever the server would turn
// down.
class UnreadableRecordsTest : public test::DevServerTest {
protected:
    QTemporaryDir folder;

    // The client message id is new on each call, so two posts with equal content remain two
    // messages.
    void post(ApiTransport& sender, const std::string& from, bj::object envelope) {
        bj::object body{{"sender_id", from},
                        {"recipient_id", "alice"},
                        {"client_message_id", ids::newId()},
                        {"content", std::move(envelope)}};
        runTask(sender.request("POST", "/api/v1/messages", bj::value(std::move(body))));
    }

    // A message of Bob's to Alice, stored as a server that takes anything would store it.
    void store(bj::object envelope) {
        auto& state = server_.state();
        // Takes the number from the server's own counter, so stored and posted messages share one
        // sequence. In the test below the two stored ones become 2 and 3, between the posts 1 and
        // 4.
        const std::int64_t sequence = state.nextSequence();
        const std::string id = "m" + std::to_string(sequence);
        state.storeMessage(bj::object{{"id", id},
                                      {"sequence", sequence},
                                      {"sender_id", "bob"},
                                      {"recipient_id", "alice"},
                                      {"chat_id", nullptr},
                                      {"client_message_id", ids::newId()},
                                      {"content", std::move(envelope)},
                                      {"created_at", "2026-01-02T03:04:05.000Z"}});
    }
};

TEST_F(UnreadableRecordsTest, SyncAndHistoryGoPastThemAndTheAccountFileReadsAgain) {
    // Serves as the transport's limit and as the measure for the large record: a body of 3 * kCap
    // characters, 3,145,728, exceeds the limit on its own, so no smaller page could bring it in.
    constexpr std::size_t kCap = 1'048'576;
    const std::string aliceToken = signedIn("alice")->token();
    const auto bob = signedIn("bob");
    const auto carol = signedIn("carol");
    // As deep as the server takes: a page holding it is two levels deeper still.
    post(*bob, "bob", content("aGk=", nestedArrays(30)));
    // Twice as deep as the record before it, which is still kept whole; this one must come back as
    // unreadable.
    store(content("aGk=", nestedArrays(60)));
    store(content(std::string(3 * kCap, 'x')));
    // An ordinary message behind the refused ones shows that the sync does not stop at them. It
    // comes from Carol, so the history with Bob must leave it out.
    post(*carol, "carol", content("bGF0ZXI="));

    ApiTransport::Limits limits;
    limits.maxBody = kCap;
    // The qualification is needed because the new variable hides the fixture's method of the same
    // name. Alice's token is reused, now with the small body limit.
    auto transport = std::shared_ptr<ApiTransport>(this->transport(aliceToken, limits).release());
    int syncRequests = 0;
    server_.setRequestObserver([&](const devserver::Request& request) {
        if (request.path == QStringLiteral("/api/v1/messages")) ++syncRequests;
    });
    auto client = loadedClient("alice", transport, folder.path());
    runTask(client->synchronize());
    // Removed once the sync is over, since the observer refers to a local counter and the history
    // request is not to be counted.
    server_.setRequestObserver({});

    // Shared by the synced messages and written against their order, where index i holds sequence
    // i + 1. The ASSERT leaves only this lambda, so the test goes on after a wrong count.
    const auto check = [&](const std::vector<bj::object>& messages) {
        ASSERT_EQ(messages.size(), 4u);
        EXPECT_EQ(messages[0].at("content"), bj::value(content("aGk=", nestedArrays(30))));
        EXPECT_EQ(json::stringOf(messages[1], "refused"), reliable_client::kUnreadable);
        EXPECT_EQ(json::stringOf(messages[2], "refused"), reliable_client::kTooLarge);
        for (const int i : {1, 2}) {
            EXPECT_EQ(messages[i].at("sequence").as_int64(), i + 1);
            // The refused form keeps the place in the sequence but none of the content, which is
            // what lets the account file be read again.
            EXPECT_FALSE(messages[i].contains("content"));
        }
        EXPECT_EQ(json::stringOf(messages[3], "sender_id"), "carol");
    };
    // The cursor passes the refused records too; stopping at 1 would fetch them again on the next
    // sync.
    EXPECT_EQ(client->document().cursor(), 4);
    // The large answer was read once, not asked for again with fewer messages.
    EXPECT_EQ(syncRequests, 1);
    std::vector<bj::object> synced;
    for (const auto& message : client->document().messages()) synced.push_back(message.value().as_object());
    check(synced);

    // Lets go of the first client before a second one opens the same account file.
    client.reset();
    auto reopened = loadedClient("alice", transport, folder.path());
    std::vector<bj::object> stored;
    for (const auto& message : reopened->document().messages()) stored.push_back(message.value().as_object());
    EXPECT_EQ(stored, synced);

    // Fetched over the same limited transport, so the history has to refuse the same two records
    // by itself.
    const HistoryPage page = runTask(history_page::fetch(transport, history_page::path("", "bob", "", 30)));
    ASSERT_EQ(page.messages.size(), 3u);
    EXPECT_EQ(page.messages[0].at("content"), bj::value(content("aGk=", nestedArrays(30))));
    EXPECT_EQ(json::stringOf(page.messages[1], "refused"), reliable_client::kUnreadable);
    EXPECT_EQ(json::stringOf(page.messages[2], "refused"), reliable_client::kTooLarge);
}

}  // namespace
}  // namespace tavik
