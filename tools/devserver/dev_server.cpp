#include "devserver/dev_server.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrl>

#include "devserver/route_groups.h"
#include "message_pipeline/core/errors.h"

namespace tavik::devserver {
namespace {

constexpr std::size_t kLogLength = 256;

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

// The HTTP side: Qt parses requests and runs TLS; answers go through the router, or through a fault.
class DevServer::Frontend final : public QAbstractHttpServer {
  public:
    explicit Frontend(DevServer* owner) : owner_(owner) {}

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        Request seen = toRequest(request);
        owner_->log_.push_back(seen);
        if (owner_->log_.size() > kLogLength)
            owner_->log_.pop_front();

        if (const auto fault = owner_->faults_.constFind(seen.path); fault != owner_->faults_.constEnd()) {
            playFault(socket, *fault);
            return true;
        }
        const Reply reply = owner_->router_.dispatch(seen);
        auto responder = makeResponder(request, socket);
        responder.write(QByteArray::fromStdString(reply.body), {{"Content-Type", "application/json"}},
                        static_cast<QHttpServerResponder::StatusCode>(reply.status));
        return true;
    }

    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        // Not reached: handleRequest answers everything.
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

  private:
    DevServer* owner_;
};

DevServer::DevServer() : identity_(makeTestCertificate()), frontend_(std::make_unique<Frontend>(this)) {
    addAuthRoutes(router_, state_);
    addInfoRoutes(router_, state_);
    addDeviceRoutes(router_, state_);
    addAttachmentRoutes(router_, state_);
    addMessageRoutes(router_, state_);
    addChatRoutes(router_, state_);
    addContactRoutes(router_, state_);
    addCommunityRoutes(router_, state_);
    addNotificationRoutes(router_, state_);
    addKeyRoutes(router_, state_);
    addOtpRoutes(router_, state_);
    addAccountRoutes(router_, state_);
    addSafetyRoutes(router_, state_);
    addBotRoutes(router_, state_);
    frontend_->sslSetup(identity_.certificate, identity_.key);
}

DevServer::~DevServer() = default;

std::string DevServer::listen(std::uint16_t port) {
    const quint16 bound = frontend_->listen(QHostAddress::LocalHost, port);
    if (bound == 0)
        throw StateError("Cannot listen on 127.0.0.1:" + std::to_string(port));
    port_ = bound;
    return origin();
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
    if (log_.empty())
        return std::nullopt;
    return log_.back();
}

}  // namespace tavik::devserver
