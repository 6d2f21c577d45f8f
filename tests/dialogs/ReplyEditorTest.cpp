// The reply editor: what it opens with, its counter, the picture, video
// and emoticon commands with their limits, the folder list, OK and Cancel,
// and the hotkey button against the local API server.

#include "LocalApiTest.h"
#include "dialogs/HtmlEditForm.h"

#include "core/FilePaths.h"
#include "core/Gcommon.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/UserHabits.h"
#include "dialogs/EmoticonFrm.h"
#include "dialogs/Uhotkeys.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "widgets/HtmlEdit.h"
#include "ModalDialogDriver.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using devserver::LibraryContent;
using devserver::LibraryStore;
using devserver::RecordedRequest;

namespace {

// Builds an editor with plate P1 and its label. An empty html passes an empty content number,
// which the tests treat as the add page (add title, Panel3 shown, placeholder body). Any other
// html passes content number c1, which gives the edit page. Colour defaults to "1", and the hotkey
// code and folder number default to empty.
std::unique_ptr<THtmlEditForm> editor(TSession& session, const QString& html,
                                      const QString& colour = QStringLiteral("1"), const QString& hotKeys = QString(),
                                      const QString& folderNo = QString())
{
    return std::make_unique<THtmlEditForm>(session, nullptr, html.isEmpty() ? QString() : QStringLiteral("c1"),
                                           QString(), QString(), html, QStringLiteral("1"), folderNo, QString(),
                                           QStringLiteral("P1"), QStringLiteral("页签"), QStringLiteral("标签"),
                                           colour, hotKeys);
}

// ReplyTextLength drops CR, LF and tab, so "a\r\nb\tc" counts 3. The placeholder alone counts 0,
// but it counts in full once anything follows it. A four-byte UTF-8 character counts 2, so lengths
// are in UTF-16 units, as QString::size gives them.
TEST(ReplyEditorText, CountAndShownPaths)
{
    const struct {
        QString text;
        int length;
    } counts[] = {{QString(), 0},
                  {QStringLiteral("a\r\nb\tc"), 3},
                  {kReplyPlaceholder, 0},
                  {kReplyPlaceholder + QStringLiteral("x"), int(kReplyPlaceholder.size()) + 1},
                  {QString::fromUtf8("\xF0\x9F\x98\x80"), 2}};
    for (const auto& c : counts)
        EXPECT_EQ(ReplyTextLength(c.text), c.length) << qPrintable(c.text);
    // File URLs lose their scheme, matched in any case, and their percent escapes, so "a%20b%23"
    // becomes "a b#". Any other URL comes back unchanged, escapes included.
    EXPECT_EQ(SourcesWithoutScheme({QStringLiteral("file:///tmp/a%20b%23.png"), QStringLiteral("FILE:///tmp/c.png"),
                                    QStringLiteral("https://h/d%20e.png")}),
              QStringList({QStringLiteral("/tmp/a b#.png"), QStringLiteral("/tmp/c.png"),
                           QStringLiteral("https://h/d%20e.png")}));
}

// Every test points the global FlookupDM at its own dm and clears the global HotkeyDialogOpen
// counter and the ReplyEditorSave hook. TearDown undoes this, so no state leaks into the next
// test.
struct ReplyEditorTest : ::testing::Test {
    LentSession session;
    ScopedTestHome home;
    RecordingMessageSink sink;
    TFlookupDM dm;
    QTemporaryDir files;

    void SetUp() override
    {
        // Resolves the program's global paths inside the scoped test home, so nothing touches a
        // real profile.
        InitGlobalPaths(home.home());
        FlookupDM = &dm;
        session.teamLibrary = false;
        HotkeyDialogOpen = 0;
        // With no save hook, OkClick runs no save. The OK-without-save test depends on this.
        ReplyEditorSave() = nullptr;
    }
    void TearDown() override
    {
        FlookupDM = nullptr;
        ReplyEditorSave() = nullptr;
        HotkeyDialogOpen = 0;
    }

