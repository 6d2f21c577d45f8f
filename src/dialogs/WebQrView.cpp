#include "dialogs/WebQrView.h"

#include "core/Gcommon.h"
#include "core/Logger.h"

#include <QDir>
#include <QGuiApplication>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <memory>

namespace {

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

class WebQrView final : public QWebEngineView, public IQrView {
public:
    WebQrView(QWidget* parent, QrViewRole role) : QWebEngineView(parent), profile_(SharedSignInProfile())
    {
        setContextMenuPolicy(Qt::NoContextMenu);
        setObjectName(role == QrViewRole::Page ? QStringLiteral("Wke_QRCode") : QStringLiteral("Wke_QRCode_Img"));
        page_ = new QWebEnginePage(profile_.get(), this);
        interceptor_ = new BeginLoadInterceptor(this, this);
        page_->setUrlRequestInterceptor(interceptor_);
        setPage(page_);
        // The page draws through a widget that needs its window made for
        // OpenGL. It arrives with the first page; were the window already
        // on the screen by then, Qt would replace it by a new one (the
        // window would vanish and come back, clicks in between lost). A
        // hidden OpenGL widget, there from the start, makes the window the
        // right kind at once.
        // Only windows on a screen have a kind (not so offscreen).
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            auto* windowKind = new QOpenGLWidget(this);
            windowKind->setObjectName(QStringLiteral("openGlWindowKind"));
            windowKind->hide();
        }

        QObject::connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            if (!url.isEmpty())
                current_ = url;
        });
        QObject::connect(page_, &QWebEnginePage::loadStarted, this, [this] { finished_ = false; });
        QObject::connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { finished_ = true; });
        QObject::connect(page_, &QWebEnginePage::certificateError, this,
                         [](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError answer = error;
                             const QString caFile = qEnvironmentVariable("VELQUORA_CA_FILE");
                             if (answer.isOverridable()
                                 && CertificateChainTrusted(answer.certificateChain(), answer.url().host(), caFile)) {
                                 answer.acceptCertificate();
                             } else {
                                 WriteLog(QStringLiteral("sign-in page certificate refused: %1 (%2)")
                                              .arg(answer.url().host(), answer.description()));
                                 answer.rejectCertificate();
                             }
                         });
    }

    ~WebQrView() override
    {
        // The page goes before the profile it was made on, and before the
        // interceptor it still points at.
        delete page_;
        page_ = nullptr;
        delete interceptor_;
        profile_.reset();
    }

    QWidget* widget() override { return this; }

    void load(const QString& url) override
    {
        // The page reports the new address only once the navigation began;
        // until then the address asked for is the one shown.
        current_ = QUrl(url);
        finished_ = false;
        page_->load(current_);
    }

    void loadHtml(const QString& html) override
    {
        current_ = QUrl();
        finished_ = false;
        page_->setHtml(html);
    }

    QString url() const override { return current_.toString(QUrl::FullyEncoded); }
    bool loadFinished() const override { return finished_; }

    void fetchHtml(std::function<void(const QString&)> done) override
    {
        QPointer<QWebEngineView> alive(this);
        page_->toHtml([alive, done = std::move(done)](const QString& html) {
            // A page being deleted answers its pending requests with "".
            if (alive && done)
                done(html);
        });
    }

    void setZoomFactor(double factor) override { QWebEngineView::setZoomFactor(factor); }
    double zoomFactor() const override { return QWebEngineView::zoomFactor(); }
    // The profile keeps no HTTP cache (see SharedSignInProfile), so no page
    // of the platform or of the product can come from an earlier run.
    void clearCache() override {}

private:
    std::shared_ptr<QWebEngineProfile> profile_;
    QWebEnginePage* page_ = nullptr;
    BeginLoadInterceptor* interceptor_ = nullptr;
    QUrl current_;
    bool finished_ = false;
};

} // namespace

IQrView* CreateWebQrView(QWidget* parent, QrViewRole role)
{
    return new WebQrView(parent, role);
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
