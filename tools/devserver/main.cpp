// velquora-devserver [--port N] [--address-port N] [--data DIR]
//                    [--demo-user NAME] [--demo-password PW]
//                    [--demo-user2 NAME] [--demo-password2 PW]
//                    [--update-offer VERSION [--update-silent]]
//                    [--generated-replies N]
//
// Runs the local API server until SIGINT or SIGTERM. At every start it seeds
// two demo users (see SessionStore::demoUsers): the first ("demo"/"demo123")
// may edit the team library, the second ("member"/"member123") may read it.
// The first user gets the demo reply library and both share the demo team
// library (see LibraryStore::seedDemo).
// It also serves the address-splitting service (see AddressApi.h) over
// HTTPS on a port of its own.
// Once it is listening and seeded it prints four lines and flushes them:
//   base: https://127.0.0.1:8443/api
//   ca: /path/to/data/ca.pem
//   phone: https://127.0.0.1:8443/phone   (plays the phone of the QR sign-in)
//   address: https://127.0.0.1:8444       (the address service's base)
// With --update-offer the update check offers VERSION (a normal release,
// silent with --update-silent); its package is GET /tamsel/upgrade/
// Velquora_Upgrade_<VERSION>.zip from DIR/upgrade/.
// With --generated-replies the first user's library also holds a plate of N
// generated replies (a large library to try; 0, the default, removes it).
// Clients trust the CA file (Velquora through VELQUORA_CA_FILE).

#include "AccountApi.h"
#include "AddressApi.h"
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
    const QCommandLineOption addressPortOption(QStringLiteral("address-port"),
                                               QStringLiteral("Port of the address service (default 8444)."),
                                               QStringLiteral("N"), QStringLiteral("8444"));
    parser.addOption(portOption);
    parser.addOption(addressPortOption);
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
    const QCommandLineOption offerOption(QStringLiteral("update-offer"),
                                         QStringLiteral("Offer this version to the update check (default: none)."),
                                         QStringLiteral("VERSION"));
    const QCommandLineOption silentOption(QStringLiteral("update-silent"),
                                          QStringLiteral("Offer the update as a silent one."));
    parser.addOption(offerOption);
    parser.addOption(silentOption);
    const QCommandLineOption generatedOption(QStringLiteral("generated-replies"),
                                             QStringLiteral("Generated replies in the first user's library (default 0)."),
                                             QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(generatedOption);
    parser.process(app);

    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 1 || port > 65535) {
        std::fprintf(stderr, "velquora-devserver: bad port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    const int addressPort = parser.value(addressPortOption).toInt(&portOk);
    if (!portOk || addressPort < 1 || addressPort > 65535 || addressPort == port) {
        std::fprintf(stderr, "velquora-devserver: bad address port: %s\n", qPrintable(parser.value(addressPortOption)));
        return 2;
    }

    devserver::Options options;
    options.port = port;
    options.addressListener = true;
    options.addressPort = addressPort;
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
    // The demo editor holds every team write route the library menus ask
    // about, as a team administrator's account does.
    for (const char* route : {"addPlateInfo", "updatePlateInfo", "delPlateInfo", "movePlateInfo", "addFolderInfo",
                              "updateFolderInfo", "delFolderInfo", "moveFolderInfo", "transFolderInfo",
                              "copyFolderInfo", "addChatContent", "updateChatContent", "delChatContent",
                              "moveChatContent", "transChatContent", "copyChatContent", "addChatContentFast",
                              "dragMoveContent"})
        demo.permissions << QStringLiteral("/enterprise/chat/") + QLatin1String(route);
    if (demo.userName.isEmpty() || demo.userName2.isEmpty() || demo.userName == demo.userName2) {
        std::fprintf(stderr, "velquora-devserver: the two demo users need two different names\n");
        return 2;
    }

    bool generatedOk = false;
    const int generated = parser.value(generatedOption).toInt(&generatedOk);
    if (!generatedOk || generated < 0 || generated > 1000000) {
        std::fprintf(stderr, "velquora-devserver: bad number of generated replies: %s\n",
                     qPrintable(parser.value(generatedOption)));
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
    if (!devserver::LibraryStore::seedGenerated(server, demo.userName, generated)) {
        std::fprintf(stderr, "velquora-devserver: cannot seed the generated replies: %s\n",
                     qPrintable(server.db().lastError()));
        return 1;
    }
    devserver::LibraryStore::setImportTemplate(server, devserver::LibraryStore::demoImportTemplate());
    devserver::AttachmentStore::install(server);
    devserver::LoginStore::install(server);
    devserver::LoginStore::seedDemoConfig(server);
    if (parser.isSet(offerOption))
        devserver::LoginStore::setUpdateReply(
            server, devserver::LoginStore::updateOffer(true, parser.value(offerOption), 1,
                                                       parser.isSet(silentOption) ? QStringLiteral("1") : QStringLiteral("0")));
    devserver::AvatarStore::install(server);
    devserver::AddressStore::install(server);
    devserver::AccountStore::install(server);

    std::printf("base: %s\nca: %s\nphone: %s/phone\naddress: %s\n", qPrintable(server.baseUrl()),
                qPrintable(server.caFile()), qPrintable(server.origin()), qPrintable(server.addressOrigin()));
    std::fflush(stdout);

    while (!gStopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
