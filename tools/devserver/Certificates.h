#pragma once

#include <QByteArray>
#include <QString>

typedef struct ssl_ctx_st SSL_CTX;

namespace devserver {

// A throwaway certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, as PEM text.
struct Certificates {
    QByteArray caCert;
    QByteArray caKey;
    QByteArray serverCert;
    QByteArray serverKey;
};

// Where WriteCertificates() put them.
struct CertificateFiles {
    QString caCert;     // ca.pem: what clients trust (VELQUORA_CA_FILE)
    QString caKey;      // ca-key.pem, 0600
    QString serverCert; // server.pem
    QString serverKey;  // server-key.pem, 0600
};

// New keys (EC P-256) and certificates (SHA-256, valid from an hour ago for
// `days` days).
bool CreateCertificates(Certificates* out, QString* error, int days = 30);
// Writes them into `dir`, replacing earlier ones; keys are readable by the
// owner only.
bool WriteCertificates(const QString& dir, const Certificates& certs, CertificateFiles* files, QString* error);
// Makes `ctx` serve the server certificate with its key.
bool UseServerCertificate(SSL_CTX* ctx, const Certificates& certs);

} // namespace devserver