    // Writes an 8x8 blue PNG into the temporary folder. A failed save is reported, but the path is
    // still returned.
    QString png(const QString& name)
    {
        const QString path = files.filePath(name);
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::blue);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    // Texts of all messages the sink recorded, oldest first.
    QStringList messages() const
    {
        QStringList out;
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }
    // Repeats one picture n times as file-URL IMG tags, to bring an editor to a picture count such
    // as 19 or 20.
    static QString pictures(int n, const QString& path)
    {
        QString html;
        for (int i = 0; i < n; ++i)
            html += QStringLiteral("<IMG src=\"%1\">").arg(LocalPathToFileUrl(path));
        return html;
    }
};

// "0" and an empty colour both fall back to radio 1, and surrounding blanks are trimmed (" 3 "
// selects 3). Exactly the radio whose "tag" property equals that number is checked.
TEST_F(ReplyEditorTest, OpensWithColourCaptionAndCount)
{
    const struct {
        QString colour;
        int radio;
    } colours[] = {{QStringLiteral("0"), 1}, {QString(), 1}, {QStringLiteral(" 3 "), 3}, {QStringLiteral("7"), 7}};
    for (const auto& c : colours) {
        auto e = editor(session, QStringLiteral("<P>x</P>"), c.colour);
        EXPECT_EQ(e->LastSelectIndex, c.radio);
        for (QRadioButton* r : e->radios)
            EXPECT_EQ(r->isChecked(), r->property("tag").toInt() == c.radio) << qPrintable(c.colour);
    }

    // The add page opens with its placeholder panel and a count of 0, because the placeholder does
    // not count.
    auto add = editor(session, QString());
    add->show();
    EXPECT_EQ(add->windowTitle(), QStringLiteral("添加话术内容"));
    EXPECT_TRUE(add->Panel3->isVisible());
    EXPECT_EQ(add->lbTextQty->text(), QStringLiteral("0 / 500"));
    // Typing replaces the placeholder, which never counts.
    QTest::keyClicks(add->HtmlEdit1, QStringLiteral("ab"));
    EXPECT_EQ(add->lbTextQty->text(), QStringLiteral("2 / 500"));
    // Html() wraps the body in BODY tags, and the placeholder has left no trace.
    EXPECT_EQ(add->HtmlEdit1->Html(), QStringLiteral("<BODY>ab</BODY>"));

    // Two paragraphs split by CR LF plus a picture count 2: only the letters a and b count.
    auto edit = editor(session, QStringLiteral("<P>a</P>\r\n<P>b</P>") + pictures(1, png(QStringLiteral("p.png"))));
    edit->show();
    EXPECT_EQ(edit->windowTitle(), QStringLiteral("编辑话术内容"));
    EXPECT_FALSE(edit->Panel3->isVisible());
    EXPECT_EQ(edit->lbTextQty->text(), QStringLiteral("2 / 500"));
}

// Takes the body as rendered and needs more than 10 pixels with grey level under 100. A
// light-coloured rendering of the stored text would fail this.
TEST_F(ReplyEditorTest, StoredTextShowsDark)
{
    auto e = editor(session, QStringLiteral("<P>hello</P>"));
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    const QImage shot = e->HtmlEdit1->viewport()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 10);
}

