/*
 * Keeps one extra certificate for the whole process and adds it to the TLS settings of loopback
 * requests only.
 */
#include "tavik_messenger/api/local_server_trust.h"

#include <QHostAddress>

namespace tavik::local_server_trust {
namespace {

QSslCertificate& extraCertificate() {
    static QSslCertificate certificate;
    return certificate;
}

}  // namespace

void setCertificate(const QSslCertificate& certificate) {
    extraCertificate() = certificate;
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host();
    if (host.isEmpty()) return false;
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    // Only an address literal: a name that merely resolves here may resolve elsewhere tomorrow.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QSslConfiguration> configurationFor(const QUrl& url) {
    if (extraCertificate().isNull() || !isLoopback(url)) return std::nullopt;
    // A copy is extended, so the default configuration that other requests use never gains the
    // extra certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(extraCertificate());
    return tls;
}

}  // namespace tavik::local_server_trust
