/*
 * Tests the message dialog in two layers. The first is the pure layout calculation and
 * bracket-keeping text preparation, driven with fixed font metrics. The second is the real dialog
 * reached through ShowMsgDialog, ShowMsg and ShowMsgSync. Those calls block inside a modal loop,
 * so each test creates a DialogDriver first; its timer fires inside that loop and closes every
 * newly shown dialog, which lets the blocking call return. The MsgDialogTest fixture installs the
 * dialog sink at scale 1 and restores the sink, scale and UI hooks afterwards. Worker-thread cases
 * post from std::thread and pump the main thread with WaitUntil until the expected dialogs have
 * come and gone.
 */
#include "core/Gcommon.h"
#include "core/ModalDialogs.h"
#include "core/RichText.h"
#include "widgets/ShowMsgFrm.h"
#include "TestEnv.h"
#include "core/UiHooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

// Pumps the main thread's events in 10 ms slices with a 1 ms sleep between them, and returns false
// on timeout. With an always-false predicate it serves as a fixed delay that lets queued work run.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Counts visible message dialogs among the top-level widgets. Tests use it to check that only one
// is open at a time.
int VisibleMessageDialogs()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<TShowMsgFrm*>(w) && w->isVisible())
            ++count;
    }
    return count;
}

// Watches for message dialogs on the main thread (also inside their modal
// loops) and hands each one, once shown, to `onShown`, which closes it now
// or later. After 15 s every message dialog still open is cancelled and the
// test fails, so that a fault ends the test instead of hanging it.
class DialogDriver {
public:
    using Handler = std::function<void(TShowMsgFrm&)>;

    // The 5 ms timer also fires inside the dialog's modal loop, since that loop processes events.
    // The timer is a member, so it stops when the driver leaves scope. alive_ starts the 15 s
    // budget.
    explicit DialogDriver(Handler onShown)
        : onShown_(std::move(onShown))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(5);
        alive_.start();
    }
    int shown() const { return shown_; }

private:
    // After 15000 ms every visible dialog is rejected on each tick and none is handed to the
    // handler again. Otherwise the global ShowMsgFrm is checked for a dialog not yet handed over.
    void tick()
    {
        if (alive_.elapsed() > 15000) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TShowMsgFrm*>(w); form && form->isVisible()) {
                    ADD_FAILURE() << "message dialog left open: " << form->lbMsg->text().toStdString();
                    form->reject();
                }
            }
            return;
        }
        TShowMsgFrm* form = ShowMsgFrm;
        // current_ is a QPointer and becomes null when its dialog is deleted. A new dialog created
        // at the same address is then still seen as new and counted.
        if (form && form->isVisible() && form != current_) {
            current_ = form;
            ++shown_;
            onShown_(*form);
        }
    }

    Handler onShown_;
    QTimer timer_;
    QElapsedTimer alive_;
    QPointer<TShowMsgFrm> current_;
    int shown_ = 0;
};

// The real dialog through the default sink, at scale 1.
class MsgDialogTest : public ::testing::Test {
protected:
    // SetMessageSink(nullptr) is expected to select the dialog sink, as the assertion checks.
    // DpiScale is forced to 1 so geometry matches the pixel numbers in the tests.
    void SetUp() override
    {
        savedSink_ = &CurrentMessageSink();
        SetMessageSink(nullptr);
        savedScale_ = DpiScale;
        DpiScale = 1.0f;
        ASSERT_EQ(&CurrentMessageSink(), &DialogMessageSink());
    }
    // The hooks are reset to a default-constructed set. The dialog sink is restored by passing
    // nullptr rather than its own address. Every test must end with no dialog left.
    void TearDown() override
    {
        DpiScale = savedScale_;
        AppUiHooks() = UiHooks();
        SetMessageSink(savedSink_ == &DialogMessageSink() ? nullptr : savedSink_);
        EXPECT_EQ(ShowMsgFrm, nullptr);
    }

private:
    float savedScale_ = 1.0f;
    MessageSink* savedSink_ = nullptr;
};

// A fixed family and pixel size make widths predictable. The wrapping test still asserts the
// measured width, because another font may be substituted.
QFontMetrics CjkMetrics(int pixelSize)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixelSize);
    return QFontMetrics(font);
}

} // namespace

