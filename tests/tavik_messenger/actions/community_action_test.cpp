/*
 * Runs joinPublicCommunity against a scripted transport and checks the order it keeps: look the
 * community up, ask the user, then post the join. serve() scripts the two answers, community()
 * builds the records they carry, and Confirmations plays the user and notes the titles it was
 * asked with. The tests count the transport's recorded requests, because the number shows how far
 * a call got: 0 when the id itself is refused, 1 after the lookup, 2 once the join was posted.
 */
#include "tavik_messenger/actions/community_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "support/fake_client_ports.h"
#include "support/memory_session_backend.h"
#include "support/run_task.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

using community_action::joinPublicCommunity;
using test::FakeMessageTransport;
using test::RecordedRequest;
using test::runTask;

const std::string kId = "0123456789abcdef0123456789abcdef";

QCoro::Task<bool> answerWith(bool yes) {
    co_return yes;
}

struct Confirmations {
    bool answer = true;
    std::vector<std::string> titles;

    // The callback keeps a pointer to this object, so a Confirmations must outlive the task that
    // uses it. The answer is read when the question comes, not when the callback is made.
    community_action::JoinConfirm callback() {
        return [this](std::string title) {
            titles.push_back(std::move(title));
            return answerWith(answer);
        };
    }
};

// Without changes this is a public group the viewer has not joined. Changes overwrite or add
// fields but cannot remove one, so a test that needs a field missing has to erase it from the
// result.
boost::json::object community(boost::json::object changes = {}) {
    boost::json::object record{{"id", kId},         {"type", "group"},        {"mode", "cloud"},
                               {"title", "Hikers"}, {"visibility", "public"}, {"viewer_role", ""},
                               {"deleted", false}};
    for (const auto& [key, value] : changes) record[key] = value;
    return record;
}

// Answers the info request with `info` and the join with `joined`.
void serve(FakeMessageTransport& transport, boost::json::object info, boost::json::object joined) {
    // Both objects are copied into the handler, so callers may pass temporaries. The id is part of
    // the compared path: a request for any id but kId falls through to the 404 below.
    transport.handler = [info, joined](const RecordedRequest& request) -> boost::json::object {
        if (request.method == "GET" && request.path == "/api/v1/communities/info?id=" + kId)
            return {{"chat", info}};
        if (request.method == "POST" && request.path == "/api/v1/communities/join") return joined;
        throw ApiException(404, "not_found");
    };
}

TEST(CommunityActionTest, JoinsAfterConfirmationAndReturnsTheJoinedRecord) {
    FakeMessageTransport transport;
    const auto joined = community({{"viewer_role", "member"}});
    serve(transport, community(), joined);
    Confirmations confirm;
    const auto record = runTask(joinPublicCommunity(transport, kId, confirm.callback()));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, joined);
    EXPECT_EQ(confirm.titles, std::vector<std::string>{"Hikers"});
    ASSERT_EQ(transport.requests.size(), 2u);
    ASSERT_TRUE(transport.requests[1].body.has_value());
    EXPECT_EQ(*transport.requests[1].body, (boost::json::value(boost::json::object{{"id", kId}})));
}

TEST(CommunityActionTest, AMemberIsNotAskedAndADeclineJoinsNothing) {
    FakeMessageTransport transport;
    // A role that is already set stands for membership, and the channel type shows that groups are
    // not the only kind accepted.
    const auto member = community({{"viewer_role", "admin"}, {"type", "channel"}});
    // The join answer can stay empty because it must not be fetched: the request count below stops
    // at the lookup.
    serve(transport, member, {});
    Confirmations confirm;
    EXPECT_EQ(runTask(joinPublicCommunity(transport, kId, confirm.callback())), member);
    EXPECT_TRUE(confirm.titles.empty());
    EXPECT_EQ(transport.requests.size(), 1u);

    FakeMessageTransport declining;
    serve(declining, community({{"title", ""}}), community());
    // The same Confirmations serves again. Its list was still empty after the first half, so what
    // it holds below comes from this question alone.
    confirm.answer = false;
    // A decline is an empty result, not an exception, which keeps it apart from a refusal.
    EXPECT_EQ(runTask(joinPublicCommunity(declining, kId, confirm.callback())), std::nullopt);
    EXPECT_EQ(confirm.titles, std::vector<std::string>{kId});  // no title: asked with the id
    EXPECT_EQ(declining.requests.size(), 1u);
}

TEST(CommunityActionTest, RefusesWhatIsNotAJoinablePublicCommunityBeforePosting) {
    // The refusal carries the interface text, in the interface language.
    runTask(l10n::initializeLanguage(std::make_shared<test::MemorySessionBackend>(), {"de-DE"}));
    // Read once the language is set, so that the refusals below are compared with the German text.
    // The literal proves that the language took effect.
    const std::string invalid = l10n::tr("action_invalid").toStdString();
    EXPECT_EQ(invalid, "Dieser Aktionslink ist ungültig.");
    struct Case {
        const char* what;
        std::string id;
        boost::json::object info;
        boost::json::object joined;
        std::size_t requests;  // made before the refusal
    };
    const Case cases[] = {
        {"id in capitals", "0123456789ABCDEF0123456789ABCDEF", community(), community(), 0},
        {"short id", kId.substr(2), community(), community(), 0},
        {"id with a path", "../../chats/delete?x=1234567890ab", community(), community(), 0},
        {"private", kId, community({{"visibility", "private"}}), community(), 1},
        {"no visibility", kId,
         [] {
             // Erased by hand, since a missing visibility must be refused just like a private one.
             auto r = community();
             r.erase("visibility");
             return r;
         }(),
         community(), 1},
        {"deleted", kId, community({{"deleted", true}}), community(), 1},
        {"direct chat", kId, community({{"type", "direct"}}), community(), 1},
        {"another chat's record", kId, community({{"id", "fedcba9876543210fedcba9876543210"}}), community(),
         1},
        {"join answers with a direct chat", kId, community(), community({{"type", "direct"}}), 2},
        {"join answers with another id", kId, community(),
         community({{"id", "fedcba9876543210fedcba9876543210"}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMessageTransport transport;
        // serve() answers the lookup for kId only. Had a malformed id been sent, the 404 would end
        // in an ApiException, which the catch below does not take, and the test would fail.
        serve(transport, c.info, c.joined);
        Confirmations confirm;
        try {
            runTask(joinPublicCommunity(transport, c.id, confirm.callback()));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& error) {
            EXPECT_EQ(error.what(), invalid);
        }
        EXPECT_EQ(transport.requests.size(), c.requests);
    }

    FakeMessageTransport noChat;
    // Here "chat" is present but is a string. That ends in a FormatError as well, like a record
    // that does not fit.
    noChat.handler = [](const RecordedRequest&) -> boost::json::object { return {{"chat", "x"}}; };
    Confirmations confirm;
    EXPECT_THROW(runTask(joinPublicCommunity(noChat, kId, confirm.callback())), FormatError);
}

TEST(CommunityActionTest, ServerFailuresPassThrough) {
    FakeMessageTransport transport;
    // The server's own error must keep its type and not turn into the refusal text. It comes from
    // the lookup, so the user has not been asked anything yet.
    transport.handler = [](const RecordedRequest&) -> boost::json::object {
        throw ApiException(404, "not_found");
    };
    Confirmations confirm;
    EXPECT_THROW(runTask(joinPublicCommunity(transport, kId, confirm.callback())), ApiException);
    EXPECT_TRUE(confirm.titles.empty());
}

}  // namespace
}  // namespace tavik
