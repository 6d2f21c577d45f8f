// The reply tree over a large library, offscreen:
//
//     build/bench/reply_tree
//
// The library: one plate of 200 folders x 50 replies (10,000; Chinese texts
// of 30 to 200 characters from everyday customer-service words and random
// characters, labels, pinyin fields as the loader fills them; 10 % with two
// picture references of which half exist; 5 % with hotkeys), plus 20 plates
// of 500 replies each in the same tables.
//
// Targets:
//   (a) initlist/unfiltered  InitList of the big plate with the model reset,
//                            the tree view shown, every folder open, laid
//                            out and painted once:                  <= 60 ms
//   (b) keystroke/<text>     one search build for each of "k", "ke", "kf",
//                            "客", "客服", "退款 快递", "ok" (upper-cased as
//                            the box passes them), laid out and painted:
//                                                                   <= 30 ms each
//   (c) hotkeys/refresh      the hotkey rows of the 10,000 replies brought
//                            up to date (RefreshHotkeyRows):        <= 10 ms

#include "net/DragMoveContent.h"
#include "data/FlookupDM.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "mainwindow/LibraryRecords.h"
#include "data/LibraryRows.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeView.h"
#include "core/TextHelpers.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

// The number plate(0, ...) gives the big plate: arg(0, 3, 10, '0') pads 0 to P000.
const QString kBigPlate = QStringLiteral("P000");
// Set in main before the benchmarks run and cleared after; every benchmark drives the tree through
// it.
TReplyTree* g_tree = nullptr;

QString replyText(std::mt19937& rng, int minLength, int maxLength)
{
    static const QStringList words = {
        QStringLiteral("客服"), QStringLiteral("退款"), QStringLiteral("快递"), QStringLiteral("您好"),
        QStringLiteral("订单"), QStringLiteral("发货"), QStringLiteral("售后"), QStringLiteral("优惠"),
        QStringLiteral("谢谢"), QStringLiteral("请稍等"), QStringLiteral("地址"), QStringLiteral("物流"),
    };
    std::uniform_int_distribution<int> length(minLength, maxLength);
    std::uniform_int_distribution<int> hanzi(0x4E00, 0x9FA5);
    std::uniform_int_distribution<int> pick(0, 99);
    QString text;
    const int n = length(rng);
    // Per step p < 4 (4 %) adds a whole word, 4 to 8 (5 %) one character of the short string at
    // index p % 8 (5 gives index 5, 8 gives index 0), anything else one random CJK character.
    while (text.size() < n) {
        const int p = pick(rng);
        if (p < 4)
            text += words.at(std::uniform_int_distribution<int>(0, int(words.size()) - 1)(rng));
        else if (p < 9)
            text += QStringLiteral("，。OK abc").at(p % 8);
        else
            text += QChar(char16_t(hanzi(rng)));
    }
    // A word added near the end can pass n, so the text is cut back to exactly n characters.
    return text.left(n);
}

// Appends one content row, sets its columns by name, fills the four pinyin columns upper-cased
// from content and label, then posts it.
void addReply(MemTable& t, const QString& no, const QString& plate, const QString& folder, int sort,
              const QString& content, const QString& label, const QString& path, const QString& html,
              const QString& hotKeys)
{
    t.Append();
    const auto set = [&t](const char* f, const QString& v) { t.FieldByName(QString::fromLatin1(f)).SetString(v); };
    set("contentNo", no);
    set("cPlateNo", plate);
    set("cFolderNo", folder);
    t.FieldByName(QStringLiteral("cSort")).SetInteger(sort);
    set("content", content);
    set("contentHtml", html);
    set("contentPath", path);
    set("labelName", label);
    set("color", QString::number(sort % 8));
    set("hotKeys", hotKeys);
    set("cPlateName", plate);
    QString full, head;
    // GetPinyin fills full and head; the label's call below overwrites both after the content's
    // values are stored.
    GetPinyin(content, full, head);
    set("contentPinyin", full.toUpper());
    set("contentPinyinHead", head.toUpper());
    GetPinyin(label, full, head);
    set("labelNamePinyin", full.toUpper());
    set("labelNamePinyinHead", head.toUpper());
    t.Post();
}

