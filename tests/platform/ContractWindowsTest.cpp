// Windows' contract on both backends: the order of child windows,
// activation of a window that is not shown, covering.

#include "ContractDesktop.h"

#include "platform/Platform.h"

#include <QTest>
#include <QWidget>

namespace {

using platform::WindowId;

platform::Windows& windows()
{
    return platform::current().windows();
}

// Topmost first, as Windows enumerates children; a newer child lies above
// its older siblings, and a raised one goes on top.
TEST(ContractWindows, ChildrenComeTopmostFirst)
{
    VQ_CONTRACT_DESKTOP(desktop);
    QList<WindowId> made;
    const WindowId top = desktop->addWindow(QRect(200, 200, 300, 200), true, 3, &made);
    ASSERT_EQ(made.size(), 3);
    EXPECT_EQ(windows().children(top), (QList<WindowId>{made[2], made[1], made[0]}));
    ASSERT_TRUE(windows().raise(made[0]));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().children(top) == QList<WindowId>{made[0], made[2], made[1]}; }, 5000))
        << desktop->name().toStdString();
}

// A window that is not mapped is not activated: false, and nothing changes.
// A minimised one comes back.
TEST(ContractWindows, ActivationOfAHiddenWindowFailsAndChangesNothing)
{
    VQ_CONTRACT_DESKTOP(desktop);
    const WindowId shown = desktop->addWindow(QRect(100, 100, 300, 200), true, 0);
    ASSERT_TRUE(windows().activate(shown));
    ASSERT_EQ(windows().foreground(), shown);

    QList<WindowId> inside;
    const WindowId hidden = desktop->addWindow(QRect(500, 100, 300, 200), false, 1, &inside);
    EXPECT_FALSE(windows().activate(hidden));
    EXPECT_FALSE(windows().activate(inside.value(0)));
    EXPECT_FALSE(windows().isVisible(hidden));
    EXPECT_EQ(windows().foreground(), shown);

    ASSERT_TRUE(windows().iconify(shown));
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows().isMinimized(shown); }, 5000));
    EXPECT_TRUE(windows().activate(shown));
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows().isVisible(shown) && windows().foreground() == shown; }, 5000));
}

// Where the desktop tells covering, a window wholly covered hears true and
// false once part of it shows again; elsewhere watchCovered says it cannot
// and nothing is called.
TEST(ContractWindows, CoveringIsToldWhereTheDesktopTellsIt)
{
    VQ_CONTRACT_DESKTOP(desktop);
    QWidget watched;
    watched.setGeometry(300, 300, 200, 150);
    watched.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&watched));
    QList<bool> told;
    QObject context;
    const bool tells = windows().watchCovered(windows().idOf(&watched), &context, [&](bool covered) { told << covered; });
    EXPECT_EQ(tells, desktop->tellsCovering());

    QWidget cover;
    cover.setGeometry(200, 200, 500, 400);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    if (tells)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && told.last(); }, 5000));
    cover.hide();
    if (tells)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty() && !told.last(); }, 5000));
    QTest::qWait(100);
    if (!tells)
        EXPECT_TRUE(told.isEmpty());
}

} // namespace
