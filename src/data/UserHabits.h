#pragma once

// The user's habit row (FlookupDM->UserHabitData): the layout the server
// keeps it in, and one reader that takes a snapshot of the row under
// UserHabitLock and fills in the defaults. Workers and windows read the
// habits through ReadPcUserHabits or SorptionOn only.

#include "data/ClientKind.h"

#include <QHash>
#include <QString>

#include <atomic>

// The columns of the habit row, in the order they are uploaded.
inline constexpr char kPcUserHabitsSpec[] =
    "FontSize:S:2;FormMinFlag:S:2;DblClickContentFlag:S:2;ShowDSearchToolFlag:S:2;MainFormShowPosionFlag:S:2;"
    "MainFrmWidth:S:5;Show_Team:S:2;Show_Plate:S:2;Show_gnico:S:2;Show_SearchEdit:S:2;Show_Fast:S:2;Show_Tip:S:2;"
    "Show_gn_Expand:S:2;Show_gn_Refresh:S:2;Show_gn_SplitAddress:S:2;Show_gn_OpenWX:S:2;Show_gn_OpenWXWork:S:2;"
    "Show_gn_AddFolder:S:2;Show_gn_AddContent:S:2;Show_gn_EditContent:S:2;Show_gn_Del:S:2;Show_gn_Import:S:2;"
    "Show_gn_FileGL:S:2;Order_gn:S:500;SorptionApp_11:S:2;SorptionApp_12:S:2;SorptionApp_13:S:2;"
    "SorptionApp_15:S:2;SorptionApp_20:S:2;SorptionApp_21:S:2;SorptionApp_22:S:2;SorptionApp_28:S:2;"
    "SorptionApp_29:S:2;SorptionApp_30:S:2;SorptionApp_32:S:2;SorptionApp_40:S:2;SorptionApp_41:S:2;"
    "SorptionApp_50:S:2;SorptionApp_60:S:2;SorptionApp_70:S:2;SorptionApp_80:S:2;SorptionApp_81:S:2;"
    "SorptionApp_90:S:2;SorptionApp_100:S:2;bSelTeam:S:2;sPlateNo:S:50;OpenWXWay:S:2;OpenWXWorkWay:S:2;"
    "VelquoraAutoHide:S:2;hotKeySetup:I";

// The hotkey mode of the habit row (hotKeySetup), read by the hotkey code
// on any thread.
// Process-wide (these three): the state of the one hotkey job, written
// where the habit row, the hotkey dialog and the call-out change and read
// by the job; atomics, so no lock is shared between them.
extern std::atomic<qint64> HotkeyMode;
// 1 while the hotkey dialog is open (its opener sets it back to 0).
extern std::atomic<qint64> HotkeyDialogOpen;
// 1 from the moment the hotkey call-out shows a reply until that reply is
// sent or the call-out is cancelled.
extern std::atomic<qint64> HotkeyResultShown;

// A copy of the habit row with the defaults applied. Numeric values that
// are missing, empty or no number take their default. Flags of shown parts
// are 1 when shown.
struct PcUserHabits {
    bool hasRow = false;

    int FontSize = 9;            // a stored size below 9 reads as 8
    int FormMinFlag = 1;
    int DblClickContentFlag = 1;
    int ShowDSearchToolFlag = 1;
    int MainFormShowPosionFlag = 1;
    int MainFrmWidth = 350;      // logical pixels times DpiScale; never below 320 times DpiScale

    int Show_Team = 1;
    int Show_Plate = 1;
    int Show_gnico = 1;
    int Show_SearchEdit = 1;
    int Show_Fast = 1;
    int Show_gn_Expand = 1;
    int Show_gn_Refresh = 1;
    int Show_gn_SplitAddress = 1;
    int Show_gn_OpenWX = 1;
    int Show_gn_OpenWXWork = 1;
    int Show_gn_AddFolder = 1;
    int Show_gn_AddContent = 1;
    int Show_gn_EditContent = 1;
    int Show_gn_Del = 1;
    int Show_gn_Import = 1;
    int Show_gn_FileGL = 1;
    QString Show_Tip = QStringLiteral("0");
    QString Order_gn;

    bool bSelTeam = false;       // stored "1"
    QString sPlateNo;
    int OpenWXWay = 1;
    int OpenWXWorkWay = 1;
    int VelquoraAutoHide = 1;    // the docking code reads a missing value as 2: see raw()
    int hotKeySetup = 0;

    // The stored text of a column (name without case); a null QString when
    // there is no row or no such column, so callers can tell "missing" from
    // "empty".
    QString raw(const QString& key) const;
    // Whether docking beside chat clients of `kind` is on: stored "1", or
    // nothing stored, is on; ClientKind::Universal (all other programs) only
    // with "1".
    bool SorptionOn(ClientKind kind) const;

    QHash<QString, QString> values; // lower-case column name -> text
};

PcUserHabits ReadPcUserHabits();
// ReadPcUserHabits().SorptionOn(kind).
bool SorptionOn(ClientKind kind);
