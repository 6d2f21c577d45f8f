/*
 * Ends leftover updater processes that run from the updater folder inside the application folder,
 * then deletes that folder. Both folders are resolved to canonical paths, and the updater folder
 * must lie strictly below the application's. A process is ended only if it belongs to the current
 * user, has one of a fixed set of image names, and its executable resolves inside that folder. An
 * optional pause gives ended processes time before the deletion.
 */
#include "mainwindow/UpdaterCleanup.h"

#include "core/GeneralUtils.h"
#include "core/Logger.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

bool isUpdaterName(const QString& imageName)
{
    // The comparison ignores case and accepts the names with or without the .exe extension.
    static const QString names[] = {QStringLiteral("qxuprade.exe"), QStringLiteral("qxuprade2.exe"),
                                    QStringLiteral("qxuprade"), QStringLiteral("qxuprade2")};
    for (const QString& name : names)
        if (imageName.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// `path` is `folder` or lies below it (both canonical).
bool liesIn(const QString& path, const QString& folder)
{
    // The added "/" keeps a sibling such as "/a/b2" from counting as lying inside "/a/b".
    return !path.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

} // namespace

QString LeftoverUpdaterFolder(const QString& appPath)
{
    QString folder = appPath;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("QxUprade");
}

int CleanupLeftoverUpdaters(const QString& appPath, int settleMs)
{
    if (appPath.isEmpty())
        return 0;
    const QString folder = LeftoverUpdaterFolder(appPath);
    const QFileInfo info(folder);
    // A link would lead the removal somewhere else: leave it alone.
    if (info.isSymLink() || !info.isDir())
        return 0;
    const QString canonicalApp = QFileInfo(appPath).canonicalFilePath();
    const QString canonicalFolder = info.canonicalFilePath();
    // Refuses a folder that resolves to the application folder itself or to a place outside it,
    // for example through a link higher up the path.
    if (canonicalApp.isEmpty() || canonicalFolder == canonicalApp || !liesIn(canonicalFolder, canonicalApp))
        return 0;

    int ended = 0;
    try {
        platform::Processes& processes = platform::current().processes();
        const std::uint32_t uid = processes.currentUid();
        const std::int64_t self = QCoreApplication::applicationPid();
        for (const platform::ProcessInfo& p : processes.list()) {
            // Skips this process, processes of other users, other image names, and processes with
            // no known executable path.
            if (p.pid == self || p.uid != uid || !isUpdaterName(p.imageName) || p.imagePath.isEmpty())
                continue;
            // The executable itself may be gone already; its folder decides then.
            const QFileInfo exe(p.imagePath);
            QString where = exe.canonicalFilePath();
            if (where.isEmpty())
                where = QFileInfo(exe.absolutePath()).canonicalFilePath();
            if (!liesIn(where, canonicalFolder))
                continue;
            // The count includes only the processes whose termination was reported as successful.
            if (processes.terminate(p.pid))
                ++ended;
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("leftover updaters: %1").arg(QString::fromLocal8Bit(e.what())));
    }

    // The pause and the deletion happen even when no process was ended or the process listing
    // threw.
    if (settleMs > 0)
        QThread::msleep(static_cast<unsigned long>(settleMs));
    DeleteDirectory(folder);
    return ended;
}
