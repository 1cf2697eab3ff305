#pragma once

// A plain HTTP/1.1 server on 127.0.0.1 that answers each request as the test's route says: a head, then a
// body written in pieces with a pause between them, optionally left open after the body. It records the
// requests and notices when the client goes away before the body is written, so tests can see that a
// transfer was cut off mid-stream rather than read to its end.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace tavik::test {

struct ScriptedAnswer {
    QByteArray head;  // status line and headers, without the blank line
    QByteArray body;
    int piece = 64 * 1024;
    int pauseMs = 1;
    bool holdOpen = false;  // after the body, neither close nor finish

    static ScriptedAnswer ok(QByteArray body, bool withLength = true) {
        ScriptedAnswer a;
        a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close";
        if (withLength) a.head += "\r\nContent-Length: " + QByteArray::number(body.size());
        a.body = std::move(body);
        return a;
    }
    static ScriptedAnswer status(int code, QByteArray body, QByteArray extra = {}) {
        ScriptedAnswer a;
        a.head = "HTTP/1.1 " + QByteArray::number(code) +
                 " Status\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) + extra;
        a.body = std::move(body);
        return a;
    }
};

class ScriptedHttpServer : public QObject {
public:
    std::function<ScriptedAnswer(const QByteArray& path)> route;
    std::vector<QByteArray> paths;
    std::vector<QByteArray> requests;  // each request's head as received
    qint64 bodyWritten = 0;            // body bytes handed to the socket, all requests
    bool cutOff = false;               // a client left before its body was written

    ScriptedHttpServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
        });
    }

    ~ScriptedHttpServer() override {
        // The sockets are the listening server's children; they must not call back into a half-destroyed
        // test server.
        for (QAbstractSocket* socket : server_.findChildren<QAbstractSocket*>()) socket->disconnect(this);
    }

    QUrl url(const QByteArray& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()) +
                    QString::fromLatin1(path));
    }

private:
    struct Exchange {
        // As the base class: a socket that the server's end destroys still reports its disconnection from
        // ~QAbstractSocket, when it is no QTcpSocket any more.
        QPointer<QAbstractSocket> socket;
        QByteArray request;
        ScriptedAnswer answer;
        qint64 at = 0;
        bool started = false;
    };

    void accept(QAbstractSocket* socket) {
        auto exchange = std::make_shared<Exchange>();
        exchange->socket = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, exchange] { onRead(exchange); });
        connect(socket, &QTcpSocket::disconnected, this, [this, exchange] {
            if (exchange->started && exchange->at < exchange->answer.body.size()) cutOff = true;
            exchange->socket->deleteLater();
        });
    }

    void onRead(const std::shared_ptr<Exchange>& exchange) {
        exchange->request += exchange->socket->readAll();
        if (exchange->started || !exchange->request.contains("\r\n\r\n")) return;
        exchange->started = true;
        const QByteArray head = exchange->request.left(exchange->request.indexOf("\r\n\r\n"));
        requests.push_back(head);
        const QByteArray path = head.split(' ').value(1);
        paths.push_back(path);
        exchange->answer = route(path);
        exchange->socket->write(exchange->answer.head + "\r\n\r\n");
        writeNext(exchange);
    }

    void writeNext(const std::shared_ptr<Exchange>& exchange) {
        QAbstractSocket* socket = exchange->socket;
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
        const ScriptedAnswer& answer = exchange->answer;
        if (exchange->at >= answer.body.size()) {
            if (!answer.holdOpen) socket->disconnectFromHost();
            return;
        }
        // Wait until the client has taken what was written, so "written" is close to "sent".
        if (socket->bytesToWrite() > 0) {
            QTimer::singleShot(1, this, [this, exchange] { writeNext(exchange); });
            return;
        }
        const QByteArray piece = answer.body.mid(exchange->at, answer.piece);
        socket->write(piece);
        exchange->at += piece.size();
        bodyWritten += piece.size();
        QTimer::singleShot(answer.pauseMs, this, [this, exchange] { writeNext(exchange); });
    }

    QTcpServer server_;
};

}  // namespace tavik::test