// Kinds are a comma list paired with captions by position: 1 is OK, 0 is Cancel, and others are
// ignored. At scale 1 the form is 439 wide and buttons are 80x30 at y 8. OK's right edge is at 421
// (18 px margin) and Cancel ends 13 px left of OK (248+80=328, 341-328=13). A 144-wide OK at 277
// moves Cancel to 184. A 320-wide OK widens the form to 449: 111+320=431, again 18 short of the
// edge.
TEST(MsgDialogLayout, PlacesTheButtonsByKindAndCaption)
{
    struct Case {
        const char* name;
        QString captions;
        QString kinds;
        double scale;
        bool okVisible;
        QString okCaption;
        QRect okRect;
        bool cancelVisible;
        QString cancelCaption;
        QRect cancelRect;
        int formWidth;
    };
    // At scale 1.5 everything grows: 439 becomes 659, buttons are 120x45 at y 12, and OK ends at
    // 632, 27 px (18*1.5) from the edge.
    const Case cases[] = {
        {"a lone OK takes the last caption", "取消,确定", "1", 1, true, "确定", {341, 8, 80, 30}, false, "取消",
         {248, 8, 80, 30}, 439},
        {"one caption", "知道了", "1", 1, true, "知道了", {341, 8, 80, 30}, false, "取消", {248, 8, 80, 30}, 439},
        {"Cancel and OK", "取消,确定", "0,1", 1, true, "确定", {341, 8, 80, 30}, true, "取消", {248, 8, 80, 30}, 439},
        {"kinds pair with captions by position", "确定,放弃", "1,0", 1, true, "确定", {341, 8, 80, 30}, true, "放弃",
         {248, 8, 80, 30}, 439},
        {"an unknown kind is ignored", "跳过,确定", "2,1", 1, true, "确定", {341, 8, 80, 30}, false, "取消",
         {248, 8, 80, 30}, 439},
        {"a lone Cancel gives OK the first caption", "取消,确定", "0", 1, false, "取消", {341, 8, 80, 30}, true,
         "取消", {248, 8, 80, 30}, 439},
        {"a long OK caption widens the button leftwards", "取消,已知风险，继续使用", "0,1", 1, true,
         "已知风险，继续使用", {277, 8, 144, 30}, true, "取消", {184, 8, 80, 30}, 439},
        {"buttons wider than the form widen it", "取消,这是一个非常非常非常长的按钮上的说明文字", "0,1", 1, true,
         "这是一个非常非常非常长的按钮上的说明文字", {111, 8, 320, 30}, true, "取消", {18, 8, 80, 30}, 449},
        {"scaled by 1.5", "取消,确定", "0,1", 1.5, true, "确定", {512, 12, 120, 45}, true, "取消", {372, 12, 120, 45},
         659},
    };
    const QFontMetrics fm = CjkMetrics(14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MsgDialogLayout l = ComputeMsgDialogLayout(QStringLiteral("消息"), c.captions, c.kinds, 0, c.scale, fm, fm);
        EXPECT_EQ(l.okVisible, c.okVisible);
        EXPECT_EQ(l.cancelVisible, c.cancelVisible);
        EXPECT_EQ(l.okCaption, c.okCaption);
        EXPECT_EQ(l.cancelCaption, c.cancelCaption);
        if (c.okVisible) {
            EXPECT_EQ(l.okRect, c.okRect);
        }
        if (c.cancelVisible) {
            EXPECT_EQ(l.cancelRect, c.cancelRect);
        }
        EXPECT_EQ(l.formWidth, c.formWidth);
    }
}

