// The address splitter against the local API server's address service:
// splitting, the grid, the clipboard switch and the export.

#include "core/Gcommon.h"
#include "data/XlsWriter.h"
#include "dialogs/UfrmSplitAddress.h"
#include "net/GCommunication.h"
#include "net/ServerConfig.h"
#include "AddressApi.h"
#include "DevServer.h"
#include "LocalApiTest.h"
#include "ModalDialogDriver.h"
#include "SheetReadBack.h"
#include "TestEnv.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// Server options are fixed when the fixture is built, so the address listener is asked for in the
// constructor.
Options withAddressService()
{
    Options o;
    o.addressListener = true;
    return o;
}

// Builds one service row with fullAddress made by joining the parts: 广东省, 深圳市, 南山区 and 1号 give
// "广东省深圳市南山区1号"; the arguments go in unescaped, so quotes or backslashes would break the JSON.
QByteArray rowJson(const QString& contact, const QString& mobile, const QString& phone, const QString& province,
                   const QString& city, const QString& district, const QString& address)
{
    return QStringLiteral(R"({"province":"%1","phone":"%2","city":"%3","address":"%4","contact":"%5","district":"%6","mobile":"%7","fullAddress":"%1%3%6%4"})")
        .arg(province, phone, city, address, contact, district, mobile)
        .toUtf8();
}

// Wraps raw JSON data in the service envelope: reply("null", "500", "x") gives
// {"code":"500","msg":"x","data":null}.
QByteArray reply(const QByteArray& data, const char* code = "200", const char* msg = "success")
{
    return QByteArray(R"({"code":")") + code + R"(","msg":")" + msg + R"(","data":)" + data + "}";
}

struct AddressSplitterTest : LocalApiTest {
    AddressSplitterTest() : LocalApiTest(withAddressService()) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AddressStore::install(server);
        // Points the splitter at the server's address origin; the trailing slash is part of the
        // stored value.
        WriteIniString(SettingsIniPath, "Main", "AddressService", server.addressOrigin() + "/");
        // The clipboard switch is set on both here and in TearDown, so a test that turns it off
        // leaves the next test unaffected.
        MonitorClipboard = true;
    }

    void TearDown() override
    {
        // The window is freed and pending events settled before the base teardown stops the
        // server.
        FreeAddressSplitter();
        settle();
        MonitorClipboard = true;
        LocalApiTest::TearDown();
    }

    // Returns the one splitter window through frmSplitAddress; opening again hands back the same
    // object.
    TfrmUfrmSplitAddress& open(const QString& text = QString())
    {
        OpenAddressSplitterWindow(text);
        EXPECT_NE(frmSplitAddress, nullptr);
        return *frmSplitAddress;
    }

    // Types the text into the memo and presses Enter there.
    static void typeAndEnter(TfrmUfrmSplitAddress& w, const QString& text)
    {
        w.memContent->setPlainText(text);
        QTest::keyClick(w.memContent, Qt::Key_Return);
    }

    // The grid as the user sees it, without the titles.
    static QList<QStringList> grid(TfrmUfrmSplitAddress& w)
    {
        // The first grid row must be the column titles, and it is dropped before comparing.
        QList<QStringList> rows = w.gridRows();
        EXPECT_EQ(rows.value(0), TfrmUfrmSplitAddress::kColumnTitles);
        rows.removeFirst();
        return rows;
    }

    // Unlike the account tests, every sink text counts here, whatever function showed it.
    QStringList shown() const
    {
        QStringList out;
        for (const auto& c : sink.calls())
            out << c.text;
        return out;
    }
};

