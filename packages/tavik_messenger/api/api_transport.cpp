#include "tavik_messenger/api/api_transport.h"

#include <qcoro/qcorosignal.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>
#include <exception>

#include "message_pipeline/client/page_reader.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/core/utf8.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/api/error_code.h"
#include "tavik_messenger/api/local_server_trust.h"
#include "tavik_messenger/api/response_reader.h"
#include "tavik_messenger/api/server_identity.h"

// Each call is made in a statement of its own and its task awaited afterwards: GCC 12 destroys owning
// temporaries of a co_await full-expression twice.

namespace tavik {
namespace bj = boost::json;
namespace {

void wipe(std::string& text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

// Wipes a string holding a secret when the scope ends, failures included.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : text_(&text) {}
    explicit WipeOnExit(std::optional<std::string>& text) : text_(text ? &*text : nullptr) {}
    ~WipeOnExit() {
        if (text_ != nullptr) wipe(*text_);
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string* text_;
};

bool hasControlCharacters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Compact JSON of a body holding a secret under `secretKey`; the JSON tree's copy is wiped at once.
std::string serialiseSecret(bj::object& body, const char* secretKey) {
    std::string text = json::compact(body);
    auto& secret = body[secretKey].as_string();
    secureWipe(secret.data(), secret.size());
    return text;
}

}  // namespace

ApiTransport::ApiTransport(std::string server, std::string token)
    : ApiTransport(std::move(server), std::move(token), Limits()) {}

ApiTransport::ApiTransport(std::string server, std::string token, Limits limits)
    : origin_(client_adapters::normalizeServerUrl(server)),
      token_(std::move(token)),
      limits_(limits),
      network_(std::make_unique<QNetworkAccessManager>()) {
    if (hasControlCharacters(token_)) throw ArgumentError("Invalid token");
    baseUri_ = QUrl(QString::fromStdString(origin_), QUrl::StrictMode);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiTransport::~ApiTransport() {
    close();
}

void ApiTransport::close() {
    if (closed_) return;
    closed_ = true;
    // Replies are children of their manager; aborting one ends its reader with a connection error.
    const auto replies = network_->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (!reply->isFinished()) reply->abort();
    }
    network_->clearConnectionCache();
}

std::string ApiTransport::identityOrigin() const {
    return server_identity::serverIdentity(origin_);
}

void ApiTransport::setTestTrustedCertificate(const QSslCertificate& certificate) {
    local_server_trust::setCertificate(certificate);
}

QNetworkReply* ApiTransport::start(const std::string& method, const std::string& path,
                                   const std::optional<std::string>& bodyText) {
    if (closed_) throw ConnectionError("Network access is closed");
    // A path that is not under the API could leave the origin (e.g. "//other.host/") and take the token
    // along.
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(origin_ + path), QUrl::StrictMode);
    if (!path.starts_with("/api/v1/") || !url.isValid() || url.hasFragment())
        throw ArgumentError("Invalid API path");

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Only the headers set here travel: no cookies are kept or sent.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (auto tls = local_server_trust::configurationFor(url)) request.setSslConfiguration(*tls);
    // Qt sends these three whenever they are not set and cannot leave them out. Fixed values tell the server
    // nothing of the user's system (its language above all); "identity" asks for no compression and turns
    // Qt's transparent decompression off, so the size limit counts the bytes that actually arrive.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Accept-Language", "*");
    request.setRawHeader("User-Agent", "Mozilla/5.0");
    if (!token_.empty()) request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(token_));

    const QByteArray verb = QByteArray::fromStdString(method);
    if (bodyText) {
        request.setRawHeader("Content-Type", "application/json");
        const QByteArray data(bodyText->data(), static_cast<qsizetype>(bodyText->size()));
        return network_->sendCustomRequest(request, verb, data);
    }
    return network_->sendCustomRequest(request, verb);
}

namespace {

// The failure a finished read stands for, if any; a non-2xx answer becomes its ApiException.
void requireSuccess(const ResponseReader& reader) {
    switch (reader.outcome()) {
        case ResponseReader::Outcome::TimedOut:
            throw TimeoutError("No answer in time");
        case ResponseReader::Outcome::TooLarge:
            throw AnswerTooLarge();
        case ResponseReader::Outcome::ConnectionFailed:
            throw ConnectionError(reader.errorText().toStdString());
        case ResponseReader::Outcome::Stopped:
        case ResponseReader::Outcome::Pending:
        case ResponseReader::Outcome::Answered:
            break;
    }
    const int status = reader.status();
    const std::string_view body(reader.body().constData(), static_cast<std::size_t>(reader.body().size()));
    if (reader.outcome() == ResponseReader::Outcome::Answered && (status < 200 || status > 299))
        throw ApiException(status, api_errors::errorCode(body));
}

}  // namespace

QCoro::Task<bj::object> ApiTransport::send(std::string method, std::string path,
                                           std::optional<std::string> bodyText) {
    const WipeOnExit wipeBody(bodyText);
    QNetworkReply* reply = start(method, path, bodyText);
    // From here on nothing of the transport is touched: it may be closed or gone when the reader is done.
    ResponseReader reader(reply, limits_.headTimeout, limits_.idleTimeout, limits_.maxBody);
    if (!reader.isDone()) {
        auto done = qCoro(&reader, &ResponseReader::finished);
        co_await std::move(done);
    }
    requireSuccess(reader);
    const std::string_view body(reader.body().constData(), static_cast<std::size_t>(reader.body().size()));
    utf8::requireValid(body);
    co_return json::parseObject(body);
}

