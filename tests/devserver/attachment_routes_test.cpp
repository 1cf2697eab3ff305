// The local server's attachment downloads: once the upload is complete, its uploader and the recipients of a
// message naming it read its description and its chunks; nobody else learns it exists.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/crypto/sha256.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

class AttachmentRoutesTest : public test::DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        alice = signedIn("alice");
        bob = signedIn("bob");
        carol = signedIn("carol");
        chat = ids::newId();
        post(*alice, "/api/v1/chats", {{"id", chat}, {"peer_id", "bob"}, {"mode", "dh"}, {"title", ""}});
    }
    static bj::object post(ApiTransport& api, const std::string& path, bj::object body) {
        return runTask(api.request("POST", path, bj::value(std::move(body))));
    }
    // "ok", or the status and error code of the refusal.
    static std::string attempt(ApiTransport& api, const std::string& path) {
        const auto outcome = outcomeOf(api.request("GET", path));
        return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
    }
    // Announces `bytes` and sends them in chunks; completes the upload when asked.
    std::string upload(const Bytes& bytes, bool complete) {
        const std::string id = ids::newId();
        const std::string digest = hex::encode(crypto::sha256(bytes));
        post(*alice, "/api/v1/attachments",
             {{"id", id},
              {"chat_id", chat},
              {"size", static_cast<std::int64_t>(bytes.size())},
              {"sha256", digest}});
        for (std::size_t at = 0, index = 0; at < bytes.size(); at += 49'152, ++index) {
            const std::size_t n = std::min<std::size_t>(49'152, bytes.size() - at);
            post(*alice, "/api/v1/attachments/chunk",
                 {{"id", id},
                  {"index", static_cast<std::int64_t>(index)},
                  {"data", base64::encode(ByteView(bytes.data() + at, n))}});
        }
        if (complete) post(*alice, "/api/v1/attachments/complete", {{"id", id}});
        return id;
    }
    // Alice's message to Bob naming the attachment; its transforms make the attachment encrypted.
    void send(const std::string& attachmentId) {
        post(*alice, "/api/v1/messages",
             {{"sender_id", "alice"},
              {"recipient_id", "bob"},
              {"chat_id", chat},
              {"client_message_id", ids::newId()},
              {"attachment_id", attachmentId},
              {"content", {{"content_type", "application/octet-stream"}, {"transforms", bj::array{"dh"}}}}});
    }

    std::unique_ptr<ApiTransport> alice, bob, carol;
    std::string chat;
};

TEST_F(AttachmentRoutesTest, RecipientsReadTheDescriptionAndEveryChunkOfACompleteUpload) {
    Bytes bytes(100'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    const std::string id = upload(bytes, true);
    // Until a message names it, only the uploader knows it.
    EXPECT_EQ(attempt(*bob, "/api/v1/attachments?id=" + id), "404 attachment_not_found");
    send(id);

    const bj::object meta = runTask(bob->request("GET", "/api/v1/attachments?id=" + id));
    EXPECT_EQ(meta.at("size").as_int64(), 100'000);
    EXPECT_EQ(meta.at("sha256").as_string(), hex::encode(crypto::sha256(bytes)));
    EXPECT_EQ(meta.at("chat_id").as_string(), chat);
    EXPECT_EQ(meta.at("encrypted").as_bool(), true);

    Bytes joined;
    for (int index = 0; index < 3; ++index) {
        const bj::object chunk = runTask(
            alice->request("GET", "/api/v1/attachments?id=" + id + "&index=" + std::to_string(index)));
        EXPECT_EQ(chunk.at("index").as_int64(), index);
        const Bytes data = base64::decode(std::string_view(chunk.at("data").as_string()));
        EXPECT_EQ(data.size(), index < 2 ? 49'152u : 1'696u);
        joined.insert(joined.end(), data.begin(), data.end());
    }
    EXPECT_EQ(joined, bytes);

    const std::string incomplete = upload(Bytes(10, 1), false);
    const std::pair<std::string, std::string> refused[] = {
        {"/api/v1/attachments?id=" + id + "&index=3", "404 chunk_not_found"},
        {"/api/v1/attachments?id=" + id + "&index=-1", "404 chunk_not_found"},
        // Indexes whose byte offset would wrap round to an existing chunk (2^50 and 2^64 / 49,152 * 3).
        {"/api/v1/attachments?id=" + id + "&index=1125899906842624", "404 chunk_not_found"},
        {"/api/v1/attachments?id=" + id + "&index=1125899906842625", "404 chunk_not_found"},
        {"/api/v1/attachments?id=" + incomplete, "404 attachment_not_found"},
        {"/api/v1/attachments?id=" + ids::newId(), "404 attachment_not_found"},
        {"/api/v1/attachments?id=..%2Fx", "400 invalid_request"},
    };
    for (const auto& [path, answer] : refused) EXPECT_EQ(attempt(*bob, path), answer) << path;
    // Outside the chat the attachment does not exist.
    EXPECT_EQ(attempt(*carol, "/api/v1/attachments?id=" + id), "404 attachment_not_found");
    EXPECT_EQ(attempt(*carol, "/api/v1/attachments?id=" + id + "&index=0"), "404 attachment_not_found");
}

// Each chunk is answered as soon as it has arrived. On loopback a request of a few TLS records ends in a short
// segment that the sender's Nagle algorithm holds until an acknowledgement, which a receiver delays by 40 ms
// unless told otherwise: then every chunk took 40 ms more whatever it carried. A fixed delay shows in the
// median time between chunks, however fast or slow the machine is otherwise.
TEST_F(AttachmentRoutesTest, ChunksAreNotHeldUpByDelayedAcknowledgements) {
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> arrivals;
    server_.setRequestObserver([&](const devserver::Request& request) {
        if (request.path == "/api/v1/attachments/chunk") arrivals.push_back(clock.nsecsElapsed());
    });
    ApiTransport& uploader = *alice;
    Bytes bytes(40 * 49'152);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    bj::object description{{"id", ids::newId()},
                           {"chat_id", chat},
                           {"size", static_cast<std::int64_t>(bytes.size())},
                           {"sha256", hex::encode(crypto::sha256(bytes))},
                           {"data", base64::encode(bytes)}};
    runTask(uploader.uploadAttachment(std::move(description)));
    server_.setRequestObserver({});
    ASSERT_EQ(arrivals.size(), 40u);
    std::vector<qint64> gaps;
    for (std::size_t i = 1; i < arrivals.size(); ++i) gaps.push_back(arrivals[i] - arrivals[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const double medianMs = static_cast<double>(gaps[gaps.size() / 2]) / 1e6;
    EXPECT_LT(medianMs, 30.0);
    std::printf("median time between chunks: %.1f ms\n", medianMs);
}

}  // namespace
}  // namespace tavik
