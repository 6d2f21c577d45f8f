// Reads one sheet as the import reads it and reports for each read the
// process's peak memory before it (its resting size), the outcome, the
// peak after it and the resident size after it, for tests that measure a
// read in a process of its own:
//   start <kB>           the resident size before the first read
//   rest <kB>
//   ok <rows>            or   refused <reason>\t<detail>
//   peak <kB>
//   rss <kB>             the resident size once its rows are let go
// Arguments: the file, and how many times to read it (1 when left out);
// before each read after the first the peak is set back to the resident
// size, so that each read's peak is its own. Exit code 0 either way, 2
// without a file.

#include "data/SpreadsheetReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <algorithm>

namespace {

// A figure of /proc/self/status ("VmHWM", "VmRSS"), in kB.
QByteArray statusKb(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key + ':'))
                return line.mid(key.size() + 1).trimmed().split(' ').value(0);
    }
    return "0";
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const int reads = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 1;
    SheetLimits limits;
    limits.keepColumns = 5;
    QTextStream out(stdout);
    out << "start " << statusKb("VmRSS") << "\n";
    for (int i = 0; i < reads; ++i) {
        if (i > 0)
            resetPeak();
        SheetData data;
        SheetReadError error;
        out << "rest " << statusKb("VmHWM") << "\n";
        if (ReadSheet(QString::fromLocal8Bit(argv[1]), data, error, limits))
            out << "ok " << data.rowCount() << "\n";
        else
            out << "refused " << error.reason << "\t" << error.detail << "\n";
        out << "peak " << statusKb("VmHWM") << "\n";
        data = SheetData();
        out << "rss " << statusKb("VmRSS") << "\n";
        out.flush();
    }
    return 0;
}
