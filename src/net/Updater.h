#pragma once

// Update check after sign-in, the pending silent update, and downloads into
// memory.

#include <QByteArray>
#include <QString>

class MemTable;
class QLabel;
class QProgressBar;
class QWidget;

// Where an update shows its progress: a status text, a tip panel holding
// the progress, and a percentage. Main thread only.
class UpdateProgressUi {
public:
    virtual ~UpdateProgressUi() = default;
    // The status text, painted at once.
    virtual void setStatus(const QString& text) = 0;
    // Shows the tip panel; whether it is visible.
    virtual void showTip() = 0;
    virtual bool tipVisible() const = 0;
    // The progress bar and the percent text ("37%").
    virtual void setPercent(int percent) = 0;
};

// The widgets of a window (the sign-in window's lbl2, pnlTip, pbDownLoad and
// lblDownLoad); any of them may be absent or gone.
class WidgetProgressUi : public UpdateProgressUi {
public:
    WidgetProgressUi(QLabel* status, QWidget* tipPanel, QProgressBar* bar, QLabel* percent);
    ~WidgetProgressUi() override;
    void setStatus(const QString& text) override;
    void showTip() override;
    bool tipVisible() const override;
    void setPercent(int percent) override;

private:
    struct Widgets;
    Widgets* w_;
};

// Asks the server whether a newer version exists and sets NeedUpdate,
// UpdateIsBeta and UpdateVersion. Always true, except when an update has
// been installed and the new version started: then false, and the caller
// ends the program through its normal shutdown. An offer of a package
// whose program did not come up and was put back is not taken up: logged,
// true. Such packages are remembered in settings.ini [Main]: the last 16 in
// failedupdates, the latest also in failedupdateversion, failedupdatebeta
// and failedupdatesha256; the offer names a version and a kind, no hash.
bool CheckUpdateAfterLogin(UpdateProgressUi* ui = nullptr);

// Installs a package a silent update left behind (settings.ini [Main]
// "updatefullpath") into `programFolder` (empty: the running executable's
// folder). An empty path does nothing; a path whose file is gone, or that is
// not the updater's own package file, removes the record and touches no
// file. A package whose size or SHA-256 differ from those recorded when its
// download completed, or whose recorded version is not newer than
// AppVersion, or that is the very file of a package that was put back
// before (same version, kind and SHA-256), is deleted with the record
// (logged). A package that cannot be installed is deleted and changes
// nothing. Returns true when the program must end now because the new
// version has been started (then AwaitUpdatedProgram waits for it); should
// it not come up, the package is remembered as CheckUpdateAfterLogin says.
bool ApplyPendingUpdate(const QString& packagePath, const QString& programFolder = QString());

// GET `url` into `out`; 0 on success.
int HttpGetToStream(const QString& url, QByteArray& out);

// --- Update -------------------------------------------------------------------

// The program folder with a trailing "/", set by UpGrade.
// Why global: the folder of the installed program, the same for every
// sign-in; set by the update routine, it tells (the tests) where it went.
extern QString UpgradeFolder;

// The folder UpGrade installs into instead of the running executable's
// (tests); empty: the executable's again.
void SetUpdateProgramFolder(const QString& folder);

// Where packages are fetched from: settings.ini [Main] UpdateServer, else
// the build's default; without a trailing "/".
QString UpdateServerBase();

// POST "sys/security/checkNeedUpdate" ("version=..&mac=.."); true when the
// reply's data gave an update-check row, then the current row of `table`.
bool CheckForceUpdate(const QString& version, const QString& mac, MemTable& table);
// The same with "&newVersionFlag=1" (the settings window's manual check).
bool CheckForceUpdateByhand(const QString& version, const QString& mac, MemTable& table);

// The version text of an executable: AppVersion for the program itself,
// "" for any other file.
QString GetFileVersion(const QString& exePath);

// Whether `offered` is newer than `current`, both "a.b.c.d" compared part by
// part as numbers ("" is 0.0.0.0).
bool IsNewerVersion(const QString& current, const QString& offered);

// Downloads the offered version (NeedUpdate, UpdateIsBeta, UpdateVersion).
// With UI: progress in `ui` (may be null), a busy cursor, the package
// installed into the program folder and the new program started with
// "AUTO_RUN", the session signed out; 0 then means the caller must end the
// program now (and AwaitUpdatedProgram waits for the new one). Without UI:
// the download runs on a worker and, once the package is complete,
// settings.ini [Main] updatefullpath names it for the next start, with its
// size (updatesize), SHA-256 (updatesha256) and version (updateversion);
// 0 at once. 1: no update wanted, or the download or the install failed
// (nothing changed); 2: the offer is not newer. When the started program
// does not come up and is put back, the package is remembered (see
// CheckUpdateAfterLogin).
int UpGrade(bool withUi, UpdateProgressUi* ui = nullptr);

// Silent downloads under way.
int RunningUpdateDownloads();

// GET `url` (https only) into `filePath`, written whole or not at all: the
// transfer runs on another thread while the main thread waits in a local
// event loop (progress in `ui` with UI), which AbandonBlockingCalls (the
// waiting window closed) ends with the transfer. 0 on success; -1 for a bad
// target name ("非法路径:"), a write error ("路径非法:"), a refused address,
// a broken, too slow or abandoned transfer; -2 when the reply is not 200
// with a body.
int DownloadFile(const QString& url, const QString& filePath, bool withUi = false, UpdateProgressUi* ui = nullptr);

// Ends every download under way and refuses new ones (program stop); false
// lets them run again.
void StopUpdateDownloads(bool stop = true);

// The overall time limit of a package download (30 minutes); tests shorten
// it, 0 sets the default again.
void SetUpdateDownloadTimeLimit(int totalMs);
// The low-speed limit of a package download: it ends when it averages less
// than `bytesPerSecond` (4096) over `windowMs` (a minute), measured over the
// whole transfer, the bodies of redirects included; tests shorten the
// window, 0 sets a default again.
void SetUpdateDownloadLowSpeedLimit(int bytesPerSecond, int windowMs);
