/*
 * Tests the upload, file-serving and capacity routes against a server on a file database, with the
 * attachment store installed and a session token issued for "demo". Every request carries that
 * token in a cookie, so uploads are charged to demo's storage, which AttachmentStore::usedBytes
 * reads back.
 */
#include "AttachmentApi.h"
#include "RoutesTestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace devserver;
using namespace routestest;

namespace {

const char* const kUpload = "/api/upload/pcUploadFileByMultipart";

class AttachmentRoutesTest : public RoutesTest {
protected:
    QString token;

    void SetUp() override { start(); }

    // On a file database, so that a restart keeps what was stored.
    void start()
    {
        Options options;
        options.fileDatabase = true;
        ASSERT_NO_FATAL_FAILURE(startServer(options));
        AttachmentStore::install(*server);
        token = SessionStore::issueToken(*server, QStringLiteral("demo"));
    }

    // The fst value carries the session token; the mac part is fixed text sent with every request.
    httplib::Headers cookie() const { return {{"Cookie", "fst=" + token.toStdString() + ";mac=00-11-22-33-44-55"}}; }

    Answer post(const httplib::MultipartFormDataItems& items) { return answer(client()->Post(kUpload, cookie(), items)); }
    Answer get(const std::string& target) { return answer(client()->Get(target, cookie())); }
};

TEST_F(AttachmentRoutesTest, UploadsNeedAFilePartAndStoreUnderTheServersName)
{
    const httplib::MultipartFormDataItems fields = {
        {"fileName", "u.sh", "", ""}, {"isEnterprise", "False", "", ""}, {"attachment", "True", "", ""}};

    // Without the file part nothing is stored.
    Answer a = post(fields);
    EXPECT_EQ(a.status, 400);
    EXPECT_FALSE(a.json.value("success").toBool());
    // A JSON body carrying the same field is not multipart, so it is refused too; usedBytes
    // staying at 0 shows that neither refused attempt was charged.
    a = answer(client()->Post(kUpload, cookie(), "{\"fileName\":\"u.sh\"}", "application/json"));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(AttachmentStore::usedBytes(*server, "demo"), 0);

    // A file part whose name climbs out is stored under a name of the server's.
    httplib::MultipartFormDataItems items = fields;
    // The part's filename tries to climb with ../../; the reply keeps it only as originalName, and
    // name comes from the fileName field.
    items.push_back({"file", "#!/bin/sh\n", "../../evil.sh", "text/x-sh"});
    a = post(items);
    ASSERT_EQ(a.status, 200) << a.body.constData();
    ASSERT_TRUE(a.json.value("success").toBool()) << a.body.constData();
    const QJsonObject row = a.json.value("data").toObject();
    EXPECT_EQ(row.value("originalName").toString(), "../../evil.sh");
    EXPECT_EQ(row.value("name").toString(), "u.sh");
    EXPECT_EQ(row.value("type").toString(), "03");
    const QString stored = AttachmentStore::storedFilePath(*server, row.value("pathUrl").toString());
    // The stored file sits directly in the oss folder under the data directory, named by 32 hex
    // digits plus the extension of the upload.
    EXPECT_EQ(QFileInfo(stored).absolutePath(), dataDir.path() + "/oss");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}\\.sh$").match(QFileInfo(stored).fileName()).hasMatch()) << qPrintable(stored);
    EXPECT_FALSE(QFile::exists(QFileInfo(dataDir.path() + "/../evil.sh").absoluteFilePath()));
    // 10 is the byte length of the part body "#!/bin/sh\n", charged to demo.
    EXPECT_EQ(AttachmentStore::usedBytes(*server, "demo"), 10);
}

TEST_F(AttachmentRoutesTest, StoredFilesAreServedAgainAfterARestart)
{
    const Answer a = post({{"fileName", "p.png", "", ""}, {"isEnterprise", "False", "", ""},
                           {"attachment", "False", "", ""}, {"file", "png bytes", "p.png", "image/png"}});
    ASSERT_TRUE(a.json.value("success").toBool()) << a.body.constData();
    // The reply's data is a full URL; only its path is requested, so the request follows the test
    // client to the server that is running.
    const std::string path = QUrl(a.json.value("data").toString()).path().toStdString();
    Answer file = get(path);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "png bytes");

    // After stop and start on the same file database, the same path must still serve the same
    // bytes.
    server->stop();
    start();
    file = get(path);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "png bytes");
}

TEST_F(AttachmentRoutesTest, CapacityQueriesTakeWholeNumbers)
{
    // With a quota of 1000 bytes, 1000 fits and 1001 does not; an exponent, a negative number or
    // an empty total is refused with success false rather than merely reported as not fitting.
    AttachmentStore::setQuota(*server, "demo", 1000);
    const struct {
        const char* total;
        bool success;
        bool fits;
    } cases[] = {
        {"1000", true, true}, {"1001", true, false}, {"1e3", false, false}, {"-1", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const Answer a = get(std::string("/api/attachment/validateOssCapacity?totalSize=") + c.total + "&enterprise=false");
        EXPECT_EQ(a.json.value("success").toBool(), c.success);
        EXPECT_EQ(a.json.value("data").toBool(), c.fits);
    }
}

} // namespace
