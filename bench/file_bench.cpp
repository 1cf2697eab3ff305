// A 10 MiB file through the local server over TLS, end to end in a dh chat: Alice prepares (encrypts) and
// queues it and her client uploads it in chunks and posts the message; Bob synchronises, decodes the
// descriptor, downloads the chunks with their checks and decrypts. Beside it, in the same run, a plain upload
// of the same number of bytes through the same transport (announce, chunks, complete) with no encryption
// and no message. The server runs on the same thread, so its work counts on both sides alike.
// Prints the ratios after the tables. A benchmark, not a test: it never fails on a figure.

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

#include "devserver/dev_server.h"
#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/run_task.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/attachments/file_bubble.h"
#include "tavik_messenger/attachments/file_download.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/storage/file_account_storage.h"

namespace {

using namespace tavik;

// Times one file of the largest allowed size on three paths: sent by Alice in a dh chat, received
// by Bob, and uploaded plainly. The three benchmarks share one World, which holds the server, both
// signed-in accounts, their chat and the file's bytes. Receiving takes the newest message of that
// chat, so a send has to have run before it. Each benchmark leaves the seconds of its latest
// iteration in a global, and main turns these into ratios once all have run.
constexpr std::size_t kFileBytes = attachments::kMaxFileSize;

// One signed-in account. The client and both controllers work over the same transport, and the
// controllers share the one client, so a message queued through `client` and a key held by `dh`
// belong to the same account state.
struct Side {
    std::string user;
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<DirectoryController> directory;
    std::shared_ptr<DhController> dh;
};

// Everything the benchmarks share, built once. Members are destroyed in reverse order, so the two
// sides release their clients and transports before the folder with their storage files is removed
// and before the server goes.
struct World {
    devserver::DevServer server;
    std::string origin;
    QTemporaryDir folder;
    Side alice;
    Side bob;
    std::string chat;
    // Made once and never changed, so the plain upload and the dh send carry the same bytes and
    // the receiver can compare its result with them.
    Bytes plain = crypto::randomBytes(kFileBytes);

    // Signs in through a transport with an empty token, then builds the lasting transport with the
    // token from the answer. The client is loaded before the controllers are built on it, and the
    // dh controller is initialised before it creates the account's key. The storage file is named
    // after the user, so the two accounts do not share one.
    Side signIn(const std::string& user) {
        ApiTransport anonymous(origin, "");
        const auto answer = test::runTask(anonymous.authenticate(user, "correct horse battery", std::nullopt, true));
        Side s;
        s.user = user;
        s.transport = std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
        auto storage = std::make_shared<FileAccountStorage>(folder.filePath(QString::fromStdString(user) + ".json"));
        s.client = ReliableClient::create(storage, s.transport, s.transport, user);
        test::runTask(s.client->load());
        s.directory = DirectoryController::create(s.client, s.transport);
        s.dh = DhController::create(s.client, s.transport);
        test::runTask(s.dh->initialize());
        test::runTask(s.dh->create("key password of " + user));
        return s;
    }

