/*
 * Turns a server URI and a user id into a file path and wraps that path in a FileAccountStorage.
 * The URI is first reduced to its origin, so differences in case, path or an explicit default port
 * do not change the name. The name holds a hash rather than the user id itself, so no character of
 * the id can act as part of a path.
 */
#include "tavik_messenger/storage/storage_io.h"

#include <QStandardPaths>
#include <QUrl>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/sha256.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/storage/file_account_storage.h"

namespace tavik::storage_io {
namespace {

// scheme://host[:port], lowercase, without the scheme's default port.
std::string originOf(std::string_view uri) {
    const QUrl url(QString::fromUtf8(uri.data(), static_cast<qsizetype>(uri.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        throw ArgumentError("Invalid server URI");
    }
    // FullyEncoded gives the ASCII form of an international host name, so its Unicode and its
    // encoded spelling name the same account file.
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6 literal
    QString origin = scheme + QLatin1String("://") + host;
    const int port = url.port(-1);
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    if (port != -1 && port != defaultPort) origin += QLatin1Char(':') + QString::number(port);
    return origin.toStdString();
}

}  // namespace

std::string accountFileName(std::string_view serverUri, std::string_view userId) {
    std::string material = server_identity::serverIdentity(originOf(serverUri));
    // Keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would hash alike.
    material += '\n';
    material += userId;
    return "account-" + hex::encode(crypto::sha256(asBytes(material))) + ".json";
}

QString applicationSupportDirectory() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) throw StateError("No application support folder");
    return folder;
}

// As this is a coroutine, a missing folder or a bad URI is thrown where the task is awaited, not
// at the call.
QCoro::Task<std::shared_ptr<AccountStorage>> openAccountStorage(std::string serverUri, std::string userId) {
    const QString folder = applicationSupportDirectory();
    auto opening = openAccountStorage(std::move(serverUri), std::move(userId), folder);
    co_return co_await std::move(opening);
}

QCoro::Task<std::shared_ptr<AccountStorage>> openAccountStorage(std::string serverUri, std::string userId,
                                                                QString directory) {
    const std::string name = accountFileName(serverUri, userId);
    const QString file = directory + QLatin1Char('/') + QString::fromStdString(name);
    co_return std::make_shared<FileAccountStorage>(file);
}

}  // namespace tavik::storage_io
