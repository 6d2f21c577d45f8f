/*
 * Drives the small modal dialogs (the two name-entry dialogs, the exit question, the export
 * selection and the shared frame) through their buttons and keys, and checks what each leaves
 * behind. A ModalDialogDriver holds a script of steps for a dialog class, and ExecModalDialog runs
 * the dialog while that script plays on it. The RecordingMessageSink records each message box call
 * and gives queued answers to questions in turn. Every case builds a fresh dialog, and the sink is
 * cleared first so its calls belong to that case alone. The export tests put their own data module
 * in the global FlookupDM and take it out again.
 */
#include "LentSession.h"
#include "core/Gcommon.h"
#include "core/ModalDialogs.h"
#include "data/FlookupDM.h"
#include "dialogs/ExitVelquoraFrm.h"
#include "dialogs/ExportContentFrm.h"
#include "dialogs/NameDialogs.h"
#include "ModalDialogDriver.h"
#include "TestEnv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a two-column plate table in the order of the names, numbering keys from one: {"x","abc"}
// gives rows (p1, x) and (p2, abc). The export tests expect these keys back for the chosen plates.
MemTable NameTable(const QStringList& names)
{
    MemTable t;
    t.AddField({QStringLiteral("plateNo"), FieldType::String, 30});
    t.AddField({QStringLiteral("name"), FieldType::String, 100});
    // Each key is p followed by its row position; an empty list gives a table with fields and no
    // rows.
    int n = 0;
    for (const QString& name : names) {
        t.Append();
        t.FieldByName(QStringLiteral("plateNo")).SetString(QStringLiteral("p%1").arg(++n));
        t.FieldByName(QStringLiteral("name")).SetString(name);
        t.Post();
    }
    return t;
}

// Each test gets a fresh simulated platform and a test home; the sink gathers the message boxes a
// dialog asks for so they can be compared by text, icon and buttons.
class SmallDialogsTest : public ::testing::Test {
protected:
    LentSession session;
    void SetUp() override
    {
        // Kept in the fixture so a test can set the work area that dialogs are placed in.
        sim = &FreshSimPlatform();
        ResetProgramStopping();
    }

    ScopedTestHome home;
    platform::sim::SimPlatform* sim = nullptr;
    RecordingMessageSink sink;
};

// --- Name dialogs ---------------------------------------------------------

enum class Finish { Ok, Enter, Esc, CloseButton, CloseWindow, Cancel };

// One scripted use of a name dialog: what is typed or pasted, the names already in the table, an
// optional length limit, how the dialog is finished, then what is expected.
struct NameCase {
    const char* what;
    QString input;
    bool paste;
    QStringList taken;
    // Zero leaves the dialog's own limit; setMaxLength is called only for a positive value.
    int maxLength;
    Finish finish;
    // What follows.
    bool accepted;
    bool stillOpen; // not accepted and not closed: the dialog waits
    bool notice;
    QString textAfter;
};

