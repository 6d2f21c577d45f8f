// The browser program (velquora-web): holds the sign-in window's browser
// views for the program that starts it. Arguments: the program's channel
// and the folder for the browser's storage; the token comes on the input.

#include "core/Gcommon.h"
#include "webhost/WebHost.h"

#include <QApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[])
{
    // The browser views share OpenGL contexts with the widgets; this must
    // be said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The browser keeps its own files where it did inside the program.
    QCoreApplication::setApplicationName(QStringLiteral("velquora"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "velquora-web: started by Velquora only\n");
        return 2;
    }
    std::string token;
    if (!std::getline(std::cin, token) || token.empty() || token.size() > 256) {
        std::fprintf(stderr, "velquora-web: no token\n");
        return 2;
    }
    TmpPath = args.at(2);
    WebHost host;
    host.start(args.at(1), QByteArray::fromStdString(token));
    return app.exec();
}
