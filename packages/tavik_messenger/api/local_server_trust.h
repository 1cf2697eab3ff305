#pragma once

// The one extra certificate a test or `scripts/run --local` may name so that the transport reaches the local
// server's self-signed certificate. It counts for origins on this machine only (127.0.0.0/8, ::1,
// localhost): a certificate meant for the local server vouches for no other host.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

namespace tavik::local_server_trust {

// A null certificate removes it.
void setCertificate(const QSslCertificate& certificate);

// Whether `url` names this machine by a loopback address or as localhost; no name is looked up.
bool isLoopback(const QUrl& url);

// The TLS configuration for a request to `url`: the system's roots and the extra certificate when one is set
// and `url` is a loopback origin; otherwise nothing, and the request keeps the default configuration.
std::optional<QSslConfiguration> configurationFor(const QUrl& url);

}  // namespace tavik::local_server_trust