    // The order matters: listen() yields the origin that the transports need, and the server's
    // certificate has to be trusted before signIn makes the first TLS connection.
    World() {
        origin = server.listen();
        ApiTransport::setTestTrustedCertificate(server.certificate());
        alice = signIn("alice");
        bob = signIn("bob");
        // Possible only after both sign-ins, since signIn is what creates the key that the other
        // side fetches here.
        test::runTask(alice.dh->trust("bob", *test::runTask(alice.dh->fetchKey("bob"))));
        test::runTask(bob.dh->trust("alice", *test::runTask(bob.dh->fetchKey("alice"))));
        chat = DirectoryController::newId();
        test::runTask(alice.directory->createChat(chat, "bob", "dh", ""));
        // Alice created the chat, so Bob's directory has to fetch it before he can use it.
        test::runTask(bob.directory->fetchChats());
    }
};

// Built on the first call, which comes from a benchmark and so after main has made the
// QApplication; a plain global would be built before it. The benchmarks call this ahead of their
// loops, so the set-up is not in their times.
World& world() {
    static World w;
    return w;
}

// Seconds of the latest iteration, not a mean. Zero means that the benchmark has not run, which
// main checks.
double sendSeconds = 0;
double receiveSeconds = 0;
double uploadSeconds = 0;

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The whole sending side: get the pipeline to Bob, encrypt the file, queue the message with its
// upload, then flush the queue. The caller's clock covers all four.
QCoro::Task<void> sendFile(World* w) {
    auto outgoing = w->alice.dh->outgoing("bob", {}, w->chat);
    MessagePipeline pipeline = co_await std::move(outgoing);
    AttachmentBinding binding;
    binding.server = w->alice.dh->server();
    binding.chatId = w->chat;
    binding.senderId = "alice";
    binding.recipientId = "bob";
    auto preparing = attachments::prepareFile(w->plain, "big.bin", true, std::move(binding));
    PreparedFile prepared = co_await std::move(preparing);
    // The message itself carries only the file's descriptor as JSON, marked by its own content
    // type. The file's bytes travel separately in prepared.upload, queued under the descriptor's
    // id.
    MessageDraft draft = MessageDraft::fromText(json::compact(prepared.descriptor.toJson()),
                                                std::string(FileDescriptor::kContentType));
    auto queueing = w->alice.client->enqueue("bob", std::move(draft), std::move(pipeline), w->chat,
                                             prepared.descriptor.id, std::move(prepared.upload));
    co_await std::move(queueing);
    auto flushing = w->alice.client->flush();
    co_await std::move(flushing);
}

// Bob's newest message of the chat, once synchronised.
QCoro::Task<SecureBytes> receiveFile(World* w) {
    auto syncing = w->bob.client->synchronize();
    co_await std::move(syncing);
    const boost::json::object snapshot = w->bob.client->snapshot();
    boost::json::object message;
    // There is no break, so a later match replaces an earlier one: after three sends the third
    // message is the one that is left.
    for (const auto& item : snapshot.at("messages").as_array()) {
        if (json::stringOf(item.as_object(), "chat_id") == w->chat) message = item.as_object();
    }
    auto decoding = FileBubble::decode(w->bob.dh, message);
    const FileDescriptor d = co_await std::move(decoding);
    auto downloading = file_download::downloadStored(w->bob.transport, d, w->chat, {});
    std::optional<Bytes> stored = co_await std::move(downloading);
    // The same chat, sender and recipient as in sendFile: Alice remains the sender although it is
    // Bob who fills this in. A change to one binding has to be made in the other too.
    AttachmentBinding binding;
    binding.server = w->bob.dh->server();
    binding.chatId = w->chat;
    binding.senderId = "alice";
    binding.recipientId = "bob";
    auto opening = attachments::openFileAttachment(std::move(*stored), d, std::move(binding));
    co_return co_await std::move(opening);
}

void BM_DhFileSendThroughLocalServer(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        test::runTask(sendFile(&w));
        const double seconds = since(start);
        // The benchmarks use manual time, so this value is what gets reported; work after it in
        // the loop body is not counted.
        state.SetIterationTime(seconds);
        sendSeconds = seconds;
    }
}

void BM_DhFileReceiveThroughLocalServer(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const SecureBytes got = test::runTask(receiveFile(&w));
        const double seconds = since(start);
        state.SetIterationTime(seconds);
        receiveSeconds = seconds;
        // Checked after the time was taken. The size comes first because std::equal reads as many
        // bytes from `got` as the original has.
        if (got.view().size() != w.plain.size() ||
            !std::equal(w.plain.begin(), w.plain.end(), got.data())) {
            state.SkipWithError("received bytes differ");
        }
    }
}

void BM_PlainUploadOfTheSameBytes(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        // Hashing and base64 are done before the clock starts, so this figure is the transport's
        // alone, while the dh send includes its preparation. Each iteration needs a new id because
        // each makes a separate attachment. Size and hash describe the raw bytes, not their base64
        // text.
        boost::json::object upload{{"id", ids::newId()},
                                   {"chat_id", w.chat},
                                   {"size", static_cast<std::int64_t>(w.plain.size())},
                                   {"sha256", hex::encode(crypto::sha256(w.plain))},
                                   {"kind", "file"},
                                   {"data", base64::encode(w.plain)}};
        const auto start = std::chrono::steady_clock::now();
        test::runTask(w.alice.transport->uploadAttachment(std::move(upload)));
        const double seconds = since(start);
        state.SetIterationTime(seconds);
        uploadSeconds = seconds;
    }
}

// Benchmarks run in the order of registration, so the sends are done before the first receive. The
// iteration count is fixed at three, which also fixes how many messages the chat holds.
BENCHMARK(BM_PlainUploadOfTheSameBytes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DhFileSendThroughLocalServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DhFileReceiveThroughLocalServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // A command-line filter can leave a benchmark out; its time is then still 0 and the ratios,
    // which divide by the upload's time, are not printed. A send of 0.9 s beside an upload of 0.6
    // s prints as 1.50x.
    if (uploadSeconds > 0 && sendSeconds > 0 && receiveSeconds > 0) {
        std::printf("10 MiB dh file: send %.0f ms, receive %.0f ms; plain upload of the same bytes %.0f ms "
                    "(send %.2fx, receive %.2fx of the plain upload)\n",
                    sendSeconds * 1e3, receiveSeconds * 1e3, uploadSeconds * 1e3, sendSeconds / uploadSeconds,
                    receiveSeconds / uploadSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
