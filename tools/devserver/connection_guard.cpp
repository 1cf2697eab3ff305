#include "devserver/connection_guard.h"

#include <QSslSocket>

#include <algorithm>

#include "devserver/request_head.h"

namespace tavik::devserver {
namespace {

constexpr qint64 kClosingReadBuffer = 4096;
// Beyond one request: the start of the next one on a kept connection.
constexpr qint64 kReadMargin = 64 * 1024;
// How often a paused connection looks whether its client has caught up.
constexpr std::chrono::milliseconds kDrainCheck{10};

QByteArray reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

}  // namespace

ConnectionGuard::ConnectionGuard(QSslSocket* socket, QObject* httpServer, const ConnectionLimits& limits)
    : QObject(socket), socket_(socket), httpServer_(httpServer), limits_(limits) {
    for (QTimer* timer : {&headTimer_, &requestTimer_, &idleTimer_, &closeTimer_}) timer->setSingleShot(true);
    connect(&headTimer_, &QTimer::timeout, this, [this] { refuse(408, "request_timeout"); });
    connect(&requestTimer_, &QTimer::timeout, this, [this] { refuse(408, "request_timeout"); });
    drainTimer_.setInterval(kDrainCheck);
    connect(&drainTimer_, &QTimer::timeout, this, &ConnectionGuard::checkDrained);
    connect(&idleTimer_, &QTimer::timeout, this, &ConnectionGuard::idle);
    connect(&closeTimer_, &QTimer::timeout, this, &ConnectionGuard::close);
    // Connected before Qt's HTTP layer connects its own handler, so the guard sees each read first.
    watchSocket();
    // Room for one whole request (Qt keeps a request's bytes until it is complete) and no more: a client
    // pushing bytes faster than they are read fills its own buffers, not ours, and one connection's flood is
    // read (and decrypted) a bounded piece at a time.
    socket_->setReadBufferSize(static_cast<qint64>(limits_.maxBodyBytes) + limits_.maxHeadBytes +
                               kReadMargin);
    idleTimer_.start(limits_.idleTimeout);
}

void ConnectionGuard::watchSocket() {
    reading_ = connect(socket_, &QIODevice::readyRead, this, &ConnectionGuard::readyRead);
    // An answer still going out is no idle connection: a client reading a large answer slowly sends nothing.
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] {
        if (stage_ == Stage::Head || stage_ == Stage::Body) restartIdle();
    });
}

ConnectionGuard* ConnectionGuard::of(QObject* socket) {
    for (QObject* child : socket->children()) {
        if (auto* guard = dynamic_cast<ConnectionGuard*>(child)) return guard;
    }
    return nullptr;
}

void ConnectionGuard::hold() {
    if (stage_ == Stage::Closing) return;
    stage_ = Stage::Held;
    headTimer_.stop();
    requestTimer_.stop();
    idleTimer_.stop();
}

void ConnectionGuard::awaitAnswer() {
    awaiting_ = true;
    // The client waits for us now, not we for it.
    idleTimer_.stop();
    if (!paused_) pauseReading();
}

void ConnectionGuard::answered() {
    if (awaiting_) {
        awaiting_ = false;
        if (stage_ != Stage::Closing) restartIdle();
        checkDrained();
        return;
    }
    if (!paused_ && unsent() > limits_.maxUnsentBytes) pauseReading();
}

qint64 ConnectionGuard::unsent() const {
    return socket_->bytesToWrite() + socket_->encryptedBytesToWrite();
}

void ConnectionGuard::pauseReading() {
    paused_ = true;
    unsentAtLastCheck_ = unsent();
    socket_->blockSignals(true);
    drainTimer_.start();
}

void ConnectionGuard::checkDrained() {
    if (awaiting_) return;
    const bool gone = socket_->state() == QAbstractSocket::UnconnectedState;
    const qint64 left = unsent();
    // A client that takes its answers, however slowly, is no idle one.
    if (left < unsentAtLastCheck_ && stage_ != Stage::Closing) restartIdle();
    unsentAtLastCheck_ = left;
    if (!gone && left > limits_.maxUnsentBytes / 2) return;
    drainTimer_.stop();
    paused_ = false;
    socket_->blockSignals(false);
    if (gone) {
        // Its end came while the signals were held back; the socket's clean-up waits for it.
        Q_EMIT socket_->disconnected();
        return;
    }
    // What came meanwhile waits in the read buffer, and no new readyRead comes for it by itself.
    Q_EMIT socket_->readyRead();
}

void ConnectionGuard::readyRead() {
    if (stage_ == Stage::Closing)
        return;  // left unread: the small read buffer stops the socket from taking more in
    if (stage_ == Stage::Held) return;
    // Qt reads everything at each readyRead, so what is available now is exactly what has just come.
    const QByteArray bytes = socket_->peek(socket_->bytesAvailable());
    if (!take(bytes)) return;
    restartIdle();
    if (!checkQueued_) {
        checkQueued_ = true;
        QTimer::singleShot(0, this, &ConnectionGuard::checkQtStillReads);
    }
}

