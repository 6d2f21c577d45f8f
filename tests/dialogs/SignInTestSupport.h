#pragma once

// A private world for the sign-in window: the sim platform (registry,
// keyring, screen, shell), the local API server with its session, library
// and login routes, and browser views that tests script.

#include "LocalApiTest.h"
#include "OperationLogBuffer.h"
#include "DevServer.h"
#include "data/FlookupDM.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "LibraryApi.h"
#include "AttachmentApi.h"
#include "LoginApi.h"
#include "webchannel/QrView.h"
#include "net/ServerConfig.h"
#include "SessionApi.h"
#include "TestEnv.h"
#include "core/TextHelpers.h"
#include "dialogs/UFrmloginNew.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace signintest {

// A browser view that shows what the test says: every load is recorded
// (and reported as begun), the address and the HTML are set by the test.
class FakeQrView final : public QWidget, public IQrView {
public:
    FakeQrView(QWidget* parent, QrViewRole role) : QWidget(parent), role(role) {}

    QWidget* widget() override { return this; }
    void load(const QString& url) override
    {
        loads << url;
        current = url;
        finished = true;
        if (onBeginLoad)
            onBeginLoad(url);
    }
    void loadHtml(const QString& html) override
    {
        loads << QStringLiteral("html:") + html;
        current = QStringLiteral("data:text/html");
        finished = true;
    }
    QString url() const override { return current; }
    bool loadFinished() const override { return finished; }
    void fetchHtml(std::function<void(const QString&)> done) override
    {
        ++fetches;
        if (holdHtml)
            held.push_back(std::move(done));
        else
            done(html);
    }
    void setZoomFactor(double factor) override { zoom = factor; }
    double zoomFactor() const override { return zoom; }
    void clearCache() override { ++cacheClears; }

    // The page's address moves on without a load of the window's own.
    void navigate(const QString& url) { current = url; }
    void answerHeld()
    {
        auto pending = std::move(held);
        held.clear();
        for (auto& done : pending)
            done(html);
    }

    QrViewRole role;
    QStringList loads;
    QString current;
    bool finished = false;
    QString html;
    bool holdHtml = false;
    std::vector<std::function<void(const QString&)>> held;
    int fetches = 0;
    double zoom = 1.0;
    int cacheClears = 0;
};

struct SignInTest : LocalApiTest {
    std::unique_ptr<TFrmloginNew> dialog;
    FakeQrView* page = nullptr;    // Wke_QRCode of the last window
    FakeQrView* picture = nullptr; // Wke_QRCode_Img
    SignInCallbacks callbacks;

    static inline const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        devserver::AttachmentStore::install(server);
        devserver::LibraryStore::install(server);
        ASSERT_TRUE(devserver::LibraryStore::seedDemo(server));
        devserver::LoginStore::install(server);
        resetSession();
        ClearOperationLogBuffer();
        TFrmloginNew::SetDecoderPollInterval(50);
        TFrmloginNew::SetConversionWaitLimit(60000);
    }

    void TearDown() override
    {
        dialog.reset();
        settle();
        resetSession();
        TFrmloginNew::SetConversionWaitLimit(10 * 60 * 1000);
        TFrmloginNew::SetDecoderPollInterval(1000);
        LocalApiTest::TearDown();
    }

    void resetSession()
    {
        session.reset();
        WxScanUrl.clear();
        QqScanUrl.clear();
        SetCustomerServiceInfo(TkefuInfo());
    }

    SignInOptions fakeOptions(bool manualTimers = true)
    {
        SignInOptions options;
        options.callbacks = callbacks;
        options.manualTimers = manualTimers;
        options.viewFactory = [this](QWidget* parent, QrViewRole role) -> IQrView* {
            auto* view = new FakeQrView(parent, role);
            (role == QrViewRole::Page ? page : picture) = view;
            return view;
        };
        return options;
    }

    // Makes the window, shows it and waits for the work of its first show.
    TFrmloginNew& open(bool manualTimers = true)
    {
        dialog.reset();
        dialog = std::make_unique<TFrmloginNew>(session, nullptr, fakeOptions(manualTimers));
        dialog->show();
        EXPECT_TRUE(waitFor([this] { return dialog->startupFinished() || !dialog->isVisible(); }));
        return *dialog;
    }

    // The window closed with this result.
    bool closedWith(int result, int ms = 20000)
    {
        return waitFor([&] { return !dialog->isVisible(); }, ms) && dialog->result() == result;
    }

    static void setReg(const QString& name, const QString& value) { WriteRegString(kRegKeyProgram, name, value); }
    static QString reg(const QString& name) { return ReadRegString(kRegKeyProgram, name, QStringLiteral("<none>")); }

    static QString rememberedValue(const QString& userName, const QString& password = QString())
    {
        QJsonObject o;
        o.insert(QStringLiteral("UserName"), userName);
        o.insert(QStringLiteral("Password"), password);
        return EncodeBase64Text(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }

    QList<devserver::RecordedRequest> to(const QString& route) const
    {
        return server.requestsTo(QStringLiteral("/api/") + route);
    }

    // The operation-log codes recorded so far, sorted (entries are recorded
    // by workers, in no fixed order); waits until there are `count`.
    static QStringList codes(int count = -1)
    {
        if (count >= 0)
            waitFor([count] { return BufferedOperationLog().size() >= count; }, 5000);
        QStringList out;
        for (const LoggedAction& e : BufferedOperationLog())
            out << e.code;
        out.sort();
        return out;
    }
    static std::optional<LoggedAction> logEntry(const QString& code)
    {
        waitFor([&code] { return codes().contains(code); }, 5000);
        for (const LoggedAction& e : BufferedOperationLog())
            if (e.code == code)
                return e;
        return std::nullopt;
    }

    QStringList dialogTexts() const
    {
        QStringList out;
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }

    // The state parameter of a QR address, decoded.
    static QString stateOf(const QString& address)
    {
        const QString state = QUrlQuery(QUrl(address)).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        return QString::fromUtf8(QByteArray::fromBase64(state.toLatin1()));
    }

    // The demo user, with `change` applied, replaces the stored one.
    void changeDemoUser(const std::function<void(devserver::UserSpec&)>& change)
    {
        devserver::UserSpec demo = devserver::SessionStore::demoUsers().first();
        change(demo);
        ASSERT_TRUE(devserver::SessionStore::addUser(server, demo));
    }

    QString signInLog() const
    {
        return QString::fromUtf8(ReadTestFile(DataPath + QStringLiteral("Log/")
                                              + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
                                              + QStringLiteral("-1.log")));
    }
};

} // namespace signintest
