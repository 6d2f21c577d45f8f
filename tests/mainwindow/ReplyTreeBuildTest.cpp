// Building the reply tree from the library tables: order, folders open and
// closed, search, focus, row numbers, picture marks; the hotkey and label
// texts the rows show.

#include "LentSession.h"
#include "chatclient/HotkeyText.h"
#include "widgets/WinColors.h"
#include "mainwindow/ReplyTreeDelegate.h"
#include "ReplyTreeTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace replytree_test;

namespace {

// builds counts calls to the BuildMoveCopyMenus hook. The tree works on this session and the
// selection shared with the tables.
struct ReplyTreeBuild : ::testing::Test {
    LentSession session;
    LibraryTables lib;
    LibrarySelection& sel = lib.sel;
    TReplyTree tree{session, sel};
    int builds = 0;

    // Folders and replies are added out of their sort order. c3 ties c1 on cSort and is stored
    // after it. cx names a missing folder, cy and c9 belong to other plates, and the team tables
    // hold one folder with one reply.
    void SetUp() override
    {
        tree.hooks.BuildMoveCopyMenus = [this] { ++builds; };
        TFlookupDM& dm = lib.dm;
        AddFolder(dm.cdsfolder, "F2", "P1", QStringLiteral("问候二"), 2);
        AddFolder(dm.cdsfolder, "F1", "P1", QStringLiteral("问候一"), 1);
        AddFolder(dm.cdsfolder, "F3", "P1", QStringLiteral("空目录"), 3);
        AddFolder(dm.cdsfolder, "F9", "P2", QStringLiteral("别的页签"), 1);
        AddReply(dm.cdsContent, {"c2", "P1", "F1", 2, QStringLiteral("退款流程")});
        AddReply(dm.cdsContent, {"c1", "P1", "F1", 1, QStringLiteral("客服你好")});
        AddReply(dm.cdsContent, {"c3", "P1", "F1", 1, QStringLiteral("快递查询")}); // ties with c1: stored later
        AddReply(dm.cdsContent, {"c4", "P1", "F2", 1, QStringLiteral("退款到账")});
        AddReply(dm.cdsContent, {"c9", "P2", "F9", 1, QStringLiteral("别的")});
        AddReply(dm.cdsContent, {"cx", "P1", "F404", 1, QStringLiteral("目录不在")}); // folder missing
        AddReply(dm.cdsContent, {"cy", "P9", "F1", 1, QStringLiteral("页签不对")});   // other plate
        AddFolder(dm.cdsFolder_Team, "TF1", "TP", QStringLiteral("团队"), 1);
        AddReply(dm.cdsContent_Team, {"t1", "TP", "TF1", 1, QStringLiteral("团队话术")});
    }

    // Returns the RecNo field of the reply with this key, or −1 when no row has it.
    int recNoOf(const QString& key)
    {
        MemTable t(lib.dm.cdsContent);
        return t.Locate(QStringLiteral("contentNo"), key) ? t.FieldByName(QStringLiteral("RecNo")).AsInteger() : -1;
    }
};

TEST_F(ReplyTreeBuild, BuildsThePlateAsTheCaseSays)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        QString plate, search, contentNo, folderNo;
        QString tree;
        QString focused;
        bool treeExpanded;
    };
    // In the tree text each folder is followed by its replies in brackets, and "-" marks a folder
    // left collapsed. cx, cy and c9 never appear.
    const QList<Case> cases = {
        {"folders by fSort, replies by cSort, ties in stored order", [] {}, "P1", "", "", "",
         "F1[c1,c3,c2] F2[c4] F3[]", "", true},
        {"a collapsed folder stays collapsed", [this] { sel.view.CollapseFolderList = {"F2"}; }, "P1", "", "", "",
         "F1[c1,c3,c2] F2-[c4] F3[]", "", true},
        {"every folder collapsed", [this] { sel.view.CollapseFolderList = {"F1", "F2", "F3"}; }, "P1", "", "", "",
         "F1-[c1,c3,c2] F2-[c4] F3-[]", "", false},
        {"a search opens every folder and keeps those without hits", [this] { sel.view.CollapseFolderList = {"F1"}; }, "P1",
         QStringLiteral("退款"), "", "", "F1[c2] F2[c4] F3[]", "", true},
        {"a reply to focus", [] {}, "P1", "", "c4", "F3", "F1[c1,c3,c2] F2[c4] F3[]", "c4", true},
        {"else the folder to focus", [] {}, "P1", "", "nope", "F3", "F1[c1,c3,c2] F2[c4] F3[]", "F3", true},
        {"the team library's tables", [this] { session.teamLibrary = true; }, "TP", "", "", "", "TF1[t1]", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the state one case's setup changed, so it does not leak into the next.
        ResetTreeGlobals(sel);
        c.setup();
        tree.InitList(c.plate, c.search, c.contentNo, c.folderNo);
        EXPECT_EQ(TreeText(tree), c.tree);
        EXPECT_EQ(CurrentKey(tree), c.focused);
        EXPECT_EQ(sel.view.TreeExpanded, c.treeExpanded);
    }
    EXPECT_EQ(builds, int(cases.size())) << "every build ends by rebuilding the move/copy menus";
}

