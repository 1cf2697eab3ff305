// The call server's ICE configuration as the call stack turns it into webrtcbin addresses. Whatever the
// server sends, only STUN and TURN addresses come out, each a plain authority (a host, maybe a port) with no
// path, query or fragment, and for TURN exactly the user name and credential the entry gave, so nothing in
// a URL can move the host or the credentials.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ice_servers.h"

namespace {

using tavik::runner::ice_servers::addresses;

// One address against the entry it came from.
bool wellFormed(const std::string& address, const QJsonObject& entry) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    if (url.scheme() == QStringLiteral("stun")) return url.userInfo().isEmpty();
    if (url.scheme() != QStringLiteral("turn") && url.scheme() != QStringLiteral("turns")) return false;
    return url.userName(QUrl::FullyDecoded) == entry.value(QStringLiteral("username")).toString() &&
           url.password(QUrl::FullyDecoded) == entry.value(QStringLiteral("credential")).toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> all = addresses(input);
    // Entry by entry, so each address can be held against its own credentials; the whole list is the same
    // addresses in the same order.
    const QJsonObject configuration = QJsonDocument::fromJson(QByteArray::fromStdString(input)).object();
    std::size_t next = 0;
    for (const QJsonValue server : configuration.value(QStringLiteral("iceServers")).toArray()) {
        const QJsonObject entry = server.toObject();
        QJsonObject alone;
        alone.insert(QStringLiteral("iceServers"), QJsonArray{entry});
        for (const std::string& address :
             addresses(QJsonDocument(alone).toJson(QJsonDocument::Compact).toStdString())) {
            if (!wellFormed(address, entry)) __builtin_trap();
            if (next >= all.size() || all[next] != address) __builtin_trap();
            ++next;
        }
    }
    if (next != all.size()) __builtin_trap();
    return 0;
}
