#pragma once

#include <qcoro/qcorotask.h>
#include <QSslCertificate>
#include <QUrl>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tavik {

// The one client of the server's REST interface: JSON over HTTPS with an optional bearer token, no
// redirects followed, answers read under time and size limits. Non-2xx answers become ApiException.
// Used from the event loop only; any number of requests may overlap.
class ApiTransport final : public MessageTransport, public AttachmentTransport {
public:
    struct Limits {
        // From sending until the status line and headers have arrived.
        std::chrono::milliseconds headTimeout{20'000};
        // From the head, or from the previous body chunk, until the next chunk.
        std::chrono::milliseconds idleTimeout{20'000};
        // Largest accepted answer body, in bytes (12 MiB).
        std::size_t maxBody = 12'582'912;
    };

    // Bytes of attachment data per chunk request: 65,536 characters of base64.
    static constexpr std::size_t kAttachmentSliceBytes = 49'152;

    // `server` goes through client_adapters::normalizeServerUrl (ArgumentError or FormatError for an
    // unusable origin); an empty `token` means not signed in. ArgumentError for a token holding control
    // characters, which could otherwise forge request headers.
    ApiTransport(std::string server, std::string token);
    ApiTransport(std::string server, std::string token, Limits limits);
    ~ApiTransport() override;
    ApiTransport(const ApiTransport&) = delete;
    ApiTransport& operator=(const ApiTransport&) = delete;

    // Shuts the HTTP client down: running requests fail with ConnectionError, and so does every later one.
    void close();
    bool isClosed() const { return closed_; }

    const QUrl& baseUri() const { return baseUri_; }
    // The normalised origin, "https://host[:port]".
    const std::string& origin() const { return origin_; }
    // server_identity::serverIdentity of the origin: the key of everything stored per server.
    std::string identityOrigin() const;
    const std::string& token() const { return token_; }
    bool syncMetadata() const override { return syncMetadata_; }
    void setSyncMetadata(bool on) { syncMetadata_ = on; }
    const Limits& limits() const { return limits_; }

    // The decoded JSON object of a 2xx answer. `path` must begin with "/api/v1/" (ArgumentError otherwise)
    // and carry its query already encoded. Failures: ApiException (non-2xx), ConnectionError, TimeoutError,
    // FormatError (oversize or unreadable body), TypeError (JSON that is not an object).
    QCoro::Task<boost::json::object> request(std::string method, std::string path,
                                             std::optional<boost::json::value> body = std::nullopt) override;

    // A page of message records, read as it arrives (MessageTransport::requestPage): only what is kept of
    // it counts against maxBody, a record too large to keep whole is passed over however large it is.
    QCoro::Task<boost::json::object> requestPage(std::string path) override;

    QCoro::Task<boost::json::object> me();
    // POST /api/v1/auth/register when `registerAccount`, else /api/v1/auth/login. The user name is sent
    // without surrounding white space, the password unchanged; "login_kind" only when given.
    QCoro::Task<boost::json::object> authenticate(std::string username, std::string password,
                                                  std::optional<std::string> loginKind, bool registerAccount);
    QCoro::Task<boost::json::object> logout();
    QCoro::Task<boost::json::object> publicKey(std::string userId);
    QCoro::Task<boost::json::object> publishKey(std::string publicKey);
    QCoro::Task<boost::json::object> rotateKey(std::string previousKey, std::string publicKey,
                                               std::string password);
    QCoro::Task<boost::json::object> cancelKeyRotation(std::string previousKey, std::string publicKey);

    // Announces the upload, then (unless the server already holds it) sends its data in slices of
    // kAttachmentSliceBytes one after another, and completes it. Any failure stops the upload.
    QCoro::Task<void> uploadAttachment(boost::json::object upload) override;

    // TEST ONLY: one extra certificate that every transport trusts beside the system's roots for loopback
    // origins only (local_server_trust.h), so that tests and `scripts/run --local` can reach the local
    // server's self-signed certificate. The program calls it only when TAVIK_TEST_CA names a certificate
    // (what scripts/run --local sets); otherwise it trusts the system's roots alone. A null certificate
    // removes it.
    static void setTestTrustedCertificate(const QSslCertificate& certificate);

private:
    // Sends the request; the reply goes to a ResponseReader. ConnectionError when closed, ArgumentError for a
    // path outside the API.
    QNetworkReply* start(const std::string& method, const std::string& path,
                         const std::optional<std::string>& bodyText);
    // Sends `bodyText` (compact JSON) when given; wipes it afterwards, since it may hold a password.
    QCoro::Task<boost::json::object> send(std::string method, std::string path,
                                          std::optional<std::string> bodyText);
    QCoro::Task<boost::json::object> post(std::string path, boost::json::object body);

    QUrl baseUri_;
    std::string origin_;
    std::string token_;
    Limits limits_;
    bool syncMetadata_ = false;
    bool closed_ = false;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace tavik
