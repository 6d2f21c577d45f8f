#include "net/UpdateInstall.h"

#include "core/Gcommon.h"

#include <QFileInfo>

UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder)
{
    return InstallUpdatePackage(packagePath, programFolder, UpdatePackageLimits{});
}

UpdateInstallResult InstallUpdatePackage(const QString&, const QString&, const UpdatePackageLimits&)
{
    UpdateInstallResult result;
    result.error = QStringLiteral("not built yet");
    return result;
}

bool ProgramFolderWritable(const QString&)
{
    return false;
}

QString UpdatePackageFolder()
{
    return DataPath + QStringLiteral("upgrade");
}

QString UpdatePackagePath(bool beta)
{
    return UpdatePackageFolder() + (beta ? QStringLiteral("/Velquora_Upgrade_Beta_.zip") : QStringLiteral("/Velquora_Upgrade_.zip"));
}

QString UpdateProgramFolder()
{
    return QFileInfo(ProgramFilePath()).absolutePath();
}

bool RestartUpdatedProgram(const QString&)
{
    return false;
}

namespace update_install_testing {
void failRenameAt(int) {}
int lastRenameCount() { return 0; }
} // namespace update_install_testing
