#pragma once

// One GET of remote content named in a post, on a network manager of its own: no redirects, cookies, cache,
// credentials or headers of the messenger. The answer must be 200 and announce at most `maxBytes`; the body
// is read as it arrives and the transfer is aborted as soon as it would pass `maxBytes`; the whole fetch,
// head and body, has `timeout`. close() ends a running transfer.
//
//     auto client = std::make_shared<RemoteFetch>();
//     auto getting = RemoteFetch::get(client, url, {4 << 20, 20s});
//     const QByteArray body = co_await std::move(getting);
//
// Failures: FormatError (status, announced or streamed size), TimeoutError, ConnectionError (also after
// close()).

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavik {

struct FetchLimits {
    qint64 maxBytes = 0;
    std::chrono::milliseconds timeout{0};
    // The messages of the refusals.
    std::string badAnswer = "Invalid response";
    std::string tooLarge = "Response too large";
};

class RemoteFetch final : public QObject {
    Q_OBJECT
public:
    RemoteFetch();
    ~RemoteFetch() override;

    void close();
    bool isClosed() const { return closed_; }
    // Bytes taken from the network so far by the running or last fetch.
    qint64 received() const { return received_; }

    // The client stays alive while the fetch runs; it may be closed meanwhile.
    static QCoro::Task<QByteArray> get(std::shared_ptr<RemoteFetch> client, QUrl url, FetchLimits limits);

Q_SIGNALS:
    void closing();

private:
    std::unique_ptr<QNetworkAccessManager> network_;
    bool closed_ = false;
    qint64 received_ = 0;
};

}  // namespace tavik