// Starts from 19 pictures. Choosing two at once would make 21, so the whole choice is refused and
// nothing goes in. Choosing one reaches 20. With 20 present, the third call opens no dialog, so
// dialogs stays 2, and reports that the count is full.
TEST_F(ReplyEditorTest, PictureLimitsAndFormatCheck)
{
    const QString p = png(QStringLiteral("p.png"));
    const QString q = png(QStringLiteral("q.png"));
    // PNG bytes under a .jpg name, so the format check has to compare the file's signature with
    // its extension.
    QFile::copy(files.filePath(QStringLiteral("p.png")), files.filePath(QStringLiteral("x.jpg")));
    const QString wrong = files.filePath(QStringLiteral("x.jpg")); // PNG bytes, JPEG name
    QStringList chosen;
    int dialogs = 0;
    auto e = editor(session, QStringLiteral("<P>t</P>") + pictures(19, p));
    // Stands in for the file dialog: it counts openings and returns whatever chosen holds at that
    // moment.
    e->dlgOpenImage = [&](const QString&) {
        ++dialogs;
        return chosen;
    };

    chosen = {q, q};
    e->Act_InsertImageExecute();
    EXPECT_EQ(e->ListPictureSources().size(), 19);
    EXPECT_EQ(messages(), QStringList{QStringLiteral("图片个数最大20个")});

    chosen = {q};
    e->Act_InsertImageExecute();
    EXPECT_EQ(e->ListPictureSources().size(), 20);
    e->Act_InsertImageExecute();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(messages().last(), QStringLiteral("图片个数已满20个"));

    // A wrong signature is refused, the other files go in, in order; a
    // file gone since it was chosen is left out.
    auto f = editor(session, QStringLiteral("<P>t</P>"));
    f->dlgOpenImage = [&](const QString&) { return chosen; };
    chosen = {p, wrong, files.filePath(QStringLiteral("gone.png")), q};
    f->Act_InsertImageExecute();
    QStringList local;
    // Sources come back as file URLs, so they are turned back into paths to compare with p and q.
    for (const QString& src : htmledit::Sources(*f->HtmlEdit1->document(), false))
        local << FileUrlToLocalPath(src);
    EXPECT_EQ(local, QStringList({p, q}));
    // insertedFiles records only the accepted files, in the order they were chosen.
    EXPECT_EQ(f->HtmlEdit1->insertedFiles(), QStringList({p, q}));
    EXPECT_TRUE(messages().last().contains(QStringLiteral("图片格式不正确")));
}

TEST_F(ReplyEditorTest, AwkwardFileNamesNameTheSameFile)
{
    // The name holds a quote, a hash, a percent sign, a space and a CJK character, each of which
    // needs care in a file URL.
    const QString odd = png(QStringLiteral("a\"#% b中.png"));
    auto e = editor(session, QStringLiteral("<P>t</P>"));
    e->dlgOpenImage = [&](const QString&) { return QStringList{odd}; };
    e->Act_InsertImageExecute();
    const QString html = e->HtmlEdit1->Html();
    // Four slashes would mean a root doubled when the path was turned into a URL.
    EXPECT_FALSE(html.contains(QStringLiteral("file:////")));
    // mid(6, size - 13) strips "<BODY>" (6 characters) and "</BODY>" (7), so the second editor
    // opens with the bare body, as stored HTML would be.
    auto again = editor(session, html.mid(6, html.size() - 13));
    const QStringList src = htmledit::Sources(*again->HtmlEdit1->document(), false);
    ASSERT_EQ(src.size(), 1);
    EXPECT_EQ(FileUrlToLocalPath(src.first()), odd);
    EXPECT_TRUE(QFileInfo(FileUrlToLocalPath(src.first())).isFile());
}

// Video insertion goes through the same dlgOpenImage hook. Two files at once are refused whole
// with the limit-of-one message. One file goes in as a video/mp4 element. A further insert while
// one is present is refused with a different message.
TEST_F(ReplyEditorTest, OneVideoOnly)
{
    const QString v = files.filePath(QStringLiteral("v 1.mp4"));
    WriteTestFile(v, "mp4");
    QStringList chosen{v, v};
    auto e = editor(session, QStringLiteral("<P>t</P>"));
    e->dlgOpenImage = [&](const QString&) { return chosen; };
    e->InsertVideoCommand();
    EXPECT_TRUE(e->ListVideoSources().isEmpty());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("视频个数最大1个")});
    chosen = {v};
    e->InsertVideoCommand();
    ASSERT_EQ(e->ListVideoSources().size(), 1);
    EXPECT_TRUE(e->HtmlEdit1->Html().contains(QStringLiteral("type=\"video/mp4\"")));
    e->InsertVideoCommand();
    EXPECT_EQ(e->ListVideoSources().size(), 1);
    EXPECT_EQ(messages().last(), QStringLiteral("一个话术，最大支持一个视频上传"));
}