void fillLibrary(TFlookupDM& dm, const QString& pictures)
{
    std::mt19937 rng(20260214);
    RebuildDataSet(dm.cdsPlate, QString::fromLatin1(TChatPlateRow));
    RebuildDataSet(dm.cdsfolder, QString::fromLatin1(TChatFolderRow));
    // HotkeyContentData gets the content row layout and starts empty.
    RebuildDataSet(dm.cdsContent, QString::fromLatin1(TChatContentRow));
    RebuildDataSet(dm.HotkeyContentData, QString::fromLatin1(TChatContentRow));
    // Counts across all plates, so C numbers stay unique and the % 10, % 20 choices continue from
    // plate to plate.
    int reply = 0;
    const auto plate = [&](int p, int folders, int perFolder) {
        const QString plateNo = QStringLiteral("P%1").arg(p, 3, 10, QLatin1Char('0'));
        dm.cdsPlate.Append();
        dm.cdsPlate.FieldByName(QStringLiteral("plateNo")).SetString(plateNo);
        dm.cdsPlate.FieldByName(QStringLiteral("name")).SetString(QStringLiteral("页签%1").arg(p));
        dm.cdsPlate.FieldByName(QStringLiteral("sort")).SetInteger(p);
        dm.cdsPlate.Post();
        for (int f = 0; f < folders; ++f) {
            const QString folderNo = QStringLiteral("%1-F%2").arg(plateNo).arg(f);
            dm.cdsfolder.Append();
            dm.cdsfolder.FieldByName(QStringLiteral("folderNo")).SetString(folderNo);
            dm.cdsfolder.FieldByName(QStringLiteral("fPlateNo")).SetString(plateNo);
            dm.cdsfolder.FieldByName(QStringLiteral("folderName")).SetString(QStringLiteral("分组%1").arg(f));
            // Folders sort from folders down to 1 (200 for folder 0 of the big plate), and replies
            // below from 50 down to 1.
            dm.cdsfolder.FieldByName(QStringLiteral("fSort")).SetInteger(folders - f);
            dm.cdsfolder.Post();
            for (int r = 0; r < perFolder; ++r, ++reply) {
                const QString content = replyText(rng, 30, 200);
                QString path, html = QStringLiteral("<P>%1</P>").arg(content);
                // Every tenth reply gets two pictures: reply 20 points at pic0.png, the one file
                // main writes, and gone20.png; reply 30 at pic30.png, which is never written.
                if (reply % 10 == 0) {
                    // Two pictures, the first present in every other reply.
                    const QString a = pictures + QStringLiteral("/pic%1.png").arg(reply % 20 == 0 ? 0 : reply);
                    const QString b = pictures + QStringLiteral("/gone%1.png").arg(reply);
                    path = QStringLiteral("<%1>,<%2>").arg(a, b);
                    html += QStringLiteral("<P><IMG src=\"file://%1\"><IMG src=\"file://%2\"></P>").arg(a, b);
                }
                // Replies with reply % 20 == 7 get 11, two upper-case hex digits of 0x70 + reply %
                // 12, then 00: reply 7 gives 117700, reply 47 (47 % 12 = 11) gives 117B00.
                const QString hotKeys = reply % 20 == 7 ? QStringLiteral("11%1").arg(0x70 + reply % 12, 2, 16).toUpper()
                                                              + QStringLiteral("00")
                                                        : QString();
                addReply(dm.cdsContent, QStringLiteral("C%1").arg(reply), plateNo, folderNo, perFolder - r, content,
                         replyText(rng, 2, 6), path, html, hotKeys);
            }
        }
    };
    // The big plate has 200 folders of 50 replies, 10,000 in all; the 20 others have 10 folders of
    // 50, 500 each.
    plate(0, 200, 50);
    for (int p = 1; p <= 20; ++p)
        plate(p, 10, 50);
}

void showOnce()
{
    // Layout is forced and repaint paints at once, so each timed iteration includes layout and
    // painting, not only the model build.
    g_tree->vdtList->ensureLaidOut();
    g_tree->vdtList->viewport()->repaint();
}

