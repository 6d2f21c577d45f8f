#pragma once

// The sign-in window's browser views on Qt WebEngine. Both views of a window
// share one browser profile whose cookies persist and whose storage lives
// under the program's temp folder, so a platform that remembers the user
// keeps doing so.

#include "dialogs/QrView.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

class QWidget;

// Makes a view of the sign-in window on the shared profile.
IQrView* CreateWebQrView(QWidget* parent, QrViewRole role);

// Whether the certificate chain (leaf first) presented by `host` verifies
// against the CA certificates in the PEM file `caFile`. An empty or
// unreadable file trusts nothing.
bool CertificateChainTrusted(const QList<QSslCertificate>& chain, const QString& host, const QString& caFile);
