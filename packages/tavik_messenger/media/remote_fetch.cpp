/*
 * Downloads one body over HTTP with limits on size and time, and turns each way of ending into a
 * result or an exception. RemoteFetch::get sends the request and puts a FetchReader on the reply;
 * the reader follows the reply's signals, settles on one outcome and emits finished(), which wakes
 * get. close() reaches a running reader through the closing() signal. The reader lives in the
 * coroutine's frame, so leaving get also releases the reply.
 */
#include "tavik_messenger/media/remote_fetch.h"

#include <qcoro/qcorosignal.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "message_pipeline/core/errors.h"

namespace tavik {

namespace {

// Small enough that Qt never holds much more than what was read; the limit is checked on every piece.
constexpr qint64 kReadBuffer = 64 * 1024;

// Follows one reply: checks the head, takes the body piece by piece, and aborts at the first limit.
class FetchReader final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Pending, Done, BadAnswer, TooLarge, TimedOut, Failed };

    FetchReader(QNetworkReply* reply, qint64 maxBytes, std::chrono::milliseconds timeout, qint64* received)
        : reply_(reply), maxBytes_(maxBytes), received_(received) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { finish(Outcome::TimedOut); });
        connect(reply, &QNetworkReply::metaDataChanged, this, &FetchReader::onHead);
        connect(reply, &QNetworkReply::readyRead, this, &FetchReader::onReadyRead);
        connect(reply, &QNetworkReply::finished, this, &FetchReader::onFinished);
        timer_.start(timeout);
        // A reply that is already finished will not signal again, so its end is handled here; get
        // checks the outcome before it waits.
        if (reply->isFinished()) onFinished();
    }

    ~FetchReader() override {
        if (reply_) {
            // Disconnected first, because abort() makes the reply emit finished() and that must
            // not call back into a reader being destroyed.
            reply_->disconnect(this);
            if (!reply_->isFinished()) reply_->abort();
            reply_->deleteLater();
        }
    }

    Outcome outcome() const { return outcome_; }
    QByteArray takeBody() { return std::move(body_); }
    QString errorText() const { return errorText_; }
    void cancel() {
        errorText_ = QStringLiteral("Closed");
        finish(Outcome::Failed);
    }

Q_SIGNALS:
    void finished();

private:
    void onHead() {
        if (outcome_ != Outcome::Pending || headChecked_) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status the head has not arrived yet; headChecked_ stays false so that a later
        // signal tries again.
        if (!status.isValid()) return;
        headChecked_ = true;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        // Redirects are not followed, so a 301 or 302 ends here like a 404. An announced length
        // over the limit is also a BadAnswer; TooLarge is kept for bodies that pass it while
        // streaming.
        if (status.toInt() != 200 || (length.isValid() && length.toLongLong() > maxBytes_)) {
            finish(Outcome::BadAnswer);
        }
    }

    void onReadyRead() {
        if (outcome_ != Outcome::Pending) return;
        // The head is judged before a byte is taken, so the body of a refused answer is not
        // collected.
        onHead();
        if (outcome_ != Outcome::Pending) return;
        while (reply_->bytesAvailable() > 0) {
            const qint64 next = reply_->bytesAvailable();
            // Tested before reading, so body_ never grows past the limit. With a limit of 4194304
            // and 4194000 bytes held, 304 more still fit, while 305 end the transfer.
            if (body_.size() + next > maxBytes_) {
                finish(Outcome::TooLarge);
                return;
            }
            const QByteArray piece = reply_->read(next);
            *received_ += piece.size();
            body_ += piece;
        }
    }

    void onFinished() {
        if (outcome_ != Outcome::Pending) return;
        // Takes what is still buffered first; otherwise the length comparison below would see a
        // body that is too short. This can itself settle the outcome.
        onReadyRead();
        if (outcome_ != Outcome::Pending) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status at all means no HTTP answer came, as when the connection fails.
        if (!status.isValid()) {
            errorText_ = reply_->errorString();
            finish(Outcome::Failed);
            return;
        }
        if (status.toInt() != 200) {
            finish(Outcome::BadAnswer);
            return;
        }
        // A 200 whose body broke off is no image. Qt says so by an error, but not every time: a connection
        // closed short of the announced length can also end without one.
        if (reply_->error() != QNetworkReply::NoError) {
            errorText_ = reply_->errorString();
            finish(Outcome::Failed);
            return;
        }
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != body_.size()) {
            errorText_ = QStringLiteral("Incomplete answer");
            finish(Outcome::Failed);
            return;
        }
        finish(Outcome::Done);
    }

    // The first outcome wins and later calls do nothing, so a timeout, a close and the end of the
    // reply cannot override one another. The outcome is set and the reply disconnected before
    // abort(), whose own finished() signal would otherwise be taken for the end of the transfer.
    void finish(Outcome outcome) {
        if (outcome_ != Outcome::Pending) return;
        outcome_ = outcome;
        timer_.stop();
        // A partial body is dropped, so takeBody() has bytes only after Done.
        if (outcome != Outcome::Done) body_.clear();
        if (reply_) {
            reply_->disconnect(this);
            if (!reply_->isFinished()) reply_->abort();
        }
        // Comes last, since get reads the outcome, the text and the body once it wakes.
        emit finished();
    }

    QPointer<QNetworkReply> reply_;
    QTimer timer_;
    qint64 maxBytes_;
    // Points into the RemoteFetch, which get keeps alive through its shared_ptr for as long as the
    // reader exists.
    qint64* received_;
    bool headChecked_ = false;
    Outcome outcome_ = Outcome::Pending;
    QByteArray body_;
    QString errorText_;
};

}  // namespace