TEST_F(ReplyEditorTest, EmoticonPickerAboveTheToolsInsertsTheChosenPicture)
{
    const QString smile = png(QStringLiteral("smile.png"));
    auto e = editor(session, QStringLiteral("<P>t</P>"));
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    TEmoticonFrm picker;
    QList<int> pages;
    // Stands in for the picker factory, recording the page asked for and always handing back the
    // stack picker.
    e->emoticonPicker = [&](int page) {
        pages << page;
        return &picker;
    };
    e->OpenEmoticons(1);
    ASSERT_TRUE(picker.isVisible());
    EXPECT_EQ(pages, QList<int>{1});
    // QRect::bottom() is the last row inside the frame, so bottom() + 1 is the first row below it.
    // The picker must end 2 pixels above the top of scButton1 in global coordinates, and sit 10
    // pixels right of the editor frame's left edge.
    EXPECT_EQ(picker.frameGeometry().bottom() + 1, e->scButton1->mapToGlobal(QPoint(0, 0)).y() - 2);
    EXPECT_EQ(picker.x(), e->frameGeometry().x() + 10);
    ASSERT_TRUE(picker.SelEmoticonEvent);
    // Choosing a picture inserts it. Choosing a file that does not exist inserts nothing, so one
    // picture results.
    picker.SelEmoticonEvent(smile);
    picker.SelEmoticonEvent(files.filePath(QStringLiteral("none.png")));
    EXPECT_EQ(e->ListPictureSources().size(), 1);
    // Detaches the stack picker from the first editor before the second editor is given it.
    picker.hide();
    picker.setParent(nullptr);

    // With 20 pictures already present, OpenEmoticons does not even ask for a picker (pages stays
    // at one entry) and reports that the count is full.
    auto full = editor(session, pictures(20, smile));
    full->emoticonPicker = [&](int page) {
        pages << page;
        return &picker;
    };
    full->OpenEmoticons(0);
    EXPECT_EQ(pages.size(), 1);
    EXPECT_EQ(messages().last(), QStringLiteral("图片个数已满20个"));
}

TEST_F(ReplyEditorTest, EmoticonPickerHidesWhenTheModalEditorTakesTheFocus)
{
    auto e = editor(session, QStringLiteral("<P>t</P>"));
    e->setWindowModality(Qt::ApplicationModal);
    e->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(e.get()));
    // Created with no parent on the heap, so the editor can own it once it is open.
    auto* picker = new TEmoticonFrm(nullptr); // the editor's child once open
    e->emoticonPicker = [&](int) { return picker; };
    e->OpenEmoticons(0);
    // Waits, within the 5000 limit given to waitFor, for the picker to become the active window.
    // Giving the modal editor the focus back must then hide it.
    ASSERT_TRUE(waitFor([&] { return picker->isActiveWindow(); }, 5000));
    e->activateWindow();
    EXPECT_TRUE(waitFor([&] { return !picker->isVisible(); }, 5000));
}