TEST_F(SmallDialogsTest, NameDialogsAcceptRefuseAndCut)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // When a limit would cut a surrogate pair, the whole character goes: limit 8 over "1234567"
    // plus the emoji keeps seven units. Names are compared as typed, so " abc" passes where "abc"
    // is refused; a taken name clears the edit and keeps the dialog open, a blank one keeps it
    // open unchanged and without a notice.
    const NameCase cases[] = {
        {"blank", QStringLiteral("   "), false, {QStringLiteral("abc")}, 0, Finish::Ok, false, true, false, QStringLiteral("   ")},
        {"taken", QStringLiteral("abc"), false, {QStringLiteral("x"), QStringLiteral("abc")}, 0, Finish::Ok, false, true, true, QString()},
        {"taken, Enter", QStringLiteral("abc"), false, {QStringLiteral("abc")}, 0, Finish::Enter, false, true, true, QString()},
        {"taken only without the blank", QStringLiteral(" abc"), false, {QStringLiteral("abc")}, 0, Finish::Ok, true, false, false, QStringLiteral(" abc")},
        {"empty table", QStringLiteral("abc"), false, {}, 0, Finish::Ok, true, false, false, QStringLiteral("abc")},
        {"Enter", QStringLiteral("新页签"), false, {QStringLiteral("x")}, 0, Finish::Enter, true, false, false, QStringLiteral("新页签")},
        {"Esc in the edit", QStringLiteral("abc"), false, {}, 0, Finish::Esc, false, false, false, QStringLiteral("abc")},
        {"close button", QStringLiteral("abc"), false, {}, 0, Finish::CloseButton, false, false, false, QStringLiteral("abc")},
        {"window closed", QStringLiteral("abc"), false, {}, 0, Finish::CloseWindow, false, false, false, QStringLiteral("abc")},
        {"Cancel", QStringLiteral("abc"), false, {}, 0, Finish::Cancel, false, false, false, QStringLiteral("abc")},
        {"paste past the limit", QStringLiteral("0123456789"), true, {}, 8, Finish::Ok, true, false, false, QStringLiteral("01234567")},
        {"emoji across the limit", QStringLiteral("1234567") + emoji + QStringLiteral("9"), true, {}, 8, Finish::Ok, true, false, false, QStringLiteral("1234567")},
        {"long name, no limit", QString(10000, QChar(0x5B57)), true, {}, 0, Finish::Ok, true, false, false, QString(10000, QChar(0x5B57))},
    };
    // Both classes share TNameEntryDialog and must behave the same on every case.
    for (int kind = 0; kind < 2; ++kind) {
        for (const NameCase& c : cases) {
            SCOPED_TRACE(std::string(kind == 0 ? "TFrmAdd: " : "TFrmchoiceNew: ") + c.what);
            sink.clear();
            std::unique_ptr<TNameEntryDialog> dialog;
            if (kind == 0)
                dialog = std::make_unique<TFrmAdd>();
            else
                dialog = std::make_unique<TFrmchoiceNew>();
            // The two classes give their OK and Cancel buttons different object names, and the
            // driver finds buttons by object name.
            const QString ok = kind == 0 ? QStringLiteral("mbtnok") : QStringLiteral("btnok");
            const QString cancel = kind == 0 ? QStringLiteral("mbtncancel") : QStringLiteral("btncancel");
            // Duplicates are checked against the names in the dialog's own table.
            dialog->ClientDataSet1 = NameTable(c.taken);
            if (c.maxLength > 0)
                dialog->setMaxLength(c.maxLength);

            ModalDialogDriver driver;
            driver.on("TNameEntryDialog");
            if (c.paste)
                driver.paste(QStringLiteral("lbledt1"), c.input);
            else
                driver.type(QStringLiteral("lbledt1"), c.input);
            switch (c.finish) {
            case Finish::Ok: driver.press(ok); break;
            case Finish::Enter: driver.enter(QStringLiteral("lbledt1")); break;
            case Finish::Esc: driver.escape(QStringLiteral("lbledt1")); break;
            case Finish::CloseButton: driver.press(QStringLiteral("btnClose")); break;
            // Closing the window, unlike the buttons, goes through QDialog::close.
            case Finish::CloseWindow: driver.run([](QDialog& d) { d.close(); }); break;
            case Finish::Cancel: driver.press(cancel); break;
            }
            bool openAfter = false;
            bool editFocused = false;
            QString textWhileOpen;
            // This step finds the dialog only if the finishing step left it open, so openAfter
            // tells whether it waited; it then rejects the dialog so ExecModalDialog returns and
            // the next case can run.
            driver.run([&](QDialog& d) {
                openAfter = true;
                textWhileOpen = dialog->lbledt1->text();
                editFocused = d.focusWidget() == dialog->lbledt1;
                d.reject();
            });
            // Runs the dialog modally while the driver plays the queued steps on it.
            const int result = ExecModalDialog(*dialog);
            EXPECT_EQ(driver.handled(), 1);
            EXPECT_EQ(result == QDialog::Accepted, c.accepted);
            EXPECT_EQ(openAfter, c.stillOpen);
            // While open, the text is read before the reject; after a close it is read from the
            // edit, which the unique_ptr still holds.
            if (c.stillOpen) {
                EXPECT_EQ(textWhileOpen, c.textAfter);
                if (c.notice)
                    EXPECT_TRUE(editFocused);
            } else {
                EXPECT_EQ(dialog->lbledt1->text(), c.textAfter);
            }
            const auto calls = sink.calls();
            // A taken name brings exactly one ShowMsg with the duplicate text and icon 2; no other
            // case may ask for any message box.
            if (c.notice) {
                ASSERT_EQ(calls.size(), 1);
                EXPECT_EQ(calls[0].function, QStringLiteral("ShowMsg"));
                EXPECT_EQ(calls[0].text, QStringLiteral("页签名称已经存在，请勿添加重复的页签名称"));
                EXPECT_EQ(calls[0].imageIndex, 2);
            } else {
                EXPECT_TRUE(calls.isEmpty());
            }
        }
    }
}