void BM_InitListUnfiltered(benchmark::State& state)
{
    for (auto _ : state) {
        g_tree->InitList(kBigPlate, QString(), QString(), QString());
        showOnce();
    }
    // 200 is the big plate's folder count from fillLibrary.
    state.counters["rows"] = g_tree->vdtList->model()->rowCount() + g_tree->selection().view.ContentRowCount - 200;
}
BENCHMARK(BM_InitListUnfiltered)->Name("initlist/unfiltered")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Keystroke(benchmark::State& state, const char* typed)
{
    // Upper-cased as the search box passes it; the Chinese texts come through unchanged.
    const QString text = QString::fromUtf8(typed).toUpper();
    int found = 0;
    for (auto _ : state) {
        g_tree->InitList(kBigPlate, text, QString(), QString());
        showOnce();
    }
    const QAbstractItemModel* m = g_tree->vdtList->model();
    // Sums the children of every top-level row after the last iteration, so found counts the
    // matches of that search.
    for (int f = 0; f < m->rowCount(); ++f)
        found += m->rowCount(m->index(f, 0));
    state.counters["found"] = found;
}
BENCHMARK_CAPTURE(BM_Keystroke, k, "k")->Name("keystroke/k")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, ke, "ke")->Name("keystroke/ke")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, kf, "kf")->Name("keystroke/kf")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, ke1, "客")->Name("keystroke/客")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, kefu, "客服")->Name("keystroke/客服")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, two, "退款 快递")->Name("keystroke/退款 快递")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Keystroke, ok, "ok")->Name("keystroke/ok")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshHotkeyRows(benchmark::State& state)
{
    // The 10,000 replies of the big plate.
    MemTable rows(FlookupDM->cdsContent);
    // Keeps only the big plate's rows; the filtering and CopyAllRecords into a table of the
    // content row layout happen before the timed loop.
    rows.SetFilter([](const MemTable& t) -> RowPredicate {
        const int col = t.FieldIndex(QStringLiteral("cPlateNo"));
        return [col](const MemRow& r) { return r.text(col) == kBigPlate; };
    });
    rows.SetFiltered(true);
    MemTable plate;
    RebuildDataSet(plate, QString::fromLatin1(TChatContentRow));
    CopyAllRecords(rows, plate);
    for (auto _ : state)
        RefreshHotkeyRows(plate);
    state.counters["replies"] = plate.RecordCount();
    // Read after the loop; in the big plate 500 replies, those with reply % 20 == 7, have hotkeys.
    state.counters["hotkeyRows"] = FlookupDM->HotkeyContentData.RecordCount();
}
BENCHMARK(BM_RefreshHotkeyRows)->Name("hotkeys/refresh")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless the caller chose a platform, so the tree runs without a display; this has
    // to come before QApplication is made.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir pictures;
    if (!pictures.isValid())
        return 1;
    // i is always a multiple of 20, so every pass opens pic0.png; only that empty file is written,
    // the picture that replies with reply % 20 == 0 refer to.
    for (int i = 0; i < 10000; i += 20) {
        QFile f(pictures.filePath(QStringLiteral("pic%1.png").arg(i % 20 == 0 ? 0 : i)));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
    }

    TFlookupDM dm;
    FlookupDM = &dm;
    fillLibrary(dm, pictures.path());
    LibrarySelection selection;
    // The name and number of plate 0 as fillLibrary makes them.
    selection.CurPlate = {QStringLiteral("页签0"), kBigPlate, 0};
    selection.SelectedPlateIndex = 0;

    QWidget window;
    window.resize(350, 800);
    TSession session;
    TReplyTree tree(session, selection, &window);
    // The tree fills the 350 x 800 window, which is shown so the view can be laid out and painted.
    tree.widget()->setGeometry(window.rect());
    window.show();
    g_tree = &tree;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before the tree and the tables, locals of main, are destroyed.
    g_tree = nullptr;
    FlookupDM = nullptr;
    return 0;
}
