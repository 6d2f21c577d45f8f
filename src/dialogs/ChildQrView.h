#pragma once

// The sign-in window's browser views, hosted by a browser program of their
// own (velquora-web, beside this program), so that this program never
// loads the browser engine: its threads, its memory and the OpenGL drawing
// under it end with the browser program when the last view goes.
//
// A ChildQrView stands for one view of the browser program. It answers
// url(), loadFinished() and zoomFactor() from what it knows (set by load()
// as the browser would, then updated by the browser program's notices),
// so nothing here waits on the other program. The browser program starts
// with the first page a view shows and ends when the last view is deleted;
// if it cannot start or dies, the views stay empty, the event is logged,
// and the next page starts it again. On a window system the browser
// program's windows are embedded in the views.

#include "webchannel/QrView.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <map>

class QTimer;

namespace webchannel {
struct Message;
}

// Makes a view of the sign-in window in the browser program.
IQrView* CreateChildQrView(QWidget* parent, QrViewRole role);

// The browser program the views start; empty: velquora-web beside this
// program.
void SetBrowserProgram(const QString& path);
// How long a page's HTML may take to come (0: the default, 10 s); a page
// that does not answer in time is answered as an empty page.
void SetQrFetchLimit(int ms);
// Whether a browser program is running (started, and not yet ended).
bool BrowserProgramRunning();
// The name of the local socket the browser program connects to, while one
// is running or starting; empty otherwise.
QString BrowserProgramChannel();

class ChildQrView final : public QWidget, public IQrView {
public:
    ChildQrView(QWidget* parent, QrViewRole role);
    ~ChildQrView() override;

    QWidget* widget() override { return this; }
    void load(const QString& url) override;
    void loadHtml(const QString& html) override;
    QString url() const override { return current_.toString(QUrl::FullyEncoded); }
    bool loadFinished() const override { return finished_; }
    void fetchHtml(std::function<void(const QString&)> done) override;
    void setZoomFactor(double factor) override;
    double zoomFactor() const override { return zoom_; }
    // The browser keeps no HTTP cache.
    void clearCache() override {}

    // Whether the browser program has made the browser of this view, and
    // the zoom its page has then.
    bool hasBrowser() const { return hasBrowser_; }
    double pageZoom() const { return pageZoom_; }

private:
    friend class BrowserProgram;

    void received(const webchannel::Message& message);
    // The browser program went (ended, died, or never came).
    void programGone();
    void embed(quint64 windowId);
    void answerEmpty(std::function<void(const QString&)> done);

    quint32 id_;
    QrViewRole role_;
    // Whether the running browser program has this view.
    bool inProgram_ = false;
    QUrl current_;
    bool finished_ = false;
    double zoom_ = 1.0;
    bool hasBrowser_ = false;
    double pageZoom_ = 1.0;
    // The number of the last load asked for: notices about earlier ones
    // are stale.
    quint64 load_ = 0;
    quint64 nextFetch_ = 0;
    struct PendingFetch {
        std::function<void(const QString&)> done;
        QTimer* limit;
    };
    std::map<quint64, PendingFetch> fetches_;
    QPointer<QWidget> container_;
};
