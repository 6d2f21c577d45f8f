// Every dialog of ours answers the keyboard as Qt's own dialogs do: Enter
// on a focused button clicks that button (a focused "取消" cancels), Esc
// cancels; and every window keeps inside the work area of its screen at
// the display scales and screens users have.

#include "core/Gcommon.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "dialogs/AccountWizards.h"
#include "dialogs/ExitVelquoraFrm.h"
#include "dialogs/ExportContentFrm.h"
#include "dialogs/HtmlEditForm.h"
#include "dialogs/NameDialogs.h"
#include "dialogs/RegisterUser.h"
#include "dialogs/UfrmSplitAddress.h"
#include "dialogs/Ufrmfast.h"
#include "dialogs/Uhotkeys.h"
#include "widgets/ShowMsgFrm.h"
#include "widgets/WorkAreaFit.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct DialogCase {
    const char* what;
    std::function<QDialog*()> make;
    // The button a focused Enter presses, and the result it gives; empty:
    // the dialog has no such button.
    std::function<QPushButton*(QDialog&)> button;
    int enterResult;
};

std::function<QPushButton*(QDialog&)> named(const char* name)
{
    return [name](QDialog& d) { return d.findChild<QPushButton*>(QLatin1String(name)); };
}

// The dialogs that read the sign-in read `session`.
QList<DialogCase> dialogCases(TSession& session)
{
    constexpr int kRejected = QDialog::Rejected;
    return {
        {"TFrmAdd", [] { return new TFrmAdd; }, named("mbtncancel"), kRejected},
        {"TFrmchoiceNew", [] { return new TFrmchoiceNew; }, named("btncancel"), kRejected},
        {"TExportContentFrm", [&session] { return new TExportContentFrm(session); }, named("mbtncancel"), kRejected},
        {"TExitVelquoraFrm", [] { return new TExitVelquoraFrm; }, named("btnCheckVersion"), QDialog::Accepted},
        {"Tfrmfast", [&session] { return new Tfrmfast(session); }, named("mbtncancel"), kRejected},
        {"TfrmUfrmSplitAddress", [] { return new TfrmUfrmSplitAddress; }, named("mbtnok"), kRejected},
        {"TRegisterUserFrm (forgotten password)",
         [] {
             auto* d = new TRegisterUserFrm(nullptr, true);
             d->iType = 1;
             return d;
         },
         named("btnLeft"), kRejected},
        {"TRegisterAgreementFrm", [] { return new TRegisterAgreementFrm; }, named("btnOk"), QDialog::Accepted},
        {"TFrmmobile",
         [&session] {
             auto* d = new TFrmmobile(session, nullptr, true);
             d->mobilephone = QStringLiteral("13800000000");
             return d;
         },
         [](QDialog& d) { return static_cast<TFrmmobile&>(d).btnCancel1; }, kRejected},
        {"TFrmcancellation", [] { return new TFrmcancellation(nullptr, true); }, nullptr, kRejected},
        {"TFrmhotkeys", [] { return new TFrmhotkeys(nullptr, QString()); }, named("btnCancel"), kRejected},
        {"TShowMsgFrm",
         [] {
             auto* d = new TShowMsgFrm;
             d->setMessage(QStringLiteral("提示"), QStringLiteral("是否删除？"), 3, QStringLiteral("取消,确定"), QString(), 0,
                      QStringLiteral("0,1"));
             return d;
         },
         named("mbtncancel"), kRejected},
        {"THtmlEditForm (edit)",
         [&session] {
             return new THtmlEditForm(session, nullptr, QStringLiteral("c1"), QString(), QString(), QStringLiteral("<P>x</P>"),
                                      QStringLiteral("1"), QStringLiteral("F1"), QStringLiteral("售前"),
                                      QStringLiteral("P1"), QStringLiteral("页签"), QString(), QStringLiteral("1"),
                                      QString());
         },
         named("mbtncancel"), kRejected},
    };
}

class DialogKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = &FreshSimPlatform();
        FlookupDM = &dm;
        HotkeyDialogOpen.store(0);
    }
    void TearDown() override
    {
        HotkeyDialogOpen.store(0);
        FlookupDM = nullptr;
    }

    ScopedTestHome home;
    RecordingMessageSink sink;
    TFlookupDM dm;
    TSession session;
    platform::sim::SimPlatform* sim = nullptr;
};

} // namespace

