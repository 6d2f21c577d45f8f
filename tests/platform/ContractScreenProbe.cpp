// Prints what the program reads from the screen it starts on (for the
// contract's x11 run, started with QT_SCALE_FACTOR): the screen's DPI, and
// after ComputeDpiScale of a shown window ScreenDpi, DpiScale and the
// window's device pixel ratio, on one line.

#include "core/Gcommon.h"
#include "platform/Platform.h"
#include "platform/Screen.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(200, 100);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10000))
        return 1;
    ComputeDpiScale(&window);
    std::printf("%d %d %g %g\n", platform::current().screen().dpiFor(&window), ScreenDpi, double(DpiScale),
                window.devicePixelRatioF());
    return 0;
}
