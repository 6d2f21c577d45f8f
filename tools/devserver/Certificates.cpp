/*
 * Creates a throwaway CA and a server certificate it signed, writes both pairs as PEM files, and
 * loads the server pair into an OpenSSL context. CreateCertificates generates two P-256 keys and
 * builds the self-signed CA, then the server certificate, with makeCertificate. It then
 * PEM-encodes all four items through toPem. WriteCertificates writes the keys before the
 * certificates, and UseServerCertificate parses the PEM text back for an SSL_CTX. OpenSSL objects
 * live in unique_ptrs tied to their matching free function, so every early return releases what
 * was made so far.
 */
#include "Certificates.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace devserver {

namespace {

// Turns an OpenSSL free function into a unique_ptr deleter, so each pointer type is bound to its
// release function at compile time.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Reports only the earliest error on this thread's OpenSSL queue, prefixed with `what`. The text
// is cut to fit the 256-byte buffer.
QString openSslError(const char* what)
{
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(buf));
}

// Builds one X509v3 extension from its config text. Issuer and subject are set on the context
// because the "hash" and "keyid:always" values read key identifiers from them. X509_add_ext stores
// its own copy, so the local extension is freed either way.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

struct Extension {
    int nid;
    const char* value;
};

// A certificate for `key` named `commonName`, signed by `issuerKey` (itself
// when `issuer` is null).
CertPtr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                        std::initializer_list<Extension> extensions, int days)
{
    CertPtr cert(X509_new());
    if (!cert)
        return {};
    X509_set_version(cert.get(), 2); // v3
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> serial(BN_new());
    // At most 127 random bits, so the serial is non-negative and stays under the 20-byte limit of
    // RFC 5280.
    if (!serial || !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        return {};
    // notBefore is one hour in the past so a client whose clock runs slightly behind still accepts
    // the certificate. notAfter is now plus days; 30 days is 2,592,000 s.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(days) * 24 * 3600);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velquora devserver"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer and fills the extension context as
    // its own signer, which makes it self-signed. The subject must be complete before it is copied
    // as the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    for (const Extension& e : extensions) {
        if (!addExtension(cert.get(), signer, e.nid, e.value))
            return {};
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature length, so only values of 0 or less mean failure.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return {};
    return cert;
}

// `write` receives a memory BIO and must return 1 on success. The bytes are copied into the
// QByteArray before the BIO is freed.
QByteArray toPem(const std::function<int(BIO*)>& write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(size));
}

// Writes a file; keys are readable by the owner only from the start.
bool writeFile(const QString& path, const QByteArray& data, bool secret, QString* error)
{
    // Removing the old file first lets NewOnly succeed, and the new file gets `perms` when it is
    // created instead of keeping an older file's mode.
    QFile::remove(path);
    QFile file(path);
    const QFile::Permissions perms = secret
        ? QFile::ReadOwner | QFile::WriteOwner
        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // NewOnly fails if the path reappears between the remove and the open. A short write also
    // counts as failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, perms) || file.write(data) != data.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

bool CreateCertificates(Certificates* out, QString* error, int days)
{
    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        *error = openSslError("key generation");
        return false;
    }

    // pathlen:0 lets this CA sign only end-entity certificates, such as the server certificate
    // below.
    CertPtr ca = makeCertificate(caKey.get(), "Velquora devserver CA", nullptr, caKey.get(),
                                 {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                  {NID_subject_key_identifier, "hash"}},
                                 days);
    if (!ca) {
        *error = openSslError("CA certificate");
        return false;
    }
    CertPtr server = makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get(),
                                     {{NID_basic_constraints, "critical,CA:FALSE"},
                                      {NID_key_usage, "critical,digitalSignature"},
                                      {NID_ext_key_usage, "serverAuth"},
                                      {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                      {NID_subject_key_identifier, "hash"},
                                      {NID_authority_key_identifier, "keyid:always"}},
                                     days);
    if (!server) {
        *error = openSslError("server certificate");
        return false;
    }

    auto keyPem = [](EVP_PKEY* key) {
        return toPem([key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    };
    auto certPem = [](X509* cert) {
        return toPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
    };
    // The braces follow the field order of Certificates: caCert, caKey, serverCert, serverKey.
    Certificates certs{certPem(ca.get()), keyPem(caKey.get()), certPem(server.get()), keyPem(serverKey.get())};
    // An empty PEM means encoding failed. *out is left unchanged on every failure path.
    if (certs.caCert.isEmpty() || certs.caKey.isEmpty() || certs.serverCert.isEmpty() || certs.serverKey.isEmpty()) {
        *error = openSslError("PEM encoding");
        return false;
    }
    *out = certs;
    return true;
}

bool WriteCertificates(const QString& dir, const Certificates& certs, CertificateFiles* files, QString* error)
{
    CertificateFiles out;
    out.caCert = dir + QStringLiteral("/ca.pem");
    out.caKey = dir + QStringLiteral("/ca-key.pem");
    out.serverCert = dir + QStringLiteral("/server.pem");
    out.serverKey = dir + QStringLiteral("/server-key.pem");
    // Keys are written first. The chain stops at the first file that cannot be written, leaving
    // files already written in place, and *files is set only when all four succeed.
    if (!writeFile(out.caKey, certs.caKey, true, error) || !writeFile(out.serverKey, certs.serverKey, true, error)
        || !writeFile(out.caCert, certs.caCert, false, error) || !writeFile(out.serverCert, certs.serverCert, false, error))
        return false;
    *files = out;
    return true;
}

bool UseServerCertificate(SSL_CTX* ctx, const Certificates& certs)
{
    // Read-only memory BIOs over the PEM bytes. They do not own the data, which stays alive until
    // parsing ends within this call.
    BioPtr certBio(BIO_new_mem_buf(certs.serverCert.constData(), int(certs.serverCert.size())));
    BioPtr keyBio(BIO_new_mem_buf(certs.serverKey.constData(), int(certs.serverKey.size())));
    if (!certBio || !keyBio)
        return false;
    CertPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the context
    // keeps both after the local pointers free theirs. The final check confirms the key matches
    // the certificate.
    return cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1
        && SSL_CTX_check_private_key(ctx) == 1;
}

} // namespace devserver
