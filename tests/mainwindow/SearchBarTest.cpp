// The quick search bar: which rows a search lists and in what order, the
// row geometry, the send and paste gestures, editing from the bar, Alt+Z
// and the close button.

#include "LocalApiTest.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/SearchToolFrm.h"

#include "chatclient/ChatTarget.h"
#include "core/Gcommon.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/SearchFilter.h"
#include "core/TextHelpers.h"
#include "data/UserHabits.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "widgets/ShowMsgFrm.h"
#include "OperationLogBuffer.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"

#include "DevServer.h"
#include "SessionApi.h"
#include "platform/sim/SimPlatform.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace devserver;

namespace {

// One row of the reply table as these tests write it. The pinyin fields are stored exactly as
// given, not derived from the content, so a case can put a match in a single field. Omitted fields
// become empty strings.
struct Reply {
    const char* no;
    const char* plate;
    const char* folder;
    int sort;
    QString content;
    QString label = {};
    QString pinyin = {};     // contentPinyin
    QString head = {};       // contentPinyinHead
    QString labelPinyin = {};
    QString labelHead = {};
    QString html = {};
};

// Rebuilding the table with the content row spec first drops any earlier rows. Each reply then
// gets a plate name and a folder name made of a fixed prefix plus its number; the ordering test
// reads these back as the found row's Platename and folderName.
void fillReplies(MemTable& t, const QList<Reply>& rows)
{
    RebuildDataSet(t, QString::fromLatin1(TChatContentRow));
    for (const Reply& r : rows) {
        t.Append();
        t.FieldByName("contentNo").SetString(QString::fromLatin1(r.no));
        t.FieldByName("cPlateNo").SetString(QString::fromLatin1(r.plate));
        t.FieldByName("cPlateName").SetString(QStringLiteral("板块") + QString::fromLatin1(r.plate));
        t.FieldByName("cFolderNo").SetString(QString::fromLatin1(r.folder));
        t.FieldByName("cFolderName").SetString(QStringLiteral("目录") + QString::fromLatin1(r.folder));
        t.FieldByName("cSort").SetInteger(r.sort);
        t.FieldByName("content").SetString(r.content);
        t.FieldByName("contentHtml").SetString(r.html);
        t.FieldByName("labelName").SetString(r.label);
        t.FieldByName("contentPinyin").SetString(r.pinyin);
        t.FieldByName("contentPinyinHead").SetString(r.head);
        t.FieldByName("labelNamePinyin").SetString(r.labelPinyin);
        t.FieldByName("labelNamePinyinHead").SetString(r.labelHead);
        t.Post();
    }
}

// Rebuilds the attachment table and gives every file type "03" and a local path of "/tmp/" plus
// its name. That path is what the tests expect as TitleText and in the recorded sendFile call. A
// file with an empty name is still appended, so the tests can check that it never matches.
void fillFiles(MemTable& t, const QList<std::pair<const char*, QString>>& rows)
{
    RebuildDataSet(t, QString::fromLatin1(TAttachmentRow));
    for (const auto& [id, name] : rows) {
        t.Append();
        t.FieldByName("attachmentId").SetString(QString::fromLatin1(id));
        t.FieldByName("type").SetString(QStringLiteral("03"));
        t.FieldByName("originalName").SetString(name);
        t.FieldByName("LocalPath").SetString(QStringLiteral("/tmp/") + name);
        t.Post();
    }
}

// Joins the contentNo of each row with commas, so a whole result, order included, compares as one
// string. No rows give an empty string, which the cases that expect nothing rely on.
QString keysOf(const std::vector<TMlvr_mxrDataRec>& rows)
{
    QStringList keys;
    for (const TMlvr_mxrDataRec& r : rows)
        keys << r.contentNo;
    return keys.join(',');
}

// A single word may sit in any of six fields: content, label, the content's full and initial
// pinyin, and the label's full and initial pinyin. Several words must all occur in the same field.
// c1 holds "ab" only in lower case and is not expected for "AB".
TEST(SearchBarSearch, OneWordInAnyFieldSeveralWordsInOneFieldLiterally)
{
    MemTable t;
    fillReplies(t, {{"c1", "p", "f", 1, "您好 ab"},
                    {"c2", "p", "f", 2, "x", "AB标签"},
                    {"c3", "p", "f", 3, "y", {}, "NIHAOAB"},
                    {"c4", "p", "f", 4, "z", {}, {}, "NHAB"},
                    {"c5", "p", "f", 5, "w", {}, {}, {}, "BIAOQIANAB"},
                    {"c6", "p", "f", 6, "v", {}, {}, {}, {}, "BQAB"},
                    {"c7", "p", "f", 7, "AB CD"},
                    {"c8", "p", "f", 8, "AB", "CD"},
                    {"c9", "p", "f", 9, "it's 100%_x"},
                    {"c10", "p", "f", 10, "1000x"}});
    struct Case {
        const char* text;
        const char* keys;
    } cases[] = {
        {"AB", "c2,c3,c4,c5,c6,c7,c8"}, // each of the six fields; content "ab" is lower case
        {"  AB  ", "c2,c3,c4,c5,c6,c7,c8"},
        {"AB CD", "c7"},                 // both words in one field; split over two misses
        {"'", "c9"},
        {"%", "c9"},
        {"_", "c9"},
        {"100%", "c9"},
        {"   ", ""},
        {"\\", ""},
        {"😀", ""},
    };
    // Each case's query is streamed into a failed expectation, so the message names the query that
    // went wrong.
    for (const Case& c : cases)
        EXPECT_EQ(keysOf(searchbar::SearchContents(t, QString::fromUtf8(c.text), {}).rows), QString::fromLatin1(c.keys))
            << c.text;
    // A 5000-character query finds nothing. A default-constructed table also finds nothing and
    // does not fail.
    EXPECT_TRUE(searchbar::SearchContents(t, QString(5000, QLatin1Char('A')), {}).rows.empty());
    EXPECT_TRUE(searchbar::SearchContents(MemTable(), QStringLiteral("AB"), {}).rows.empty());
}

TEST(SearchBarSearch, RepliesInPlateFolderSortOrderAndTheTableKeepsItsState)
{
    MemTable t;
    // Expected order d,c,b,a: plate p1 comes before p2, and within p1 folder f1 (d) before f2.
    // Within f2, sort 1 (c) comes before sort 2 (b). e lacks "KF" and is left out.
    fillReplies(t, {{"a", "p2", "f1", 1, "KF1"},
                    {"b", "p1", "f2", 2, "KF2"},
                    {"c", "p1", "f2", 1, "KF3"},
                    {"d", "p1", "f1", 9, "KF4"},
                    {"e", "p1", "f1", 3, "other"}});
    // The table gets its own index and cursor before the search, so the test can check that the
    // search restores both.
    t.SetPrimaryIndex(QStringLiteral("cSort"));
    t.SetRecNo(2);
    // Listing the rows walks the cursor to the end, which is why the record number is set to 2
    // again before searching.
    const QString before = [&t] {
        QStringList keys;
        for (t.First(); !t.Eof(); t.Next())
            keys << t.FieldByName("contentNo").AsString();
        return keys.join(',');
    }();
    t.SetRecNo(2);
    // The third argument names the reply to focus. f.focus is that reply's position among the
    // found rows: c is second in d,c,b,a, giving 1.
    const searchbar::Found f = searchbar::SearchContents(t, QStringLiteral("KF"), QStringLiteral("c"));
    EXPECT_EQ(keysOf(f.rows), QStringLiteral("d,c,b,a"));
    EXPECT_EQ(f.focus, 1);
    EXPECT_EQ(f.rows[0].Platename, QStringLiteral("板块p1"));
    EXPECT_EQ(f.rows[0].folderName, QStringLiteral("目录f1"));
    EXPECT_EQ(f.rows[0].sConName, QStringLiteral("ctxt"));
    // After the search the table has the same record number, no filter, the cSort index, all five
    // rows and the same walking order as before.
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_FALSE(t.Filtered());
    EXPECT_EQ(t.IndexFields(), QStringLiteral("cSort"));
    EXPECT_EQ(t.RecordCount(), 5);
    QStringList after;
    for (t.First(); !t.Eof(); t.Next())
        after << t.FieldByName("contentNo").AsString();
    EXPECT_EQ(after.join(','), before);
}

// Files match on originalName with case ignored, and markup in the name counts as plain text. File
// 2's "<b>price</b>" therefore matches "PRICE" and its LabelName keeps the tags.
TEST(SearchBarSearch, AttachmentsByNameInAnyCasePlainText)
{
    MemTable t;
    fillFiles(t, {{"1", QStringLiteral("Price.PDF")},
                  {"2", QStringLiteral("<b>price</b>\u200F.doc")},
                  {"3", QStringLiteral("other.txt")},
                  {"4", QString()}});
    const auto rows = searchbar::SearchAttachments(t, QStringLiteral("PRICE"));
    ASSERT_EQ(keysOf(rows), QStringLiteral("1,2"));
    EXPECT_EQ(rows[1].LabelName, QStringLiteral("<b>price</b>\u200F.doc"));
    EXPECT_EQ(rows[0].TitleText, QStringLiteral("/tmp/Price.PDF"));
    // Attachment rows carry itype 1.
    EXPECT_EQ(rows[0].itype, 1);
    // A query of only a blank finds no file, and neither does a default-constructed table.
    EXPECT_TRUE(searchbar::SearchAttachments(t, QStringLiteral(" ")).empty());
    EXPECT_TRUE(searchbar::SearchAttachments(MemTable(), QStringLiteral("X")).empty());
}

// The bar finds exactly what the library's filter over the table finds, in
// the filter's plate, folder and sort order, for the replies and the files,
// also when each query extends the one before it (a keystroke) or not.
TEST(SearchBarSearch, SameRowsAsTheFilterForEveryKindOfQuery)
{
    const QStringList contents = {
        QStringLiteral("您好，客服为您服务"), QStringLiteral("退款请联系客服"), QStringLiteral("客服 退款 已处理"),
        QStringLiteral("发货时间三天"), QStringLiteral("it's 100% done"), QStringLiteral("a_b 与 a%b"),
        QStringLiteral("\"引号\" 和 'quote'"), QStringLiteral("KEFU 英文"), QStringLiteral("退货退款"),
        QStringLiteral("你好😀表情"), QStringLiteral("客服"), QStringLiteral("尺码表")};
    // Empty labels leave labelName unset at the check below, while their pinyin fields are still
    // written as empty strings.
    const QStringList labels = {QStringLiteral("问候"), QStringLiteral("售后"), QString(), QStringLiteral("物流"),
                                QString(), QStringLiteral("符号"), QString(), QStringLiteral("客服"),
                                QStringLiteral("售后"), QString(), QStringLiteral("KF"), QString()};
    MemTable replies;
    RebuildDataSet(replies, QString::fromLatin1(TChatContentRow));
    // Pinyin is computed with GetPinyin and upper-cased, so searches meet the rows in the form the
    // loader stores.
    for (int i = 0; i < int(contents.size()); ++i) {
        QString full, initials, labelFull, labelInitials;
        GetPinyin(contents[i], full, initials);
        GetPinyin(labels[i], labelFull, labelInitials);
        replies.Append();
        replies.FieldByName("contentNo").SetString(QStringLiteral("c%1").arg(i));
        // Plates, folders and sorts out of the stored order.
        replies.FieldByName("cPlateNo").SetString(QStringLiteral("p%1").arg((i * 7) % 3));
        replies.FieldByName("cFolderNo").SetString(QStringLiteral("f%1").arg((i * 5) % 4));
        replies.FieldByName("cSort").SetInteger((i * 11) % 5);
        replies.FieldByName("content").SetString(contents[i]);
        if (!labels[i].isEmpty())
            replies.FieldByName("labelName").SetString(labels[i]);
        replies.FieldByName("contentPinyin").SetString(full.toUpper());
        replies.FieldByName("contentPinyinHead").SetString(initials.toUpper());
        replies.FieldByName("labelNamePinyin").SetString(labelFull.toUpper());
        replies.FieldByName("labelNamePinyinHead").SetString(labelInitials.toUpper());
        replies.Post();
    }
    MemTable files;
    fillFiles(files, {{"1", QStringLiteral("客服报价单.xlsx")}, {"2", QStringLiteral("kefu price.pdf")},
                      {"3", QStringLiteral("it's 100%_x.doc")}, {"4", QStringLiteral("退款 流程.txt")},
                      {"5", QStringLiteral("a\"b\".png")}, {"6", QString()}, {"7", QStringLiteral("KF.mp4")}});

    // This is the reference for replies: BuildMultiWordFilter applied to a table made from the
    // replies, walked under the plate;folder;sort index. Its keys, in that order, are what
    // SearchContents must return.
    const auto filtered = [&replies](const QString& text) {
        MemTable t(replies);
        t.SetFilter(BuildMultiWordFilter(text));
        t.SetFiltered(true);
        t.SetPrimaryIndex(QStringLiteral("cPlateNo;cFolderNo;cSort"));
        QStringList keys;
        for (t.First(); !t.Eof(); t.Next())
            keys << t.FieldByName("contentNo").AsString();
        return keys.join(',');
    };
    // This is the reference for files. The upper-cased name must contain the whole query as one
    // substring, blanks included. That is why "退款 流程" matches only file 4, whose name has that
    // exact blank.
    const auto filteredFiles = [&files](const QString& text) {
        QStringList keys;
        MemTable t(files);
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("originalName").AsString().toUpper().contains(text))
                keys << t.FieldByName("attachmentId").AsString();
        return keys.join(',');
    };
    // Successive prefixes such as K, KE, KEF and KEFU act like typing. The other queries have no
    // prefix relation, so results from both kinds of query sequence are compared against the
    // reference.
    const char* queries[] = {
        "K", "KE", "KEF", "KEFU", "KEFU T", "KEFU TUIKUAN", // Latin and full pinyin, typed on
        "KF", "KF TK", "NH", "TK",                          // initials
        "客", "客服", "客服 退款", "退款 客服", "退货",      // Chinese, several words in one field
        "  KEFU  ", "SHOUHOU", "SH",                        // blanks around, the label's pinyin
        "'", "\"", "%", "_", "A_B", "A%B", "100%", "100% D", // quotes, % and _ are plain characters
        "😀", "ZZZ", "KEFU ZZZ", "客服报价", "退款 流程", "PRICE",
    };
    for (const char* q : queries) {
        // Each query is upper-cased once, and the same text goes to the bar and to both
        // references.
        const QString text = QString::fromUtf8(q).toUpper();
        EXPECT_EQ(keysOf(searchbar::SearchContents(replies, text, {}).rows), filtered(text)) << q;
        EXPECT_EQ(keysOf(searchbar::SearchAttachments(files, text)), filteredFiles(text)) << q;
    }
    EXPECT_EQ(keysOf(searchbar::SearchContents(replies, QStringLiteral("KEFU"), {}).rows), filtered("KEFU"));
    // Four commas mean five replies match KEFU. This keeps the comparison from passing on a table
    // where nothing matches.
    EXPECT_EQ(filtered("KEFU").count(','), 4); // the table holds what the queries are for
    EXPECT_EQ(filteredFiles(QStringLiteral("退款 流程")), QStringLiteral("4"));
}

