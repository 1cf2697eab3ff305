#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace tavik::devserver {

// A throw-away TLS identity for 127.0.0.1 and localhost, made at start and never written to disk except
// the certificate (which clients add as their one extra trusted certificate).
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QByteArray certificatePem;
};

// A fresh P-256 key and a self-signed certificate valid from an hour ago for 30 days, with the subject
// alternative names IP:127.0.0.1 and DNS:localhost. Throws StateError when the library fails.
TestCertificate makeTestCertificate();

}  // namespace tavik::devserver
