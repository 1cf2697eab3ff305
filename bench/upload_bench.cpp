// File upload over loopback: a 10 MiB attachment sent by the messenger's REST transport to the
// tavik-devserver program in a child process (the app and the server are separate processes in use too),
// announced, sent in 48 KiB chunks and completed. Prints the total and the time per chunk.
// A benchmark: it prints figures and never fails on them.
//
//   upload_bench [megabytes] [runs]     (default 10, 3)

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/random.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/api/api_transport.h"

// Starts the server as a child process, signs in over one transport and uses the token it gets for
// a second one, which does the uploads. One random payload is hashed and base64-encoded once, then
// sent in every run under fresh ids. The steps depend on each other: the server's first output
// line gives the origin, and its certificate must be registered before the sign-in request.
int main(int argc, char** argv) {
    using namespace tavik;
    QCoreApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 10;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM), {"--cert-out", dir.filePath("cert.pem")});
    // A readable line, not just a started process, is the sign that the server is up; the wait for
    // it ends after ten seconds.
    if (!server.waitForStarted() ||
        !test::waitUntil([&] { return server.canReadLine(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "upload_bench: the server did not start\n");
        return 1;
    }
    const std::string origin = server.readLine().trimmed().toStdString();
    QFile pem(dir.filePath("cert.pem"));
    if (!pem.open(QIODevice::ReadOnly)) return 1;
    ApiTransport::setTestTrustedCertificate(QSslCertificate(pem.readAll(), QSsl::Pem));
    auto anonymous = std::make_unique<ApiTransport>(origin, "");
    const auto signedIn =
        test::runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
    auto transport = std::make_shared<ApiTransport>(origin, std::string(signedIn.at("token").as_string()));

    const Bytes data = crypto::randomBytes(static_cast<std::size_t>(megabytes) * 1024 * 1024);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())),
        QCryptographicHash::Sha256);
    const std::string sha256 = hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(digest.constData()),
                                                    static_cast<std::size_t>(digest.size())));
    const std::string encoded = base64::encode(data);
    // Rounds up so a partial last slice counts: with 48 KiB slices, 10 MiB is 10485760 / 49152 =
    // 213.3, hence 214 chunks.
    const std::size_t chunks =
        (data.size() + ApiTransport::kAttachmentSliceBytes - 1) / ApiTransport::kAttachmentSliceBytes;

    for (int run = 0; run < runs; ++run) {
        // Built anew in each run because the call below moves it away; the clock starts only
        // afterwards, so copying the encoded text is not timed.
        boost::json::object upload;
        upload["id"] = hex::encode(crypto::randomBytes(16));
        upload["chat_id"] = hex::encode(crypto::randomBytes(16));
        upload["size"] = static_cast<std::int64_t>(data.size());
        upload["sha256"] = sha256;
        upload["data"] = encoded;
        QElapsedTimer clock;
        clock.start();
        test::runTask(transport->uploadAttachment(std::move(upload)));
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // For example, 500 ms for 10 MiB in 214 chunks prints 2.34 ms a chunk and 20.0 MiB/s.
        std::printf("upload of %ld MiB in %zu chunks: %.0f ms (%.2f ms a chunk, %.1f MiB/s)\n", megabytes,
                    chunks, ms, ms / static_cast<double>(chunks),
                    static_cast<double>(megabytes) / (ms / 1000.0));
        std::fflush(stdout);
    }
    // Both transports go while the server still runs and the application object still exists.
    transport.reset();
    anonymous.reset();
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
