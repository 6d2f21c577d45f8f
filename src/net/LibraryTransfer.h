#pragma once

// Moving and copying replies and folders between plates and between the
// personal and team libraries. The source is the library chosen in the
// main window (the session's teamLibrary, read when the routine is called), the
// target the library of `targetType` ("0" personal: cdsContent/cdsfolder,
// "1" team: cdsContent_Team/cdsFolder_Team).
//
// Every routine posts its request ([enterprise/]chat/<route>?r=..., JSON
// body, request errors shown) and reads the envelope
// "code;data:T;msg;success:B;message;errorCode": refused when code is not
// "200" and success is false, accepted otherwise. The texts content,
// contentPath and contentHtml are Base64: the callers encode them.
//
// How a job runs: a worker of AppWorkers() sends the request and reads the
// reply (a folder job also reads the target plate again there, into
// scratch tables); then one job on the main thread changes the tables,
// shows the message and raises the notification (UiHooks). No worker waits
// for the main thread. The job record is held by the job until it ends.
//
// The content jobs end with OnLibraryChanged, whatever happened. The folder
// jobs end with exactly one OnFolderJobDone(reloadNeeded): reloadNeeded when
// no reply came, the reply could not be read, or the target plate could not
// be read again. A refusal changes no table. Rows of a target folder are
// replaced only once the reply's list could be read; an accepted reply
// without a list keeps them.

#include "data/MemTable.h"

#include <QString>

#include <optional>

// The envelope every transfer reply is read with.
inline constexpr char kEnvelopeTransfer[] = "code;data:T;msg;success:B;message;errorCode";

// The selection table's columns: one row per reply of a list transfer.
inline constexpr char kTransferSelectionRow[] =
    "userNo;contentNo;cFolderNo;cFolderName;cPlateNo;cPlateName;targetType";

// Bodies, in the server's key order; userNo is the signed-in user's userId.
QString TransferContentBody(const QString& contentNo, const QString& content, const QString& contentPath,
                            const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                            const QString& toPlateNo, const QString& toPlateName, const std::optional<QString>& cSort,
                            const QString& targetType);
QString TransferFolderBody(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                           const QString& toPlateName, const QString& fSort, const QString& targetType);

// One reply moved (the source row deleted, the returned row taken in) or
// copied (the target folder's rows replaced by chatContentList). Return at
// once.
void transChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                      const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                      const QString& toPlateNo, const QString& toPlateName, const QString& targetType);
void copyChatContent(const QString& contentNo, const QString& content, const QString& contentPath,
                     const QString& contentHtml, const QString& cFolderNo, const QString& cFolderName,
                     const QString& toPlateNo, const QString& toPlateName, const QString& cSort,
                     const QString& targetType);

// The replies of `selection` (kTransferSelectionRow) moved into folder
// `toFolderNo`: sent as one JSON array; waits in a local event loop, then
// the source rows go, the target folder is replaced, OnLibraryChanged is
// raised. Whether the server accepted; an empty selection sends nothing and
// gives false.
bool transChatContentList(const MemTable& selection, const QString& toFolderNo, const QString& toPlateNo,
                          const QString& targetType);
// The same copied; returns at once.
void copyChatContentList(const MemTable& selection, const QString& toFolderNo, const QString& toPlateNo,
                         const QString& targetType);

// A whole folder with its replies moved or copied into plate `toPlateNo`.
// The caller has disabled the main window and shown the progress bar;
// OnFolderJobDone gives them back. Return at once. A refused copy shows
// the server's text with ShowMsgSync.
void transFolderInfo(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                     const QString& toPlateName, const QString& fSort, const QString& targetType);
void copyFolderInfo(const QString& folderNo, const QString& folderName, const QString& toPlateNo,
                    const QString& toPlateName, const QString& fSort, const QString& targetType);