RemoteFetch::RemoteFetch() : network_(std::make_unique<QNetworkAccessManager>()) {
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    network_->setCookieJar(nullptr);
}

RemoteFetch::~RemoteFetch() {
    close();
}

void RemoteFetch::close() {
    if (closed_) return;
    // Set before the signal, so a get started in response to it is refused.
    closed_ = true;
    emit closing();
    network_->clearConnectionCache();
}

QCoro::Task<QByteArray> RemoteFetch::get(std::shared_ptr<RemoteFetch> client, QUrl url, FetchLimits limits) {
    if (client->closed_) throw ConnectionError("Client closed");
    // The count starts afresh for each fetch, as an open client can be used again.
    client->received_ = 0;

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Fixed values where Qt would otherwise send its own: nothing about the user's system, and no
    // compression, so the limit counts the bytes that arrive and nothing inflates behind it.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Accept-Language", "*");
    request.setRawHeader("User-Agent", "Mozilla/5.0");

    QNetworkReply* reply = client->network_->get(request);
    reply->setReadBufferSize(kReadBuffer);
    FetchReader reader(reply, limits.maxBytes, limits.timeout, &client->received_);
    // close() thus ends the wait at once: cancel() settles on Failed with the text "Closed", and
    // get throws ConnectionError.
    QObject::connect(client.get(), &RemoteFetch::closing, &reader, &FetchReader::cancel);
    // Waiting for finished() after the constructor has already settled the outcome would never
    // end.
    if (reader.outcome() == FetchReader::Outcome::Pending) {
        auto done = qCoro(&reader, &FetchReader::finished);
        co_await std::move(done);
    }
    switch (reader.outcome()) {
        case FetchReader::Outcome::Done:
            break;
        case FetchReader::Outcome::BadAnswer:
            throw FormatError(limits.badAnswer);
        case FetchReader::Outcome::TooLarge:
            throw FormatError(limits.tooLarge);
        case FetchReader::Outcome::TimedOut:
            throw TimeoutError("No complete answer in time");
        case FetchReader::Outcome::Pending:
        case FetchReader::Outcome::Failed:
            throw ConnectionError(reader.errorText().toStdString());
    }
    co_return reader.takeBody();
}

}  // namespace tavik

#include "remote_fetch.moc"
