// Reads one sheet as the import reads it and reports the process's peak
// memory before the read (its resting size), the outcome and the peak
// after the read, for tests that measure a read in a process of its own:
//   rest <kB>
//   ok <rows>            or   refused <reason>\t<detail>
//   peak <kB>
// Argument: the file. Exit code 0 either way, 2 without an argument.

#include "data/SpreadsheetReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

// VmHWM of /proc/self/status, in kB.
QByteArray peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0);
    }
    return "0";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SheetLimits limits;
    limits.keepColumns = 5;
    SheetData data;
    SheetReadError error;
    QTextStream out(stdout);
    out << "rest " << peakKb() << "\n";
    if (ReadSheet(QString::fromLocal8Bit(argv[1]), data, error, limits))
        out << "ok " << data.rowCount() << "\n";
    else
        out << "refused " << error.reason << "\t" << error.detail << "\n";
    out << "peak " << peakKb() << "\n";
    return 0;
}
