#pragma once

// Writes to the reply library on the server: plates for now. Each routine
// sends one request to the library chosen in the main window
// (TeamLibrarySelected, read once per call) and, on success, brings the
// caller's table in line with the answer. The caller waits on the main
// thread in a local loop that leaves user input queued (ExclusiveApiWait),
// so no second command starts mid-write; timers and posted jobs still run.
//
// Failures: an empty reply gives false (the request routine has spoken);
// a reply whose code is not "200" shows the server's `msg` when its
// `success` is true, else `message` (moves: always `msg`) with
// ShowMsgSync (icon 2), gives false and changes no table. An exception
// while reading a reply is logged as "api error:<path>".

#include "data/MemTable.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// {"userNo","name"} for addPlateInfo; userNo is CurrentUser.userId.
QString PlateBody(const QString& name);

// POST [enterprise/]chat/addPlateInfo with `body` (PlateBody). The plate
// rows returned are appended to `table` (TChatPlateRow).
bool addPlateInfo(const QString& body, MemTable& table);
// POST [enterprise/]chat/updatePlateInfo {"userNo","plateNo","name"}. For
// each returned plate row, the row of `table` with `plateNo` takes its
// name; the table's filter is left off.
bool updatePlateInfo(const QString& plateNo, const QString& name, MemTable& table);
// POST [enterprise/]chat/delPlateInfo with the form field plateNo. Changes
// no table: the caller removes the rows.
bool delPlateInfo(const QString& plateNo);
// POST [enterprise/]chat/movePlateInfo {"userNo","plateNo","name","sort"},
// `direction` "0" one place up, "1" one place down. On success the plate
// table of the library (cdsPlate or cdsPlate_Team) swaps the sorts of the
// plate and its neighbour in sort order (SwapSortPlaces).
bool movePlateInfo(const QString& plateNo, const QString& name, const QString& direction);

// --- Swapping sort places -----------------------------------------------------

struct SortedRow {
    QString key;
    qint64 sort = 0;
};
struct SortChange {
    QString key;
    qint64 sort = 0;
};

// The rows in the order they are shown (by sort, stable for equal sorts).
// Direction "0" swaps the row of `key` with the row before it, "1" with the
// row after it. The two changes: the first row whose sort equals the
// neighbour's gets the moved row's sort, then the moved row gets the
// neighbour's. Nothing when the key is unknown or its row is at that end.
std::optional<std::pair<SortChange, SortChange>> SwapSortPlaces(const QList<SortedRow>& rows, const QString& key,
                                                                const QString& direction);