TEST(MsgDialogLayout, CentresShortMessagesAndWrapsLongOnes)
{
    const QFontMetrics normal = CjkMetrics(14);
    const int han = normal.horizontalAdvance(QChar(0x6211));
    // The 21-character width plus a 20 px margin must fit in 439. Otherwise the 20-character case
    // would not be centred with this font and the expectations would not hold.
    ASSERT_LE(han * 21 + 84 + 20, 439) << "the font is too wide for the 20-character case";
    const QString twenty(20, QChar(0x6211));
    const QString twentyOne(21, QChar(0x6211));

    struct Case {
        const char* name;
        QString msg;
        QFontMetrics metrics;
        double scale;
        bool centred;
        QRect rect;
        int innerMargin;
    };
    const int narrow = han * 21 + 84;
    const Case cases[] = {
        {"20 characters: centred box", twenty, normal, 1, true, {(439 - narrow) / 2, 0, narrow, 115}, 10},
        {"1 character: centred box", "好", normal, 1, true, {(439 - (han * 2 + 84)) / 2, 0, han * 2 + 84, 115}, 10},
        {"21 characters: across the panel", twentyOne, normal, 1, false, {40, 0, 369, 115}, 0},
        {"20 characters too wide for the panel", twenty, CjkMetrics(20), 1, false, {40, 0, 369, 115}, 0},
        {"21 characters scaled by 1.5", twentyOne, normal, 1.5, false, {60, 0, 554, 172}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MsgDialogLayout l = ComputeMsgDialogLayout(c.msg, "取消,确定", "1", 0, c.scale, c.metrics, c.metrics);
        EXPECT_EQ(l.msgCentred, c.centred);
        EXPECT_EQ(l.msgRect, c.rect);
        EXPECT_EQ(l.msgInnerMargin, c.innerMargin);
    }

    // Style 1 puts the sub-message under the message, 63 px in.
    const MsgDialogLayout l = ComputeMsgDialogLayout(twentyOne, "确定", "1", 1, 1, normal, normal);
    EXPECT_TRUE(l.subMsgVisible);
    // Only style 1 shows the sub-message: 63 px right of the panel's left edge at 40, and its
    // height plus 4 px above the panel's bottom at 115.
    EXPECT_EQ(l.subMsgPos, QPoint(40 + 63, 115 - normal.height() - 4));
    EXPECT_FALSE(ComputeMsgDialogLayout(twentyOne, "确定", "1", 0, 1, normal, normal).subMsgVisible);
}

// The import's question names a plate in brackets: wrapped across the
// panel, the name stays on one line.
TEST(MsgDialogLayout, WrapsLongMessagesOutsideBracketedNames)
{
    // Removing every U+2060 must give back the original text, so KeepBracketedNamesTogether only
    // inserts that character. At each width the layout must wrap into more than one line, and
    // every line must hold as many '[' as ']', so no bracketed name is split across lines.
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(14);
    const QString name = QStringLiteral("售前常用话术二");
    const QString msg = QStringLiteral("页签名称[%1]已经存在，页签名称将改为[%1%2],是否继续导入?");
    for (int width : {200, 240, 300, 369}) {
        for (const QString& extra : {QStringLiteral("1"), QStringLiteral("12")}) {
            const QString shown = KeepBracketedNamesTogether(msg.arg(name, extra));
            EXPECT_EQ(QString(shown).remove(QChar(0x2060)), msg.arg(name, extra));
            QTextLayout layout(shown, font);
            layout.beginLayout();
            QStringList lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                lines << shown.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
            }
            layout.endLayout();
            SCOPED_TRACE(lines.join(QLatin1Char('|')).toStdString());
            EXPECT_GT(lines.size(), 1);
            for (const QString& line : lines)
                EXPECT_EQ(line.count(QLatin1Char('[')), line.count(QLatin1Char(']')));
        }
    }
}

