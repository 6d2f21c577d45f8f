#include "webhost/WebQrView.h"

#include "core/Gcommon.h"

#include <QDir>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>

namespace {

std::function<void(const QString&)>& LogSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

void Log(const QString& text)
{
    if (LogSink())
        LogSink()(text);
}

// The profile of the sign-in views. Everything the browser keeps on disk
// (cookies, local storage) stays under the program's temp folder.
std::shared_ptr<QWebEngineProfile> SharedSignInProfile()
{
    static std::weak_ptr<QWebEngineProfile> shared;
    static QString sharedStorage;
    const QString storage = TmpPath + QStringLiteral("/LocalStorage");
    if (auto existing = shared.lock(); existing && sharedStorage == storage)
        return existing;
    QDir().mkpath(storage);
    auto* profile = new QWebEngineProfile(QStringLiteral("velquora-signin"));
    profile->setPersistentStoragePath(storage);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // No HTTP cache at all: the pages must never be stale, and clearing a
    // cache the profile is using can leave the next request hanging.
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    std::shared_ptr<QWebEngineProfile> made(profile);
    shared = made;
    sharedStorage = storage;
    return made;
}

class WebQrView;

// Reports every request of one page. Qt may call it off the main thread,
// so the report is queued to the main thread, where the view (which owns
// this object) is still alive whenever the queued call runs.
class BeginLoadInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    BeginLoadInterceptor(IQrView* view, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), view_(view) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString url = info.requestUrl().toString(QUrl::FullyEncoded);
        IQrView* view = view_;
        QMetaObject::invokeMethod(
            this,
            [view, url] {
                if (view->onBeginLoad)
                    view->onBeginLoad(url);
            },
            Qt::QueuedConnection);
    }

private:
    IQrView* view_;
};