// ZonesOf is given a row from x 0 to 500 and 16 as its fourth argument. The table shows the send
// zone starting at 5 scaled (5 at 1.0, 7.5 rounded to 8 at 1.5) and ending 16 later (21, 24). With
// the edit right, the edit zone and the text end at 500 minus 50 scaled (450, 425). Without it,
// editLeft is -1 and text runs to 500.
TEST(SearchBarGeometry, ZonesAtScalesAndWithoutEditRight)
{
    struct Case {
        double scale;
        bool edit;
        searchbar::RowZones zones;
    } cases[] = {
        {1.0, true, {5, 21, 450, 450}},
        {1.5, true, {8, 24, 425, 425}},
        {1.0, false, {5, 21, -1, 500}},
        {1.5, false, {8, 24, -1, 500}},
    };
    for (const Case& c : cases) {
        const searchbar::RowZones z = searchbar::ZonesOf(0, 500, c.scale, 16, c.edit);
        EXPECT_EQ(z.sendLeft, c.zones.sendLeft) << c.scale << c.edit;
        EXPECT_EQ(z.sendRight, c.zones.sendRight) << c.scale << c.edit;
        EXPECT_EQ(z.editLeft, c.zones.editLeft) << c.scale << c.edit;
        EXPECT_EQ(z.textRight, c.zones.textRight) << c.scale << c.edit;
    }
}