TEST_F(SmallDialogsTest, NameDialogTakesTheCallersTexts)
{
    // Each setter writes its own widget: title into titlenc, label into lbltitle, hint into lbl1,
    // text into the edit. TFrmAdd starts titled "添加", TFrmchoiceNew with no title.
    TFrmAdd dialog;
    EXPECT_EQ(dialog.titlenc->text(), QStringLiteral("添加"));
    dialog.setTitle(QStringLiteral("编辑文件夹"));
    dialog.setLabel(QStringLiteral("文件夹名称"));
    dialog.setHint(QStringLiteral("最多20个字符"));
    dialog.setText(QStringLiteral("旧名"));
    EXPECT_EQ(dialog.titlenc->text(), QStringLiteral("编辑文件夹"));
    EXPECT_EQ(dialog.lbltitle->text(), QStringLiteral("文件夹名称"));
    EXPECT_EQ(dialog.lbl1->text(), QStringLiteral("最多20个字符"));
    EXPECT_EQ(dialog.lbledt1->text(), QStringLiteral("旧名"));
    EXPECT_EQ(dialog.size(), QSize(602, 261));
    TFrmchoiceNew choice;
    EXPECT_TRUE(choice.titlenc->text().isEmpty());
}

// --- The frame ------------------------------------------------------------

TEST_F(SmallDialogsTest, FrameShowsTheCaptionAndSitsInTheMiddleOfTheWorkArea)
{
    // QRect's center of this area is ((100 + 1099) / 2, (40 + 739) / 2) = (599, 389) by integer
    // division.
    sim->workArea = QRect(100, 40, 1000, 700);
    TExportContentFrm dialog(session);
    dialog.setWindowTitle(QStringLiteral("导出数据(团队)"));
    EXPECT_EQ(dialog.titlenc->text(), QStringLiteral("导出数据(团队)"));
    dialog.show();
    const QRect g = dialog.geometry();
    // One pixel of slack allows for rounding when an odd leftover width or height is halved.
    EXPECT_LE(std::abs(g.center().x() - QRect(100, 40, 1000, 700).center().x()), 1);
    EXPECT_LE(std::abs(g.center().y() - QRect(100, 40, 1000, 700).center().y()), 1);
    dialog.hide();
}

// --- Exit question --------------------------------------------------------

