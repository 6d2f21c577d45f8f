#pragma once

// Installing a downloaded update package into the program folder: unpacking
// into a staging folder, moving the files into place with backups, the
// program swap, and the restart of the new program.

#include <QString>

#include <cstdint>
#include <functional>

class QFile;

// Names in the program folder.
inline constexpr char kProgramName[] = "velquora";
inline constexpr char kUpgradeProgramName[] = "velquora_upgrade";
inline constexpr char kBackupProgramName[] = "velquora.bak";

struct UpdateInstallResult {
    bool ok = false;              // everything installed; on false nothing changed
    bool programReplaced = false; // velquora was swapped for velquora_upgrade
    QString error;                // for the log ("解压升级包失败" when unpacking failed)
};

// What a package may hold. Checked against the zip's directory and again
// while inflating, so a lying size cannot get past them.
struct UpdatePackageLimits {
    std::int64_t maxEntries = 10000;                   // files and folders
    std::int64_t maxEntryBytes = 512LL * 1024 * 1024;  // one file, unpacked
    std::int64_t maxTotalBytes = 2048LL * 1024 * 1024; // all files, unpacked
};

// Unpacks the zip `packagePath` into a fresh staging folder beside
// `programFolder`, moves each file into place keeping a backup, swaps the
// program when the package holds velquora_upgrade, and undoes every step on
// any failure. On success the replaced files and the journal of every step
// stay beside the program folder until KeepInstalledUpdate or
// UndoInstalledUpdate.
UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder);
UpdateInstallResult InstallUpdatePackage(const QString& packagePath, const QString& programFolder,
                                         const UpdatePackageLimits& limits);
// The same for the package open in `package` (the whole file, wherever
// its offset stands), which stays open: the file whose size and SHA-256
// were checked is the one unpacked. The path forms open the package once,
// through platform::files::openRegularFile without following a link: a
// FIFO, a device or a folder put at the path is refused at once, never
// waited on.
UpdateInstallResult InstallUpdatePackage(QFile& package, const QString& programFolder,
                                         const UpdatePackageLimits& limits = UpdatePackageLimits{});

// Whether `programFolder` can be updated (writable, its parent writable for the staging folder).
bool ProgramFolderWritable(const QString& programFolder);

// The folder update packages are downloaded to (under DataPath, no trailing
// "/"), and the package file in it for a normal release or a beta.
// ApplyPendingUpdate installs only these two files.
QString UpdatePackageFolder();
QString UpdatePackagePath(bool beta);

// The folder of the running executable, where updates are installed.
QString UpdateProgramFolder();

// Keeps the last install into `programFolder`: what it kept goes (a part
// that cannot be removed is logged and left for the next install, which
// removes it first).
void KeepInstalledUpdate(const QString& programFolder);

enum class UndoResult {
    Undone,               // everything put back, the work folder removed
    UndoneWorkFolderLeft, // everything put back, but the work folder (its
                          // journal gone, so it cannot be undone again)
                          // could not be removed whole (logged)
    NotUndone,            // nothing to undo, or something could not be put back (logged)
};
// Undoes the last install into `programFolder` from its journal: placed
// files go back to staging, replaced ones back into place, folders it made
// go when empty; then the work folder goes.
UndoResult UndoInstalledUpdate(const QString& programFolder);

// Starts `programFolder`/velquora with "AUTO_RUN" detached, only when that
// file is executable; true when it was started. AwaitUpdatedProgram then
// waits for it, and calls `onNoStart` (when given) if it does not come up,
// before the program in the folder starts again.
bool RestartUpdatedProgram(const QString& programFolder, std::function<void()> onNoStart = {});

// How long a restarted program has to show its first window.
inline constexpr int kUpdatedStartLimitMs = 60000;

enum class UpdatedStart {
    NoneAwaited, // no program was restarted
    Confirmed,   // it came up: the update is kept
    Restored,    // it did not: the previous program is back and started
                 // (its work folder may be left, logged)
    NotRestored, // it did not, and not everything could be put back (logged)
};

// Waits, in a local event loop, for the program RestartUpdatedProgram
// started to confirm that it came up; at most `limitMs`, less when it ends
// first. Without confirmation it is ended, the install undone (once that
// worked, a notice is left for TakeUpdateUndoneNotice), and the program in
// the folder started once with "AUTO_RUN". Main thread.
UpdatedStart AwaitUpdatedProgram(int limitMs = kUpdatedStartLimitMs);

// Called by a program started with "AUTO_RUN" once its first window shows:
// the sign of life a waiting updater looks for (a file in the package
// folder naming this process).
void ConfirmUpdatedProgramStarted();

// True, once, after an update was undone.
bool TakeUpdateUndoneNotice();

namespace update_install_testing {
// Makes the n-th rename of each following install fail (1 = the first;
// 0: none).
void failRenameAt(int n);
} // namespace update_install_testing
