// History search over a conversation of 10,000 messages served by the local server in-process: the scanner
// pages through the history (50 messages a page, three pages a step, as the page's "more" button would),
// decodes every message through the account's key layer and compares it with the query.
//   search: a query that matches one message in a hundred, every step until the history is exhausted;
//   empty:  the empty query, which stops at the 1000-hit limit.
// A benchmark: it prints figures and never fails on them.
//
//   history_search_bench [messages]     (default 10000)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/crypto/library.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/chat_tools/history_scanner.h"
#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/storage/storage_io.h"
#include "tavik_messenger/timeline/history_page.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// Measures how long a search through one long conversation takes, fetching and decoding included.
// main signs in two accounts, writes the messages straight into the in-process server's state and
// builds Alice's client and key controller; search() then runs a HistoryScanner to its end, once
// per query. The scanner gets its pages from fetchPage and its texts from the key controller
// through two callbacks. The messages have to be in place before the first search, and their ids
// come from this function: the sequence padded with zeros to 32 digits, so 7 becomes 31 zeros and
// a 7.
std::string clientId(std::int64_t sequence) {
    char text[33];
    std::snprintf(text, sizeof text, "%032lld", static_cast<long long>(sequence));
    return text;
}

// Fetches one page and counts the request. Without `before` the query part stays empty and no
// position is asked for. Transport and conversation are taken by value, so the coroutine owns them
// while it is suspended; `requests` is a bare pointer and has to outlive the task.
QCoro::Task<HistoryPage> fetchPage(std::shared_ptr<ApiTransport> transport, ChatEntry conversation,
                                   std::optional<std::int64_t> before, int* requests) {
    ++*requests;
    const std::string query = before ? "before=" + std::to_string(*before) : std::string();
    auto fetching = transport->request(
        "GET", history_page::path(conversation.chatId, conversation.peer, query, HistoryScanner::kPageSize),
        std::nullopt);
    const bj::object answer = co_await std::move(fetching);
    co_return history_page::read(answer);
}

// The figures of one search. worstStepMs is the longest single next(), which is what a user would
// wait for after one press of the button.
struct Run {
    double totalMs = 0;
    double worstStepMs = 0;
    int steps = 0;
    int requests = 0;
    std::size_t hits = 0;
    int scanned = 0;
};

