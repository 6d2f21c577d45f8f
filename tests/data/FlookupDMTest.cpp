/*
 * Checks how a newly built TFlookupDM sets up its in-memory tables: the chat-app table with six
 * string columns and 32 built-in rows, the hotkey content table with eighteen columns and no rows,
 * the update table with four typed columns, and thirteen more tables with neither columns nor
 * rows. RowsOf and ExpectColumns read a MemTable through its cursor and its field definitions, and
 * the fixture gives each test a new data module.
 */
#include "data/FlookupDM.h"

#include <QMap>

#include <gtest/gtest.h>

namespace {

const QStringList kChatAppColumns = {"AppName", "Kind", "ClassName", "EXEName", "TileName", "RemoveTileName"};

// Every row of `t` as its cells' texts in column order.
QList<QStringList> RowsOf(MemTable& t)
{
    QList<QStringList> rows;
    // Walks with the table's own cursor, so afterwards it sits past the last row until something
    // such as Locate moves it.
    for (t.First(); !t.Eof(); t.Next()) {
        QStringList cells;
        for (int col = 0; col < t.FieldCount(); ++col)
            cells << t.Field(col).AsString();
        rows << cells;
    }
    return rows;
}

struct ColumnInfo {
    QString name;
    FieldType type;
    int size;
};

void ExpectColumns(const MemTable& t, const std::vector<ColumnInfo>& expected)
{
    // The counts must match first, because the loop indexes Fields() by the positions in the
    // expected list.
    ASSERT_EQ(t.FieldCount(), int(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FieldDef& def = t.Fields()[i];
        EXPECT_EQ(def.name, expected[i].name) << "column " << i;
        EXPECT_EQ(def.type, expected[i].type) << "column " << i;
        // Sizes are compared only for string columns; the 0 given for the other types is never
        // checked.
        if (expected[i].type == FieldType::String) {
            EXPECT_EQ(def.size, expected[i].size) << "column " << i;
        }
    }
}

class FlookupDMTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test sees the data module as constructed,
    // untouched by the others.
    TFlookupDM dm;
};

TEST_F(FlookupDMTest, ChatAppTableHoldsTheBuiltInClientsInOrder)
{
    ExpectColumns(dm.ChatAppTable, {{"AppName", FieldType::String, 100},
                                    {"Kind", FieldType::String, 3},
                                    {"ClassName", FieldType::String, 500},
                                    {"EXEName", FieldType::String, 200},
                                    {"TileName", FieldType::String, 500},
                                    {"RemoveTileName", FieldType::String, 500}});
    const QList<QStringList> rows = RowsOf(dm.ChatAppTable);
    // Thirty-two rows; the kinds below pin their order, including kinds that repeat, such as 21
    // three times and 81 four times.
    ASSERT_EQ(rows.size(), 32);

    const QStringList kinds = {"11", "12", "13", "14", "15", "20", "21", "21", "22", "28", "29",
                               "29", "30", "32", "40", "41", "50", "60", "60", "70", "80", "81",
                               "81", "81", "81", "21", "90", "99", "98", "96", "97", "100"};
    QStringList actualKinds;
    for (const QStringList& row : rows)
        actualKinds << row[1];
    EXPECT_EQ(actualKinds, kinds);

    // Rows with the awkward characters: full-width comma, "%", "[", "(",
    // the empty item of the caption list, and the all-empty last row.
    const QString qqSkipped = QStringLiteral("电脑管家,腾讯网迷你版,查找,微云,我的资料,图片查看,,腾讯电脑管家");
    // Keys are 1-based row numbers, the same numbering RecNo reports, hence rows[key - 1].
    const QMap<int, QStringList> known = {
        {1, {"阿里旺旺", "11", "StandardFrame", "", "%阿里旺旺 -%", ""}},
        {6, {"企点", "20", "TXGuiFoundation", "QiDian.exe", "", qqSkipped}},
        {7, {"QQ", "21", "TXGuiFoundation", "QQ.exe", "", qqSkipped}},
        {8, {"TIM", "21", "TXGuiFoundation", "TIM.exe", "", qqSkipped}},
        {9, {"微信小程序，客服小助手", "22", "Chrome_WidgetWin_0", "", "客服小助手", ""}},
        {10, {"企业微信", "28", "CrmCustomerGroupWindow,WeWorkWindow,WwStandaloneConversationWnd", "WXWork.exe", "", ""}},
        {12, {"微信", "29", "Qt51514QWindowIcon", "Weixin.exe", "微信", ""}},
        {13, {"拼多多工作台", "30", "g_wszPDDWindowClass%", "PddWorkbench.exe", "", ""}},
        {18, {"抖店(飞鸽)", "60", "Chrome_WidgetWin_1", "抖店工作台.exe", "%[商家]%", "抖店工作台"}},
        {20, {"58招财猫", "70", "%HwndWrapper[zcm.exe%", "zcm.exe", "", ""}},
        {25, {"快手小店", "81", "Chrome_WidgetWin_1", "快语客服工作台.exe", "%快语客服工作台%", ""}},
        {26, {"QQ", "21", "Chrome_WidgetWin_1", "QQ.exe", "", qqSkipped}},
        {28, {"微信多开", "99", "TFrmWxCon", "", "微信管理(Velquora)", ""}},
        {29, {"企业微信多开", "98", "TFrmWxCon", "", "企业微信管理(Velquora)", ""}},
        {32, {"万能吸附", "100", "", "", "", ""}},
    };
    for (auto it = known.begin(); it != known.end(); ++it) {
        // Only these rows are compared cell by cell; the rest are checked only through their kind.
        EXPECT_EQ(rows[it.key() - 1], it.value()) << "row " << it.key();
    }
}

TEST_F(FlookupDMTest, ChatAppTableIsFoundByClientKind)
{
    MemTable& t = dm.ChatAppTable;
    // Kind is a string column, so the search is by text; the match makes row 28 the current row.
    ASSERT_TRUE(t.Locate("Kind", "99"));
    EXPECT_EQ(t.RecNo(), 28);
    // The column is asked for as tilename and found as TileName, so field names match regardless
    // of case.
    EXPECT_EQ(t.FieldByName("tilename").AsString(), QStringLiteral("微信管理(Velquora)"));
    // With the third argument true, searching for weixin.exe finds row 12, whose EXEName starts
    // with a capital letter, and makes it current.
    ASSERT_TRUE(t.Locate("EXEName", "weixin.exe", true));
    EXPECT_EQ(t.FieldByName("AppName").AsString(), QStringLiteral("微信"));
    // No row has kind 0, so Locate reports false.
    EXPECT_FALSE(t.Locate("Kind", "0"));
}

TEST_F(FlookupDMTest, HotkeyContentDataHasItsColumnsAndNoRows)
{
    ExpectColumns(dm.HotkeyContentData, {{"labelName", FieldType::String, 50},
                                         {"color", FieldType::String, 2},
                                         {"contentNo", FieldType::String, 30},
                                         {"cSort", FieldType::Integer, 0},
                                         {"content", FieldType::String, 5000},
                                         {"contentHtml", FieldType::String, 5000},
                                         {"contentPath", FieldType::String, 5000},
                                         {"modifyDate", FieldType::String, 20},
                                         {"cFolderName", FieldType::String, 100},
                                         {"cPlateName", FieldType::String, 100},
                                         {"cPlateNo", FieldType::String, 30},
                                         {"cFolderNo", FieldType::String, 30},
                                         {"labelNamePinyin", FieldType::String, 400},
                                         {"contentPinyin", FieldType::String, 1600},
                                         {"labelNamePinyinHead", FieldType::String, 50},
                                         {"contentPinyinHead", FieldType::String, 400},
                                         {"hotKeys", FieldType::String, 6},
                                         {"RecNo", FieldType::Integer, 0}});
    EXPECT_EQ(dm.HotkeyContentData.TotalRowCount(), 0);
    // The list that goes with the hotkey table starts empty as well.
    EXPECT_TRUE(dm.HotkeyHtmlList.isEmpty());
}

TEST_F(FlookupDMTest, UpdateTableHasItsColumnsAndNoRow)
{
    // Only names and types are checked here, not sizes.
    ASSERT_EQ(dm.cdsupdate.FieldCount(), 4);
    const std::vector<FieldDef>& fields = dm.cdsupdate.Fields();
    EXPECT_EQ(fields[0].name, "needUpdate");
    EXPECT_EQ(fields[0].type, FieldType::Boolean);
    EXPECT_EQ(fields[1].name, "version");
    EXPECT_EQ(fields[1].type, FieldType::String);
    EXPECT_EQ(fields[2].name, "toVersion");
    EXPECT_EQ(fields[2].type, FieldType::Integer);
    EXPECT_EQ(fields[3].name, "silentUpdate");
    EXPECT_EQ(fields[3].type, FieldType::String);
    EXPECT_EQ(dm.cdsupdate.TotalRowCount(), 0);
}

TEST_F(FlookupDMTest, OtherTablesStartWithoutColumnsOrRows)
{
    const std::pair<const char*, MemTable*> tables[] = {
        {"cdsPlate", &dm.cdsPlate},
        {"cdsPlate_Team", &dm.cdsPlate_Team},
        {"cdsfolder", &dm.cdsfolder},
        {"cdsFolder_Team", &dm.cdsFolder_Team},
        {"cdsContent", &dm.cdsContent},
        {"cdsContent_Team", &dm.cdsContent_Team},
        {"cdsfast", &dm.cdsfast},
        {"cdsfast_Team", &dm.cdsfast_Team},
        {"cdsAttachment", &dm.cdsAttachment},
        {"cdsAttachment_Team", &dm.cdsAttachment_Team},
        {"cdsDownloadImageList", &dm.cdsDownloadImageList},
        {"OperationLogData", &dm.OperationLogData},
        {"UserHabitData", &dm.UserHabitData},
    };
    // Each failure names the table that had columns or rows.
    for (const auto& [name, table] : tables) {
        EXPECT_EQ(table->FieldCount(), 0) << name;
        EXPECT_EQ(table->TotalRowCount(), 0) << name;
    }
}

} // namespace
