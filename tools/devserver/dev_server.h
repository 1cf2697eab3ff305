#pragma once

// The local HTTPS server: the messenger's REST interface over TLS on 127.0.0.1, with in-memory state, a
// certificate made at start, a request log and injectable faults for tests. Runs on the thread's event loop,
// in-process in tests or inside the tavik-devserver program. Every connection is watched by a
// ConnectionGuard (sizes, time limits, malformed requests) and the number of open connections is bounded.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "devserver/connection_guard.h"
#include "devserver/fault.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "devserver/test_certificate.h"

class QSslServer;
class QSslSocket;

namespace tavik::devserver {

class DevServer {
public:
    struct Limits {
        ConnectionLimits connection;
        // Open connections at once (TLS handshakes included); further clients wait in the listen queue.
        int maxConnections = 128;
        // From this many open connections on the server is crowded: the shorter waits of
        // ConnectionLimits apply, so that clients holding connections without sending give way.
        int crowdedConnections = 96;
        std::chrono::milliseconds handshakeTimeout{5'000};
    };

    DevServer();
    explicit DevServer(Limits limits);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Starts listening on 127.0.0.1 (port 0: any free port) and returns the origin,
    // "https://127.0.0.1:<port>". StateError when the port cannot be had.
    std::string listen(std::uint16_t port = 0);
    std::string origin() const;
    std::uint16_t port() const { return port_; }

    // The server's self-signed certificate: the one a client must trust to talk to it.
    const QSslCertificate& certificate() const { return identity_.certificate; }
    const QByteArray& certificatePem() const { return identity_.certificatePem; }

    State& state() { return state_; }
    // For endpoint groups added from outside (tests of later features).
    Router& router() { return router_; }

    // Until cleared, every request for `path` (any method, any query) is answered by `fault`.
    void injectFault(const QString& path, Fault fault);
    void clearFaults();

    // Every answer that is no fault is written this long after its request was handled (0: at once), on a
    // connection that then closes: a slow server whose state still changes in the order requests came.
    void setAnswerDelay(std::chrono::milliseconds delay) { answerDelay_ = delay; }

    // The last requests received (at most kLogLength), oldest first, faulted ones included. Bodies are not
    // kept: each entry's body is empty.
    static constexpr std::size_t kLogLength = 256;
    const std::deque<Request>& requests() const { return log_; }
    std::optional<Request> lastRequest() const;
    void clearRequests() { log_.clear(); }
    // Called with every request as it comes, body included, before it is answered; empty to stop.
    void setRequestObserver(std::function<void(const Request&)> observer) { observer_ = std::move(observer); }

    const Limits& limits() const { return limits_; }
    // Connections open now, TLS handshakes included.
    int openConnections() const { return open_; }
    // The most that one open connection holds now of answers its client has not taken.
    qint64 largestHeldAnswer() const;

private:
    class Frontend;

    void record(const Request& request);
    void watch(QSslSocket* socket);
    void closed();
    void updateCrowding();
    // Freed memory goes back to the system a moment later, once for a burst of closes.
    void scheduleTrim();

    Limits limits_;
    TestCertificate identity_;
    State state_;
    Router router_;
    QHash<QString, Fault> faults_;
    std::chrono::milliseconds answerDelay_{0};
    std::deque<Request> log_;
    std::function<void(const Request&)> observer_;
    // Password hashes and other slow work of answers, off the server's thread. Declared before the frontend:
    // its sockets (and the watchers of work in flight) go first, then the pool waits for the work.
    QTimer trimTimer_;
    QThreadPool workers_;
    std::unique_ptr<Frontend> frontend_;
    QPointer<QSslServer> listener_;
    int open_ = 0;
    bool crowded_ = false;
    std::unordered_set<ConnectionGuard*> guards_;
    std::uint16_t port_ = 0;
};

}  // namespace tavik::devserver