// A view of the sign-in window. It stays a plain widget until it is asked
// to show a page: the browser engine (its threads, its memory, the OpenGL
// drawing under it) starts with the first page, so a sign-in with the
// password never starts it. "about:blank" before that shows nothing and
// needs no browser.
class WebQrView final : public QWidget, public HostedQrView {
public:
    WebQrView(QWidget* parent, QrViewRole role) : QWidget(parent)
    {
        setContextMenuPolicy(Qt::NoContextMenu);
        setObjectName(role == QrViewRole::Page ? QStringLiteral("Wke_QRCode") : QStringLiteral("Wke_QRCode_Img"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The page draws through a widget that needs its window made for
        // OpenGL. It arrives with the first page; were the window already
        // on the screen by then, Qt would replace it by a new one (the
        // window would vanish and come back, clicks in between lost). A
        // hidden OpenGL widget, there from the start, makes the window the
        // right kind at once.
        // Only windows on a screen have a kind (not so offscreen).
        if (QrViewsOnAScreen()) {
            auto* windowKind = new QOpenGLWidget(this);
            windowKind->setObjectName(QStringLiteral("openGlWindowKind"));
            windowKind->hide();
        }
    }

    ~WebQrView() override
    {
        // The page goes before the profile it was made on, and before the
        // interceptor it still points at.
        delete page_;
        page_ = nullptr;
        delete interceptor_;
        delete browser_;
        profile_.reset();
    }

    QWidget* widget() override { return this; }

    void load(const QString& url) override
    {
        // The page reports the new address only once the navigation began;
        // until then the address asked for is the one shown.
        current_ = QUrl(url);
        if (!browser_ && url == QLatin1String("about:blank")) {
            finished_ = true;
            changed();
            return;
        }
        finished_ = false;
        if (!browser_) {
            // The first page asked for right after the browser is made
            // can stall before it reaches the network; it goes once a
            // blank page has loaded.
            pending_ = current_;
            browser()->load(QUrl(QStringLiteral("about:blank")));
            changed();
            return;
        }
        pending_ = QUrl();
        browser()->load(current_);
        changed();
    }

    void loadHtml(const QString& html) override
    {
        current_ = QUrl();
        finished_ = false;
        browser()->setHtml(html);
        changed();
    }

    QString url() const override { return current_.toString(QUrl::FullyEncoded); }
    bool loadFinished() const override { return finished_; }
    bool hasBrowser() const override { return page_ != nullptr; }

    void fetchHtml(std::function<void(const QString&)> done) override
    {
        if (!browser_) {
            // What an empty page gives, later, as a page would.
            QMetaObject::invokeMethod(
                this,
                [done = std::move(done)] {
                    if (done)
                        done(QStringLiteral("<html><head></head><body></body></html>"));
                },
                Qt::QueuedConnection);
            return;
        }
        QPointer<QWidget> alive(this);
        page_->toHtml([alive, done = std::move(done)](const QString& html) {
            // A page being deleted answers its pending requests with "".
            if (alive && done)
                done(html);
        });
    }

    void setZoomFactor(double factor) override
    {
        zoom_ = factor;
        if (page_)
            page_->setZoomFactor(factor);
    }
    double zoomFactor() const override { return page_ ? page_->zoomFactor() : zoom_; }
    // The profile keeps no HTTP cache (see SharedSignInProfile), so no page
    // of the platform or of the product can come from an earlier run.
    void clearCache() override {}

private:
    void changed()
    {
        if (onChange)
            onChange();
    }

    // The page, made with its browser view on first use.
    QWebEnginePage* browser()
    {
        if (page_)
            return page_;
        profile_ = SharedSignInProfile();
        browser_ = new QWebEngineView(this);
        browser_->setObjectName(QStringLiteral("browser"));
        browser_->setContextMenuPolicy(Qt::NoContextMenu);
        page_ = new QWebEnginePage(profile_.get(), browser_);
        interceptor_ = new BeginLoadInterceptor(this, browser_);
        page_->setUrlRequestInterceptor(interceptor_);
        page_->setZoomFactor(zoom_);
        browser_->setPage(page_);
        layout()->addWidget(browser_);
        setFocusProxy(browser_);
        browser_->show();

        QObject::connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            // The blank page before the first one is not shown as an address.
            if (!url.isEmpty() && pending_.isEmpty()) {
                current_ = url;
                changed();
            }
        });
        QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this] {
            finished_ = false;
            changed();
        });
        QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) {
            if (!pending_.isEmpty()) {
                const QUrl next = pending_;
                pending_ = QUrl();
                page_->load(next);
                return;
            }
            finished_ = true;
            changed();
        });
        QObject::connect(page_, &QWebEnginePage::certificateError, this,
                         [](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError answer = error;
                             const QString caFile = qEnvironmentVariable("VELQUORA_CA_FILE");
                             if (answer.isOverridable()
                                 && CertificateChainTrusted(answer.certificateChain(), answer.url().host(), caFile)) {
                                 answer.acceptCertificate();
                             } else {
                                 Log(QStringLiteral("sign-in page certificate refused: %1 (%2)")
                                              .arg(answer.url().host(), answer.description()));
                                 answer.rejectCertificate();
                             }
                         });
        return page_;
    }

    std::shared_ptr<QWebEngineProfile> profile_;
    QWebEngineView* browser_ = nullptr;
    QWebEnginePage* page_ = nullptr;
    BeginLoadInterceptor* interceptor_ = nullptr;
    QUrl current_;
    QUrl pending_;
    bool finished_ = false;
    double zoom_ = 1.0;
};

} // namespace

HostedQrView* CreateWebQrView(QWidget* parent, QrViewRole role)
{
    return new WebQrView(parent, role);
}

void SetWebViewLog(std::function<void(const QString&)> log)
{
    LogSink() = std::move(log);
}

bool CertificateChainTrusted(const QList<QSslCertificate>& chain, const QString& host, const QString& caFile)
{
    if (chain.isEmpty() || caFile.isEmpty())
        return false;
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (authorities.isEmpty())
        return false;
    // The verifier looks the root up in the default configuration: for this
    // check that holds the file's certificates and nothing else.
    QList<QSslCertificate> presented;
    for (const QSslCertificate& cert : chain) {
        if (!authorities.contains(cert))
            presented.append(cert);
    }
    if (presented.isEmpty())
        return false;
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration only = saved;
    only.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(only);
    const QList<QSslError> errors = QSslCertificate::verify(presented, host);
    QSslConfiguration::setDefaultConfiguration(saved);
    return errors.isEmpty();
}
