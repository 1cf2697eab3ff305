#include "devserver/dev_server.h"

#include <QAbstractHttpServer>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

#include "devserver/answer_writer.h"
#include "devserver/memory_trim.h"
#include "devserver/route_groups.h"
#include "message_pipeline/core/errors.h"

#if defined(Q_OS_LINUX)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace tavik::devserver {
namespace {

// A request body from which on the freed memory is given back once the server is quiet again.
constexpr qsizetype kLargeBody = 256 * 1024;
// How long the server waits after the last closed connection or large request before it does so.
constexpr std::chrono::milliseconds kTrimDelay{200};

// On loopback a segment holds 64 KiB, so a request of a few TLS records ends in a short segment that the
// client's Nagle algorithm holds until the previous one is acknowledged, and Linux delays that ACK by 40 ms:
// every attachment chunk waited that long. Acknowledge what arrives at once instead (the flag does not last,
// so it is set again after each read).
void acknowledgeAtOnce(QSslSocket* socket) {
#if defined(Q_OS_LINUX) && defined(TCP_QUICKACK)
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0) return;
    const int on = 1;
    ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
}

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        default:
            return "UNKNOWN";
    }
}

Request toRequest(const QHttpServerRequest& in) {
    Request out;
    out.method = methodName(in.method());
    out.path = in.url().path(QUrl::FullyDecoded);
    out.query = in.url().query(QUrl::FullyEncoded);
    for (const auto& [name, value] : in.headers()) out.headers.emplace_back(name, value);
    out.body = in.body();
    return out;
}

}  // namespace

QLoggingCategory::CategoryFilter previousLogFilter = nullptr;

// Qt's HTTP server prints each request's headers at debug level, bearer tokens included: those never go to a
// log, whatever logging rules are set.
void withoutRequestDumps(QLoggingCategory* category) {
    if (previousLogFilter != nullptr) previousLogFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0) category->setEnabled(QtDebugMsg, false);
}

void silenceRequestDumps() {
    static const bool installed = [] {
        previousLogFilter = QLoggingCategory::installFilter(withoutRequestDumps);
        return true;
    }();
    (void)installed;
}

// The HTTP side: Qt parses requests and runs TLS; answers go through the router, or through a fault.
class DevServer::Frontend final : public QAbstractHttpServer {
public:
    explicit Frontend(DevServer* owner) : owner_(owner) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        const Request seen = toRequest(request);
        owner_->record(seen);

