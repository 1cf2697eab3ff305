#pragma once

// Watches one connection of the local server in front of Qt's HTTP layer: Qt 6.4's server keeps bodies of
// any size, has no time limits and leaves a connection it cannot parse open without an answer. The guard
// reads each request's framing from the raw bytes before Qt does (its slot is connected first), answers
// what the server will not take (400, 408, 411, 413, 431) and closes the connection, closes connections that
// go quiet, and stops reading a connection whose client does not take its answers.

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>

class QSslSocket;

namespace tavik::devserver {

struct ConnectionLimits {
    // Largest request body. The client's largest request is a message with a 64 KiB payload (about 90 KB of
    // JSON, or some 400 KB for a text of control characters, each escaped in six bytes); attachment chunks
    // carry 65,536 characters of base64.
    std::uint64_t maxBodyBytes = 1024 * 1024;
    // Largest request head (request line and fields).
    qsizetype maxHeadBytes = 16 * 1024;
    // From the first byte of a head until its end.
    std::chrono::milliseconds headTimeout{10'000};
    // From the first byte of a head until the last byte of its body: a body trickling in keeps the idle
    // limit away, but not this one.
    std::chrono::milliseconds requestTimeout{30'000};
    // Without a byte from the client while the server waits for one: after the TLS handshake, between
    // requests, inside a head or a body.
    std::chrono::milliseconds idleTimeout{30'000};
    // How long a refused connection stays open (its further bytes left unread), so that the client can
    // still read the answer.
    std::chrono::milliseconds linger{1'000};
    // Answers not yet taken by the client beyond which the connection's further requests are left unread
    // until the client catches up (one answer may be larger: it is never cut).
    qint64 maxUnsentBytes = 1024 * 1024;
    // While the server is crowded (most of its connections taken): how long a connection may wait before
    // the first byte of its next request, and how long a head may take from its first byte. An honest
    // client sends its head at once; one that trickles it holds a connection that others queue for.
    std::chrono::milliseconds crowdedIdleTimeout{1'000};
    std::chrono::milliseconds crowdedHeadTimeout{1'000};
};

class ConnectionGuard final : public QObject {
public:
    // Lives as a child of `socket`. `httpServer` is the receiver of Qt's own readyRead handling, which the
    // guard cuts off when it refuses a request.
    ConnectionGuard(QSslSocket* socket, QObject* httpServer, const ConnectionLimits& limits);

    // The server plays an injected fault on this connection: the fault decides when it ends.
    void hold();
    // The server's answer to the request just read waits for slow work: the connection's further requests
    // are left unread until it is written, so that answers keep the order of their requests.
    void awaitAnswer();
    // The server has written an answer on this connection.
    void answered();
    // The server is crowded, or no longer: a connection that waits for its next request, or reads a head,
    // gets the shorter wait from now on.
    void setCrowded(bool crowded);

    // The guard of `socket`, if it has one.
    static ConnectionGuard* of(QObject* socket);

private:
    enum class Stage { Head, Body, Held, Closing };

    // Connects the guard's own handling of the socket's reads and writes.
    void watchSocket();
    void readyRead();
    // Reads `bytes` that arrived in stage Head or Body; false once the request is refused.
    bool take(QByteArrayView bytes);
    void requestEnded();
    void idle();
    void restartIdle();
    // Answers `status` with {"error": code}, stops Qt's handling of the connection and closes it after the
    // linger time.
    void refuse(int status, const char* code);
    // Qt's parser gives up on what it cannot read by disconnecting every signal of the socket.
    void checkQtStillReads();
    void close();
    // Answers written and not yet sent to the client.
    qint64 unsent() const;
    // Qt's HTTP layer reads at every readyRead and offers no pause; the socket's signals are held back
    // instead, and its bounded read buffer makes the client's further bytes wait in the kernel.
    void pauseReading();
    void checkDrained();

    QSslSocket* socket_;
    QObject* httpServer_;
    ConnectionLimits limits_;
    Stage stage_ = Stage::Head;
    QByteArray head_;
    std::uint64_t bodyLeft_ = 0;
    QTimer headTimer_;
    QTimer requestTimer_;
    QTimer drainTimer_;
    QTimer idleTimer_;
    QTimer closeTimer_;
    QMetaObject::Connection reading_;
    bool checkQueued_ = false;
    bool disconnecting_ = false;
    bool paused_ = false;
    bool awaiting_ = false;
    bool crowded_ = false;
    qint64 unsentAtLastCheck_ = 0;
};

}  // namespace tavik::devserver
