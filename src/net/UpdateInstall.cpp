#include "net/UpdateInstall.h"

#include "core/Gcommon.h"

UpdateInstallResult InstallUpdatePackage(const QString&, const QString&)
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

bool RestartUpdatedProgram(const QString&)
{
    return false;
}
