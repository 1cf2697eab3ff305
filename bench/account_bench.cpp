// The account document is rewritten whole on every commit, so serialising it must stay near the speed of
// writing its bytes. Measured here, in one run:
//   one `enqueue` commit on an account of 20,000 stored messages and a 60 MB module state, against a plain
//   write + flush + rename of a file of the same size (goal: at most 1.5x);
//   synchronising 10,000 messages from the local server over TLS;
//   the longest event-loop stall while an account of that size synchronises 20 pages (2,000 messages) from
//   the local server, which runs on a thread of its own so that only the client's work counts (budget: no
//   stall over 16 ms).
// A benchmark, not a test: it never fails on a figure.

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "devserver/dev_server.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/random.h"
#include "support/stall_meter.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/storage/file_account_storage.h"

namespace {

using namespace tavik;

// The generated document's cursor and the history placed on the server in the stall benchmark both
// use this count, so they move together when it changes.
constexpr int kMessages = 20000;
// Length of the base64 text, not of the raw bytes: 60,000,000 / 4 * 3 = 45,000,000 random bytes
// encode to exactly 60,000,000 characters, with no padding.
constexpr std::size_t kModuleBytes = 60'000'000;

// Implements both interfaces, so one object can fill both transport arguments of
// `ReliableClient::create`. A request made through it fails with ConnectionError, which keeps
// network time out of the enqueue figure.
class NoTransport : public MessageTransport, public AttachmentTransport {
public:
    QCoro::Task<boost::json::object> request(std::string, std::string,
                                             std::optional<boost::json::value>) override {
        throw ConnectionError("offline");
        // Never reached, but a `co_return` makes this function a coroutine: the error then travels
        // in the task and surfaces when it is awaited, not at the call itself.
        co_return boost::json::object();
    }
    bool syncMetadata() const override { return false; }
    QCoro::Task<void> uploadAttachment(boost::json::object) override { co_return; }
};

// Odd sequences go from alice to bob and even ones back. Ids and body are random, so two calls
// with the same sequence differ; the 120 body bytes become 160 base64 characters. The server
// benchmarks overwrite sender and recipient afterwards.
boost::json::object message(int sequence) {
    const std::string cmid = ids::newId();
    return boost::json::object{{"id", ids::newId() + ids::newId()},
                               {"sequence", sequence},
                               {"sender_id", sequence % 2 ? "alice" : "bob"},
                               {"recipient_id", sequence % 2 ? "bob" : "alice"},
                               {"chat_id", nullptr},
                               {"client_message_id", cmid},
                               {"content",
                                {{"version", 1},
                                 {"content_type", "text/plain; charset=utf-8"},
                                 {"body", base64::encode(crypto::randomBytes(120))},
                                 {"transforms", boost::json::array()}}},
                               {"created_at", "2026-12-16T10:00:00.000Z"}};
}

// A document like a long-used account: many messages and a large sealed pad in a module.
std::string largeDocument(const char* userId = "alice") {
    boost::json::array messages;
    // Sequences start at 1, so the last one equals the cursor stored below.
    for (int i = 1; i <= kMessages; ++i) messages.push_back(message(i));
    const std::string vault = base64::encode(crypto::randomBytes(kModuleBytes / 4 * 3));
    // Each doubled brace is a list of key/value pairs, which Boost.JSON turns into an object, so
    // the large text ends up at modules, otp-v1, pads, p1, ciphertext. `userId` is the same id the
    // callers later create their client with.
    boost::json::object doc{{"version", 1},
                            {"cursor", kMessages},
                            {"outbox", boost::json::array()},
                            {"messages", std::move(messages)},
                            {"user_id", userId},
                            {"modules", {{"otp-v1", {{"pads", {{"p1", {{"ciphertext", vault}}}}}}}}}};
    return json::compact(doc);
}

// Members are destroyed in reverse order, so the temporary folder goes last, after the fixture has
// dropped its client and storage.
struct Fixture {
    QTemporaryDir folder;
    std::shared_ptr<FileAccountStorage> storage;
    std::shared_ptr<ReliableClient> client;
    std::size_t documentBytes = 0;

