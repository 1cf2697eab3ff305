/*
 * Parses an address strictly and returns the QUrl only if it passes every test on scheme, port and
 * host. videoUrl builds on imageUrl and adds the path test, so callers should request the returned
 * URL, not their original text.
 */
#include "tavik_messenger/media/remote_address.h"

#include <QHostAddress>

#include <algorithm>

namespace tavik::remote_address {

std::optional<QUrl> imageUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.hasFragment()) return std::nullopt;
    if (!url.userInfo(QUrl::FullyEncoded).isEmpty()) return std::nullopt;
    if (url.port() != -1 && url.port() != 443) return std::nullopt;
    // The ASCII form is what the resolver gets; Qt has lower-cased it and turned numeric hosts into dotted
    // addresses by now.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty() || !host.contains(QLatin1Char('.')) || host.contains(QLatin1Char(':')))
        return std::nullopt;
    if (QHostAddress address; address.setAddress(host)) return std::nullopt;
    for (const char* ending : {".", ".local", ".localhost", ".internal"}) {
        if (host.endsWith(QLatin1String(ending))) return std::nullopt;
    }
    // Refuses names made only of digits and dots that the address parse above did not take, such
    // as one with five groups.
    if (std::all_of(host.begin(), host.end(), [](QChar c) { return c == QLatin1Char('.') || c.isDigit(); })) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> videoUrl(const QString& text) {
    auto url = imageUrl(text);
    // Only the path counts; an ".mp4" in the query does not help.
    if (!url || !url->path(QUrl::FullyEncoded).toLower().endsWith(QLatin1String(".mp4"))) return std::nullopt;
    return url;
}

}  // namespace tavik::remote_address