// Enter in the memo splits the text, appends numbered rows (number, contact, mobile, phone,
// province, city, district, address) and empties the memo.
TEST_F(AddressSplitterTest, SplitsCollectAsNumberedRowsInColumnOrder)
{
    TfrmUfrmSplitAddress& w = open();
    EXPECT_EQ(w.windowTitle(), "智能地址切分（Velquora）");
    EXPECT_EQ(w.size(), QSize(827, 456));
    EXPECT_EQ(w.memContent->placeholderText(), TfrmUfrmSplitAddress::kPrompt);
    typeAndEnter(w, QStringLiteral("张三 13800138000 广东省深圳市南山区科技路1号"));
    EXPECT_TRUE(w.memContent->toPlainText().isEmpty());
    typeAndEnter(w, QStringLiteral("李四，13912345678，浙江省杭州市西湖区文三路2号"));
    EXPECT_EQ(grid(w), (QList<QStringList>{
                           {"1", "张三", "13800138000", "", "广东省", "深圳市", "南山区", "科技路1号"},
                           {"2", "李四", "13912345678", "", "浙江省", "杭州市", "西湖区", "文三路2号"},
                       }));
    EXPECT_TRUE(sink.calls().isEmpty());

    // 删除 takes the current row; the numbers follow; 清除 empties the grid.
    w.dbgdAddress->selectRow(0);
    // Deleting the first of two rows renumbers 李四 from 2 to 1.
    w.MlSkinButton2->click();
    EXPECT_EQ(grid(w), (QList<QStringList>{{"1", "李四", "13912345678", "", "浙江省", "杭州市", "西湖区", "文三路2号"}}));
    w.MlSkinButton1->click();
    EXPECT_TRUE(grid(w).isEmpty());
    // On an empty grid both do nothing.
    w.MlSkinButton1->click();
    w.MlSkinButton2->click();
    EXPECT_TRUE(grid(w).isEmpty());
}

// Reserved URL characters, quotes, a percent sign, an emoji and CRLF must reach the service
// exactly as typed, while empty or blank text sends nothing by Enter or the parse button.
TEST_F(AddressSplitterTest, TheTextReachesTheServiceAsItIsAndBlankSendsNothing)
{
    const QString texts[] = {
        QStringLiteral("张三，13800138000，广东省深圳市南山区#3栋&A座 + 1号\r\n"),
        QStringLiteral("\"王五\" 'x' 100% a=b&c=d 😀 13700000000 上海市浦东新区1号"),
    };
    for (const QString& text : texts) {
        // As the clipboard watcher hands it over.
        TfrmUfrmSplitAddress& w = open(text);
        ASSERT_TRUE(waitFor([&] { return !AddressStore::receivedTexts(server).isEmpty()
                                         && AddressStore::receivedTexts(server).last() == text; }));
        settle();
    }
    const qsizetype before = AddressStore::receivedTexts(server).size();
    TfrmUfrmSplitAddress& w = open();
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \r\n\t ")}) {
        typeAndEnter(w, blank);
        w.btnParse->click();
    }
    settle();
    EXPECT_EQ(AddressStore::receivedTexts(server).size(), before);

    // A megabyte of text: no crash, the window goes on.
    typeAndEnter(w, QString(1 << 20, QChar(0x5730)));
    EXPECT_TRUE(w.isVisible());
}

