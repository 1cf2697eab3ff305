#pragma once

// The local HTTPS server: the messenger's REST interface over TLS on 127.0.0.1, with in-memory state, a
// certificate made at start, a request log and injectable faults for tests. Runs on the thread's event loop,
// in-process in tests or inside the tavik-devserver program.

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "devserver/fault.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "devserver/test_certificate.h"

namespace tavik::devserver {

class DevServer {
  public:
    DevServer();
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

    // The last requests received, oldest first, faulted ones included.
    const std::deque<Request>& requests() const { return log_; }
    std::optional<Request> lastRequest() const;
    void clearRequests() { log_.clear(); }

  private:
    class Frontend;

    TestCertificate identity_;
    State state_;
    Router router_;
    QHash<QString, Fault> faults_;
    std::deque<Request> log_;
    std::unique_ptr<Frontend> frontend_;
    std::uint16_t port_ = 0;
};

}  // namespace tavik::devserver