// The text starts at x 100 and each character is 10 pixels wide. A match at index i thus starts at
// 100+10i: "ab" in "xabyab" sits at indices 1 and 4, giving 110 and 140.
TEST(SearchBarGeometry, HighlightsOfEveryPlaceStopNearTheEdge)
{
    // Ten pixels a character.
    const auto advance = [](const QString& s) { return int(s.size()) * 10; };
    struct Case {
        const char* text;
        QStringList words;
        int stop;
        QList<int> xs;
    } cases[] = {
        {"xabyab", {QStringLiteral("ab")}, 1000, {110, 140}},
        {"xabyab", {QStringLiteral("ab")}, 139, {110}},       // the second lies beyond the stop
        {"xabyab", {QStringLiteral("AB")}, 1000, {}},         // case as typed
        {"xabyab", {QStringLiteral("x"), QStringLiteral("y")}, 1000, {100, 130}},
        {"aaa", {QStringLiteral("aa")}, 1000, {100}},         // places do not overlap
        {"abc", {QString()}, 1000, {}},
    };
    for (const Case& c : cases) {
        QList<int> xs;
        for (const searchbar::Highlight& h : searchbar::HighlightsOf(QString::fromLatin1(c.text), c.words, 100, c.stop, advance))
            xs << h.x;
        EXPECT_EQ(xs, c.xs) << c.text << " " << c.stop;
    }
}

