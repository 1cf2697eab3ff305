// Another site's answer for post media, through RemoteFetch over a local connection, sent in pieces. Whatever
// the answer, no more than the limit is ever taken from the network; a body comes out only of a 200, within
// the limit, and is what the site sent (its head when the length it announced is shorter); a well-formed 200
// within the limit is never refused, and one past the limit or of another status always is, with a format
// error.
//
// Input: byte 0 the status, byte 1 the form of the head, byte 2 the limit, byte 3 the size of the pieces; the
// rest is the body (with bit 4 of byte 1, the whole answer, head included).
#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>

#include "fuzz_application.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/media/remote_fetch.h"

namespace {

using namespace tavik;
using namespace std::chrono_literals;

constexpr int kStatuses[] = {200, 200, 200, 200, 204, 206, 301, 404, 500};

// Answers each request with `answer`, `piece` bytes per turn of the event loop, then closes.
class Site : public QObject {
public:
    QByteArray answer;
    qsizetype piece = 1;

    Site() {
        if (!server_.listen(QHostAddress::LocalHost, 0)) __builtin_trap();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/media").arg(server_.serverPort())); }

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            request_ += socket->readAll();
            if (!request_.contains("\r\n\r\n")) return;
            request_.clear();
            send(QPointer<QTcpSocket>(socket), answer, 0);
        });
    }
    void send(QPointer<QTcpSocket> socket, QByteArray bytes, qsizetype at) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
        if (at >= bytes.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(bytes.mid(at, piece));
        socket->flush();
        QTimer::singleShot(0, socket, [this, socket, bytes, at] { send(socket, bytes, at + piece); });
    }

    QTcpServer server_;
    QByteArray request_;
};

struct Outcome {
    std::optional<QByteArray> body;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<void> drive(std::shared_ptr<RemoteFetch> client, QUrl url, FetchLimits limits, Outcome* out,
                        QEventLoop* loop) {
    try {
        auto getting = RemoteFetch::get(std::move(client), std::move(url), limits);
        out->body = co_await std::move(getting);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

Site& site() {
    static Site* s = [] {
        fuzz::needApplication("remote_fetch_fuzz");
        return new Site;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int status = kStatuses[data[0] % std::size(kStatuses)];
    const bool announced = data[1] & 1;
    const qsizetype misannounced = announced && (data[1] & 2) ? ((data[1] & 4) ? 1 : -1) : 0;
    const bool raw = data[1] & 16;
    const qint64 limit = 4 * qint64(data[2]);
    const QByteArray body(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));
    const qsizetype length = std::max<qsizetype>(0, body.size() + misannounced);

    Site& s = site();
    s.piece = 1 + data[3] % 64;
    if (raw) {
        s.answer = body;
    } else {
        s.answer = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
        if (announced) s.answer += "Content-Length: " + QByteArray::number(length) + "\r\n";
        s.answer += "\r\n" + body;
    }

    FetchLimits limits;
    limits.maxBytes = limit;
    limits.timeout = 20s;
    auto client = std::make_shared<RemoteFetch>();
    Outcome outcome;
    QEventLoop loop;
    auto driver = drive(client, s.url(), limits, &outcome, &loop);
    if (!outcome.done) loop.exec();

    // Never more than the limit taken, whatever came.
    if (client->received() > limit) __builtin_trap();
    if (outcome.body && (outcome.body->size() > limit || outcome.body->size() != client->received()))
        __builtin_trap();
    if (raw) return 0;

    // What a site that keeps to its word sends: the body, cut to the length it announced.
    const bool truncated = announced && length > body.size();
    const QByteArray sent = announced ? body.left(length) : body;
    if (outcome.body) {
        if (status != 200 || truncated || *outcome.body != sent) __builtin_trap();
        return 0;
    }
    bool formatError = false;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const FormatError&) {
        formatError = true;
    } catch (const Error&) {
    }
    if (status == 200 && misannounced == 0 && body.size() <= limit) __builtin_trap();
    if ((status != 200 || (announced ? length > limit : body.size() > limit)) && !formatError)
        __builtin_trap();
    client->close();
    return 0;
}