        if (const auto fault = owner_->faults_.constFind(seen.path); fault != owner_->faults_.constEnd()) {
            if (ConnectionGuard* guard = ConnectionGuard::of(socket)) guard->hold();
            playFault(socket, *fault);
            return true;
        }
        if (seen.body.size() >= kLargeBody) owner_->scheduleTrim();
        const Reply reply = owner_->router_.route(seen);
        if (owner_->answerDelay_.count() > 0 && !reply.later) {
            // A slow server for tests: every answer is held a while before it goes out whole.
            if (ConnectionGuard* guard = ConnectionGuard::of(socket)) guard->hold();
            const std::string body = reply.pieces ? reply.pieces->text() : reply.body;
            const Fault::Piece held{owner_->answerDelay_, QByteArray::fromStdString(body)};
            playFault(socket, Fault::trickle({held}, reply.status));
            return true;
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        const qint64 window = owner_->limits_.connection.maxUnsentBytes;
        if (!reply.later) {
            write(responder, reply, socket, window);
            return true;
        }
        // Slow work goes to the worker pool, so that other connections keep their pace meanwhile; the answer
        // is written back here, on the server's thread. A watcher that goes with its socket never answers.
        if (ConnectionGuard* guard = ConnectionGuard::of(socket)) guard->awaitAnswer();
        auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
        auto* watcher = new QFutureWatcher<void>(socket);
        QObject::connect(watcher, &QFutureWatcher<void>::finished, socket, [watcher, held, reply, socket, window] {
            write(*held, Router::settle(reply), socket, window);
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run(&owner_->workers_, [later = reply.later] { Router::run(*later); }));
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // Not reached: handleRequest answers everything.
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    static void write(QHttpServerResponder& responder, const Reply& reply, QTcpSocket* socket, qint64 window) {
        // An answer larger than a connection may hold unsent goes out as the client takes it.
        if (reply.pieces || static_cast<qint64>(reply.body.size()) > window) {
            auto body = reply.pieces ? reply.pieces
                                     : std::make_shared<const AnswerBody>(QByteArray::fromStdString(reply.body), 0,
                                                                          AnswerBody::Item(), QByteArray());
            AnswerWriter::start(socket, std::move(responder), reply.status, std::move(body), window);
            return;
        }
        responder.write(QByteArray::fromStdString(reply.body), {{"Content-Type", "application/json"}},
                        static_cast<QHttpServerResponder::StatusCode>(reply.status));
        if (ConnectionGuard* guard = ConnectionGuard::of(socket)) guard->answered();
    }

    DevServer* owner_;
};

DevServer::DevServer() : DevServer(Limits()) {}

DevServer::DevServer(Limits limits)
    : limits_(limits), identity_(makeTestCertificate()), frontend_(std::make_unique<Frontend>(this)) {
    silenceRequestDumps();
    trimTimer_.setSingleShot(true);
    trimTimer_.setInterval(kTrimDelay);
    QObject::connect(&trimTimer_, &QTimer::timeout, [] { giveBackFreedMemory(); });
    addAuthRoutes(router_, state_);
    addInfoRoutes(router_, state_);
    addDeviceRoutes(router_, state_);
    addAttachmentRoutes(router_, state_);
    addMessageRoutes(router_, state_);
    addPreparationRoutes(router_, state_);
    addChatRoutes(router_, state_);
    addContactRoutes(router_, state_);
    addCommunityRoutes(router_, state_);
    addNotificationRoutes(router_, state_);
    addKeyRoutes(router_, state_);
    addOtpRoutes(router_, state_);
    addCallRoutes(router_, state_);
    addAccountRoutes(router_, state_);
    addSafetyRoutes(router_, state_);
    addBotRoutes(router_, state_);
}

DevServer::~DevServer() = default;

std::string DevServer::listen(std::uint16_t port) {
    if (listener_) throw StateError("Already listening");
    // Our own TLS listener rather than Qt's, so that each connection gets its guard before Qt's HTTP layer
    // sees it.
    auto listener = std::make_unique<QSslServer>();
    QSslConfiguration tls;
    tls.setLocalCertificate(identity_.certificate);
    tls.setPrivateKey(identity_.key);
    tls.setProtocol(QSsl::SecureProtocols);
    listener->setSslConfiguration(tls);
    listener->setHandshakeTimeout(static_cast<int>(limits_.handshakeTimeout.count()));
    // Clients beyond the open connections wait in the listen queue rather than having their SYNs dropped.
    listener->setListenBacklogSize(limits_.maxConnections);
    if (!listener->listen(QHostAddress::LocalHost, port))
        throw StateError("Cannot listen on 127.0.0.1:" + std::to_string(port));
    QObject::connect(listener.get(), &QSslServer::startedEncryptionHandshake, frontend_.get(),
                     [this](QSslSocket* socket) { watch(socket); });
    port_ = listener->serverPort();
    listener_ = listener.get();
    frontend_->bind(listener.release());  // the HTTP server takes it as a child
    // Taking a connection from the listener turns accepting back on; connected after the HTTP server's own
    // handler, this turns it off again while the server is full.
    QObject::connect(listener_, &QTcpServer::pendingConnectionAvailable, frontend_.get(), [this] {
        if (open_ >= limits_.maxConnections && listener_) listener_->pauseAccepting();
    });
    return origin();
}

void DevServer::watch(QSslSocket* socket) {
    acknowledgeAtOnce(socket);
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { acknowledgeAtOnce(socket); });
    auto* guard = new ConnectionGuard(socket, frontend_.get(), limits_.connection);
    guards_.insert(guard);
    QObject::connect(guard, &QObject::destroyed, frontend_.get(), [this, guard] {
        guards_.erase(guard);
        closed();
    });
    if (++open_ >= limits_.maxConnections && listener_) listener_->pauseAccepting();
    updateCrowding();
    guard->setCrowded(crowded_);
}

void DevServer::closed() {
    if (--open_ < limits_.maxConnections && listener_) listener_->resumeAccepting();
    updateCrowding();
    // A closed connection leaves its buffers behind, a large body's among them.
    scheduleTrim();
}

void DevServer::updateCrowding() {
    const bool crowded = open_ >= limits_.crowdedConnections;
    if (crowded == crowded_) return;
    crowded_ = crowded;
    for (ConnectionGuard* guard : guards_) guard->setCrowded(crowded);
}

qint64 DevServer::largestHeldAnswer() const {
    qint64 largest = 0;
    for (const ConnectionGuard* guard : guards_) {
        if (auto* socket = qobject_cast<QTcpSocket*>(guard->parent()))
            largest = std::max(largest, AnswerWriter::heldBy(socket));
    }
    return largest;
}

void DevServer::scheduleTrim() {
    trimTimer_.start();
}

void DevServer::record(const Request& request) {
    if (observer_) observer_(request);
    log_.push_back(request);
    log_.back().body.clear();
    if (log_.size() > kLogLength) log_.pop_front();
}

std::string DevServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void DevServer::injectFault(const QString& path, Fault fault) {
    faults_.insert(path, std::move(fault));
}

void DevServer::clearFaults() {
    faults_.clear();
}

std::optional<Request> DevServer::lastRequest() const {
    if (log_.empty()) return std::nullopt;
    return log_.back();
}

}  // namespace tavik::devserver