// Only clicking OK returns true; Cancel, the title-bar button, Esc and closing the window all
// return false. ModalFormShowing is true only while the dialog is up, and afterwards ShowMsgFrm is
// null and no dialog stays visible.
TEST_F(MsgDialogTest, ReturnsTrueOnlyWhenClosedWithOk)
{
    struct Case {
        const char* name;
        std::function<void(TShowMsgFrm&)> close;
        bool expected;
    };
    const Case cases[] = {
        {"OK", [](TShowMsgFrm& f) { f.mbtnok->click(); }, true},
        {"Cancel", [](TShowMsgFrm& f) { f.mbtncancel->click(); }, false},
        {"title-bar close button", [](TShowMsgFrm& f) { f.CloseButton->click(); }, false},
        {"Esc",
         [](TShowMsgFrm& f) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // Esc is sent to the OK button, which is the dialog's focus widget.
             QApplication::sendEvent(f.mbtnok, &esc);
         },
         false},
        {"window closed", [](TShowMsgFrm& f) { f.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool flagWhileShown = false;
        DialogDriver driver([&](TShowMsgFrm& form) {
            flagWhileShown = ModalFormShowing;
            c.close(form);
        });
        const bool result = ShowMsgDialog("提示", "确定要删除吗？", 3, "取消,确定", QString(), 0, "0,1");
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(driver.shown(), 1);
        EXPECT_TRUE(flagWhileShown);
        EXPECT_FALSE(ModalFormShowing);
        EXPECT_EQ(ShowMsgFrm, nullptr);
        EXPECT_EQ(VisibleMessageDialogs(), 0);
    }
}

// The dialog gets the stay-on-top flag only when a stay-on-top window is showing, and then that
// window becomes its transient parent.
TEST_F(MsgDialogTest, OpensAboveAWindowOfOursThatStaysOnTop)
{
    // Without one, the message keeps ordinary stacking; with one showing
    // (the address splitter), it must not open beneath it.
    for (const bool topmostShowing : {false, true}) {
        SCOPED_TRACE(topmostShowing);
        QWidget splitter(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        if (topmostShowing)
            splitter.show();
        bool onTop = false;
        QWindow* owner = nullptr;
        DialogDriver driver([&](TShowMsgFrm& form) {
            onTop = form.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            owner = form.windowHandle() ? form.windowHandle()->transientParent() : nullptr;
            form.mbtnok->click();
        });
        ShowMsgDialog("提示", "导出完成!", 1, "确定", QString(), 0, "1");
        EXPECT_EQ(driver.shown(), 1);
        EXPECT_EQ(onTop, topmostShowing);
        // Window managers keep a dialog in its owner's layer.
        if (topmostShowing)
            EXPECT_EQ(owner, splitter.windowHandle());
    }
}

// popupParent supplies the dialog's parent, and hideTreeHit must run once per dialog. The text
// comes in with leading spaces and a trailing newline and is shown trimmed. The geometry numbers
// assume scale 1, and the dialog must be centred on the available screen area within 2 px.
TEST_F(MsgDialogTest, ShowsTheMessageAsLaidOut)
{
    int treeHintsHidden = 0;
    QWidget owner;
    AppUiHooks().hideTreeHit = [&] { ++treeHintsHidden; };
    AppUiHooks().popupParent = [&] { return &owner; };

    DialogDriver driver([&](TShowMsgFrm& form) {
        EXPECT_EQ(form.parentWidget(), &owner);
        EXPECT_TRUE(form.isWindow());
        EXPECT_EQ(form.windowTitle(), "确认删除");
        EXPECT_EQ(form.titlenc->text(), "确认删除");
        EXPECT_EQ(form.lbMsg->text(), "删除后的话术无法找回，确定删除选中的话术吗？");
        // The tooltip is the plain-text form of the shown message.
        EXPECT_EQ(form.lbMsg->toolTip(), PlainTextToolTip(form.lbMsg->text()));
        EXPECT_TRUE(form.lbMsg->font().bold());
        EXPECT_FALSE(form.lbMsg->icon().isNull());
        EXPECT_EQ(form.imageIndex(), 3);
        EXPECT_TRUE(form.lbMsg2->isVisible());
        EXPECT_EQ(form.lbMsg2->text(), "共 3 条");
        EXPECT_EQ(form.lbMsg2->pos(), form.layoutInUse().subMsgPos);

        EXPECT_EQ(form.bodyRect().size(), QSize(439, 200));
        EXPECT_EQ(form.pnlTitle->height(), 40);
        EXPECT_EQ(form.MlSkinPanel2->height(), 45);
        EXPECT_EQ(form.CloseButton->size(), QSize(33, 33));
        EXPECT_EQ(form.mbtnok->geometry(), QRect(277, 8, 144, 30));
        EXPECT_EQ(form.mbtnok->text(), "已知风险，继续使用");
        EXPECT_EQ(form.mbtncancel->geometry(), QRect(184, 8, 80, 30));
        EXPECT_TRUE(form.mbtncancel->isVisible());
        EXPECT_EQ(form.focusWidget(), form.mbtnok);
        EXPECT_TRUE(form.Timer1->isActive());

        const QPoint screenCentre = form.screen()->availableGeometry().center();
        EXPECT_LE((form.geometry().center() - screenCentre).manhattanLength(), 2);
        form.mbtnok->click();
    });
    EXPECT_TRUE(ShowMsgDialog("确认删除", "  删除后的话术无法找回，确定删除选中的话术吗？\n", 3,
                              "取消,已知风险，继续使用", "共 3 条", 1, "0,1"));
    EXPECT_EQ(driver.shown(), 1);
    EXPECT_EQ(treeHintsHidden, 1);
}

// The window title is compared with the application display name ignoring a trailing space, while
// the caption inside the dialog keeps the title exactly as given. The display name is restored at
// the end for later tests.
TEST_F(MsgDialogTest, TheWindowTitleNamesTheProgramOnlyOnce)
{
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velquora"));
    const QList<QPair<QString, QString>> cases = {
        {QStringLiteral("Velquora "), QStringLiteral("Velquora")},
        {QStringLiteral("Velquora"), QStringLiteral("Velquora")},
        {QStringLiteral("温馨提示"), QStringLiteral("温馨提示")},
    };
    for (const auto& [title, shown] : cases) {
        SCOPED_TRACE(title.toStdString());
        DialogDriver driver([&](TShowMsgFrm& form) {
            EXPECT_EQ(form.windowTitle(), shown);
            // The caption inside the window keeps the title as given.
            EXPECT_EQ(form.titlenc->text(), title);
            form.mbtnok->click();
        });
        ShowMsgDialog(title, QStringLiteral("登录超时,请重试"), 2, QStringLiteral("取消,确定"), QString(), 0,
                      QStringLiteral("1"));
        EXPECT_EQ(driver.shown(), 1);
    }
    QGuiApplication::setApplicationDisplayName(displayName);
}

// Notices posted from worker threads are queued, and each is built and shown on the main thread.
// While the first is open, a worker posts two more; each dialog closes after 100 ms. They must
// appear in posting order, with their own image indexes, and never more than one at a time.
TEST_F(MsgDialogTest, NoticesFromWorkersShowOnTheMainThreadOneAfterAnother)
{
    QStringList texts;
    std::vector<int> imageIndexes;
    std::vector<bool> builtOnMain;
    std::vector<int> openAtOnce;
    DialogDriver driver([&](TShowMsgFrm& form) {
        texts << form.lbMsg->text();
        imageIndexes.push_back(form.imageIndex());
        builtOnMain.push_back(form.thread() == qApp->thread());
        openAtOnce.push_back(VisibleMessageDialogs());
        EXPECT_EQ(form.windowTitle(), "Velquora ");
        EXPECT_TRUE(form.mbtnok->isVisible());
        EXPECT_EQ(form.mbtnok->text(), "确定");
        EXPECT_FALSE(form.mbtncancel->isVisible());
        if (texts.size() == 1) {
            // The worker is joined at once: ShowMsg only queues, so it returns without waiting for
            // the main thread.
            std::thread([] {
                ShowMsg("第二条通知", 2);
                ShowMsg("第三条通知", 1);
            }).join();
        }
        // Open long enough for the later notices to arrive meanwhile.
        QTimer::singleShot(100, &form, [&form] { form.mbtnok->click(); });
    });

    std::thread([] { ShowMsg("第一条通知", 0); }).join();
    EXPECT_TRUE(WaitUntil([&] { return texts.size() == 3 && !ShowMsgFrm; }, 20000));
    EXPECT_EQ(texts, QStringList({"第一条通知", "第二条通知", "第三条通知"}));
    EXPECT_EQ(imageIndexes, std::vector<int>({0, 2, 1}));
    EXPECT_EQ(builtOnMain, std::vector<bool>(3, true));
    EXPECT_EQ(openAtOnce, std::vector<int>(3, 1));
}

// A question asked from the main thread while a notice is open must wait until the notice closes,
// then open as the second dialog. answer starts at -1 so WaitUntil can tell when the question
// returned.
TEST_F(MsgDialogTest, AQuestionAskedWhileANoticeShowsWaitsForIt)
{
    QStringList texts;
    std::vector<int> openAtOnce;
    int answer = -1;
    DialogDriver driver([&](TShowMsgFrm& form) {
        texts << form.lbMsg->text();
        openAtOnce.push_back(VisibleMessageDialogs());
        if (texts.size() == 1) {
            QTimer::singleShot(0, [&] {
                answer = ShowMsgDialog("提示", "继续吗？", 3, "取消,确定", QString(), 0, "0,1");
            });
        }
        QTimer::singleShot(100, &form, [&form] { form.mbtnok->click(); });
    });
    ShowMsg("正在同步", 0);
    EXPECT_TRUE(WaitUntil([&] { return answer != -1 && !ShowMsgFrm; }, 20000));
    EXPECT_EQ(texts, QStringList({"正在同步", "继续吗？"}));
    EXPECT_EQ(openAtOnce, std::vector<int>(2, 1));
    EXPECT_EQ(answer, 1);
}

// The worker blocks inside ShowMsgDialog until the main thread's dialog is answered, and answer is
// atomic because the worker writes it while the main thread reads. WaitUntil pumps the main thread
// so the dialog can appear; the join comes after.
TEST_F(MsgDialogTest, QuestionsFromWorkersAreAskedOnTheMainThread)
{
    DialogDriver driver([](TShowMsgFrm& form) {
        EXPECT_EQ(form.thread(), qApp->thread());
        form.mbtnok->click();
    });
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = ShowMsgDialog("提示", "继续吗？", 3, "取消,继续", QString(), 0, "0,1"); });
    EXPECT_TRUE(WaitUntil([&] { return answer != -1; }));
    worker.join();
    EXPECT_EQ(answer, 1);
}

