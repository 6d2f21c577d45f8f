// Test helper: pulls a foreign window (the decimal id given as the only
// argument) into a window of its own, prints "holder <id>" and runs until
// it is killed. The x11 window tests kill it to see that the foreign window
// outlives its holder.

#include "platform/Platform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bool ok = false;
    const quint64 foreign = argc == 2 ? QByteArray(argv[1]).toULongLong(&ok) : 0;
    if (!ok || !foreign) {
        std::fprintf(stderr, "usage: reparent_holder <window id>\n");
        return 2;
    }
    QWidget holder;
    holder.setWindowTitle(QStringLiteral("holder"));
    holder.setGeometry(520, 420, 500, 400);
    holder.show();
    const QDeadlineTimer deadline(10000);
    while (!(holder.windowHandle() && holder.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    platform::Windows& windows = platform::current().windows();
    const platform::WindowId id = windows.idOf(&holder);
    if (!id || !windows.reparent(foreign, id, QPoint(10, 10))) {
        std::fprintf(stderr, "reparent_holder: could not take window %llu\n", foreign);
        return 3;
    }
    std::printf("holder %llu\n", static_cast<unsigned long long>(id));
    std::fflush(stdout);
    return app.exec();
}
