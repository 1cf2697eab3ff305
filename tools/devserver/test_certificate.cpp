/*
 * Builds a self-signed TLS identity with OpenSSL and hands it over as Qt objects. The fields and
 * extensions are filled in first and the signature comes last, because it covers them all.
 * Certificate and key then pass through PEM text in memory into Qt. Each OpenSSL result goes
 * through check, whose exception lets the smart pointers free what was made so far.
 */
#include "devserver/test_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::devserver {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so each pointer type below releases its
// object with the matching call.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw StateError(std::string("Test certificate: ") + what + " failed");
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is given as both issuer and subject, as it signs itself. The subject key
    // identifier "hash" is computed from the subject's public key, so that key must be set before
    // this is called.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so `ext` still frees its own; -1 appends at the end.
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

QByteArray drain(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied while the BIO is alive.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

TestCertificate makeTestCertificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    check(X509_set_version(cert.get(), 2) == 1, "version");

    // At most 127 bits keep the serial positive and within 16 bytes.
    BnPtr serial(BN_new());
    check(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
          "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

    // Starting an hour back lets a client whose clock runs slightly behind accept the certificate.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) != nullptr, "validity");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1,
          "subject");
    // Issuer equals subject, as a self-signed certificate needs. `name` belongs to the certificate
    // and is not freed here.
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");

    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size, or zero on failure, hence the test for more than
    // zero.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

    BioPtr certBio(BIO_new(BIO_s_mem()));
    check(certBio != nullptr && PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "certificate encoding");
    // Secure memory: the key text is wiped when the buffer is freed.
    BioPtr keyBio(BIO_new(BIO_s_secmem()));
    check(keyBio != nullptr &&
              PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key encoding");

    TestCertificate out;
    out.certificatePem = drain(certBio.get());
    out.certificate = QSslCertificate(out.certificatePem, QSsl::Pem);
    QByteArray keyPem = drain(keyBio.get());
    out.key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // This copy lies in ordinary memory, which the secure BIO does not cover, so it is wiped once
    // Qt has parsed the key.
    secureWipe(keyPem.data(), static_cast<std::size_t>(keyPem.size()));
    // Qt reports unreadable PEM by a null object, not an exception.
    check(!out.certificate.isNull() && !out.key.isNull(), "loading into Qt");
    return out;
}

}  // namespace tavik::devserver