bool ConnectionGuard::take(QByteArrayView bytes) {
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        if (stage_ == Stage::Body) {
            const auto n = static_cast<qsizetype>(
                std::min<std::uint64_t>(bodyLeft_, static_cast<std::uint64_t>(bytes.size() - offset)));
            offset += n;
            bodyLeft_ -= static_cast<std::uint64_t>(n);
            if (bodyLeft_ == 0) requestEnded();
            continue;
        }
        if (stage_ != Stage::Head) return true;

        const qsizetype before = head_.size();
        if (before == 0) {
            headTimer_.start(crowded_ ? std::min(limits_.crowdedHeadTimeout, limits_.headTimeout)
                                      : limits_.headTimeout);
            requestTimer_.start(limits_.requestTimeout);
        }
        // One byte beyond the limit is enough to tell that the head is too large.
        const qsizetype n = std::min(bytes.size() - offset, limits_.maxHeadBytes + 1 - before);
        head_.append(bytes.sliced(offset, n));
        const HeadScan scan = scanRequestHead(head_);
        if (scan.verdict == HeadScan::Verdict::Malformed) {
            refuse(400, "invalid_request");
            return false;
        }
        if (scan.verdict == HeadScan::Verdict::Incomplete) {
            if (head_.size() > limits_.maxHeadBytes) {
                refuse(431, "headers_too_large");
                return false;
            }
            offset += n;
            continue;
        }
        headTimer_.stop();
        head_.clear();
        offset += scan.length - before;
        if (scan.transferCoding) {
            refuse(411, "length_required");
            return false;
        }
        const std::uint64_t length = scan.contentLength.value_or(0);
        if (length > limits_.maxBodyBytes) {
            refuse(413, "request_too_large");
            return false;
        }
        stage_ = Stage::Body;
        bodyLeft_ = length;
        if (bodyLeft_ == 0) requestEnded();
    }
    return true;
}

void ConnectionGuard::requestEnded() {
    // Qt answers the request within this same readyRead (or a fault takes over through hold()); from then on
    // the connection waits for the client's next request.
    requestTimer_.stop();
    stage_ = Stage::Head;
}

void ConnectionGuard::setCrowded(bool crowded) {
    crowded_ = crowded;
    if (!crowded || stage_ != Stage::Head) return;
    // Those that began before the crowd came get no more than the shorter wait from now.
    const auto shorten = [](QTimer& timer, std::chrono::milliseconds limit) {
        if (timer.isActive() && timer.remainingTimeAsDuration() > limit) timer.start(limit);
    };
    if (head_.isEmpty()) shorten(idleTimer_, limits_.crowdedIdleTimeout);
    else shorten(headTimer_, limits_.crowdedHeadTimeout);
}

void ConnectionGuard::restartIdle() {
    const bool betweenRequests = stage_ == Stage::Head && head_.isEmpty();
    idleTimer_.start(crowded_ && betweenRequests ? std::min(limits_.crowdedIdleTimeout, limits_.idleTimeout)
                                                 : limits_.idleTimeout);
}

void ConnectionGuard::idle() {
    if (stage_ == Stage::Head && head_.isEmpty()) {
        close();  // nothing begun: an ordinary end of a quiet connection
        return;
    }
    refuse(408, "request_timeout");
}

void ConnectionGuard::refuse(int status, const char* code) {
    if (stage_ == Stage::Closing) return;
    stage_ = Stage::Closing;
    headTimer_.stop();
    requestTimer_.stop();
    idleTimer_.stop();
    head_.clear();
    // Qt's handler never sees another byte of this connection, and what it holds is dropped.
    QObject::disconnect(socket_, &QIODevice::readyRead, httpServer_, nullptr);
    if (socket_->isTransactionStarted()) socket_->commitTransaction();
    socket_->readAll();
    // Whatever else the client sends is neither read nor decrypted: a client pushing a huge body costs
    // neither memory nor time until the connection closes.
    socket_->setReadBufferSize(kClosingReadBuffer);

    const QByteArray body = "{\"error\":\"" + QByteArray(code) + "\"}";
    socket_->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket_->flush();
    closeTimer_.start(limits_.linger);
}

void ConnectionGuard::checkQtStillReads() {
    checkQueued_ = false;
    if (reading_ || stage_ == Stage::Closing || stage_ == Stage::Held) return;
    // Qt's parser refused what the guard let through and cut every connection of the socket, its own
    // clean-up included: answer, and restore what the guard and the socket's deletion need.
    connect(socket_, &QAbstractSocket::disconnected, socket_, &QObject::deleteLater);
    watchSocket();
    refuse(400, "invalid_request");
}

void ConnectionGuard::close() {
    stage_ = Stage::Closing;
    headTimer_.stop();
    requestTimer_.stop();
    idleTimer_.stop();
    if (socket_->state() == QAbstractSocket::UnconnectedState) return;
    if (!disconnecting_) {
        // Ends once the answer is out; a client that reads nothing is cut off after another linger time.
        disconnecting_ = true;
        socket_->disconnectFromHost();
        if (socket_->state() != QAbstractSocket::UnconnectedState) closeTimer_.start(limits_.linger);
        return;
    }
    socket_->abort();
}

}  // namespace tavik::devserver