// calls records each callback as one line of text. editorAnswers is the queue the edit callback
// answers from, and an empty queue answers false. rebuilds counts tree rebuilds.
struct SearchBarTest : ::testing::Test {
    LentSession session;
    ScopedTestHome home;
    platform::sim::SimPlatform& sim = FreshSimPlatform();
    RecordingMessageSink sink;
    TFlookupDM dm;
    LibrarySelection sel;
    std::unique_ptr<TSearchToolFrm> bar;
    QStringList calls;
    QList<bool> editorAnswers;
    int rebuilds = 0;

    void SetUp() override
    {
        // Paths point at the scoped home and FlookupDM at this fixture's module before any table
        // is filled or the bar is built.
        InitGlobalPaths(home.home());
        FlookupDM = &dm;
        resetGlobals();
        session.user.userId = QStringLiteral("u1");
        session.user.userNo = QStringLiteral("VQ1");
        ClearOperationLogBuffer();
        // r1 has HTML, a label and initials "KFNH". r2 has no HTML, and the send tests expect its
        // plain content instead. The team tables hold only t1 and no files.
        fillReplies(dm.cdsContent, {{"r1", "p", "f", 1, "客服 kf 您好", QStringLiteral("问候"), {}, "KFNH", {}, {}, "<p>hi</p>"},
                                    {"r2", "p", "f", 2, "KF empty html"}});
        fillFiles(dm.cdsAttachment, {{"a1", QStringLiteral("kf.pdf")}});
        fillReplies(dm.cdsContent_Team, {{"t1", "p", "f", 1, "KF team"}});
        fillFiles(dm.cdsAttachment_Team, {});
        SearchBarCallbacks cb;
        // Recorded as "string window kind x,y html send". In the expectations, window 0x42 prints
        // as 66 and the AliWangWang kind prints as 11.
        cb.sendString = [this](platform::WindowId h, ClientKind kind, int x, int y, const QString& html, bool send) {
            calls << QStringLiteral("string %1 %2 %3,%4 %5 %6")
                         .arg(h)
                         .arg(ClientKindNumber(kind))
                         .arg(x)
                         .arg(y)
                         .arg(html)
                         .arg(send ? "true" : "false");
        };
        cb.sendFile = [this](platform::WindowId h, const Tcontentrecord& r, bool send) {
            calls << QStringLiteral("file %1 %2 %3").arg(h).arg(r.contentpath).arg(send ? "true" : "false");
        };
        // Records ModalFormShowing at the moment the editor is called. The edit tests expect 1
        // there and false afterwards.
        cb.editReply = [this](const TMlvr_mxrDataRec& n) {
            calls << QStringLiteral("edit %1 modal %2").arg(n.contentNo).arg(ModalFormShowing.load());
            return !editorAnswers.isEmpty() && editorAnswers.takeFirst();
        };
        cb.rebuildTree = [this] { ++rebuilds; };
        bar = std::make_unique<TSearchToolFrm>(session, std::move(cb), sel);
        bar->resize(600, bar->height());
        bar->show();
        // The Alt+Z timer is stopped, so DoTimer runs only when a test calls it.
        bar->altZTimer->stop();
    }