// Creating a RecordingMessageSink makes it the current sink, as the last test shows, so the dialog
// sink is put back here. The notice is queued for the dialog. The recorder then takes over before
// the main thread shows it, so no dialog appears and the recorder gets the notice instead.
TEST_F(MsgDialogTest, NoticesStillWaitingGoToTheSinkThatTookOver)
{
    DialogDriver driver([](TShowMsgFrm& form) { form.mbtnok->click(); });
    RecordingMessageSink later;
    SetMessageSink(nullptr);
    // Queued for the dialog, then another sink takes over before the main
    // thread shows it (the program stopping): no dialog, the new sink has it.
    std::thread([] { ShowMsg("连接服务器失败", 2); }).join();
    SetMessageSink(&later);
    // The 100 ms pump gives a queued notice time to be shown if it were still going to be.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(driver.shown(), 0);
    ASSERT_EQ(later.calls().size(), 1);
    EXPECT_EQ(later.calls()[0].text, "连接服务器失败");
    SetMessageSink(nullptr);
}

// While the first question is open, a worker queues a notice; 50 ms later the stop cancels the
// open dialog and its question returns false. After the stop, further questions return false at
// once and nothing is shown, including the waiting notice and ShowMsgSync. ResetProgramStopping
// lets later tests show dialogs again.
TEST_F(MsgDialogTest, TheStopCancelsTheOpenDialogAndShowsNoneAfterIt)
{
    QStringList texts;
    DialogDriver driver([&](TShowMsgFrm& form) {
        texts << form.lbMsg->text();
        if (texts.size() > 1) {
            form.mbtnok->click();
            return;
        }
        // A notice arrives and waits; then the program begins to stop.
        std::thread([] { ShowMsg("等待中的通知", 0); }).join();
        QTimer::singleShot(50, [] { CloseModalDialogsForStop(); });
    });
    EXPECT_FALSE(ShowMsgDialog("提示", "确定要删除吗？", 3, "取消,确定", QString(), 0, "0,1"));
    WaitUntil([] { return false; }, 100);
    // Nobody is asked any more: "no" at once, nothing shows.
    EXPECT_FALSE(ShowMsgDialog("提示", "继续吗？", 3, "取消,确定", QString(), 0, "0,1"));
    ShowMsgSync("已保存", 1);
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(texts, QStringList({"确定要删除吗？"}));
    EXPECT_EQ(ModalDialogDepth(), 0);
    ResetProgramStopping();
}

