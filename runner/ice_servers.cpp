#include "ice_servers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace tavik::runner::ice_servers {

namespace {

// "stun:host:port" and "turn:host:port" as webrtcbin wants them, with the TURN credentials in the address.
std::string iceUrl(const QString& url, const QString& user, const QString& credential) {
    const int colon = url.indexOf(':');
    if (colon < 0) return {};
    const QString scheme = url.left(colon);
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QStringLiteral("//"))) rest = rest.mid(2);
    rest = rest.section('?', 0, 0);
    // A host and an optional port only: a path, a fragment or an "@" would change what webrtcbin reads as
    // the host or the credentials.
    const QUrl authority(QStringLiteral("stun://") + rest, QUrl::StrictMode);
    if (rest.contains('@') || !authority.isValid() || authority.host().isEmpty() ||
        !authority.path().isEmpty() || authority.hasQuery() || authority.hasFragment())
        return {};
    if (scheme == QStringLiteral("stun")) return ("stun://" + rest).toStdString();
    if (scheme == QStringLiteral("turn") || scheme == QStringLiteral("turns")) {
        const QString auth = QString::fromUtf8(QUrl::toPercentEncoding(user)) + ':' +
                             QString::fromUtf8(QUrl::toPercentEncoding(credential)) + '@';
        return (scheme + "://" + auth + rest).toStdString();
    }
    return {};
}

}  // namespace

std::vector<std::string> addresses(const std::string& configurationJson) {
    std::vector<std::string> out;
    const QJsonObject configuration = QJsonDocument::fromJson(QByteArray::fromStdString(configurationJson)).object();
    for (const QJsonValue server : configuration.value(QStringLiteral("iceServers")).toArray()) {
        const QJsonObject entry = server.toObject();
        QJsonArray urls = entry.value(QStringLiteral("urls")).toArray();
        if (entry.value(QStringLiteral("urls")).isString()) urls = {entry.value(QStringLiteral("urls"))};
        for (const QJsonValue url : urls) {
            std::string address = iceUrl(url.toString(), entry.value(QStringLiteral("username")).toString(),
                                         entry.value(QStringLiteral("credential")).toString());
            if (!address.empty()) out.push_back(std::move(address));
        }
    }
    return out;
}

}  // namespace tavik::runner::ice_servers