TEST_F(SmallDialogsTest, ExitQuestionAnswersOnlyThroughOk)
{
    // The exit question's OK is btnCheckVersion; only it accepts, while Esc and the close button
    // reject.
    struct Case {
        const char* what;
        std::function<void(ModalDialogDriver&)> script;
        bool accepted;
        bool toTray;
        bool remember;
    } cases[] = {
        {"Esc", [](ModalDialogDriver& d) { d.escape(); }, false, false, false},
        {"close button", [](ModalDialogDriver& d) { d.press(QStringLiteral("btnClose")); }, false, false, false},
        {"default: quit", [](ModalDialogDriver& d) { d.press(QStringLiteral("btnCheckVersion")); }, true, false, false},
        {"tray, remembered",
         [](ModalDialogDriver& d) {
             // tick returns the driver, so the steps chain and play in order: choose the tray, ask
             // to remember, then OK.
             d.tick(QStringLiteral("rabMin")).tick(QStringLiteral("chkRememberMe")).press(QStringLiteral("btnCheckVersion"));
         },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TExitVelquoraFrm dialog;
        EXPECT_EQ(dialog.size(), QSize(498, 230));
        EXPECT_EQ(dialog.titlenc->text(), QStringLiteral("退出Velquora"));
        ModalDialogDriver driver;
        c.script(driver.on("TExitVelquoraFrm"));
        EXPECT_EQ(ExecModalDialog(dialog) == QDialog::Accepted, c.accepted);
        EXPECT_EQ(driver.handled(), 1);
        // The radio buttons and the box are checked only after an accept, when they are the
        // dialog's answer.
        if (c.accepted) {
            EXPECT_EQ(dialog.rabMin->isChecked(), c.toTray);
            EXPECT_EQ(dialog.rabExit->isChecked(), !c.toTray);
            EXPECT_EQ(dialog.chkRememberMe->isChecked(), c.remember);
        }
    }
}

// --- Export selection -----------------------------------------------------

class ExportContentTest : public SmallDialogsTest {
protected:
    // Each test gets its own data module in the global FlookupDM, which the export dialog reads
    // its plates from, and starts on the personal library.
    void SetUp() override
    {
        SmallDialogsTest::SetUp();
        FlookupDM = new TFlookupDM;
        session.teamLibrary = false;
    }
    void TearDown() override
    {
        // The module is deleted and the pointer cleared so no later test reaches a freed module;
        // the library flag is set back on the shared session.
        delete FlookupDM;
        FlookupDM = nullptr;
        session.teamLibrary = false;
    }

    // Each box keeps its plate's full name in the plateName property, apart from the shown text,
    // which may be elided or escaped.
    static QStringList shownNames(const TExportContentFrm& d)
    {
        QStringList names;
        for (QCheckBox* box : d.plateBoxes())
            names.append(box->property("plateName").toString());
        return names;
    }
};

TEST_F(ExportContentTest, ListsThePlatesOfTheSelectedLibraryInOrder)
{
    FlookupDM->cdsPlate = NameTable({QStringLiteral("个人")});
    const QString longName(200, QLatin1Char('m'));
    // With teamLibrary set the dialog lists cdsPlate_Team rather than cdsPlate; an ampersand,
    // quotes and a 200-character name exercise escaping and elision.
    FlookupDM->cdsPlate_Team = NameTable({QStringLiteral("售后"), QStringLiteral("R&D"), QStringLiteral("\"引号\""), longName});

    session.teamLibrary = true;
    TExportContentFrm dialog(session);
    dialog.show();
    EXPECT_EQ(shownNames(dialog),
              (QStringList{QStringLiteral("售后"), QStringLiteral("R&D"), QStringLiteral("\"引号\""), longName}));
    const QList<QCheckBox*> boxes = dialog.plateBoxes();
    // Every box gets the width of eight CJK characters in the page label's font plus 20, whatever
    // its name's length.
    const int width = QFontMetrics(dialog.lbPage->font()).horizontalAdvance(QStringLiteral("字字字字字字字字")) + 20;
    for (QCheckBox* box : boxes)
        EXPECT_EQ(box->width(), width);
    // Qt reads a single & in button text as a mnemonic marker, so it is doubled to show literally.
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("R&&D"));
    EXPECT_EQ(boxes[2]->text(), QStringLiteral("\"引号\""));
    EXPECT_LT(boxes[3]->text().size(), 200);
    // The 200-character name is cut to the box width and ends in an ellipsis, U+2026.
    EXPECT_TRUE(boxes[3]->text().endsWith(QChar(0x2026)));
    dialog.hide();

    // Shown again for the personal library: the boxes are made anew.
    session.teamLibrary = false;
    // Showing again rebuilds the boxes from the library now selected, so the team plates are gone.
    dialog.show();
    EXPECT_EQ(shownNames(dialog), QStringList{QStringLiteral("个人")});
    dialog.hide();
}