TEST_F(ReplyTreeBuild, BuildsNothingWithoutAPlateFoldersOrSelection)
{
    const Tfolderrecord chosen{QStringLiteral("问候一"), QStringLiteral("F1"), 1};

    // A plate without folders: an empty tree and no current folder.
    tree.InitList("P1", "", "", "");
    // P3 has no folders, so the earlier current folder is cleared to empty name and key and fsort
    // 0.
    sel.CurFolder = chosen;
    tree.InitList("P3", "", "", "");
    EXPECT_EQ(TreeText(tree), "");
    EXPECT_TRUE(sel.CurFolder.name.isEmpty() && sel.CurFolder.no.isEmpty());
    EXPECT_EQ(sel.CurFolder.fsort, 0);

    // No plates selected (index -1): nothing is built and nothing else changes.
    tree.InitList("P1", "", "", "");
    // With SelectedPlateIndex −1 the build does nothing, so the current folder from before stays
    // F1.
    sel.CurFolder = chosen;
    sel.SelectedPlateIndex = -1;
    tree.InitList("P1", "", "", "");
    EXPECT_EQ(TreeText(tree), "");
    EXPECT_EQ(sel.CurFolder.no, "F1");

    // No plate key: the tree is only cleared.
    sel.SelectedPlateIndex = 0;
    // An empty plate key only clears the tree; TreeExpanded keeps the true set before it.
    tree.InitList("P1", "", "", "");
    sel.view.TreeExpanded = true;
    tree.InitList("", "", "", "");
    EXPECT_EQ(TreeText(tree), "");
    EXPECT_TRUE(sel.view.TreeExpanded);
}

TEST_F(ReplyTreeBuild, NumbersRowsOnlyWhenUnfilteredAndLeavesTheTableAsItWas)
{
    MemTable& contents = lib.dm.cdsContent;
    // A filter and a primary index are set before the build, so the test can check the build puts
    // both back, with the same visible row count.
    contents.SetFilter([](const MemTable& t) -> RowPredicate {
        const int col = t.FieldIndex(QStringLiteral("cPlateNo"));
        return [col](const MemRow& r) { return r.text(col) == QLatin1String("P1"); };
    });
    contents.SetFiltered(true);
    SetPrimaryIndex(contents, QStringLiteral("contentNo"));
    const int visible = contents.RecordCount();

    // Folders count too: F1=1, c1=2, c3=3, c2=4, F2=5, c4=6, F3=7.
    tree.InitList("P1", "", "", "");
    // F1 takes RecNo 1, which is why c1 starts at 2.
    EXPECT_EQ(recNoOf("c1"), 2);
    EXPECT_EQ(recNoOf("c3"), 3);
    EXPECT_EQ(recNoOf("c2"), 4);
    EXPECT_EQ(recNoOf("c4"), 6);
    EXPECT_EQ(sel.view.ContentRowCount, 6);
    EXPECT_EQ(tree.model->node(RowOf(tree, "c4"))->contentRecNo, 6);
    EXPECT_TRUE(contents.Filtered());
    EXPECT_EQ(contents.IndexFields(), "contentNo");
    EXPECT_EQ(contents.RecordCount(), visible);

    // A search lists fewer rows but keeps the numbers of the last full build.
    sel.view.ContentRowCount = 0;
    // ContentRowCount is zeroed so the test can see that a search build leaves it alone. The
    // reply's stored number still comes from the last full build.
    tree.InitList("P1", QStringLiteral("退款"), "", "");
    EXPECT_EQ(tree.model->node(RowOf(tree, "c4"))->contentRecNo, 6);
    EXPECT_EQ(recNoOf("c4"), 6);
    EXPECT_EQ(sel.view.ContentRowCount, 0);
}