TEST_F(ReplyEditorTest, FolderListOfThePlateLeavesTheTableFilterAlone)
{
    // Three folders, two of them on plate P1, followed by a filter that rejects every row. This
    // shows the editor reads the folder rows without relying on, or changing, the table filter.
    MemTable& t = dm.cdsfolder;
    ASSERT_TRUE(DefineFieldsFromSpec(t, QString::fromLatin1(TChatFolderRow)));
    const struct {
        const char* no;
        const char* plate;
        const char* name;
    } rows[] = {{"F1", "P1", "售前"}, {"F2", "P2", "别的"}, {"F3", "P1", "售后"}};
    for (const auto& r : rows) {
        t.Append();
        t.FieldByName(QStringLiteral("folderNo")).SetString(QString::fromUtf8(r.no));
        t.FieldByName(QStringLiteral("fPlateNo")).SetString(QString::fromUtf8(r.plate));
        t.FieldByName(QStringLiteral("folderName")).SetString(QString::fromUtf8(r.name));
        t.Post();
    }
    // SetFilter takes a factory that returns the row predicate. This one returns false for every
    // row.
    t.SetFilter([](const MemTable&) { return [](const MemRow&) { return false; }; });
    t.SetFiltered(true);

    auto e = editor(session, QString(), QStringLiteral("1"), QString(), QStringLiteral("F3"));
    // Only P1's folders are listed, in table order (售前 then 售后), and F3 is preselected. Afterwards
    // the table is still filtered and shows 0 records.
    ASSERT_EQ(e->MlSkinComboBox1->count(), 2);
    EXPECT_EQ(e->MlSkinComboBox1->itemText(0), QStringLiteral("售前"));
    EXPECT_EQ(e->MlSkinComboBox1->currentText(), QStringLiteral("售后"));
    EXPECT_TRUE(t.Filtered());
    EXPECT_EQ(t.RecordCount(), 0);

    // F9 is not among the folders, so nothing is selected. OK then refuses with "choose a folder"
    // and calls no save.
    auto none = editor(session, QString(), QStringLiteral("1"), QString(), QStringLiteral("F9"));
    EXPECT_EQ(none->MlSkinComboBox1->currentIndex(), -1);
    int saves = 0;
    // The save hook checks that OK is disabled while the save runs and that the chosen first entry
    // gives folder F1. The button must be enabled again afterwards.
    ReplyEditorSave() = [&](THtmlEditForm& form) {
        ++saves;
        EXPECT_FALSE(form.mbtnok->isEnabled());
        EXPECT_EQ(form.ffloderNo, QStringLiteral("F1"));
    };
    none->OkClick();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(messages().last(), QStringLiteral("请选择文件夹"));
    none->MlSkinComboBox1->setCurrentIndex(0);
    none->OkClick();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(none->mbtnok->isEnabled());
}

TEST_F(ReplyEditorTest, OkWithoutASaveKeepsTheEditorOpenCancelClears)
{
    // With no save hook, OK leaves the editor open with its body unchanged. Cancel hides it as
    // Rejected and empties the body.
    auto e = editor(session, QStringLiteral("<P>x</P>"));
    e->show();
    e->OkClick();
    EXPECT_TRUE(e->isVisible());
    EXPECT_EQ(e->HtmlEdit1->Html(), QStringLiteral("<BODY><P>x</P></BODY>"));
    e->mbtncancel->click();
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(e->result(), QDialog::Rejected);
    EXPECT_EQ(e->HtmlEdit1->Html(), QStringLiteral("<BODY></BODY>"));
}

// The editor from the keyboard: Tab runs from the label through the body
// (which takes no tab character) to the buttons, and Enter on a focused
// button presses it.
TEST_F(ReplyEditorTest, TabLeavesTheBodyAndReachesTheButtons)
{
    // From the label, four Tabs must visit body, btnchoice, OK and Cancel in that order. An
    // unchanged body shows that Tab inserted nothing.
    auto e = editor(session, QStringLiteral("<P>正文</P>"));
    e->show();
    const QString before = e->HtmlEdit1->Html();
    e->edtLabel->setFocus();
    QList<QWidget*> chain{e->focusWidget()};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(e->focusWidget(), Qt::Key_Tab);
        chain << e->focusWidget();
    }
    EXPECT_EQ(chain, (QList<QWidget*>{e->edtLabel, e->HtmlEdit1, e->btnchoice, e->mbtnok, e->mbtncancel}));
    EXPECT_EQ(e->HtmlEdit1->Html(), before);
    // Return on the focused Cancel button closes the editor as Rejected.
    QTest::keyClick(e->mbtncancel, Qt::Key_Return);
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(e->result(), QDialog::Rejected);
}