// Empty text shows no dialog from either call. ShowMsg only queues, so no dialog exists right
// after it; only the non-empty notice is later shown.
TEST_F(MsgDialogTest, EmptyTextShowsNothing)
{
    QStringList texts;
    DialogDriver driver([&](TShowMsgFrm& form) {
        texts << form.lbMsg->text();
        form.mbtnok->click();
    });

    ShowMsgSync(QString(), 0);
    EXPECT_EQ(driver.shown(), 0);

    ShowMsg(QString(), 0);
    ShowMsg("保存成功", 1);
    EXPECT_EQ(ShowMsgFrm, nullptr) << "ShowMsg returns before the dialog shows";
    EXPECT_TRUE(WaitUntil([&] { return texts.size() == 1 && !ShowMsgFrm; }));
    // Anything posted after the notice would have run by now.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(texts, QStringList({"保存成功"}));
}

// ShowMsgSync pads texts of up to 10 characters with 7 spaces before and 8 after, and leaves an
// 11-character text as it is. ShowMsgDialog trims instead. Each dialog is shown before the call
// returns.
TEST_F(MsgDialogTest, ShowMsgSyncPadsShortTextsWhileDialogsTrim)
{
    const QString ten(10, QChar(0x597D));
    const QString eleven(11, QChar(0x597D));
    struct Case {
        const char* name;
        std::function<void()> show;
        QString shown;
    };
    const Case cases[] = {
        {"ShowMsgSync, 2 characters", [] { ShowMsgSync("好的", 0); }, "       好的        "},
        {"ShowMsgSync, 10 characters", [&] { ShowMsgSync(ten, 0); }, "       " + ten + "        "},
        {"ShowMsgSync, 11 characters", [&] { ShowMsgSync(eleven, 0); }, eleven},
        {"ShowMsgDialog trims", [] { ShowMsgDialog("提示", "   好的 \n", 0, "确定", QString(), 0, "1"); }, "好的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString shown;
        DialogDriver driver([&](TShowMsgFrm& form) {
            shown = form.lbMsg->text();
            form.mbtnok->click();
        });
        c.show();
        EXPECT_EQ(driver.shown(), 1) << "shown before the call returns";
        EXPECT_EQ(shown, c.shown);
    }
}

// After the queued answers false, true, false run out, the fixed answer true is used. The six
// calls are four questions, one notice from a worker, and one ShowMsgSync; waitForCalls waits for
// all of them. onMainThread records the thread that made each call, false for the worker's notice.
TEST(RecordingMessageSink, RecordsFromAnyThreadAndAnswersFromItsScript)
{
    {
        RecordingMessageSink sink;
        sink.answer = true;
        sink.queueAnswers({false, true, false});
        std::vector<bool> answers;
        for (int i = 0; i < 4; ++i)
            answers.push_back(ShowMsgDialog("标题", "问题", 3, "取消,确定", "说明", 1, "0,1"));
        EXPECT_EQ(answers, std::vector<bool>({false, true, false, true}));

        std::thread([] { ShowMsg("后台通知", 2); }).join();
        ShowMsgSync("同步通知", 1);
        ASSERT_TRUE(sink.waitForCalls(6));
        const auto calls = sink.calls();
        EXPECT_EQ(calls[0].function, "ShowMsgDialog");
        EXPECT_EQ(calls[0].subMsg, "说明");
        EXPECT_EQ(calls[0].style, 1);
        EXPECT_EQ(calls[0].captions, "取消,确定");
        EXPECT_EQ(calls[0].kinds, "0,1");
        EXPECT_TRUE(calls[0].onMainThread);
        EXPECT_EQ(calls[4].function, "ShowMsg");
        EXPECT_EQ(calls[4].text, "后台通知");
        EXPECT_EQ(calls[4].imageIndex, 2);
        EXPECT_FALSE(calls[4].onMainThread);
        EXPECT_EQ(calls[5].function, "ShowMsgSync");
        EXPECT_TRUE(calls[5].onMainThread);
    }
    // The inner braces end the sink's life; afterwards the dialog sink is current again.
    EXPECT_EQ(&CurrentMessageSink(), &DialogMessageSink()) << "uninstalled with the object";
}
