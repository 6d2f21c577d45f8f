#pragma once

// The sign-in window's browser views on Qt WebEngine. Both views of a window
// share one browser profile whose cookies persist and whose storage lives
// under the program's temp folder, so a platform that remembers the user
// keeps doing so.

#include "webchannel/QrView.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>

class QWidget;

// A view as the browser program holds it: it also tells when its address,
// its loading or its browser changed.
class HostedQrView : public IQrView {
public:
    // Whether the browser itself has been made (with the first page).
    virtual bool hasBrowser() const = 0;

    // Called on the main thread after url(), loadFinished() or
    // hasBrowser() may have changed.
    std::function<void()> onChange;
};

// Makes a view of the sign-in window on the shared profile.
HostedQrView* CreateWebQrView(QWidget* parent, QrViewRole role);

// Where the views write what the program's log should hold (nothing when
// not set).
void SetWebViewLog(std::function<void(const QString&)> log);

// Whether the certificate chain (leaf first) presented by `host` verifies
// against the CA certificates in the PEM file `caFile`. An empty or
// unreadable file trusts nothing.
bool CertificateChainTrusted(const QList<QSslCertificate>& chain, const QString& host, const QString& caFile);