QCoro::Task<bj::object> ApiTransport::requestPage(std::string path) {
    QNetworkReply* reply = start("GET", path, std::nullopt);
    // The page is read as it arrives: only the kept form of each record is held, and only that counts
    // against the size limit, so a record far over it is passed over rather than failing the page.
    reliable_client::PageReader page(limits_.maxBody);
    std::exception_ptr failure;
    ResponseReader reader(reply, limits_.headTimeout, limits_.idleTimeout, limits_.maxBody,
                          [&page, &failure](QByteArrayView chunk) {
                              try {
                                  page.feed(std::string_view(chunk.data(), static_cast<std::size_t>(chunk.size())));
                                  return true;
                              } catch (...) {
                                  failure = std::current_exception();
                                  return false;
                              }
                          });
    if (!reader.isDone()) {
        auto done = qCoro(&reader, &ResponseReader::finished);
        co_await std::move(done);
    }
    if (failure) std::rethrow_exception(failure);
    requireSuccess(reader);
    co_return page.finish();
}

QCoro::Task<bj::object> ApiTransport::request(std::string method, std::string path,
                                              std::optional<bj::value> body) {
    std::optional<std::string> text;
    if (body) text = json::compact(*body);
    auto sending = send(std::move(method), std::move(path), std::move(text));
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::post(std::string path, bj::object body) {
    std::optional<std::string> text = json::compact(body);
    auto sending = send("POST", std::move(path), std::move(text));
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::me() {
    auto sending = send("GET", "/api/v1/me", std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::authenticate(std::string username, std::string password,
                                                   std::optional<std::string> loginKind,
                                                   bool registerAccount) {
    const WipeOnExit wipePassword(password);
    bj::object body;
    body["username"] = utf8::trim(username);
    body["password"] = password;
    if (loginKind) body["login_kind"] = *loginKind;
    std::optional<std::string> text = serialiseSecret(body, "password");
    auto sending =
        send("POST", registerAccount ? "/api/v1/auth/register" : "/api/v1/auth/login", std::move(text));
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::logout() {
    auto sending = send("POST", "/api/v1/auth/logout", std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::publicKey(std::string userId) {
    // Every byte outside the unreserved set is percent-encoded, "+" and "&" included.
    const QByteArray encoded = QByteArray::fromStdString(userId).toPercentEncoding();
    auto sending = send("GET", "/api/v1/keys?user_id=" + encoded.toStdString(), std::nullopt);
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::publishKey(std::string publicKey) {
    bj::object body;
    body["public_key"] = publicKey;
    auto sending = post("/api/v1/keys", std::move(body));
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::rotateKey(std::string previousKey, std::string publicKey,
                                                std::string password) {
    const WipeOnExit wipePassword(password);
    bj::object body;
    body["previous_key"] = previousKey;
    body["public_key"] = publicKey;
    body["password"] = password;
    std::optional<std::string> text = serialiseSecret(body, "password");
    auto sending = send("POST", "/api/v1/keys/rotate", std::move(text));
    co_return co_await std::move(sending);
}

QCoro::Task<bj::object> ApiTransport::cancelKeyRotation(std::string previousKey, std::string publicKey) {
    bj::object body;
    body["previous_key"] = previousKey;
    body["public_key"] = publicKey;
    auto sending = post("/api/v1/keys/rotation/cancel", std::move(body));
    co_return co_await std::move(sending);
}

QCoro::Task<void> ApiTransport::uploadAttachment(bj::object upload) {
    const std::string id = json::requireString(upload, "id");
    const Bytes data = base64::decode(json::requireString(upload, "data"));

    bj::object announcement;
    announcement["id"] = id;
    for (const char* key : {"chat_id", "size", "sha256"}) {
        const bj::value* value = upload.if_contains(key);
        announcement[key] = value != nullptr ? *value : bj::value(nullptr);
    }
    if (const bj::value* kind = upload.if_contains("kind"); kind != nullptr && !kind->is_null()) {
        announcement["kind"] = *kind;
    }
    auto announcing = post("/api/v1/attachments", std::move(announcement));
    const bj::object answer = co_await std::move(announcing);
    if (const bj::value* ready = answer.if_contains("ready");
        ready != nullptr && ready->is_bool() && ready->get_bool()) {
        co_return;
    }

    const ByteView bytes(data);
    for (std::size_t offset = 0, index = 0; offset < bytes.size(); offset += kAttachmentSliceBytes, ++index) {
        const std::size_t length = std::min(kAttachmentSliceBytes, bytes.size() - offset);
        bj::object chunk;
        chunk["id"] = id;
        chunk["index"] = static_cast<std::int64_t>(index);
        chunk["data"] = base64::encode(bytes.subspan(offset, length));
        auto sending = post("/api/v1/attachments/chunk", std::move(chunk));
        co_await std::move(sending);
    }

    bj::object completion;
    completion["id"] = id;
    auto completing = post("/api/v1/attachments/complete", std::move(completion));
    co_await std::move(completing);
}

}  // namespace tavik
