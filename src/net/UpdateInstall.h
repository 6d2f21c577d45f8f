#pragma once

// Installing a downloaded update package into the program folder: unpacking
// into a staging folder, moving the files into place with backups, the
// program swap, and the restart of the new program.

#include <QString>

// Names in the program folder.
inline constexpr char kProgramName[] = "velquora";
inline constexpr char kUpgradeProgramName[] = "velquora_upgrade";
inline constexpr char kBackupProgramName[] = "velquora.bak";

struct UpdateInstallResult {
    bool ok = false;              // everything installed; on false nothing changed
    bool programReplaced = false; // velquora was swapped for velquora_upgrade
    QString error;                // for the log ("解压升级包失败" when unpacking failed)
};

// Unpacks the zip `packagePath` into a fresh staging folder beside `programFolder`, moves each file into place keeping a backup, swaps the program when the package holds velquora_upgrade, and undoes every step on any failure.
UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder);

// Whether `programFolder` can be updated (writable, its parent writable for the staging folder).
bool ProgramFolderWritable(const QString& programFolder);

// The folder update packages are downloaded to (under DataPath, no trailing
// "/"). ApplyPendingUpdate installs only packages directly inside it.
QString UpdatePackageFolder();

// Starts `programFolder`/velquora with "AUTO_RUN" detached, only when that
// file is executable; true when it was started.
bool RestartUpdatedProgram(const QString& programFolder);
