// Reading .xlsx sheets: a workbook of 1,048,576 rows in five text columns,
// written as the program writes one (libxlsxwriter, texts in shared
// strings), read whole as the import reads it; and the guard that every
// piece of an .xlsx part goes through before Qt's XML reader, alone, over a
// sheet part of that shape (bytes per second). Writing the workbook takes
// a minute on the first run.

#include "data/SpreadsheetReader.h"
#include "data/XmlPartGuard.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdio>

namespace {

constexpr int kRows = 1048576;

// The five texts of data row `r`: a few plates, folders and labels, a
// colour and a reply of its own.
void RowTexts(int r, char (*texts)[96])
{
    std::snprintf(texts[0], 96, "售后%d", r % 7);
    std::snprintf(texts[1], 96, "文件夹%d", r % 100);
    std::snprintf(texts[2], 96, "标签%d", r % 1000);
    std::snprintf(texts[3], 96, "%d", r % 7 + 1);
    std::snprintf(texts[4], 96, "您好，这是第%d条话术，感谢您的耐心等待。", r);
}

// The workbook, written once: the heading and the rows.
const QString& MillionRowWorkbook()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.path() + QStringLiteral("/million.xlsx");
        const QByteArray name = QFile::encodeName(file);
        lxw_workbook* book = workbook_new(name.constData());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
        lxw_format* text = workbook_add_format(book);
        format_set_num_format(text, "@");
        const char* const heading[] = {"页签", "文件夹", "标签名称", "标签颜色", "话术内容"};
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(sheet, 0, lxw_col_t(c), heading[c], text);
        char texts[5][96];
        for (int r = 1; r < kRows; ++r) {
            RowTexts(r, texts);
            for (int c = 0; c < 5; ++c)
                worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), texts[c], text);
        }
        return workbook_close(book) == LXW_NO_ERROR ? file : QString();
    }();
    return path;
}

void BM_ReadMillionRowXlsx(benchmark::State& state)
{
    const QString& path = MillionRowWorkbook();
    if (path.isEmpty()) {
        state.SkipWithError("the workbook could not be written");
        return;
    }
    SheetLimits limits;
    limits.keepColumns = 5;
    for (auto _ : state) {
        SheetData data;
        SheetReadError error;
        if (!ReadSheet(path, data, error, limits)) {
            state.SkipWithError("the workbook was refused");
            return;
        }
        benchmark::DoNotOptimize(data.rowCount());
    }
}
BENCHMARK(BM_ReadMillionRowXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

// A sheet part of 100,000 rows as libxlsxwriter writes it (cells with a
// style and a shared-string index), fed in the 8 KiB pieces the XML reader
// asks for.
void BM_GuardOverASheetPart(benchmark::State& state)
{
    QByteArray part = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      "\n"
                      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                      R"(<dimension ref="A1:E100000"/><sheetData>)";
    for (int r = 1, s = 0; r <= 100000; ++r) {
        const QByteArray row = QByteArray::number(r);
        part += "<row r=\"" + row + "\" spans=\"1:5\">";
        for (char column = 'A'; column <= 'E'; ++column, ++s)
            part += "<c r=\"" + QByteArray(1, column) + row + "\" s=\"1\" t=\"s\"><v>" + QByteArray::number(s)
                + "</v></c>";
        part += "</row>";
    }
    part += "</sheetData></worksheet>";
    constexpr qint64 kPiece = 8192;
    for (auto _ : state) {
        XmlPartGuard guard;
        for (qint64 at = 0; at < part.size(); at += kPiece) {
            if (!guard.feed(part.constData() + at, std::min(kPiece, part.size() - at))) {
                state.SkipWithError("the part was refused");
                return;
            }
        }
        benchmark::DoNotOptimize(guard.heldBytes());
    }
    state.SetBytesProcessed(state.iterations() * part.size());
}
BENCHMARK(BM_GuardOverASheetPart)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