    void TearDown() override
    {
        // The bar is destroyed first, and the settle that follows lets jobs it queued run while
        // FlookupDM still points at this module. Only then are the globals cleared.
        bar.reset();
        settle();
        FlookupDM = nullptr;
        resetGlobals();
    }

    static void resetGlobals()
    {
        DpiScale = 1;
        ModalFormShowing = false;
    }

    void attach()
    {
        // Gives the bar a target window, 0x42, and a button point of 300,700, which one-click
        // sends pass on.
        sel.CurTarget.update([](targetinfo& t) {
            t.hwnd = 0x42;
            t.kind = ClientKind::AliWangWang;
            t.btnx = 300;
            t.btny = 700;
        });
    }

    // Returns a point at the vertical centre of a list row. Callers use x 10 for the send icon,
    // 200 for the text and right()-10 for the edit zone at the row's end.
    QPoint at(int row, int x) const
    {
        const QRect r = bar->vdtSearchToolList->visualRect(bar->vdtSearchToolList->model()->index(row, 0));
        return {x, r.center().y()};
    }
    int right() const { return bar->vdtSearchToolList->viewport()->rect().right(); }

    // A predicate that never holds makes qWaitFor simply process events for 200 ms. This gives the
    // worker time to write the log before the buffer is read as "code name" lines.
    QStringList logged()
    {
        QStringList out;
        // The log is written by a worker.
        QTest::qWaitFor([] { return false; }, 200);
        for (const LoggedAction& a : BufferedOperationLog())
            out << a.code + ' ' + a.name;
        return out;
    }
};