TEST_F(ExportContentTest, ManyPlatesMakeTheFormTaller)
{
    QStringList names;
    for (int i = 0; i < 30; ++i)
        names.append(QStringLiteral("页签%1").arg(i));
    FlookupDM->cdsPlate = NameTable(names);
    TExportContentFrm dialog(session);
    const int bottomHeight = dialog.pnlBottom->height();
    dialog.show();
    QCoreApplication::processEvents();
    QCheckBox* last = dialog.plateBoxes().last();
    const int lastBottom = last->geometry().bottom() + 1;
    // The form grows to hold the boxes: the bottom panel's height, plus the last box's bottom edge
    // (geometry().bottom() is one short, hence + 1), plus 55.
    EXPECT_EQ(dialog.height(), bottomHeight + lastBottom + 55);
    // Every box is above the path and the buttons.
    EXPECT_LT(last->mapTo(&dialog, QPoint(0, last->height())).y(), dialog.pnlBottom->mapTo(&dialog, QPoint(0, 0)).y());

    // A few plates keep the design height.
    FlookupDM->cdsPlate = NameTable({QStringLiteral("a")});
    TExportContentFrm small(session);
    small.show();
    // With one plate the form keeps its design height of 225.
    EXPECT_EQ(small.height(), 225);
    small.hide();
    dialog.hide();
}

