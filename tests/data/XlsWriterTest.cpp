// Spreadsheet files: what is written reads back, cell for cell and as text,
// with readers that are not ours; a failed write leaves the old file.

#include "data/XlsWriter.h"
#include "SheetReadBack.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

SheetReadBack readBack(const QString& path)
{
    return path.endsWith(QLatin1String("xlsx"), Qt::CaseInsensitive) ? ReadXlsxBack(path) : ReadXlsBack(path);
}

QString cjk(int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(0x4E00 + (i * 7) % 2000);
    return s;
}

const char* const kKinds[] = {"xls", "XLSX"};

TEST(SheetWriter, RowsReadBackAsTextCellsInBothFormats)
{
    const QList<QStringList> rows = {
        {"序", "联系人", "手机", "电话", "省", "市", "区", "地址"},
        {"1", "张三", "13800138000", "0755-1234", "广东省", "深圳市", "南山区", "科技路1号"},
        // An empty cell in the middle, text that looks like numbers and dates.
        {"2", "李四", "", "007", "1.50", "2024-01-02", "=1+1", "#3栋&A座 + 1号\r\n二楼 \"东\" 😀"},
        // Crosses the record limit of the old format more than once.
        {"3", cjk(6000), "x", "", "", "", "", cjk(5000) + "\r\nend"},
    };
    QTemporaryDir dir;
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const QString folder = dir.path() + QStringLiteral("/导出 文件 ") + kind;
        const QString path = folder + QStringLiteral("/地址 表.") + kind;
        QDir().mkpath(folder);
        QString error;
        ASSERT_TRUE(WriteSheetFile(path, rows, &error)) << qPrintable(error);
        const SheetReadBack back = readBack(path);
        ASSERT_TRUE(back.ok) << qPrintable(back.error);
        EXPECT_EQ(back.sheetName, "Sheet1");
        EXPECT_TRUE(back.textCells);
        ASSERT_EQ(back.rows.size(), rows.size());
        for (int r = 0; r < rows.size(); ++r)
            EXPECT_EQ(back.rows[r], rows[r]) << "row " << r;
        // Nothing else is left in the folder.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

TEST(SheetWriter, TheNameSaysTheFormat)
{
    QTemporaryDir dir;
    const QList<QStringList> rows = {{"a"}};
    const struct {
        const char* name;
        QByteArray magic;
    } cases[] = {
        {"a.xls", QByteArray::fromHex("D0CF11E0A1B11AE1")},
        {"b.XLS", QByteArray::fromHex("D0CF11E0A1B11AE1")},
        {"c.xlsx", QByteArray("PK\x03\x04", 4)},
        {"d.Xlsx", QByteArray("PK\x03\x04", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(WriteSheetFile(path, rows));
        EXPECT_TRUE(readAll(path).startsWith(c.magic));
    }
}

TEST(SheetWriter, ManyRowsAndAWorkbookBeyondTheHeadersTableOfSectors)
{
    // 2,400 rows of distinct 250-character texts: a stream of about 10 MB,
    // more sectors than the compound file's header alone can index.
    QList<QStringList> rows = {{"序", "地址"}};
    for (int r = 1; r <= 2400; ++r) {
        QStringList row{QString::number(r)};
        for (int c = 0; c < 7; ++c)
            row << QStringLiteral("%1-%2-").arg(r).arg(c) + cjk(250);
        rows << row;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("big.xls");
    QString error;
    ASSERT_TRUE(WriteSheetFile(path, rows, &error)) << qPrintable(error);
    EXPECT_GT(QFileInfo(path).size(), 109 * 128 * 512);
    const SheetReadBack back = ReadXlsBack(path);
    ASSERT_TRUE(back.ok) << qPrintable(back.error);
    ASSERT_EQ(back.rows.size(), rows.size());
    EXPECT_EQ(back.rows[1], rows[1]);
    EXPECT_EQ(back.rows[1200], rows[1200]);
    EXPECT_EQ(back.rows.last(), rows.last());
}

TEST(SheetWriter, AFailedWriteLeavesTheOldFileAndNoTemporaryOne)
{
    QTemporaryDir dir;
    const QString over = QString(XlsWriter::kMaxCellChars + 1, QLatin1Char('a'));
    for (const char* kind : kKinds) {
        SCOPED_TRACE(kind);
        const QString path = dir.filePath(QStringLiteral("old.") + kind);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old contents");
        }
        QString error;
        EXPECT_FALSE(WriteSheetFile(path, {{"序"}, {"1", over}}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(readAll(path), "old contents");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

        // A folder that does not exist.
        error.clear();
        EXPECT_FALSE(WriteSheetFile(dir.filePath(QStringLiteral("missing/new.") + kind), {{"a"}}, &error));
        EXPECT_FALSE(error.isEmpty());
        QFile::remove(path);
    }
    // Beyond the old format's rows.
    QList<QStringList> tooMany(XlsWriter::kMaxRows + 1, QStringList{"x"});
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(XlsWriter::Build(tooMany, bytes, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