// Rows add 100 pixels at scale 1 and 150 at 1.5 to the edit's minimum height. With none found, the
// bar is just the edit.
TEST_F(SearchBarTest, HeightFollowsWhatWasFound)
{
    const int edit = bar->EditSearchEdit->minimumHeight();
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    EXPECT_EQ(keysOf(bar->rows()), QStringLiteral("r1,r2,a1"));
    EXPECT_EQ(bar->height(), edit + 100);
    // Only an attachment found still grows the bar.
    bar->EditSearchEdit->setText(QStringLiteral(".pdf"));
    EXPECT_EQ(keysOf(bar->rows()), QStringLiteral("a1"));
    EXPECT_EQ(bar->height(), edit + 100);
    bar->EditSearchEdit->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(bar->rows().empty());
    EXPECT_EQ(bar->height(), edit);
    // The edit lies whole inside the shrunk bar.
    QTest::qWait(20);
    const QRect inBar(bar->EditSearchEdit->mapTo(bar.get(), QPoint(0, 0)), bar->EditSearchEdit->size());
    EXPECT_EQ(inBar.top(), 0);
    EXPECT_LE(inBar.bottom(), bar->height() - 1);
    DpiScale = 1.5;
    // With the team library on, the search reads the team tables, so only t1 is found.
    session.teamLibrary = true;
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    EXPECT_EQ(keysOf(bar->rows()), QStringLiteral("t1"));
    EXPECT_EQ(bar->height(), edit + 150);
}

TEST_F(SearchBarTest, SendIconSendsAndLogsThenTheEditEmpties)
{
    // A click at x 10 hits the send icon. It sends to the target at its button point with send
    // true, logs, and empties the edit and the list. r2 sends its content text because its HTML is
    // empty, and the file row sends its /tmp path.
    attach();
    struct Case {
        int row;
        const char* call;
        const char* log;
    } cases[] = {
        {0, "string 66 11 300,700 <p>hi</p> true", "280002 快捷搜索一键发送话术"},
        {1, "string 66 11 300,700 KF empty html true", "280002 快捷搜索一键发送话术"},
        {2, "file 66 /tmp/kf.pdf true", "280002 快捷搜索一键发送附件"},
    };
    for (const Case& c : cases) {
        calls.clear();
        ClearOperationLogBuffer();
        bar->EditSearchEdit->setText(QStringLiteral("kf"));
        bar->vdtSearchToolListClick(at(c.row, 10));
        EXPECT_EQ(calls.join(QLatin1Char('|')).toStdString(), QString(QString::fromUtf8(c.call)).toStdString()) << c.row;
        EXPECT_EQ(logged(), QStringList{QString::fromUtf8(c.log)}) << c.row;
        EXPECT_TRUE(bar->EditSearchEdit->text().isEmpty());
        EXPECT_TRUE(bar->rows().empty());
    }
    // A click on the text only fills the records.
    calls.clear();
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    // A click on the text sends nothing and keeps the query. It only sets the current content and
    // folder records to the clicked reply.
    bar->vdtSearchToolListClick(at(0, 200));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(sel.CurContent.contentNo, QStringLiteral("r1"));
    EXPECT_EQ(sel.CurFolder.no, QStringLiteral("f"));
    EXPECT_EQ(bar->EditSearchEdit->text(), QStringLiteral("kf"));
}

