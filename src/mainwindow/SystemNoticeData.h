#pragma once

// The server's display configuration around the reply library: the notice
// lines, the introduction page, the customer-service contact with its two QR
// pictures (cached in tmp/cache), and the web console's address.

#include <QPointer>
#include <QString>
#include <QStringList>

class TFrmmaintamsel;
class WorkerPool;

// One fetch, run as a job of the worker pool (so the pool's stop waits for
// it). The notice lines reach the window through a main-thread job the fetch
// does not wait for; the job does nothing when the window is gone.
class TSystemNoticeDataThread {
public:
    // Posts one fetch: the contact only (true), or the notices and the
    // introduction page, and the contact while it is missing (false).
    static void Start(WorkerPool& pool, TFrmmaintamsel* window, bool isGetkefuinfo);

    TSystemNoticeDataThread(WorkerPool& pool, TFrmmaintamsel* window, bool isGetkefuinfo);

    void Execute();
    void GetSystemData();
    void FetchCustomerServiceInfo();
    // Caches the picture at `address` (kind "1": the contact's QR code,
    // "2": the second one) and names it in the contact. True when the
    // picture is in the cache.
    static bool DownloadServiceQRCode(const QString& address, const QString& kind);

private:
    WorkerPool& pool_;
    QPointer<TFrmmaintamsel> window_;
    bool FisGetkefuinfo;
};

// Posts the job that reads the web console's address from the server.
void getHturl(WorkerPool& pool);

// The notice texts as lines of the notices line: each text is cut at CR LF
// and LF; a break at a text's end gives no empty line.
QStringList NoticeLines(const QStringList& texts);

// The cache file name for a QR address: the prefix of `kind` followed by
// the address's part after its last "\", ":" or "/", as it is. "" when that
// part is empty or the kind unknown.
QString ServiceQRCodeFileName(const QString& address, const QString& kind);

// tmp/cache, where the QR pictures are kept.
QString ServiceQRCodeFolder();
