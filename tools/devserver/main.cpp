// velquora-devserver [--port N] [--data DIR]
//                    [--demo-user NAME] [--demo-password PW]
//                    [--demo-user2 NAME] [--demo-password2 PW]
//
// Runs the local API server until SIGINT or SIGTERM. At every start it seeds
// two demo users (see SessionStore::demoUsers): the first ("demo"/"demo123")
// may edit the team library, the second ("member"/"member123") may read it.
// The first user gets the demo reply library and both share the demo team
// library (see LibraryStore::seedDemo).
// Once it is listening and seeded it prints three lines and flushes them:
//   base: https://127.0.0.1:8443/api
//   ca: /path/to/data/ca.pem
//   phone: https://127.0.0.1:8443/phone   (plays the phone of the QR sign-in)
// Clients trust the CA file (Velquora through VELQUORA_CA_FILE).

#include "AttachmentApi.h"
#include "AvatarApi.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "LoginApi.h"
#include "SessionApi.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> gStopRequested = false;

extern "C" void requestStop(int)
{
    gStopRequested = true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velquora-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local API server for Velquora (HTTPS on 127.0.0.1)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default 8443)."),
                                        QStringLiteral("N"), QStringLiteral("8443"));
    const QCommandLineOption dataOption(QStringLiteral("data"),
                                        QStringLiteral("Data folder: certificates and database (default $XDG_DATA_HOME/velquora-devserver)."),
                                        QStringLiteral("DIR"));
    parser.addOption(portOption);
    parser.addOption(dataOption);
    const devserver::DemoSettings defaults;
    auto demoOption = [&](const char* name, const QString& what, const QString& value, const char* valueName) {
        const QCommandLineOption option(QString::fromLatin1(name), QStringLiteral("%1 (default \"%2\").").arg(what, value),
                                        QString::fromLatin1(valueName), value);
        parser.addOption(option);
        return option;
    };
    const QCommandLineOption userOption = demoOption("demo-user", QStringLiteral("Name of the demo user who edits the team library"),
                                                     defaults.userName, "NAME");
    const QCommandLineOption passwordOption = demoOption("demo-password", QStringLiteral("Password of that user"),
                                                         defaults.password, "PW");
    const QCommandLineOption user2Option = demoOption("demo-user2", QStringLiteral("Name of the demo user who reads the team library"),
                                                      defaults.userName2, "NAME");
    const QCommandLineOption password2Option = demoOption("demo-password2", QStringLiteral("Password of that user"),
                                                          defaults.password2, "PW");
    parser.process(app);

    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 1 || port > 65535) {
        std::fprintf(stderr, "velquora-devserver: bad port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    devserver::Options options;
    options.port = port;
    options.fileDatabase = true;
    options.dataDir = parser.isSet(dataOption)
        ? parser.value(dataOption)
        : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velquora-devserver");

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    devserver::DemoSettings demo;
    demo.userName = parser.value(userOption);
    demo.password = parser.value(passwordOption);
    demo.userName2 = parser.value(user2Option);
    demo.password2 = parser.value(password2Option);
    if (demo.userName.isEmpty() || demo.userName2.isEmpty() || demo.userName == demo.userName2) {
        std::fprintf(stderr, "velquora-devserver: the two demo users need two different names\n");
        return 2;
    }

    devserver::DevServer server(options);
    devserver::SessionStore::install(server);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "velquora-devserver: %s\n", qPrintable(error));
        return 1;
    }
    if (!devserver::SessionStore::seedDemo(server, demo)) {
        std::fprintf(stderr, "velquora-devserver: cannot seed the demo users: %s\n", qPrintable(server.db().lastError()));
        return 1;
    }
    // Once started, so that files stored by earlier runs are served again.
    devserver::LibraryStore::install(server);
    if (!devserver::LibraryStore::seedDemo(server, demo.userName)) {
        std::fprintf(stderr, "velquora-devserver: cannot seed the demo library: %s\n", qPrintable(server.db().lastError()));
        return 1;
    }
    devserver::AttachmentStore::install(server);
    devserver::LoginStore::install(server);
    devserver::LoginStore::seedDemoConfig(server);
    devserver::AvatarStore::install(server);

    std::printf("base: %s\nca: %s\nphone: %s/phone\n", qPrintable(server.baseUrl()), qPrintable(server.caFile()),
                qPrintable(server.origin()));
    std::fflush(stdout);

    while (!gStopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
