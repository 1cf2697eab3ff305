/*
 * Checks a typed server address and rebuilds it from its host and port, so that different
 * spellings of one origin come out the same.
 */
#include "tavik_messenger/api/client_adapters.h"

#include <QString>
#include <QUrl>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/api/server_identity.h"

namespace tavik::client_adapters {

std::string defaultApiUrl() {
    return TAVIK_DEFAULT_API_URL;
}

std::string normalizeServerUrl(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) throw FormatError("Invalid server address");

    const QString path = url.path(QUrl::FullyEncoded);
    // A lone "/" is accepted as a path; it disappears because the origin is put together anew
    // below.
    const bool acceptable = !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() &&
                            !url.hasFragment() && (path.isEmpty() || path == QLatin1String("/")) &&
                            url.scheme() == QLatin1String("https");
    if (!acceptable) throw ArgumentError("Use HTTPS server origin");

    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');  // IPv6 literal
    QString origin = QLatin1String("https://") + host;
    const int port = url.port(443);
    if (port != 443) origin += QLatin1Char(':') + QString::number(port);
    return server_identity::serverEndpoint(origin.toStdString());
}

}  // namespace tavik::client_adapters
