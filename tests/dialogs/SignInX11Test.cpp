// The sign-in window under a real X server and window manager: it comes on
// the screen as one window, and a click on a blank part of it leaves it
// where it is, while a drag still moves it.

#include "SignInTestSupport.h"
#include "X11Session.h"

#include "dialogs/ChildQrView.h"

#include "core/WorkerPool.h"
#include "platform/Input.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts the native windows the watched widget is given.
class NativeWindowCount : public QObject {
public:
    int made = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WinIdChange && static_cast<QWidget*>(watched)->internalWinId() != 0)
            ++made;
        return false;
    }
};

struct SignInX11Test : ::testing::Test {
    LentSession session;
    ScopedTestHome home;
    TFlookupDM dm;
    RecordingMessageSink sink;
    std::unique_ptr<TFrmloginNew> dialog;

    static void SetUpTestSuite()
    {
        // Chromium refuses to run as root with its sandbox; the test
        // machines run as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
        SetBrowserProgram(QStringLiteral(VQ_BROWSER_PROGRAM));
    }

    void SetUp() override
    {
        VQ_REQUIRE_X11();
        InitGlobalPaths(home.home());
        // No server: the window falls back to its built-in addresses.
        ApiBaseUrl = QStringLiteral("https://127.0.0.1:1/api");
        FlookupDM = &dm;
    }

    void TearDown() override
    {
        dialog.reset();
        FlookupDM = nullptr;
    }

    TFrmloginNew& open(SignInOptions options, NativeWindowCount* count = nullptr)
    {
        options.manualTimers = true;
        dialog = std::make_unique<TFrmloginNew>(session, nullptr, std::move(options));
        if (count)
            dialog->installEventFilter(count);
        dialog->show();
        EXPECT_TRUE(waitFor([this] { return dialog->startupFinished(); }, 30000));
        EXPECT_TRUE(waitFor([this] { return dialog->windowHandle() && dialog->windowHandle()->isExposed(); }));
        return *dialog;
    }

    QPoint physical(const QPoint& logical) const
    {
        const qreal ratio = dialog->devicePixelRatioF();
        return QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
    }

    // Where the window manager has the window (physical).
    QPoint placed() const
    {
        return platform::current().windows().rect(platform::current().windows().idOf(dialog.get())).topLeft();
    }

    // A point of the right-hand panel with nothing else on it.
    QPoint blankOfThePanel() const
    {
        QWidget* panel = dialog->scPanel2;
        for (int y = panel->height() - 20; y > 40; y -= 10)
            for (int x = 10; x < panel->width() - 10; x += 10) {
                const QPoint global = panel->mapToGlobal(QPoint(x, y));
                if (QApplication::widgetAt(global) == panel)
                    return global;
            }
        return {};
    }
};

TEST_F(SignInX11Test, ComesOnTheScreenAsOneWindowWithItsBrowserViews)
{
    NativeWindowCount count;
    TFrmloginNew& d = open(SignInOptions(), &count);
    // The first start shows the WeChat way: the page view (on the hidden
    // QQ page) has its browser, and the browser program's window is
    // embedded in it; on the QQ way it shows, filling the view.
    auto* page = dynamic_cast<ChildQrView*>(d.Wke_QRCode);
    ASSERT_NE(page, nullptr);
    const auto embedded = [page] { return page->findChild<QWidget*>(QStringLiteral("browser")); };
    ASSERT_TRUE(waitFor([&] { return page->hasBrowser() && embedded(); }, 30000)) << "no browser view was made";
    EXPECT_TRUE(embedded()->inherits("QWindowContainer"));
    EXPECT_TRUE(embedded()->isVisibleTo(page));
    d.btnqqClick();
    ASSERT_TRUE(waitFor([&] { return embedded() && embedded()->isVisible() && embedded()->size() == page->size(); }))
        << "the browser's window does not fill its view";
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(count.made, 1);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(SignInX11Test, ClickOnABlankPartLeavesItWhereItIsAndADragMovesIt)
{
    SignInOptions options;
    options.viewFactory = [](QWidget* parent, QrViewRole role) -> IQrView* {
        return new signintest::FakeQrView(parent, role);
    };
    open(std::move(options));
    platform::Input& input = platform::current().input();
    const QPoint blank = blankOfThePanel();
    ASSERT_FALSE(blank.isNull());
    ASSERT_TRUE(input.mouseMove(physical(blank)));
    input.wait(100);
    QApplication::processEvents();
    const QPoint before = placed();

    // Press and release with nothing between them, then the pointer goes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(input.mouseButton(platform::Input::LeftButton, true));
        ASSERT_TRUE(input.mouseButton(platform::Input::LeftButton, false));
        waitFor([] { return false; }, 300);
        input.mouseMove(physical(blank + QPoint(120, 80)));
        waitFor([] { return false; }, 400);
        EXPECT_EQ(placed(), before);
        input.mouseMove(physical(blank));
        waitFor([] { return false; }, 100);
    }

    // A press, a move with the button held and a release move the window.
    ASSERT_TRUE(input.mouseButton(platform::Input::LeftButton, true));
    input.wait(100);
    for (int step = 1; step <= 8; ++step) {
        input.mouseMove(physical(blank + QPoint(10 * step, 5 * step)));
        input.wait(40);
        QApplication::processEvents();
    }
    input.mouseButton(platform::Input::LeftButton, false);
    EXPECT_TRUE(waitFor([&] { return placed().x() >= before.x() + 40; }, 5000))
        << placed().x() << "," << placed().y() << " from " << before.x() << "," << before.y();
}

} // namespace
