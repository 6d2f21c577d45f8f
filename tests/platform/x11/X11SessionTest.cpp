#include "FakeChatProcess.h"
#include "X11Session.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using vqtest::FakeChatOptions;
using vqtest::FakeChatProcess;

// Output of an x11-utils tool on the test's display; empty when it failed.
QString tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString rootProperty(const char* name)
{
    return tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(name)});
}

QString windowProperty(quint64 window, const char* name)
{
    return tool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QLatin1String(name)});
}

// The client area in root coordinates, as xwininfo reports it.
QRect clientArea(quint64 window)
{
    const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    auto field = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

bool announced(const QString& rootCheck)
{
    return rootCheck.contains(QLatin1String("window id #"));
}

TEST(X11Session, FakeClientShowsItsNamesAndFollowsItsCommands)
{
    VQ_REQUIRE_X11();
    FakeChatOptions options;
    options.className = QStringLiteral("WeChatMainWndForPC");
    options.instance = QStringLiteral("wechat");
    options.title = QStringLiteral("微信");
    options.geometry = QRect(120, 140, 420, 310);
    FakeChatProcess chat;
    QString why;
    ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();

    QJsonObject ready;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("ready"), 0, &ready));
    EXPECT_EQ(ready.value(QStringLiteral("pid")).toInteger(), chat.pid());
    EXPECT_EQ(windowProperty(chat.windowId(), "WM_CLASS").trimmed(),
              QStringLiteral("WM_CLASS(STRING) = \"wechat\", \"WeChatMainWndForPC\""));
    EXPECT_EQ(windowProperty(chat.windowId(), "_NET_WM_NAME").trimmed(),
              QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"微信\""));
    EXPECT_EQ(windowProperty(chat.windowId(), "_NET_WM_PID").trimmed(),
              QStringLiteral("_NET_WM_PID(CARDINAL) = %1").arg(chat.pid()));
    EXPECT_EQ(clientArea(chat.windowId()), options.geometry);

    ASSERT_TRUE(chat.command(QStringLiteral("title 新的 标题")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return windowProperty(chat.windowId(), "_NET_WM_NAME").contains(QStringLiteral("\"新的 标题\"")); }));

    ASSERT_TRUE(chat.command(QStringLiteral("move 300 200")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientArea(chat.windowId()).topLeft() == QPoint(300, 200); }))
        << clientArea(chat.windowId()).x() << "," << clientArea(chat.windowId()).y();
    ASSERT_TRUE(chat.command(QStringLiteral("resize 500 350")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientArea(chat.windowId()).size() == QSize(500, 350); }));

    // The client's copy reaches other X clients through the selection.
    ASSERT_TRUE(chat.command(QStringLiteral("copy-text 你好 world")));
    EXPECT_TRUE(chat.waitForEvent(QStringLiteral("clipboard-copied"), 0));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("你好 world"); }));

    chat.forgetEvents();
    chat.send(QStringLiteral("bogus"));
    EXPECT_TRUE(chat.waitForEvent(QStringLiteral("error"), 5000));

    chat.send(QStringLiteral("quit"));
    EXPECT_TRUE(chat.waitForEvent(QStringLiteral("close"), 5000));
    EXPECT_EQ(chat.waitForExit(5000), 0);
}

TEST(X11Session, ExecutableNameRunsACopySoNamed)
{
    VQ_REQUIRE_X11();
    FakeChatOptions options;
    options.executableName = QStringLiteral("WeChat.exe");
    FakeChatProcess chat;
    QString why;
    ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();
    EXPECT_TRUE(chat.programPath().endsWith(QLatin1String("/WeChat.exe")));
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(chat.pid())).symLinkTarget(), chat.programPath());
}

TEST(X11Session, WindowManagerStopsWithoutTraceAndComesBack)
{
    VQ_REQUIRE_X11();
    ASSERT_TRUE(vqtest::WindowManagerRunning());
    EXPECT_TRUE(announced(rootProperty("_NET_SUPPORTING_WM_CHECK")));

    ASSERT_TRUE(vqtest::StopWindowManager());
    EXPECT_FALSE(vqtest::WindowManagerRunning());
    for (const char* property : {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING"})
        EXPECT_TRUE(rootProperty(property).contains(QLatin1String("not found"))) << property;

    // Without a window manager the client window sits directly on the root, unframed.
    FakeChatProcess chat;
    QString why;
    ASSERT_TRUE(chat.start({}, &why)) << why.toStdString();
    EXPECT_EQ(clientArea(chat.windowId()), FakeChatOptions().geometry);
    const QString tree = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(chat.windowId()),
                                                           QStringLiteral("-tree")});
    EXPECT_TRUE(tree.contains(QLatin1String("(the root window)"))) << tree.toStdString();

    ASSERT_TRUE(vqtest::StartWindowManager());
    EXPECT_TRUE(vqtest::WindowManagerRunning());
    EXPECT_TRUE(announced(rootProperty("_NET_SUPPORTING_WM_CHECK")));
    // The new window manager takes the running client in, frame and all.
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowProperty(chat.windowId(), "_NET_FRAME_EXTENTS").contains('='); }));
}

} // namespace
