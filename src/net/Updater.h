#pragma once

// Update check after sign-in, the pending silent update, and downloads into
// memory.

#include <QByteArray>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

// Where the sign-in window shows the progress of an update download.
struct UpdateProgressUi {
    QLabel* status = nullptr;      // lbl2
    QWidget* tipPanel = nullptr;   // pnlTip
    QProgressBar* bar = nullptr;   // pbDownLoad
    QLabel* percent = nullptr;     // lblDownLoad
};

// Asks the server whether a newer version exists and sets NeedUpdate,
// UpdateIsBeta and UpdateVersion. Always true, except when an update has
// been installed and the new version started: then false, and the caller
// ends the program through its normal shutdown.
bool CheckUpdateAfterLogin(const UpdateProgressUi& ui = {});

// Installs a package a silent update left behind (settings.ini [Main]
// "updatefullpath") into `programFolder` (empty: the running executable's
// folder). An empty path does nothing; a path whose file is gone, or that is
// not the updater's own package file, removes the key and touches no file.
// A package that cannot be installed is deleted and changes nothing.
// Returns true when the program must end now because the new version has
// been started.
bool ApplyPendingUpdate(const QString& packagePath, const QString& programFolder = QString());

// GET `url` into `out`; 0 on success.
int HttpGetToStream(const QString& url, QByteArray& out);