// Searches Alice's conversation with Bob to the end. The chat id is left unset, in line with the
// seeded records, whose chat_id is null.
Run search(std::shared_ptr<ApiTransport> transport, std::shared_ptr<DhController> dh, const QString& query) {
    ChatEntry conversation;
    conversation.peer = "bob";
    conversation.mode = "legacy";
    Run run;
    // Holds a reference to `run`. That is sound because the scanner is declared after `run` and so
    // is destroyed before it.
    HistoryScanner::FetchPage fetching = [transport, &run](ChatEntry entry,
                                                           std::optional<std::int64_t> before) {
        return fetchPage(transport, std::move(entry), before, &run.requests);
    };
    HistoryScanner::Inspect inspecting = [dh](bj::object message) {
        return dh->inspectText(std::move(message));
    };
    // The last argument accepts every message, so the query alone decides what is a hit.
    auto scanner = HistoryScanner::create({conversation}, std::move(inspecting), std::move(fetching), false,
                                          query, [](const bj::object&) { return true; });
    QElapsedTimer total;
    total.start();
    // One next() is one step. At three pages of 50, 10,000 messages take about 67 steps; the empty
    // query, where each message is a hit, reaches 1000 hits in about 7.
    while (scanner->hasMore()) {
        QElapsedTimer step;
        step.start();
        test::runTask(scanner->next());
        run.worstStepMs = std::max(run.worstStepMs, step.nsecsElapsed() / 1e6);
        ++run.steps;
    }
    run.totalMs = total.nsecsElapsed() / 1e6;
    run.hits = scanner->hits().size();
    run.scanned = scanner->scanned();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    crypto::keepLibraryUntilExit();
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 through atoi and is raised to 10, as is any smaller
    // count.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10'000;

    devserver::DevServer server;
    const std::string origin = server.listen();
    ApiTransport::setTestTrustedCertificate(server.certificate());
    auto anonymous = std::make_unique<ApiTransport>(origin, "");
    const auto signedIn =
        test::runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
    // Bob only has to exist as an account; his token is not needed, as all requests are made as
    // Alice.
    test::runTask(anonymous->authenticate("bob", "correct horse battery", std::nullopt, true));
    auto transport = std::make_shared<ApiTransport>(origin, std::string(signedIn.at("token").as_string()));

    // Fills the server's state directly, which spares one request per message and keeps this work
    // out of the figures. Every third message is Alice's own and every hundredth holds the word
    // searched for, so 10,000 messages give 100 hits. Message 300 is both.
    for (std::int64_t s = 1; s <= count; ++s) {
        const bool own = s % 3 == 0;
        const std::string text = s % 100 == 0 ? "the needle of message " + std::to_string(s)
                                              : "ordinary words of message " + std::to_string(s);
        bj::object record{{"id", "m" + clientId(s)},
                          {"sequence", s},
                          {"sender_id", own ? "alice" : "bob"},
                          {"recipient_id", own ? "bob" : "alice"},
                          {"chat_id", nullptr},
                          {"client_message_id", clientId(s)},
                          {"content", bj::object{{"version", 1},
                                                 {"content_type", "text/plain; charset=utf-8"},
                                                 {"body", base64::encode(asBytes(text))},
                                                 {"transforms", bj::array{}}}},
                          {"created_at", "2026-01-01T00:00:00.000Z"}};
        // The index entry has to be written before push_back: at that moment size() is the
        // position the record is about to take, 0 for the first message. The other way round, each
        // entry would point one place too far.
        server.state().messageIndex["m" + clientId(s)] = server.state().messages.size();
        server.state().messages.push_back(std::move(record));
    }

    // The scanner decodes through `dh`, so storage, client and controller have to be opened,
    // loaded and initialised in this order before a search.
    QTemporaryDir folder;
    auto storage = test::runTask(storage_io::openAccountStorage(origin, "alice", folder.path()));
    auto client = ReliableClient::create(storage, transport, transport, "alice");
    test::runTask(client->load());
    auto dh = DhController::create(client, transport);
    test::runTask(dh->initialize());
    // The connection's TLS handshake is not the search's: make it before the clock starts.
    test::runTask(transport->request("GET", "/api/v1/history?peer_id=bob&limit=1", std::nullopt));

    // Written in capitals while the messages have it in small letters, so the expected hits depend
    // on a comparison that ignores case.
    const Run needle = search(transport, dh, QStringLiteral("NEEDLE"));
    const Run empty = search(transport, dh, QString());
    std::printf("history_search_bench: one conversation of %d cloud messages, local server in-process\n",
                count);
    // The time per message is the total in microseconds divided by the messages examined: 2000 ms
    // over 10,000 messages is 200 us. The max() avoids a division by zero when nothing was
    // examined.
    std::printf(
        "  query matching 1 in 100: %.0f ms in all, %d steps (worst %.1f ms), %d requests, %d messages "
        "examined, %zu hits (%.1f us per message)\n",
        needle.totalMs, needle.steps, needle.worstStepMs, needle.requests, needle.scanned, needle.hits,
        needle.totalMs * 1000 / std::max(1, needle.scanned));
    std::printf(
        "  empty query (stops at 1000 hits): %.0f ms in all, %d steps (worst %.1f ms), %d requests, %zu "
        "hits\n",
        empty.totalMs, empty.steps, empty.worstStepMs, empty.requests, empty.hits);
    // The trusted certificate is a static setting that does not end with the transports, so it is
    // replaced by a null one here.
    ApiTransport::setTestTrustedCertificate(QSslCertificate());
    return 0;
}