TEST_F(ExportContentTest, OkNeedsPlatesAndAPath)
{
    // Chosen names are joined with ;, so "a;b" and "c" give "a;b;c", which cannot be split back;
    // the keys p1 and p3 keep the plates apart.
    FlookupDM->cdsPlate = NameTable({QStringLiteral("a;b"), QStringLiteral("x"), QStringLiteral("c")});
    struct Case {
        const char* what;
        QList<int> checked;
        QString path;
        bool accepted;
        QString error;
        QString names;
        QStringList keys;
    } cases[] = {
        {"none checked", {}, QStringLiteral("/tmp/a.zip"), false, QStringLiteral("请选择导出页签！"), {}, {}},
        {"blank path", {0}, QStringLiteral("   "), false, QStringLiteral("请选择保存路径文件名！"), {}, {}},
        {"one plate", {1}, QStringLiteral(" /tmp/a.zip "), true, {}, QStringLiteral("x"), {QStringLiteral("p2")}},
        {"a name with ;", {0, 2}, QStringLiteral("/tmp/a.zip"), true, {}, QStringLiteral("a;b;c"),
         {QStringLiteral("p1"), QStringLiteral("p3")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        TExportContentFrm dialog(session);
        dialog.show();
        for (int i : c.checked)
            dialog.plateBoxes()[i]->setChecked(true);
        dialog.editPath->setText(c.path);
        dialog.mbtnok->click();
        // OK without a plate or a path leaves the dialog shown and unaccepted; an accept hides it.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(dialog.isVisible(), !c.accepted);
        const auto calls = sink.calls();
        if (c.accepted) {
            EXPECT_TRUE(calls.isEmpty());
            EXPECT_EQ(dialog.sPageListName, c.names);
            EXPECT_EQ(dialog.sPageListKeys, c.keys);
            // The path is stored trimmed: " /tmp/a.zip " is kept as "/tmp/a.zip".
            EXPECT_EQ(dialog.sPath, QStringLiteral("/tmp/a.zip"));
        } else {
            ASSERT_EQ(calls.size(), 1);
            EXPECT_EQ(calls[0].function, QStringLiteral("ShowMsgDialog"));
            EXPECT_EQ(calls[0].title, QStringLiteral("错误"));
            EXPECT_EQ(calls[0].text, c.error);
            EXPECT_EQ(calls[0].imageIndex, 0);
            EXPECT_EQ(calls[0].captions, QStringLiteral("取消,确定"));
            EXPECT_EQ(calls[0].kinds, QStringLiteral("1"));
            // A refused OK stores no path.
            EXPECT_TRUE(dialog.sPath.isEmpty());
        }
        dialog.hide();
    }
}

TEST_F(ExportContentTest, ChoosingAnExistingPackageLosesNothing)
{
    QTemporaryDir dir;
    const QString existing = dir.path() + QStringLiteral("/VelquoraData.zip");
    const QByteArray bytes("PK\x03\x04 old package", 20);
    WriteTestFile(existing, bytes);
    FlookupDM->cdsPlate = NameTable({QStringLiteral("a")});

    TExportContentFrm dialog(session);
    QString proposed;
    QString filter;
    // Replaces the save-file chooser so the test sees the suggested name and filter, and the
    // existing package is picked without a real file dialog.
    dialog.SaveDialogExcel = [&](QWidget*, const QString& name, const QString& f) {
        proposed = name;
        filter = f;
        return existing;
    };

    // Declined: the path still goes into the edit.
    sink.queueAnswers({false});
    // Picking an existing file raises the overwrite question; the queued false declines it.
    dialog.btnPath->click();
    EXPECT_EQ(proposed, QStringLiteral("VelquoraData"));
    EXPECT_EQ(filter, QStringLiteral("压缩文件 (*.zip)"));
    ASSERT_EQ(sink.callCount(), 1);
    const auto question = sink.calls().first();
    EXPECT_EQ(question.title, QStringLiteral("保存文件"));
    EXPECT_EQ(question.text, QStringLiteral("该文档已经存在，要覆盖吗?"));
    EXPECT_EQ(question.imageIndex, 3);
    EXPECT_EQ(question.captions, QStringLiteral("取消,确定"));
    EXPECT_EQ(question.kinds, QStringLiteral("0,1"));
    EXPECT_EQ(dialog.editPath->text(), existing);
    EXPECT_EQ(ReadTestFile(existing), bytes);

    // Confirmed, then the export is cancelled: the old package is whole.
    dialog.editPath->clear();
    sink.clear();
    sink.queueAnswers({true});
    ModalDialogDriver driver;
    // The script picks the file again, confirms the overwrite with the queued true, then cancels
    // the export; one question is asked in all.
    driver.on("TExportContentFrm").press(QStringLiteral("btnPath")).press(QStringLiteral("mbtncancel"));
    EXPECT_EQ(ExecModalDialog(dialog), QDialog::Rejected);
    EXPECT_EQ(driver.handled(), 1);
    EXPECT_EQ(sink.callCount(), 1);
    EXPECT_EQ(dialog.editPath->text(), existing);
    // Confirming the overwrite changes nothing on disk by itself; the old bytes stay while no
    // export runs.
    EXPECT_EQ(ReadTestFile(existing), bytes);
}

TEST_F(ExportContentTest, AnUnwritableChoiceKeepsTheOldPath)
{
    QTemporaryDir dir;
    // A folder with a .zip name exists, so choosing it raises the overwrite question before the
    // write check fails; a path in a missing folder fails with no question.
    const QString folderNamedZip = dir.path() + QStringLiteral("/x.zip");
    ASSERT_TRUE(QDir().mkpath(folderNamedZip));
    struct Case {
        const char* what;
        QString path;
        int questions; // the overwrite question first
    } cases[] = {
        {"a folder", folderNamedZip, 1},
        {"in a missing folder", dir.path() + QStringLiteral("/missing/y.zip"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.clear();
        // The queued true answers the overwrite question where one is asked, so the error comes
        // from the write check.
        sink.queueAnswers({true});
        TExportContentFrm dialog(session);
        dialog.editPath->setText(QStringLiteral("/old/VelquoraData.zip"));
        dialog.SaveDialogExcel = [&](QWidget*, const QString&, const QString&) { return c.path; };
        dialog.btnPath->click();
        const auto calls = sink.calls();
        // The error comes after any question, and the edit keeps its earlier path.
        ASSERT_EQ(calls.size(), c.questions + 1);
        EXPECT_EQ(calls.last().title, QStringLiteral("错误"));
        EXPECT_EQ(calls.last().text, QStringLiteral("文档已经打开，请关闭后再试！"));
        EXPECT_EQ(calls.last().imageIndex, 0);
        EXPECT_EQ(calls.last().captions, QStringLiteral("取消,确定"));
        EXPECT_EQ(calls.last().kinds, QStringLiteral("1"));
        EXPECT_EQ(dialog.editPath->text(), QStringLiteral("/old/VelquoraData.zip"));
    }
    // The refused choice leaves the folder in place.
    EXPECT_TRUE(QFileInfo(folderNamedZip).isDir());
}

} // namespace
