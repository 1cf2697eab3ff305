#include "tavik_messenger/api/response_reader.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <utility>

namespace tavik {
namespace {

// Errors of the connection itself (network, proxy, a broken HTTP stream), as opposed to the ones Qt derives
// from an HTTP status it received (400 comes as ProtocolInvalidOperationError, for one).
bool isConnectionError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code < 200) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

// Bytes the HTTP client holds for a reader with a sink.
constexpr qint64 kSinkBuffer = 1 << 20;

}  // namespace

ResponseReader::ResponseReader(QNetworkReply* reply, std::chrono::milliseconds headTimeout,
                               std::chrono::milliseconds idleTimeout, std::size_t maxBody, Sink sink)
    : reply_(reply), idleTimeout_(idleTimeout), maxBody_(maxBody), sink_(std::move(sink)) {
    // Held by the HTTP client until read: bounded, so that a busy event loop does not let a large answer
    // pile up there.
    if (sink_) reply->setReadBufferSize(kSinkBuffer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ResponseReader::onTimeout);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ResponseReader::onHead);
    connect(reply, &QNetworkReply::readyRead, this, &ResponseReader::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ResponseReader::onFinished);
    if (reply->isFinished()) {
        onFinished();
    } else {
        timer_.start(headTimeout);
    }
}

ResponseReader::~ResponseReader() {
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        if (!reply_->isFinished()) reply_->abort();
        reply_->deleteLater();
    }
}

void ResponseReader::onHead() {
    if (headSeen_ || isDone() || !reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    // Reading starts: from here on the idle limit applies.
    headSeen_ = true;
    timer_.start(idleTimeout_);
}

void ResponseReader::onReadyRead() {
    if (isDone()) return;
    onHead();
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty() || !take(chunk)) return;
    timer_.start(idleTimeout_);
}

void ResponseReader::onFinished() {
    if (isDone()) return;
    const auto error = reply_->error();
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isConnectionError(error) || !status.isValid()) {
        errorText_ = reply_->errorString();
        finish(Outcome::ConnectionFailed);
        return;
    }
    if (!take(reply_->readAll())) return;
    status_ = status.toInt();
    finish(Outcome::Answered);
}

void ResponseReader::onTimeout() {
    if (!isDone()) finish(Outcome::TimedOut);
}

bool ResponseReader::take(const QByteArray& chunk) {
    const QVariant status = reply_ ? reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (sink_ && status.isValid() && status.toInt() >= 200 && status.toInt() <= 299) {
        // Whatever came before the status was known goes first.
        const QByteArray held = std::exchange(body_, QByteArray());
        if ((held.isEmpty() || sink_(QByteArrayView(held))) && (chunk.isEmpty() || sink_(QByteArrayView(chunk))))
            return true;
        finish(Outcome::Stopped);
        return false;
    }
    if (static_cast<std::size_t>(body_.size()) + static_cast<std::size_t>(chunk.size()) > maxBody_) {
        finish(Outcome::TooLarge);
        return false;
    }
    body_ += chunk;
    return true;
}

void ResponseReader::finish(Outcome outcome) {
    outcome_ = outcome;
    timer_.stop();
    if (outcome != Outcome::Answered) body_.clear();
    if (reply_ != nullptr) {
        // A failed read cancels the stream before anyone hears of the failure.
        reply_->disconnect(this);
        if (!reply_->isFinished()) reply_->abort();
    }
    emit finished();
}

}  // namespace tavik