// A click on a picture selects it (as the object it is), and Delete or
// Backspace then removes that picture and nothing else.
TEST_F(ReplyEditorTest, ClickSelectsAPictureAndDeleteRemovesIt)
{
    const QString path = png(QStringLiteral("a.png"));
    // Each round uses a fresh editor with the picture between 前 and 后, so both keys are tried on
    // the same start.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace}) {
        SCOPED_TRACE(key == Qt::Key_Delete ? "Delete" : "Backspace");
        auto e = editor(session, QStringLiteral("<P>前") + pictures(1, path) + QStringLiteral("后</P>"));
        e->resize(800, 600);
        e->show();
        ASSERT_EQ(e->ListPictureSources().size(), 1);
        // The middle of the picture: one character after "前".
        QTextCursor at(e->HtmlEdit1->document());
        // The picture is one object at document position 1, so the cursor rectangles at 1 and 2
        // frame its left and right edges. Halfway between them, on the first line, is its middle.
        at.setPosition(1);
        const QRect left = e->HtmlEdit1->cursorRect(at);
        at.setPosition(2);
        const QRect right = e->HtmlEdit1->cursorRect(at);
        const QPoint middle((left.left() + right.left()) / 2, left.center().y());
        // objectAt gives the picture's position 1 over the picture, and -1 over text.
        ASSERT_EQ(e->HtmlEdit1->objectAt(middle), 1);
        QTest::mouseClick(e->HtmlEdit1->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
        const QTextCursor selected = e->HtmlEdit1->textCursor();
        // The click selects the range 1..2, exactly the one picture object.
        EXPECT_EQ(selected.selectionStart(), 1);
        EXPECT_EQ(selected.selectionEnd(), 2);
        QTest::keyClick(e->HtmlEdit1, key);
        EXPECT_TRUE(e->ListPictureSources().isEmpty());
        EXPECT_EQ(e->HtmlEdit1->Text(), QStringLiteral("前后"));
        // A click on the text places the cursor as ever.
        EXPECT_EQ(e->HtmlEdit1->objectAt(e->HtmlEdit1->cursorRect(at).center()), -1);
    }
}

// --- Hotkey button against the local API server ----------------------------------------

struct ReplyEditorHotkeyTest : LocalApiTest {
    // The server library holds plate P1, folder F1 and one reply c1 with its HTML and colour.
    // After sign-in and hotkey mode 1, F1's content is loaded into cdsContent. Requests are
    // cleared last, so each test counts only its own.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        HotkeyDialogOpen = 0;
        ReplyEditorSave() = nullptr;
        LibraryStore::install(server);
        LibraryStore::clearLibrary(server, QStringLiteral("demo"));
        ASSERT_TRUE(LibraryStore::addPlate(server, QStringLiteral("demo"), QStringLiteral("P1"), QStringLiteral("页签"), 1));
        ASSERT_TRUE(LibraryStore::addFolder(server, QStringLiteral("demo"), QStringLiteral("F1"), QStringLiteral("P1"),
                                            QStringLiteral("售前"), 1));
        LibraryContent c;
        c.contentNo = QStringLiteral("c1");
        c.folderNo = QStringLiteral("F1");
        c.content = QStringLiteral("x");
        c.contentHtml = QStringLiteral("<P>x</P>");
        c.color = QStringLiteral("1");
        ASSERT_TRUE(LibraryStore::addContent(server, QStringLiteral("demo"), c));
        signIn();
        HotkeyMode = 1;
        ASSERT_TRUE(GetchatContent2(dm.cdsContent, QStringLiteral("F1"), false));
        server.clearRequests();
    }
    void TearDown() override
    {
        // Clears the signed-in token and user and the global hotkey mode before the base teardown,
        // so the next test starts signed out.
        session.token.clear();
        session.user = Tusrinfo();
        HotkeyMode = 0;
        ReplyEditorSave() = nullptr;
        HotkeyDialogOpen = 0;
        LocalApiTest::TearDown();
    }

    // Counts the rows in the hotkey table that carry the given code, holding HotkeyContentLock
    // while it walks them.
    int hotkeyRows(const QString& code)
    {
        std::lock_guard<std::mutex> lock(dm.HotkeyContentLock);
        MemTable t(dm.HotkeyContentData);
        int n = 0;
        for (t.First(); !t.Eof(); t.Next())
            n += t.FieldByName(QStringLiteral("hotKeys")).AsString() == code;
        return n;
    }
    // Queues an answer for the next TFrmhotkeys dialog: index 0 in the first box, code 116 in the
    // second, then OK.
    static void chooseF5(ModalDialogDriver& driver)
    {
        driver.on("TFrmhotkeys").run([](QDialog& d) {
            auto& h = static_cast<TFrmhotkeys&>(d);
            h.edthot0->setCurrentIndex(0);
            h.edthot1->setCode(116);
            h.btnOkClick();
        });
    }
};

