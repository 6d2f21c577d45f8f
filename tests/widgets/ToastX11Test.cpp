// The toast's wait under a real X server: input made while the toast shows
// reaches its window only once the wait is over.

#include "core/MessageSink.h"
#include "platform/Platform.h"
#include "widgets/ShowShortMessageFrm.h"
#include "TestEnv.h"
#include "X11Session.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(ToastX11Test, KeysTypedDuringTheToastArriveAfterIt)
{
    VQ_REQUIRE_X11();
    QLineEdit edit;
    edit.setGeometry(100, 100, 300, 40);
    edit.show();
    edit.activateWindow();
    // Waits until the editor is exposed and focused, so the synthetic key has a target.
    ASSERT_TRUE(waitFor([&] { return edit.windowHandle() && edit.windowHandle()->isExposed() && edit.hasFocus(); }));

    bool pressed = false;
    bool paintedWhileWaiting = false;
    // Fires 60 ms into the 300 ms wait, while the toast should be painted, then sends a key press
    // through the platform input.
    QTimer::singleShot(60, [&] {
        paintedWhileWaiting = ShortMessageFrm && ShortMessageFrm->isVisible();
        pressed = platform::current().input().keyPress(65); // 'A'
    });
    QElapsedTimer clock;
    clock.start();
    ShowShortMessage(QStringLiteral("已复制"), 300);
    const QString textOnReturn = edit.text();
    EXPECT_GE(clock.elapsed(), 300);
    ASSERT_TRUE(pressed);
    EXPECT_TRUE(paintedWhileWaiting);
    // The editor is still empty when ShowShortMessage returns, and the letter shows up only
    // afterwards, compared without case.
    EXPECT_TRUE(textOnReturn.isEmpty());
    EXPECT_TRUE(waitFor([&] { return edit.text().compare(QStringLiteral("a"), Qt::CaseInsensitive) == 0; }, 5000))
        << edit.text().toStdString();
    EXPECT_TRUE(waitFor([] { return ShortMessageFrm.isNull(); }, 5000));
    // Focus must come back to the editor once the toast is gone.
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &edit; }, 5000));
}

} // namespace