// Each reply shape runs twice, first into an emptied grid and then appended, so numbering must
// continue: an array of two gives rows 1 and 2, then 3 and 4.
TEST_F(AddressSplitterTest, ServiceRepliesOfAnyShape)
{
    const QString longAddress = QString(5000, QChar(0x8DEF));
    const QByteArray one = rowJson("张三", "13800138000", "", "广东省", "深圳市", "南山区", "1号");
    const QByteArray two = rowJson("李四", "13900000000", "0755-1234", "浙江省", "杭州市", "西湖区", "2号");
    const QByteArray blank = rowJson("王五", "13700000000", "", "", "", "", "");
    const QStringList rowOne{"张三", "13800138000", "", "广东省", "深圳市", "南山区", "1号"};
    const QStringList rowTwo{"李四", "13900000000", "0755-1234", "浙江省", "杭州市", "西湖区", "2号"};
    const struct {
        const char* name;
        QByteArray body;
        QList<QStringList> added; // without the numbers
        QStringList notices;
    } cases[] = {
        {"one object", reply(one), {rowOne}, {}},
        {"an array of two", reply("[" + one + "," + two + "]"), {rowOne, rowTwo}, {}},
        {"code 500", reply("null", "500", "地址解析失败"), {}, {"地址解析失败"}},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", {}, {}},
        {"empty", "", {}, {}},
        {"data null", reply("null"), {}, {}},
        {"data []", reply("[]"), {}, {}},
        {"no address at all", reply(blank), {}, {}},
        {"a blank row beside a good one", reply("[" + two + "," + blank + "]"), {rowTwo}, {}},
        {"over-long fields kept whole",
         reply(rowJson("赵六", "13600000000", "", "广东省", "广州市", "天河区", longAddress)),
         {{"赵六", "13600000000", "", "广东省", "广州市", "天河区", longAddress}},
         {}},
    };
    TfrmUfrmSplitAddress& w = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Twice: the first split into an empty grid, then into a full one.
        for (int round = 0; round < 2; ++round) {
            if (round == 0)
                w.MlSkinButton1->click();
            sink.clear();
            AddressStore::setSplitReply(server, c.body);
            const QList<QStringList> before = grid(w);
            const QString text = QStringLiteral("text %1").arg(round);
            typeAndEnter(w, text);
            QList<QStringList> expected = before;
            for (QStringList r : c.added) {
                // Each expected row takes the count so far plus one, matching the grid's running
                // number.
                r.prepend(QString::number(expected.size() + 1));
                expected << r;
            }
            EXPECT_EQ(grid(w), expected) << "round " << round;
            // The memo keeps its text when nothing was added and is emptied once rows arrive.
            EXPECT_EQ(w.memContent->toPlainText(), c.added.isEmpty() ? text : QString()) << "round " << round;
            EXPECT_EQ(shown(), c.notices) << "round " << round;
        }
    }
}

// Another window is made active first, so the test shows the splitter still stays on top and
// splits copied text by itself.
TEST_F(AddressSplitterTest, CopiedTextSplitsAtOnceInTheWindowOnTop)
{
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    TfrmUfrmSplitAddress& w = open(QStringLiteral("张三 13800138000 广东省深圳市南山区科技路1号"));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Text passed in starts a 100 ms timer, and the split runs when it fires; the timer stops
    // after one split.
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 100);
    ASSERT_TRUE(waitFor([&] { return w.cdsAddress.RecordCount() == 1; }));
    EXPECT_FALSE(w.Timer1->isActive());

    // The button opens it with an empty text: nothing is sent.
    const qsizetype sent = AddressStore::receivedTexts(server).size();
    // Opening without text starts no timer, and 200 ms later still nothing has been sent.
    open();
    EXPECT_FALSE(w.Timer1->isActive());
    settle(200);
    EXPECT_EQ(AddressStore::receivedTexts(server).size(), sent);
    // Closing hides the one window; the rows stay.
    w.mbtnok->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(&open(), &w);
    EXPECT_EQ(w.cdsAddress.RecordCount(), 1);
}

// Each click writes the switch to the global, the registry value "monitoClip" as "1" or "0", and
// what ReadMonitorClipboard reports, all before the next check.
TEST_F(AddressSplitterTest, TheMonitorSwitchIsWrittenAtOnce)
{
    MonitorClipboard = false;
    TfrmUfrmSplitAddress& w = open();
    EXPECT_FALSE(w.cbMonitor->isChecked());
    for (bool on : {true, false}) {
        w.cbMonitor->click();
        EXPECT_EQ(w.cbMonitor->isChecked(), on);
        EXPECT_EQ(MonitorClipboard.load(), on);
        EXPECT_EQ(ReadRegStringEx(platform::RegRoot::CurrentUser, kRegKeyProgramSettings, "monitoClip"),
                  on ? "1" : "0");
        EXPECT_EQ(ReadMonitorClipboard(), on);
    }
}

// Exports go to a temporary directory, and the save dialog is answered by the driver.
struct AddressExportTest : AddressSplitterTest {
    QTemporaryDir dir;
    ModalDialogDriver driver;

    // The save dialog answers with `path` (empty: Cancel).
    void answerSave(const QString& path)
    {
        // An empty path rejects the dialog as Cancel; otherwise the path is selected and accept is
        // invoked by name.
        driver.on("QFileDialog").run([path](QDialog& d) {
            auto& f = static_cast<QFileDialog&>(d);
            if (path.isEmpty()) {
                f.reject();
                return;
            }
            f.selectFile(path);
            QMetaObject::invokeMethod(&f, "accept");
        });
    }