// The hotkey is stored at once; the editor stays open with what the user
// typed (closing it there lost the text without a word), and however it
// ends it tells its caller that the library changed.
TEST_F(ReplyEditorHotkeyTest, EditModeStoresTheHotkeyAndKeepsTheTypedText)
{
    // The local hotkey table is not reset between rounds. Finding one row with the code in the
    // second round shows that storing the same code again adds no duplicate.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "then Cancel" : "then Esc");
        server.clearRequests();
        // The second round opens the reply with the code the first stored.
        auto e = editor(session, QStringLiteral("<P>x</P>"), QStringLiteral("1"), cancel ? QString() : QStringLiteral("007400"));
        e->show();
        e->HtmlEdit1->moveCursor(QTextCursor::End);
        QTest::keyClicks(e->HtmlEdit1, QStringLiteral("typed"));
        ModalDialogDriver driver;
        chooseF5(driver);
        e->HotkeyButtonClick();
        // One dialog was answered, the open-dialog counter is back to 0, and exactly one
        // updateChatHotKeys request carries the user, c1 and the new code.
        EXPECT_EQ(driver.handled(), 1);
        EXPECT_EQ(HotkeyDialogOpen.load(), 0);
        EXPECT_EQ(e->fhotKeys, QStringLiteral("007400"));
        const QList<RecordedRequest> sent = server.requestsTo(QStringLiteral("/api/chat/updateChatHotKeys"));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(QString::fromUtf8(sent.first().body),
                  QStringLiteral("{\"userNo\":\"%1\",\"contentNo\":\"c1\",\"hotKeys\":\"007400\"}").arg(kDemoUserId));
        EXPECT_EQ(hotkeyRows(QStringLiteral("007400")), 1);
        EXPECT_TRUE(e->isVisible());
        EXPECT_TRUE(e->HtmlEdit1->Text().contains(QStringLiteral("xtyped"))) << qPrintable(e->HtmlEdit1->Text());
        if (cancel)
            e->mbtncancel->click();
        else
            QTest::keyClick(e->HtmlEdit1, Qt::Key_Escape);
        EXPECT_FALSE(e->isVisible());
        // Whether the editor is closed by Cancel or by Esc, it ends as Accepted. No content update
        // is sent, so the typed text is not saved.
        EXPECT_EQ(e->result(), QDialog::Accepted);
        EXPECT_EQ(server.requestsTo(QStringLiteral("/api/chat/updateChatContent")).size(), 0);
    }
}

TEST_F(ReplyEditorHotkeyTest, AddModeKeepsTheCodeOnly)
{
    // With no content number, the code only goes into fhotKeys. No request is sent, and the hotkey
    // table keeps its row count.
    const int rowsBefore = dm.HotkeyContentData.RecordCount();
    auto e = editor(session, QString());
    e->show();
    ModalDialogDriver driver;
    chooseF5(driver);
    e->HotkeyButtonClick();
    EXPECT_EQ(e->fhotKeys, QStringLiteral("007400"));
    EXPECT_EQ(dm.HotkeyContentData.RecordCount(), rowsBefore);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(e->isVisible());
    EXPECT_EQ(HotkeyDialogOpen.load(), 0);
}

TEST_F(ReplyEditorHotkeyTest, CancelAndEscapeChangeNothing)
{
    auto e = editor(session, QStringLiteral("<P>x</P>"), QStringLiteral("1"), QStringLiteral("117400"));
    e->show();
    ModalDialogDriver driver;
    // Two queued answers, one for each click: first Cancel, then Esc. Neither may change the code
    // 117400 or send anything.
    driver.on("TFrmhotkeys").press(QStringLiteral("btnCancel"));
    driver.on("TFrmhotkeys").escape();
    for (int i = 0; i < 2; ++i) {
        e->HotkeyButtonClick();
        EXPECT_EQ(HotkeyDialogOpen.load(), 0);
        EXPECT_EQ(e->fhotKeys, QStringLiteral("117400"));
        EXPECT_TRUE(e->isVisible());
    }
    EXPECT_EQ(driver.handled(), 2);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
