/*
 * Writes an HTTP/1.1 answer by hand onto a socket: the head first, then the body pieces on timers.
 * The static builders fill a Fault; playFault() copies it into a FaultPlayer, whose start() sends
 * the head and whose next() sends one piece per timer until the list is used up. The timers need a
 * running event loop, and playFault() returns before the pieces are sent.
 */
#include "devserver/fault.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "message_pipeline/core/errors.h"

namespace tavik::devserver {
namespace {

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

// Lives as a child of the connection, so that it goes when the connection does.
class FaultPlayer : public QObject {
public:
    FaultPlayer(QTcpSocket* socket, Fault fault)
        : QObject(socket), socket_(socket), fault_(std::move(fault)) {}

    void start() {
        // Nothing is written and no timer starts, so the player leaves the connection open.
        if (!fault_.answers) return;
        qsizetype length = 0;
        // The head goes out before the pieces, so the length is summed up front: pieces of 3 and 5
        // bytes announce 8.
        for (const auto& piece : fault_.body) length += piece.bytes.size();
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(fault_.status) + ' ' + reason(fault_.status) + "\r\n";
        for (const auto& [name, value] : fault_.headers) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
        socket_->write(head);
        next();
    }

private:
    void next() {
        if (next_ == fault_.body.size()) {
            // disconnectFromHost() lets pending bytes go out first, so the last piece is not cut
            // off.
            socket_->disconnectFromHost();
            return;
        }
        // With `this` as context the timer is dropped when the player is destroyed, so the
        // callback cannot touch a socket that is gone.
        QTimer::singleShot(fault_.body[next_].delay, this, [this] {
            socket_->write(fault_.body[next_].bytes);
            ++next_;
            next();
        });
    }

    QTcpSocket* socket_;
    Fault fault_;
    std::size_t next_ = 0;
};

}  // namespace

Fault Fault::reply(int status, QByteArray body) {
    Fault fault;
    fault.status = status;
    fault.headers = {{"Content-Type", "application/json"}};
    fault.body = {Piece{std::chrono::milliseconds(0), std::move(body)}};
    return fault;
}

Fault Fault::redirect(int status, QByteArray location) {
    Fault fault;
    fault.status = status;
    fault.headers = {{"Location", std::move(location)}, {"Content-Type", "text/plain"}};
    fault.body = {Piece{std::chrono::milliseconds(0), "Moved"}};
    return fault;
}

Fault Fault::silence() {
    Fault fault;
    fault.answers = false;
    return fault;
}

Fault Fault::trickle(std::vector<Piece> pieces, int status) {
    Fault fault;
    fault.status = status;
    fault.headers = {{"Content-Type", "application/json"}};
    fault.body = std::move(pieces);
    return fault;
}

Fault Fault::jsonOfSize(std::size_t bytes) {
    static constexpr char kOpen[] = "{\"pad\":\"";
    static constexpr char kClose[] = "\"}";
    // Each sizeof counts the terminating zero, hence the two subtractions: 8 + 2 = 10. Asking for
    // 25 bytes thus gives 15 times 'x'.
    const std::size_t frame = sizeof(kOpen) - 1 + sizeof(kClose) - 1;
    if (bytes < frame) throw ArgumentError("A JSON object needs at least 10 bytes");
    QByteArray body;
    body.reserve(static_cast<qsizetype>(bytes));
    body += kOpen;
    body += QByteArray(static_cast<qsizetype>(bytes - frame), 'x');
    body += kClose;
    return reply(200, std::move(body));
}

void playFault(QTcpSocket* socket, const Fault& fault) {
    auto* player = new FaultPlayer(socket, fault);
    player->start();
}

}  // namespace tavik::devserver