    Fixture() {
        const QString file = folder.filePath("account.json");
        storage = std::make_shared<FileAccountStorage>(file);
        std::string text = largeDocument();
        // Taken before the move below, which leaves `text` with an unspecified content. It stays
        // the size of the initial document; later commits do not update it.
        documentBytes = text.size();
        test::runTask(storage->write(std::move(text)));
        auto transport = std::make_shared<NoTransport>();
        // The client is created on the storage that already holds the document, so `load` reads
        // the full-size account before any enqueue is timed.
        client = ReliableClient::create(storage, transport, transport, "alice");
        test::runTask(client->load());
    }
};

// Built on first use, which is after main has created the QCoreApplication, and then shared: both
// commit benchmarks and the final printout see the same account and folder.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Filled by RatioReporter and read in main; 0 means no median arrived. Despite the names they hold
// milliseconds, because the reporter's adjusted time is scaled to the unit each benchmark is
// registered with.
double enqueueSeconds = 0;
double plainSeconds = 0;

void BM_EnqueueCommit(benchmark::State& state) {
    Fixture& f = fixture();
    const MessagePipeline pipeline;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Iterations and repetitions all use the one client, so each enqueue starts from the state
        // the previous one left.
        test::runTask(f.client->enqueue("bob", MessageDraft::fromText("hello", "text/plain; charset=utf-8"),
                                        pipeline, ""));
        // With UseManualTime the reported time is what is passed here, in seconds, and each
        // iteration has to set it.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["document_MB"] = static_cast<double>(f.documentBytes) / 1e6;
}

// The floor: the same number of bytes written, flushed and renamed into place, with nothing to serialise.
void BM_PlainWriteFlushRename(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string bytes(f.documentBytes, 'x');
    const std::string path = f.folder.filePath("plain.json").toStdString();
    // In the same folder as the target, so the rename stays within one file system and replaces
    // the name without copying data.
    const std::string temporary = path + ".tmp";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::size_t done = 0;
        while (done < bytes.size()) {
            // `write` may accept fewer bytes than asked, so each pass continues from `done`.
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_Synchronize10000FromLocalServer(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // This server lives on the benchmark's own thread and shares its event loop with the
        // client, so the measured time includes the server's work as well.
        devserver::DevServer server;
        const std::string origin = server.listen();
        ApiTransport::setTestTrustedCertificate(server.certificate());
        // Carries no token and serves only to authenticate; the token in bob's answer goes into
        // the transport his client uses.
        ApiTransport anonymous(origin, "");
        test::runTask(anonymous.authenticate("alice", "correct horse battery", std::nullopt, true));
        const auto bob =
            test::runTask(anonymous.authenticate("bob", "correct horse battery", std::nullopt, true));
        for (int i = 1; i <= 10000; ++i) {
            boost::json::object m = message(i);
            m["sender_id"] = "alice";
            m["recipient_id"] = "bob";
            // Messages go straight into the server's state, without an API call each. The index
            // entry must be written before the push, while `size()` is still the new message's
            // position: sequence 1 gets index 0. The id is also read before `m` is moved away.
            server.state().messageIndex[std::string(m.at("id").as_string())] = server.state().messages.size();
            server.state().messages.push_back(std::move(m));
        }
        QTemporaryDir folder;
        auto storage = std::make_shared<FileAccountStorage>(folder.filePath("bob.json"));
        auto transport = std::make_shared<ApiTransport>(origin, std::string(bob.at("token").as_string()));
        auto client = ReliableClient::create(storage, transport, transport, "bob");
        test::runTask(client->load());
        state.ResumeTiming();

        // The loop synchronises until the cursor reaches the last sequence. At 2,000 messages a
        // call, the amount the stall benchmark takes in one, that is five calls.
        const auto start = std::chrono::steady_clock::now();
        while (client->document().cursor() < 10000) test::runTask(client->synchronize());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["messages"] = static_cast<double>(client->document().messages().size());
    }
}

// The local server on a thread of its own: its answers do not count as the client's stalls.
class ServerThread : public QThread {
public:
    // Both fields are written by `run` before it releases the semaphore, so they may be read once
    // `startAndWait` has returned.
    std::string origin;
    QSslCertificate certificate;

    void startAndWait() {
        start();
        ready_.acquire();
    }
    // Runs `change` on the server's thread, against its state, and waits for it.
    void onServer(const std::function<void(devserver::DevServer&)>& change) {
        // Capturing `change` by reference works because the blocking connection returns only after
        // the call has run. Calling this from the server's own thread would deadlock.
        QMetaObject::invokeMethod(
            context_, [this, &change] { change(*server_); }, Qt::BlockingQueuedConnection);
    }

protected:
    void run() override {
        // Server and context are created inside `run` so that they belong to this thread: their
        // events are handled here, and they are destroyed here after `exec` returns.
        devserver::DevServer server;
        QObject context;
        origin = server.listen();
        certificate = server.certificate();
        server_ = &server;
        context_ = &context;
        // Released only once address, certificate and pointers are set. A call posted before
        // `exec` begins simply waits in the queue until the loop runs.
        ready_.release();
        exec();
        server_ = nullptr;
        context_ = nullptr;
    }

private:
    QSemaphore ready_;
    devserver::DevServer* server_ = nullptr;
    QObject* context_ = nullptr;
};

// -1 means the benchmark did not run, since 0 would be a valid stall.
double longestSyncStallMs = -1;
double syncAccountMB = 0;

void BM_LongestStallDuring20PageSync(benchmark::State& state) {
    constexpr int kPages = ReliableClient::kSyncMaxPages;
    constexpr int kNew = kPages * ReliableClient::kSyncPageLimit;
    for (auto _ : state) {
        state.PauseTiming();
        ServerThread server;
        server.startAndWait();
        ApiTransport::setTestTrustedCertificate(server.certificate);
        ApiTransport anonymous(server.origin, "");
        test::runTask(anonymous.authenticate("alice", "correct horse battery", std::nullopt, true));
        const auto bob =
            test::runTask(anonymous.authenticate("bob", "correct horse battery", std::nullopt, true));
        // The server's sequence is a message's place in its list: the account's stored history stands in
        // for the first kMessages, the 20 new pages follow.
        server.onServer([](devserver::DevServer& s) {
            for (int i = 1; i <= kMessages + kNew; ++i) {
                boost::json::object m = message(i);
                m["sender_id"] = "alice";
                // History up to sequence 20,000 goes to carol, so only the new pages are addressed
                // to bob. The message at index 20,000 has sequence 20,001, the first one past the
                // cursor in his stored document.
                m["recipient_id"] = i <= kMessages ? "carol" : "bob";
                s.state().messageIndex[std::string(m.at("id").as_string())] = s.state().messages.size();
                s.state().messages.push_back(std::move(m));
            }
        });
        QTemporaryDir folder;
        auto storage = std::make_shared<FileAccountStorage>(folder.filePath("bob.json"));
        std::string document = largeDocument("bob");
        syncAccountMB = static_cast<double>(document.size()) / 1e6;
        test::runTask(storage->write(std::move(document)));
        auto transport =
            std::make_shared<ApiTransport>(server.origin, std::string(bob.at("token").as_string()));
        auto clientPtr = ReliableClient::create(storage, transport, transport, "bob");
        ReliableClient& client = *clientPtr;
        test::runTask(client.load());
        // Kept so that the difference after the sync can be reported as its number of commits.
        const std::int64_t revision = client.revision();
        state.ResumeTiming();

        test::StallMeter meter;
        const auto start = std::chrono::steady_clock::now();
        // The meter runs only around the one `synchronize` call, so stalls while building the
        // account or loading it do not count.
        meter.start();
        test::runTask(client.synchronize());
        longestSyncStallMs = meter.stop();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["longest_stall_ms"] = longestSyncStallMs;
        state.counters["commits"] = static_cast<double>(client.revision() - revision);
        state.counters["account_MB"] = syncAccountMB;
        // A sync that ended early would show a flatteringly short stall, so a cursor other than
        // 22,000 marks the run as an error.
        if (client.document().cursor() != kMessages + kNew)
            state.SkipWithError("the sync did not reach the end");

        state.PauseTiming();
        // The thread must have finished before `server` goes out of scope, because Qt aborts when
        // a running QThread is destroyed.
        server.quit();
        server.wait();
        state.ResumeTiming();
    }
}

// The repetitions are what produce a median, which the closing ratio is computed from. The
// iteration count is fixed because every commit writes more than 60 MB.
BENCHMARK(BM_EnqueueCommit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainWriteFlushRename)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Synchronize10000FromLocalServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongestStallDuring20PageSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the medians for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name != "median") continue;
            const std::string name = run.benchmark_name();
            // The reported name carries suffixes for iterations, repeats and the aggregate, so it
            // is matched by its beginning.
            if (name.find("BM_EnqueueCommit") == 0) enqueueSeconds = run.GetAdjustedRealTime();
            if (name.find("BM_PlainWriteFlushRename") == 0) plainSeconds = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A filter that leaves out either benchmark keeps one value at 0, and no ratio is printed.
    // With medians of 90 ms and 60 ms it would read 1.50x.
    if (enqueueSeconds > 0 && plainSeconds > 0) {
        std::printf(
            "enqueue commit / plain write+flush+rename of %.1f MB: %.2fx (%.1f ms vs %.1f ms; goal <= "
            "1.5x)\n",
            static_cast<double>(fixture().documentBytes) / 1e6, enqueueSeconds / plainSeconds, enqueueSeconds,
            plainSeconds);
    }
    if (longestSyncStallMs >= 0) {
        std::printf(
            "longest event-loop stall during a 20-page sync of a %.1f MB account: %.1f ms (budget <= 16 "
            "ms)\n",
            syncAccountMB, longestSyncStallMs);
    }
    benchmark::Shutdown();
    return 0;
}