    // Fills the grid with two rows from one array reply, one of them with a blank phone.
    TfrmUfrmSplitAddress& withRows()
    {
        TfrmUfrmSplitAddress& w = open();
        AddressStore::setSplitReply(
            server, reply("[" + rowJson("张三", "13800138000", "0755-1234", "广东省", "深圳市", "南山区", "1号") + ","
                          + rowJson("李四", "13900000000", "", "浙江省", "杭州市", "西湖区", "2号") + "]"));
        typeAndEnter(w, QStringLiteral("x"));
        EXPECT_EQ(w.cdsAddress.RecordCount(), 2);
        return w;
    }
};

// The chosen name decides the format: .xls and .xlsx are kept, and a name without extension gets
// .xls; a folder and file names with blanks and CJK must work.
TEST_F(AddressExportTest, TheChosenFileReadsBackInTheFormatItsNameSays)
{
    TfrmUfrmSplitAddress& w = withRows();
    const QList<QStringList> expected = {
        TfrmUfrmSplitAddress::kColumnTitles,
        {"1", "张三", "13800138000", "0755-1234", "广东省", "深圳市", "南山区", "1号"},
        {"2", "李四", "13900000000", "", "浙江省", "杭州市", "西湖区", "2号"},
    };
    QDir().mkpath(dir.path() + "/地址 导出");
    const struct {
        const char* chosen;
        const char* written;
    } cases[] = {
        {"/地址 导出/表 一.xls", "/地址 导出/表 一.xls"},
        {"/地址 导出/表 二.xlsx", "/地址 导出/表 二.xlsx"},
        {"/地址 导出/无扩展名", "/地址 导出/无扩展名.xls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        sink.clear();
        answerSave(dir.path() + c.chosen);
        w.MlSkinButton3->click();
        const QString path = dir.path() + c.written;
        const SheetReadBack back = path.endsWith("xlsx") ? ReadXlsxBack(path) : ReadXlsBack(path);
        ASSERT_TRUE(back.ok) << qPrintable(back.error);
        // Every cell must read back as text, so numbers such as the mobile are not turned into
        // numeric cells.
        EXPECT_TRUE(back.textCells);
        EXPECT_EQ(back.rows, expected);
        EXPECT_EQ(shown(), QStringList{"导出完成!"});
    }
    // One save dialog per case, three in all.
    EXPECT_EQ(driver.handled(), 3);
}

TEST_F(AddressExportTest, CancelWritesNothingAndAFailedWriteKeepsTheOldFile)
{
    TfrmUfrmSplitAddress& w = withRows();
    answerSave(QString());
    w.MlSkinButton3->click();
    // Cancel leaves the directory empty, hidden files included, and shows no notice.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(sink.calls().isEmpty());

    // A field longer than a spreadsheet cell takes.
    AddressStore::setSplitReply(server, reply(rowJson("长", "1", "", "广东省", "深圳市", "南山区",
                                                      QString(XlsWriter::kMaxCellChars + 10, QChar(0x8DEF)))));
    typeAndEnter(w, QStringLiteral("y"));
    ASSERT_EQ(w.cdsAddress.RecordCount(), 3);
    for (const char* name : {"/old.xls", "/old.xlsx"}) {
        SCOPED_TRACE(name);
        const QString path = dir.path() + name;
        WriteTestFile(path, "old bytes");
        sink.clear();
        answerSave(path);
        w.MlSkinButton3->click();
        // The old file keeps its bytes when the write fails, for both formats.
        EXPECT_EQ(ReadTestFile(path), "old bytes");
        ASSERT_EQ(sink.calls().size(), 1);
        EXPECT_TRUE(sink.calls()[0].text.startsWith("导出失败"));
        EXPECT_FALSE(shown().contains("导出完成!"));
    }
    // Only the two old files remain: a failed write leaves no other file in the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Nothing to export: no dialog.
    w.MlSkinButton1->click();
    // With the grid emptied, export opens no dialog, so the count stays at three.
    w.MlSkinButton3->click();
    EXPECT_EQ(driver.handled(), 3);
}

} // namespace