// One reply, one search: found or not.
TEST_F(ReplyTreeBuild, SearchMatchesWordsLiterallyInTheSixFields)
{
    struct Case {
        const char* name;
        Reply reply;
        QString search; // as the box passes it: upper case
        bool found;
    };
    // Every case's reply has key r, plate P, folder F and cSort 1, so only content and label
    // differ.
    const auto reply = [](const QString& content, const QString& label = {}) {
        return Reply{"r", "P", "F", 1, content, label};
    };
    // All the words of a search must occur in one field; AB in content with CD in label is not
    // found. Quotes, percent, underscore, backslashes and brackets match only themselves, and a
    // search of blanks lists everything.
    const QList<Case> cases = {
        {"content", reply(QStringLiteral("请问客服在吗")), QStringLiteral("客服"), true},
        {"label", reply(QStringLiteral("无关"), QStringLiteral("售后")), QStringLiteral("售后"), true},
        {"content initials", reply(QStringLiteral("客服你好")), QStringLiteral("KF"), true},
        {"label initials", reply(QStringLiteral("无关"), QStringLiteral("售后")), QStringLiteral("SH"), true},
        {"content pinyin", reply(QStringLiteral("客服你好")), QStringLiteral("KEFU"), true},
        {"label pinyin", reply(QStringLiteral("无关"), QStringLiteral("售后")), QStringLiteral("SHOUHOU"), true},
        {"a word found nowhere", reply(QStringLiteral("客服你好")), QStringLiteral("KX"), false},
        {"two words in content", reply(QStringLiteral("xxABxxCDxx")), QStringLiteral("AB CD"), true},
        {"two words split over content and label", reply(QStringLiteral("xxABxx"), QStringLiteral("CD")),
         QStringLiteral("AB CD"), false},
        {"extra blanks", reply(QStringLiteral("xxABxxCDxx")), QStringLiteral("  AB   CD  "), true},
        {"a quote is a quote", reply(QStringLiteral("IT'S")), QStringLiteral("'"), true},
        {"no quote, no hit", reply(QStringLiteral("ITS")), QStringLiteral("'"), false},
        {"percent is literal", reply(QStringLiteral("100%")), QStringLiteral("%"), true},
        {"percent matches no other text", reply(QStringLiteral("100")), QStringLiteral("0%"), false},
        {"underscore is literal", reply(QStringLiteral("A_B")), QStringLiteral("A_B"), true},
        {"underscore matches no other character", reply(QStringLiteral("AXB")), QStringLiteral("A_B"), false},
        {"lower-case Latin through its pinyin copy", reply(QStringLiteral("hello there")), QStringLiteral("HELLO"),
         true},
        {"backslashes and brackets", reply(QStringLiteral("a\\b[c]")), QStringLiteral("\\B[C]"), true},
        {"only blanks lists everything", reply(QStringLiteral("任何")), QStringLiteral("   "), true},
    };
    AddFolder(lib.dm.cdsfolder, "F", "P", QStringLiteral("目录"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content table is emptied per case, so the tree holds only this case's reply.
        RebuildDataSet(lib.dm.cdsContent, QString::fromLatin1(TChatContentRow));
        AddReply(lib.dm.cdsContent, c.reply);
        tree.InitList("P", c.search, "", "");
        EXPECT_EQ(TreeText(tree), c.found ? QStringLiteral("F[r]") : QStringLiteral("F[]"));
    }
    // A search thousands of characters long finds nothing and breaks nothing.
    tree.InitList("P", QString(5000, QLatin1Char('A')), "", "");
    // A 5000-character search still yields the folder with no replies.
    EXPECT_EQ(TreeText(tree), "F[]");
}

TEST(ReplyTreePictures, MarksRepliesByThePictureFilesThatExist)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString present = dir.filePath("present.png");
    const QString blank = dir.filePath("a b.png");
    // Each file is given three bytes of content.
    for (const QString& f : {present, blank}) {
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("png");
    }
    const QString missing = dir.filePath("missing.png");
    const QString img = QStringLiteral("<P><IMG src=\"x\"></P>");
    struct Case {
        const char* name;
        QString path, html, expected;
    };
    // cerr when every listed file is missing, cbmp when any of them exists, and ctxt when the HTML
    // has no picture or the path has no <…> list. %20 is read as a blank, and tags match in either
    // case.
    const QList<Case> cases = {
        {"only a missing file", "<" + missing + ">", img, "cerr"},
        {"one of two present", "<" + missing + ">,<" + present + ">", img, "cbmp"},
        {"%20 read as a blank", "<" + QString(blank).replace(" ", "%20") + ">", img, "cbmp"},
        {"%20 in any case", "<" + QString(blank).replace(" ", "%20") + ">", "<p><img src=\"x\"></p>", "cbmp"},
        {"no picture in the HTML", "<" + present + ">", "<P>text</P>", "ctxt"},
        {"no file list", "just text", img, "ctxt"},
        {"'>' before '<'", "a>b<" + present, img, "ctxt"},
        {"a Windows path is a missing file", "<C:\\pics\\a.png>", img, "cerr"},
        {"a name too short to be a file", "<a.b>", img, "cerr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replytree::ConNameOf(c.path, c.html), c.expected);
    }

    LibraryTables lib;
    TSession session;
    TReplyTree tree{session, lib.sel};
    AddFolder(lib.dm.cdsfolder, "F", "P", QStringLiteral("目录"), 1);
    // The picture path and HTML go in the last two reply fields. The built node gets the same mark
    // ConNameOf gives.
    AddReply(lib.dm.cdsContent, {"r", "P", "F", 1, QStringLiteral("图"), {}, {}, {}, "<" + present + ">", img});
    tree.InitList("P", "", "", "");
    EXPECT_EQ(tree.model->node(RowOf(tree, "r"))->sConName, "cbmp");
}

TEST(ReplyTreeTexts, HotkeyCodesReadAsKeyNames)
{
    // A code must be six characters, so five or seven give "" and so does all zeros. An unreadable
    // part drops out: "ZZ7400" gives "F5" and "1174ZZ" gives "Ctrl+F5".
    const QList<std::pair<QString, QString>> cases = {
        {"117400", "Ctrl+F5"}, {"007000", "F1"},     {"116170", "Ctrl+Num1+F1"}, {"114142", "Ctrl+A+B"},
        {"102400", "Shift+Home"}, {"00BADE", ";+'"}, {"0021DC", "PageUp+\\"},   {"000000", ""},
        {"11740", ""},           {"1174000", ""},   {"ZZ7400", "F5"},            {"1174ZZ", "Ctrl+F5"},
        {"", ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(HotkeyCodeToText(code), text) << qPrintable(code);
}

TEST(ReplyTreeTexts, LabelColoursByIndexAndBlackOutsideTheRange)
{
    // The number and string overloads are both checked. 0, 8, an empty string and a non-number all
    // give 0.
    EXPECT_EQ(fromWinColor(GetLabelColor(1)), QColor(230, 240, 255));
    EXPECT_EQ(fromWinColor(GetLabelFontColor(1)), QColor(0, 106, 255));
    EXPECT_EQ(fromWinColor(GetLabelColor(QStringLiteral("4"))), QColor(255, 240, 218));
    EXPECT_EQ(fromWinColor(GetLabelFontColor(QStringLiteral("7"))), QColor(42, 0, 218));
    for (const QString& outside : {QStringLiteral("0"), QStringLiteral("8"), QStringLiteral(""), QStringLiteral("x")}) {
        EXPECT_EQ(GetLabelColor(outside), 0u);
        EXPECT_EQ(GetLabelFontColor(outside), 0u);
    }

    // A chip is padded with blanks on alternate sides up to the width.
    const QFontMetrics fm(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    const int width = fm.horizontalAdvance(QStringLiteral("标签长六个字"));
    // The label is padded with blanks up to at least the width, with the two sides differing by at
    // most one blank.
    const QString chip = TReplyTreeDelegate::PadLabel(QStringLiteral("售后"), fm, width);
    EXPECT_GE(fm.horizontalAdvance(chip), width);
    EXPECT_EQ(chip.trimmed(), QStringLiteral("售后"));
    const int front = int(chip.indexOf(QStringLiteral("售")));
    const int back = int(chip.size() - chip.indexOf(QStringLiteral("后")) - 1);
    EXPECT_LE(std::abs(front - back), 1);
    // A label already wider than the width still gets one blank on each side.
    EXPECT_EQ(TReplyTreeDelegate::PadLabel(QStringLiteral("很长很长很长很长的标签"), fm, width),
              QStringLiteral(" 很长很长很长很长的标签 "));
}

} // namespace