// Only habit "2" sends at the target's button point. A missing, unknown or "1" value pastes at 0,0
// with send false. Every case logs the same action and empties the edit.
TEST_F(SearchBarTest, DoubleClickFollowsTheHabitEditAreaDoesNothing)
{
    attach();
    struct Case {
        const char* habit; // nullptr: missing
        const char* call;
    } cases[] = {
        {nullptr, "string 66 11 0,0 <p>hi</p> false"},
        {"x", "string 66 11 0,0 <p>hi</p> false"},
        {"1", "string 66 11 0,0 <p>hi</p> false"},
        {"2", "string 66 11 300,700 <p>hi</p> true"},
    };
    for (const Case& c : cases) {
        // The habit table is rebuilt holding only this one field for each case, so a missing habit
        // really has no row.
        RebuildDataSet(dm.UserHabitData, QStringLiteral("DblClickContentFlag"));
        if (c.habit) {
            dm.UserHabitData.Append();
            dm.UserHabitData.FieldByName("DblClickContentFlag").SetString(QString::fromLatin1(c.habit));
            dm.UserHabitData.Post();
        }
        calls.clear();
        ClearOperationLogBuffer();
        bar->EditSearchEdit->setText(QStringLiteral("kf"));
        bar->vdtSearchToolListDblClick(at(0, 200));
        EXPECT_EQ(calls.join(QLatin1Char('|')).toStdString(), QString(QString::fromUtf8(c.call)).toStdString()) << (c.habit ? c.habit : "missing");
        EXPECT_EQ(logged(), QStringList{QStringLiteral("280003 快捷搜索双击发送")});
        EXPECT_TRUE(bar->EditSearchEdit->text().isEmpty());
    }
    calls.clear();
    ClearOperationLogBuffer();
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    // A double-click in the edit zone sends nothing, logs nothing and keeps the query.
    bar->vdtSearchToolListDblClick(at(0, right() - 10));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(logged().isEmpty());
    EXPECT_EQ(bar->EditSearchEdit->text(), QStringLiteral("kf"));
}

