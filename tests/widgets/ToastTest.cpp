/*
 * Tests for the short-message toast: the icon its text selects, how long ShowShortMessage blocks
 * while other timers keep firing, the toast's size and place, a nested call made during the wait,
 * and whether any text keeps it inside the work area. Each test starts from a fresh simulated
 * platform whose work area SetUp sets to 1280x800.
 */
#include "core/MessageSink.h"
#include "widgets/ShowShortMessageFrm.h"
#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

class ToastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = &FreshSimPlatform();
        // The geometry checks rely on this rectangle: the toast must centre on (640, 400), and
        // AnyTextStaysOnTheScreen uses the same bounds.
        sim->workArea = QRect(0, 0, 1280, 800);
    }
    void TearDown() override
    {
        CloseShortMessage();
        settle(20);
    }
    platform::sim::SimPlatform* sim = nullptr;
};

TEST_F(ToastTest, TheWordsChooseTheIcon)
{
    // The first case holds both a failure word and a success word and still expects Error, so
    // failure wins; text with neither, a null string included, gets Warning.
    struct Case {
        QString text;
        ToastKind kind;
    } cases[] = {
        {QStringLiteral("保存失败成功"), ToastKind::Error},
        {QStringLiteral("錯誤"), ToastKind::Error},
        {QStringLiteral("上传失敗"), ToastKind::Error},
        {QStringLiteral("发生错误"), ToastKind::Error},
        {QStringLiteral("操作完成"), ToastKind::Success},
        {QStringLiteral("保存成功"), ToastKind::Success},
        {QStringLiteral("提示"), ToastKind::Warning},
        {QString(), ToastKind::Warning},
    };
    RecordingMessageSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        sink.clear();
        QElapsedTimer clock;
        clock.start();
        ShowShortMessage(c.text, 60000);
        // The recording sink returns at once.
        EXPECT_LT(clock.elapsed(), 30000);
        // Exactly one record per case, carrying the text, the unchanged 60000 ms duration and the
        // chosen kind.
        ASSERT_EQ(sink.callCount(), 1);
        const auto call = sink.calls().first();
        EXPECT_EQ(call.function, QStringLiteral("ShowShortMessage"));
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.ms, 60000);
        EXPECT_EQ(call.kind, c.kind);
    }
}

TEST_F(ToastTest, ShowsForTheTimeWhileTimersRunThenGoes)
{
    QWidget previous;
    previous.setGeometry(10, 10, 200, 100);
    previous.show();
    previous.activateWindow();
    // The window that is active before the toast is noted, so the test can check that activation
    // returns to it after the toast closes.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &previous; }, 5000));

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A 20 ms ticker shows that the wait keeps the event loop running: a 300 ms wait must let more
    // than two ticks through.
    ticker.start(20);
    // What the toast looks like while it shows.
    QRect shown;
    bool visible = false;
    bool errorIcon = false;
    Qt::WindowFlags flags;
    // Looked at the first time it is seen on the screen (a loaded machine
    // may run any single timer late).
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (visible || !ShortMessageFrm || !ShortMessageFrm->isVisible())
            return;
        visible = true;
        shown = ShortMessageFrm->geometry();
        flags = ShortMessageFrm->windowFlags();
        errorIcon = ShortMessageFrm->imgShow->pixmap().toImage() == ShortMessageFrm->imgErr.toImage();
    });
    // Polled every 5 ms; the visible flag makes it record geometry, flags and icon only on the
    // first poll that finds the toast shown.
    look.start(5);

    QElapsedTimer clock;
    clock.start();
    ShowShortMessage(QStringLiteral("复制失败"), 300);
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_GT(ticks, 2);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(errorIcon);
    EXPECT_TRUE(flags & Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    const QFont font = [] {
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        f.setPixelSize(15);
        return f;
    }();
    // The expected width is the text's advance in a 15 px font plus 30, 5, twice 13 and 40 pixels;
    // the height is a fixed 57, and the centre may be off by one pixel.
    EXPECT_EQ(shown.width(), QFontMetrics(font).horizontalAdvance(QStringLiteral("复制失败")) + 30 + 5 + 2 * 13 + 40);
    EXPECT_EQ(shown.height(), 57);
    EXPECT_LE(std::abs(shown.center().x() - 640), 1);
    EXPECT_LE(std::abs(shown.center().y() - 400), 1);

    EXPECT_TRUE(waitFor([] { return ShortMessageFrm.isNull(); }, 5000));
    // The window that was active is active again (the platform may report
    // it a moment after the toast went).
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &previous; }, 5000));
}

TEST_F(ToastTest, ACallDuringTheWaitSharesTheToast)
{
    QList<TShowShortMessageFrm*> seen;
    int destroyed = 0;
    bool keptAfterInnerCall = false;
    // Fires 50 ms into the outer 400 ms wait. The inner call must reuse the same toast and leave
    // its auto-close timer stopped, and the toast must be destroyed exactly once.
    QTimer::singleShot(50, [&] {
        seen.append(ShortMessageFrm.data());
        if (ShortMessageFrm)
            QObject::connect(ShortMessageFrm.data(), &QObject::destroyed, [&] { ++destroyed; });
        ShowShortMessage(QStringLiteral("第二条"), 100);
        // The first call still waits: its toast stays.
        keptAfterInnerCall = ShortMessageFrm && ShortMessageFrm->isVisible()
            && !ShortMessageFrm->AutoCloseTimer->isActive();
        seen.append(ShortMessageFrm.data());
    });
    ShowShortMessage(QStringLiteral("第一条"), 400);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_TRUE(keptAfterInnerCall);
    EXPECT_TRUE(waitFor([] { return ShortMessageFrm.isNull(); }, 5000));
    settle(50);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ToastTest, AnyTextStaysOnTheScreen)
{
    // Empty text, 2000 copies of one wide character, three lines and 200 bare newlines; each must
    // keep the toast inside the work area.
    const QString cases[] = {
        QString(),
        QString(2000, QChar(0x5B57)),
        QStringLiteral("第一行\n第二行\n第三行"),
        QString(200, QLatin1Char('\n')),
    };
    const QRect area(0, 0, 1280, 800);
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(10).toStdString());
        QRect shown;
        // Sampled 50 ms into the 150 ms wait; a rect that is still invalid afterwards means the
        // toast was never seen shown.
        QTimer::singleShot(50, [&] {
            if (ShortMessageFrm && ShortMessageFrm->isVisible())
                shown = ShortMessageFrm->geometry();
        });
        ShowShortMessage(text, 150);
        ASSERT_TRUE(shown.isValid());
        EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_TRUE(waitFor([] { return ShortMessageFrm.isNull(); }, 5000));
    }
}

} // namespace
