#include "net/Updater.h"

#include "data/FlookupDM.h"
#include "net/GBusiness.h"
#include "net/GCommunication.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "core/Logger.h"
#include "data/MemTable.h"
#include "net/UpdateInstall.h"
#include "net/WinHttp.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// Picture and package downloads: generous, but a dead server must not hold
// the caller forever.
constexpr HttpTimeLimits kDownloadLimits{15000, 30000, 120000};

// POST "sys/security/checkNeedUpdate"; true when the server answered with an
// update-check row, which is then the current row of `table`.
bool CheckForceUpdate(const QString& version, const QString& mac, MemTable& table)
{
    const QString path = QStringLiteral("sys/security/checkNeedUpdate");
    const QString body = QStringLiteral("version=%1&mac=%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(version)),
                                  QString::fromLatin1(QUrl::toPercentEncoding(mac)));
    const QString reply = BlockingHttpPost(path, body, false, false, false, true);
    try {
        const TApiEnvelope env(reply, QStringLiteral("code;data:T;msg;"));
        if (!env.ok() || isEmptyPayload(env.data(), true))
            return false;
        if (!TJSONDB::JsonToClientDataSet(env.data(), table, QString::fromLatin1(kUpdateCheckSpec))
            || table.RecordCount() == 0)
            return false;
        table.First();
        return true;
    } catch (...) {
        WriteLog(QStringLiteral("api error:") + path);
    }
    return false;
}

} // namespace

bool CheckUpdateAfterLogin(const UpdateProgressUi&)
{
    try {
        NeedUpdate = false;
        MemTable scratch;
        MemTable& table = FlookupDM ? FlookupDM->cdsupdate : scratch;
        if (!CheckForceUpdate(AppVersion, MacAddress, table))
            return true;
        NeedUpdate = table.FieldByName(QStringLiteral("needUpdate")).AsBoolean();
        if (!NeedUpdate)
            return true;
        const QString toVersion = table.FieldByName(QStringLiteral("toVersion")).AsString().trimmed();
        if (toVersion == QLatin1String("1") || toVersion == QLatin1String("2"))
            UpdateIsBeta = toVersion == QLatin1String("2");
        UpdateVersion = table.FieldByName(QStringLiteral("version")).AsString();
        bool isNumber = false;
        const int silent = table.FieldByName(QStringLiteral("silentUpdate")).AsString().trimmed().toInt(&isNumber);
        WriteLog(QStringLiteral("update %1 offered (%2); installing updates is not built yet")
                     .arg(UpdateVersion, isNumber && silent != 0 ? QStringLiteral("silent") : QStringLiteral("asking")));
    } catch (...) {
    }
    return true;
}

bool ApplyPendingUpdate(const QString& packagePath, const QString& programFolder)
{
    if (packagePath.isEmpty())
        return false;
    const QString section = QStringLiteral("Main");
    const QString key = QStringLiteral("updatefullpath");
    if (!QFileInfo::exists(packagePath)) {
        DeleteIniKey(SettingsIniPath, section, key);
        return false;
    }
    // Only the files the updater downloads are installed; anything else in
    // the key is forgotten and left alone.
    const QFileInfo package(packagePath);
    const QString path = QDir::cleanPath(package.absoluteFilePath());
    if (package.isSymLink() || !package.isFile()
        || (path != QDir::cleanPath(UpdatePackagePath(false)) && path != QDir::cleanPath(UpdatePackagePath(true)))) {
        WriteLog(QStringLiteral("pending update ignored, not an update package: ") + packagePath);
        DeleteIniKey(SettingsIniPath, section, key);
        return false;
    }
    const QString folder = programFolder.isEmpty() ? UpdateProgramFolder() : programFolder;
    const UpdateInstallResult installed = InstallUpdatePackage(path, folder);
    QFile::remove(path);
    if (!installed.ok) {
        // The key goes at the next start, when the file is gone.
        WriteLog(installed.error);
        return false;
    }
    DeleteIniKey(SettingsIniPath, section, key);
    return RestartUpdatedProgram(folder);
}

int HttpGetToStream(const QString& url, QByteArray& out)
{
    out.clear();
    try {
        TWinHttp http;
        http.Limits = kDownloadLimits;
        http.Request.UserAgent = ApiUserAgent();
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QString error;
        if (!http.Get(url, buffer, &error)) {
            WriteLog(QStringLiteral("download failed: ") + error);
            return -1;
        }
        if (http.Status() != 200 || buffer.data().isEmpty())
            return -2;
        out = buffer.data();
        return 0;
    } catch (...) {
    }
    out.clear();
    return -1;
}