TEST_F(SearchBarTest, EnterInTheListPastesWithoutTargetOnlyTheRecords)
{
    // With no target set, Return on the list only fills the current content. r2's empty HTML is
    // taken from its content text.
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    bar->vdtSearchToolList->setCurrentIndex(bar->vdtSearchToolList->model()->index(1, 0));
    bar->vdtSearchToolList->setFocus();
    QTest::keyClick(bar->vdtSearchToolList, Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(sel.CurContent.contentNo, QStringLiteral("r2"));
    EXPECT_EQ(sel.CurContent.contentHtml, QStringLiteral("KF empty html"));

    // With a target, Return on the file row pastes the file (send false) and empties the edit.
    attach();
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    bar->vdtSearchToolList->setCurrentIndex(bar->vdtSearchToolList->model()->index(2, 0));
    QTest::keyClick(bar->vdtSearchToolList, Qt::Key_Return);
    EXPECT_EQ(calls.join(QLatin1Char('|')).toStdString(), QString(QStringLiteral("file 66 /tmp/kf.pdf false")).toStdString());
    EXPECT_TRUE(bar->EditSearchEdit->text().isEmpty());
}

TEST_F(SearchBarTest, EditFromTheBar)
{
    attach();
    // Team library without the right: refused, no edit zone.
    session.teamLibrary = true;
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    TMlvr_mxrDataRec team = bar->rows()[0];
    bar->EditContent(&team);
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_FALSE(sink.calls().isEmpty());
    EXPECT_EQ(sink.calls().last().text, QStringLiteral("没有操作[团队话术]权限！"));
    bar->vdtSearchToolListClick(at(0, right() - 10));
    EXPECT_TRUE(calls.isEmpty());

    session.teamLibrary = false;
    bar->EditSearchEdit->clear();
    // Cancel: nothing rebuilt; OK: the list focuses the reply, then the
    // edit empties and the tree is rebuilt.
    editorAnswers = {false, true};
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    bar->vdtSearchToolListClick(at(1, right() - 10));
    EXPECT_EQ(calls.join(QLatin1Char('|')).toStdString(), QString(QStringLiteral("edit r2 modal 1")).toStdString());
    EXPECT_FALSE(ModalFormShowing.load());
    EXPECT_EQ(rebuilds, 0);
    EXPECT_TRUE(bar->EditSearchEdit->text().isEmpty());

    calls.clear();
    bar->EditSearchEdit->setText(QStringLiteral("kf"));
    QString focusedAfterEdit;
    // The rebuild callback is replaced so it notes the list's current row at the moment of the
    // rebuild. r2 there shows the list was focused on the edited reply before the rebuild and
    // before the edit was cleared.
    bar->callbacks.rebuildTree = [&] {
        ++rebuilds;
        const int row = bar->vdtSearchToolList->currentIndex().row();
        focusedAfterEdit = row >= 0 ? bar->rows()[std::size_t(row)].contentNo : QString();
    };
    bar->vdtSearchToolListClick(at(1, right() - 10));
    EXPECT_EQ(calls.join(QLatin1Char('|')).toStdString(), QString(QStringLiteral("edit r2 modal 1")).toStdString());
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(focusedAfterEdit, QStringLiteral("r2"));
    EXPECT_FALSE(ModalFormShowing.load());
    // The number of the reply being edited is cleared once editing ends.
    EXPECT_TRUE(bar->sEditContentNo.isEmpty());
    EXPECT_TRUE(bar->EditSearchEdit->text().isEmpty());
}

TEST_F(SearchBarTest, AltZClicksIntoTheEditOnlyFromTheChatWindow)
{
    // Both simulated windows share one rectangle, so only which one is in front tells them apart.
    platform::sim::SimPlatform::SimWindow chatWindow;
    chatWindow.rect = QRect(100, 100, 600, 500);
    const platform::WindowId chat = sim.addWindow(chatWindow);
    const platform::WindowId other = sim.addWindow(chatWindow);
    sel.CurTarget.update([chat](targetinfo& t) { t.hwnd = chat; });
    bar->EditSearchEdit->setText(QStringLiteral("abc"));
    struct Case {
        const char* name;
        platform::WindowId front;
        QSet<int> held;
        bool hidden;
        bool acts;
    } cases[] = {
        {"alt only", chat, {164}, false, false},
        {"other window", other, {164, 90}, false, false},
        {"bar hidden", chat, {164, 90}, true, false},
        {"chat window", chat, {164, 90}, false, true},
    };
    // The bar acts only when both held keys are down, the chat target is in front and the bar is
    // visible. It then moves the mouse to the edit's point (0,5) in screen coordinates and presses
    // and releases button 1 there. That focuses the edit with the cursor at the end, 3 for "abc".
    for (const Case& c : cases) {
        sim.journal.clear();
        sim.foregroundWindow = c.front;
        sim.heldKeys = c.held;
        bar->setVisible(!c.hidden);
        // The list takes the focus before each tick, so the edit starts every case unfocused.
        bar->vdtSearchToolList->setFocus();
        bar->DoTimer();
        QTest::qWait(50);
        const QStringList moves =
            sim.journalLines({platform::sim::SimPlatform::SimEvent::Kind::MouseMove,
                              platform::sim::SimPlatform::SimEvent::Kind::MouseDown,
                              platform::sim::SimPlatform::SimEvent::Kind::MouseUp});
        if (!c.acts) {
            EXPECT_TRUE(moves.isEmpty()) << c.name;
            continue;
        }
        const QPoint p = bar->EditSearchEdit->mapToGlobal(QPoint(0, 5));
        const QString point = QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
        EXPECT_EQ(moves.join('|').toStdString(),
                  QString("mouseMove " + point + "|mouseDown 1 " + point + "|mouseUp 1 " + point).toStdString())
            << c.name;
        EXPECT_EQ(bar->focusWidget(), bar->EditSearchEdit);
        EXPECT_EQ(bar->EditSearchEdit->cursorPosition(), 3);
    }
    // Once the edit has the focus nothing more happens.
    if (bar->EditSearchEdit->hasFocus()) {
        sim.journal.clear();
        bar->DoTimer();
        QTest::qWait(50);
        EXPECT_TRUE(sim.journal.isEmpty());
    }
}

TEST_F(SearchBarTest, CloseAsksThenSwitchesTheBarOffForTheUser)
{
    // The only test of the bar that needs a server: the parts of LocalApiTest.
    DevServer server;
    ASSERT_NO_FATAL_FAILURE(StartLocalApi(server));
    PointHttpAt(server.baseUrl(), server.caFile());
    CurrentLinkServerType = 1;
    ApiHttpLimits() = ApiLineLimits();
    session.token = SessionStore::issueToken(server, QStringLiteral("demo"));
    GetUserInfi();

    // The sink answers the close question: first no, then yes. After the no, the bar stays and
    // nothing is saved. After the yes, it hides, the habit reads 0 and exactly one save request
    // carries that field.
    sink.queueAnswers({false, true});
    bar->btnClose->click();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/api/user/savePcUserHabits")).isEmpty());
    bar->btnClose->click();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(ReadPcUserHabits().ShowDSearchToolFlag, 0);
    const auto saves = server.requestsTo(QStringLiteral("/api/user/savePcUserHabits"));
    ASSERT_EQ(saves.size(), 1);
    EXPECT_TRUE(saves[0].body.contains("ShowDSearchToolFlag")) << saves[0].body.constData();

    // HTTP is unpointed and the token cleared, so later tests sharing the lent session do not
    // reach this test's server.
    UnpointHttp();
    session.token.clear();
}

} // namespace
