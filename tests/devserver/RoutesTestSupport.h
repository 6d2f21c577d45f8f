#pragma once

// A test of the local API server's routes: the server on a data folder of
// the test's own, and an HTTPS client that trusts its authority and checks
// its certificate.

#include "DevServer.h"
#include "SessionApi.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace routestest {

// A reply as the tests read it.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString location;
    QJsonObject json;  // the body when it is an object
    QJsonArray array;  // the body when it is an array

    const QJsonObject& obj() const { return json; }
    QJsonArray data() const { return json.value(QLatin1String("data")).toArray(); }
    QString code() const { return json.value(QLatin1String("code")).toString(); }
};

class RoutesTest : public ::testing::Test {
protected:
    QTemporaryDir dataDir;
    std::unique_ptr<devserver::DevServer> server;

    // Starts the server on dataDir (unless `options` names another folder)
    // with its session routes and the demo users.
    void startServer(devserver::Options options = {})
    {
        if (options.dataDir.isEmpty())
            options.dataDir = dataDir.path();
        server = std::make_unique<devserver::DevServer>(options);
        devserver::SessionStore::install(*server);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
        ASSERT_TRUE(devserver::SessionStore::seedDemo(*server));
    }

    std::unique_ptr<httplib::SSLClient> client(int readSeconds = 10) const
    {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server->port());
        c->set_ca_cert_path(server->caFile().toStdString());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(readSeconds);
        return c;
    }

    // `what` names the request in the failure when there is no reply.
    static Answer answer(const httplib::Result& res, const std::string& what = {})
    {
        Answer a;
        if (!res) {
            ADD_FAILURE() << what << (what.empty() ? "" : ": ") << httplib::to_string(res.error());
            return a;
        }
        a.status = res->status;
        a.body = QByteArray::fromStdString(res->body);
        a.contentType = QByteArray::fromStdString(res->get_header_value("Content-Type"));
        a.location = QString::fromStdString(res->get_header_value("Location"));
        const QJsonDocument doc = QJsonDocument::fromJson(a.body);
        a.json = doc.object();
        a.array = doc.array();
        return a;
    }
};

} // namespace routestest
