// The program's own wiring puts the reply tree into the panel: after a real
// sign-in the loaded library shows, and the search box filters it.

#include "MainWindowTestSupport.h"
#include "PanelPart.h"

#include "mainwindow/MainWindowWiring.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

using namespace mainwintest;

namespace {

int replyCount(const QAbstractItemModel& model)
{
    int replies = 0;
    for (int f = 0; f < model.rowCount(); ++f)
        replies += model.rowCount(model.index(f, 0));
    return replies;
}

TEST_F(MainWindowServerTest, SignedInLibraryShowsInTheTreeAndTheSearchBoxFiltersIt)
{
    window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
    window->lendWorkerPool(&workers);
    window->signInOptions() = fakeOptions();
    TFrmmaintamsel& w = *window;
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));

    auto* view = qobject_cast<QTreeView*>(w.replyTree());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->isVisibleTo(&w));
    const QAbstractItemModel& model = *view->model();
    ASSERT_TRUE(waitFor([&model] { return replyCount(model) > 0; }));
    const int all = replyCount(model);
    // The rows end inside the panel, so their right-aligned badges show.
    const QRect viewInWindow(view->mapTo(&w, QPoint(0, 0)), view->size());
    EXPECT_LE(viewInWindow.right(), w.rect().right()) << viewInWindow.right() << " " << w.width();
    EXPECT_LE(view->header()->sectionSize(0), view->viewport()->width());

    panelPart<QLineEdit>(w, "mlsearchedt")->setText(QStringLiteral("客服"));
    QTest::keyClick(panelPart<QLineEdit>(w, "mlsearchedt"), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&model, all] { return replyCount(model) > 0 && replyCount(model) < all; }));

    panelPart<QLineEdit>(w, "mlsearchedt")->clear();
    QTest::keyClick(panelPart<QLineEdit>(w, "mlsearchedt"), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&model, all] { return replyCount(model) == all; }));
    w.requestQuit();
}

// How many folders are open, and how many there are.
std::pair<int, int> openFolders(const QTreeView& view)
{
    const QAbstractItemModel& model = *view.model();
    int open = 0;
    for (int f = 0; f < model.rowCount(); ++f)
        open += view.isExpanded(model.index(f, 0)) ? 1 : 0;
    return {open, model.rowCount()};
}

TEST_F(MainWindowServerTest, ExpandButtonTurnsTheBuiltTreeEachClickAlsoAfterARebuild)
{
    window = std::make_unique<TFrmmaintamsel>(session, MainWindowHooks());
    window->lendWorkerPool(&workers);
    window->signInOptions() = fakeOptions();
    TFrmmaintamsel& w = *window;
    ASSERT_EQ(signIn(), TFrmmaintamsel::CreateResult::Created);
    w.show();
    ASSERT_TRUE(waitFor([&w] { return w.isShowedFinished(); }));
    auto* view = qobject_cast<QTreeView*>(w.replyTree());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitFor([view] { return replyCount(*view->model()) > 0; }));
    const int folders = view->model()->rowCount();
    ASSERT_GE(folders, 2);
    const auto all = [folders](int open) { return std::pair<int, int>(open, folders); };
    const auto rebuild = [&] {
        panelPart<QLineEdit>(w, "mlsearchedt")->clear();
        QTest::keyClick(panelPart<QLineEdit>(w, "mlsearchedt"), Qt::Key_Return);
        QApplication::processEvents();
        return waitFor([view] { return replyCount(*view->model()) > 0; });
    };

    // After the sign-in every folder is open: the first click closes them.
    ASSERT_EQ(openFolders(*view), all(folders));
    panelPart<QToolButton>(w, "btnexpand")->click();
    EXPECT_EQ(openFolders(*view), all(0));
    panelPart<QToolButton>(w, "btnexpand")->click();
    EXPECT_EQ(openFolders(*view), all(folders));

    // A rebuild of the open tree: the next click still closes it.
    ASSERT_TRUE(rebuild());
    ASSERT_EQ(openFolders(*view), all(folders));
    panelPart<QToolButton>(w, "btnexpand")->click();
    EXPECT_EQ(openFolders(*view), all(0));
    // And one of the closed tree opens it.
    ASSERT_TRUE(rebuild());
    panelPart<QToolButton>(w, "btnexpand")->click();
    EXPECT_EQ(openFolders(*view), all(folders));
    w.requestQuit();
}

} // namespace
