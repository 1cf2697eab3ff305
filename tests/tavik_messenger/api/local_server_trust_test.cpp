/*
 * Runs a table of origins through local_server_trust and checks that isLoopback and
 * configurationFor agree: a TLS configuration exists for loopback hosts and for no other origin
 * listed. The extra certificate is state shared by the whole process, so it is set before the
 * table is walked and cleared at the end.
 */
#include "tavik_messenger/api/local_server_trust.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <vector>

#include "devserver/test_certificate.h"

namespace tavik {
namespace {

// The certificate of TAVIK_TEST_CA is added for this machine's origins only; any other host is checked
// against the system's roots alone, whatever the certificate claims to be.
TEST(LocalServerTrustTest, TheExtraCertificateCountsForLoopbackOriginsOnly) {
    const QSslCertificate certificate = devserver::makeTestCertificate().certificate;
    local_server_trust::setCertificate(certificate);
    struct Case {
        const char* origin;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"https://127.0.0.1:8443", true},
        {"https://127.4.5.6", true},
        {"https://[::1]:8443", true},
        {"https://localhost:8443", true},
        {"https://LocalHost", true},
        {"https://example.com", false},
        {"https://10.0.0.1:8443", false},
        {"https://128.0.0.1", false},
        {"https://126.255.255.255", false},
        {"https://[::2]", false},
        {"https://0.0.0.0", false},
        {"https://localhost.example.com", false},
        {"https://127.0.0.1.example.com", false},
        {"https://mylocalhost", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        const QUrl url(QString::fromLatin1(c.origin) + QStringLiteral("/api/v1/version"));
        EXPECT_EQ(local_server_trust::isLoopback(url), c.trusted);
        const auto tls = local_server_trust::configurationFor(url);
        ASSERT_EQ(tls.has_value(), c.trusted);
        if (tls) {
            EXPECT_TRUE(tls->caCertificates().contains(certificate));
            // Beside the system's roots, not instead of them.
            EXPECT_EQ(tls->caCertificates().size(),
                      QSslConfiguration::defaultConfiguration().caCertificates().size() + 1);
        }
    }

    // A null certificate turns the extra trust off, so even a loopback origin gets no
    // configuration.
    local_server_trust::setCertificate(QSslCertificate());
    EXPECT_FALSE(
        local_server_trust::configurationFor(QUrl(QStringLiteral("https://127.0.0.1:1"))).has_value());
}

}  // namespace
}  // namespace tavik
