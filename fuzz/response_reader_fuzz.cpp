// How the response reader takes an answer apart as the HTTP client delivers it: heads, body chunks,
// errors and the end arrive in the order the input says, on a reply that stands in for the client's. The
// reader ends at most once and then hears nothing more; an answer keeps every byte delivered, in order, and
// no more than the limit; a body over the limit, a broken connection or an end without a head fail with
// nothing kept, and a failure cancels a stream that is still open.
#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "fuzz_application.h"
#include "tavik_messenger/api/response_reader.h"

namespace {

using tavik::ResponseReader;

class ScriptedReply final : public QNetworkReply {
public:
    ScriptedReply() { open(QIODevice::ReadOnly); }

    void head(int status) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        emit metaDataChanged();
    }
    void bareMetaData() { emit metaDataChanged(); }
    // Bytes that arrive; `announce` says whether readyRead tells of them.
    void deliver(const QByteArray& bytes, bool announce) {
        pending_ += bytes;
        delivered += bytes;
        if (announce) emit readyRead();
    }
    void fail(NetworkError code) { setError(code, QStringLiteral("scripted failure")); }
    void end() {
        setFinished(true);
        emit finished();
    }

    // Like the client's: cancelling reports the error and ends the reply at once.
    void abort() override {
        ++aborts;
        if (isFinished()) return;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        setFinished(true);
        emit finished();
    }
    qint64 bytesAvailable() const override { return pending_.size() + QIODevice::bytesAvailable(); }

    QByteArray delivered;
    int aborts = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, pending_.size());
        std::memcpy(data, pending_.constData(), static_cast<std::size_t>(n));
        pending_.remove(0, n);
        return n;
    }

private:
    QByteArray pending_;
};

bool isConnectionError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code < 200) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavik::fuzz::needApplication("response_reader_fuzz");

    // Bytes 0-1: the body limit; then steps, each a code byte and its operands.
    if (size < 2) return 0;
    const std::size_t maxBody = static_cast<std::size_t>(data[0]) << 8 | data[1];
    auto* reply = new ScriptedReply;
    std::optional<ResponseReader> reader;
    reader.emplace(reply, std::chrono::hours(1), std::chrono::hours(1), maxBody);
    int finishedCount = 0;
    QObject::connect(&*reader, &ResponseReader::finished, [&] { ++finishedCount; });

    // What the reader had seen when it ended.
    std::optional<ResponseReader::Outcome> endedWith;
    QByteArray deliveredAtEnd;
    QByteArray bodyAtEnd;
    int statusAtEnd = 0;
    bool replyFinishedAtEnd = false;
    int abortsAtEnd = 0;
    std::optional<int> lastStatus;
    QNetworkReply::NetworkError errorAtEnd = QNetworkReply::NoError;

    std::size_t at = 2;
    while (at < size && !reply->isFinished()) {
        const std::uint8_t op = data[at++];
        switch (op % 6) {
            case 0: {  // head with a status
                if (at + 2 > size) break;
                const int status = data[at] << 8 | data[at + 1];
                at += 2;
                lastStatus = status;
                reply->head(status);
                break;
            }
            case 1:
                reply->bareMetaData();
                break;
            case 2:
            case 3: {  // body bytes: a length byte, then that many (as far as there are)
                if (at >= size) break;
                const std::size_t want = data[at];
                ++at;
                const std::size_t n = std::min(want, size - at);
                reply->deliver(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)),
                               op % 6 == 2);
                at += n;
                break;
            }
            case 4: {  // an error code of the client
                if (at >= size) break;
                const int codes[] = {QNetworkReply::NoError,
                                     QNetworkReply::ConnectionRefusedError,
                                     QNetworkReply::RemoteHostClosedError,
                                     QNetworkReply::TimeoutError,
                                     QNetworkReply::ProxyConnectionRefusedError,
                                     QNetworkReply::ContentNotFoundError,
                                     QNetworkReply::ProtocolInvalidOperationError,
                                     QNetworkReply::ProtocolUnknownError,
                                     QNetworkReply::ProtocolFailure,
                                     QNetworkReply::InternalServerError,
                                     QNetworkReply::UnknownNetworkError};
                reply->fail(static_cast<QNetworkReply::NetworkError>(codes[data[at++] % std::size(codes)]));
                break;
            }
            default:
                errorAtEnd = reply->error();
                reply->end();
                break;
        }
        if (reader->isDone() && !endedWith) {
            endedWith = reader->outcome();
            deliveredAtEnd = reply->delivered;
            bodyAtEnd = reader->body();
            statusAtEnd = reader->status();
            replyFinishedAtEnd = reply->isFinished();
            abortsAtEnd = reply->aborts;
        }
    }
    // A reply that ended on its own, or was cancelled, says no more.
    if (reply->isFinished() && !reader->isDone()) __builtin_trap();

    if (!endedWith) {
        if (finishedCount != 0 || reader->outcome() != ResponseReader::Outcome::Pending) __builtin_trap();
        // Announced bytes over the limit end the read at once; what was read is what came, in order.
        if (static_cast<std::size_t>(reader->body().size()) > maxBody) __builtin_trap();
        if (!reply->delivered.startsWith(reader->body())) __builtin_trap();
    } else {
        if (finishedCount != 1 || reader->outcome() != *endedWith) __builtin_trap();
        // Nothing after the end changes what was read.
        if (reader->body() != bodyAtEnd || reader->status() != statusAtEnd) __builtin_trap();
        // A read that ends leaves no stream open: it ended, or the reader cancelled it.
        if (!replyFinishedAtEnd) __builtin_trap();
        switch (*endedWith) {
            case ResponseReader::Outcome::Answered:
                if (bodyAtEnd != deliveredAtEnd) __builtin_trap();
                if (static_cast<std::size_t>(bodyAtEnd.size()) > maxBody) __builtin_trap();
                if (!lastStatus || statusAtEnd != *lastStatus || isConnectionError(errorAtEnd)) __builtin_trap();
                if (abortsAtEnd != 0) __builtin_trap();
                break;
            case ResponseReader::Outcome::TooLarge:
                if (static_cast<std::size_t>(deliveredAtEnd.size()) <= maxBody || !bodyAtEnd.isEmpty())
                    __builtin_trap();
                break;
            case ResponseReader::Outcome::ConnectionFailed:
                if (!bodyAtEnd.isEmpty() || (lastStatus && !isConnectionError(errorAtEnd))) __builtin_trap();
                if (reader->errorText().isEmpty()) __builtin_trap();
                break;
            default:
                __builtin_trap();  // no timer can fire here
        }
    }
    reader.reset();
    // The reader hands the reply to the event loop for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
