// Clients that ask for large answers and do not read them: each connection holds no more than the window of
// its answer (and the piece on its way), however large the answer; honest clients are served meanwhile, and
// each slow client gets its answer whole once it reads, before the answers to its later requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "message_pipeline/core/json.h"
#include "raw_client.h"

namespace tavik::devserver {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::waitUntil;

constexpr int kMessages = 48;
constexpr std::size_t kPayload = 512 * 1024;  // a 24 MB page, far beyond what the kernel's buffers take in

TEST(SlowReaderTest, AConnectionHoldsAWindowOfItsAnswerNotTheWholeAnswer) {
    DevServer server;
    server.listen();
    State& state = server.state();
    state.users["alice"] = User{.id = "alice", .login = "alice"};
    const std::string token = state.issueToken("alice");
    for (int i = 0; i < kMessages; ++i) {
        state.messages.push_back({{"id", "m" + std::to_string(i + 1)},
                                  {"sequence", i + 1},
                                  {"sender_id", "alice"},
                                  {"recipient_id", "bob"},
                                  {"chat_id", nullptr},
                                  {"payload", std::string(kPayload, static_cast<char>('a' + i % 26))}});
    }
    const QByteArray history = "GET /api/v1/history?peer_id=bob&limit=100 HTTP/1.1\r\nHost: x\r\n"
                               "Authorization: Bearer " + QByteArray::fromStdString(token) + "\r\n\r\n";
    const QByteArray version = "GET /api/v1/version HTTP/1.1\r\nHost: x\r\n\r\n";
    Request asked{.method = "GET", .path = "/api/v1/history", .query = "peer_id=bob&limit=100", .headers = {},
                  .body = {}};
    asked.headers.emplace_back("Authorization", "Bearer " + QByteArray::fromStdString(token));
    const std::string expected = server.router().dispatch(asked).body;
    ASSERT_GT(expected.size(), kMessages * kPayload);

    int handled = 0;
    server.setRequestObserver([&handled](const Request& request) { handled += request.path == "/api/v1/history"; });
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(std::make_unique<RawClient>(server.port(), server.certificate()));
        ASSERT_TRUE(readers.back()->waitEncrypted(20s));
        readers.back()->setReading(false);
        // The first one asks once more right behind: that answer must wait for the page.
        readers.back()->send(i == 0 ? history + version : history);
    }
    ASSERT_TRUE(waitUntil([&] { return handled == 4; }, 60s));

    // Each connection holds its window and at most one message beyond it.
    const qint64 bound = server.limits().connection.maxUnsentBytes + static_cast<qint64>(kPayload) + 4096;
    EXPECT_LE(server.largestHeldAnswer(), bound);

    // Someone else is answered meanwhile.
    RawClient honest(server.port(), server.certificate());
    ASSERT_TRUE(honest.waitEncrypted(20s));
    honest.send(version);
    const auto quick = honest.answer(20s);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, R"({"version":"0.1.0"})");
    EXPECT_LE(server.largestHeldAnswer(), bound);

    for (std::size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        readers[i]->setReading(true);
        const auto page = readers[i]->answer(60s);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_TRUE(page->head.contains("Content-Type: application/json"));
        ASSERT_EQ(page->body.size(), static_cast<qsizetype>(expected.size()));
        EXPECT_TRUE(page->body == QByteArray::fromStdString(expected));
        EXPECT_EQ(json::parseObject(page->body.toStdString()).at("messages").as_array().size(),
                  static_cast<std::size_t>(kMessages));
    }
    const auto after = readers[0]->answer(20s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, R"({"version":"0.1.0"})");
}

}  // namespace
}  // namespace tavik::devserver