TEST_F(DialogKeysTest, EnterOnAFocusedButtonPressesItAndEscCancels)
{
    for (const DialogCase& c : dialogCases(session)) {
        SCOPED_TRACE(c.what);
        if (c.button) {
            std::unique_ptr<QDialog> d(c.make());
            d->show();
            QPushButton* button = c.button(*d);
            ASSERT_NE(button, nullptr);
            button->setFocus();
            ASSERT_EQ(d->focusWidget(), button);
            QTest::keyClick(button, Qt::Key_Return);
            EXPECT_FALSE(d->isVisible());
            EXPECT_EQ(d->result(), c.enterResult);
        }
        std::unique_ptr<QDialog> d(c.make());
        d->show();
        QWidget* target = d->focusWidget() ? d->focusWidget() : d.get();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible()) << "focus on " << qPrintable(target->objectName());
        EXPECT_EQ(d->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(sink.calls().isEmpty());
}

// The windows' own sizes (logical pixels) on the screens users have, at the
// display scales they use: whatever does not fit is cut to the work area and
// every window stands inside it.
TEST(WorkAreaFit, EveryWindowInsideTheWorkAreaAtEveryScale)
{
    const struct {
        const char* what;
        QSize size;
    } windows[] = {
        {"sign-in", {1104, 600}}, {"reply editor", {770, 552}}, {"address splitter", {827, 456}},
        {"settings", {900, 620}}, {"name dialog", {602, 261}},   {"export", {479, 225}},
        {"exit question", {498, 230}}, {"registration", {550, 438}}, {"hotkey dialog", {490, 210}},
    };
    const QSize screens[] = {{1920, 1080}, {1366, 768}};
    const double scales[] = {1.0, 1.5, 2.0};
    constexpr int kPanel = 40; // a desktop panel along the bottom, physical pixels
    for (const QSize& screen : screens) {
        for (double scale : scales) {
            const QRect area(0, 0, int(screen.width() / scale), int((screen.height() - kPanel) / scale));
            for (const auto& w : windows) {
                SCOPED_TRACE(testing::Message() << w.what << " on " << screen.width() << "x" << screen.height()
                                                << " at " << scale);
                QRect centred(QPoint(), w.size);
                centred.moveCenter(area.center());
                for (const QRect& wanted : {centred, QRect(QPoint(area.right() - 10, -30), w.size)}) {
                    const QRect fitted = FitInWorkArea(wanted, area);
                    EXPECT_TRUE(area.contains(fitted)) << fitted.x() << "," << fitted.y() << " " << fitted.width()
                                                       << "x" << fitted.height();
                    EXPECT_EQ(fitted.size(), w.size.boundedTo(area.size()));
                    if (area.contains(QRect(wanted.topLeft(), w.size))) {
                        EXPECT_EQ(fitted, wanted);
                    }
                }
            }
            // The docked panel beside a chat window taller than the area
            // keeps its side and top and ends at the area's bottom.
            const QRect docked = CapHeightToWorkArea(QRect(-200, 50, 300, area.height() + 140), area);
            EXPECT_EQ(docked, QRect(-200, 50, 300, area.height() - 50));
        }
    }
}

// The dialogs as they show within the work areas of 1920 x 1080 at twice
// the scale, 1366 x 768 at one and a half and at twice the scale (logical
// pixels, a panel along the bottom).
TEST_F(DialogKeysTest, DialogsShowInsideTheWorkArea)
{
    for (const QRect& area : {QRect(0, 0, 960, 520), QRect(0, 0, 910, 485), QRect(0, 0, 683, 364)}) {
        sim->workArea = area;
        for (const DialogCase& c : dialogCases(session)) {
            // The message dialog centres on the screen Qt gives (its own test).
            if (QByteArray(c.what) == "TShowMsgFrm")
                continue;
            SCOPED_TRACE(testing::Message() << c.what << " in " << area.width() << "x" << area.height());
            std::unique_ptr<QDialog> d(c.make());
            d->show();
            EXPECT_TRUE(area.contains(d->frameGeometry()))
                << d->frameGeometry().x() << "," << d->frameGeometry().y() << " " << d->frameGeometry().width()
                << "x" << d->frameGeometry().height();
        }
    }
}
