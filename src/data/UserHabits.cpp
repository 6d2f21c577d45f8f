/*
 * Copies the habit row out of FlookupDM under UserHabitLock into a map keyed by lower-cased column
 * name, and then parses each setting from that copy with its default, so no caller holds the lock
 * while it reads values. A missing row, a missing column and text that is no number all fall back
 * to the defaults.
 */
#include "data/UserHabits.h"

#include "data/FlookupDM.h"
#include "core/Gcommon.h"

#include <algorithm>
#include <cmath>
#include <mutex>

std::atomic<qint64> HotkeyMode{0};
std::atomic<qint64> HotkeyDialogOpen{0};
std::atomic<qint64> HotkeyResultShown{0};

namespace {

// Trims the stored text and parses it as an int: " 12 " gives 12, while a null, empty or
// non-numeric value such as "abc" gives `fallback`.
int numberOr(const PcUserHabits& h, const char* key, int fallback)
{
    bool ok = false;
    const int n = h.raw(QLatin1String(key)).trimmed().toInt(&ok);
    return ok ? n : fallback;
}

// Rounds logical pixels times DpiScale: 350 at a scale of 1.5 gives 525.
int scaled(int pixels)
{
    return int(std::lround(pixels * double(DpiScale)));
}

} // namespace

QString PcUserHabits::raw(const QString& key) const
{
    // Keys were lower-cased when the map was filled, so lower-casing here makes the lookup ignore
    // case; a missing key yields the null QString from QHash::value.
    return values.value(key.toLower());
}

bool PcUserHabits::SorptionOn(ClientKind kind) const
{
    const QString v = raw(QStringLiteral("SorptionApp_") + ClientKindText(kind));
    if (kind == ClientKind::Universal)
        return v == QLatin1String("1");
    return v.isEmpty() || v == QLatin1String("1");
}

PcUserHabits ReadPcUserHabits()
{
    PcUserHabits h;
    if (FlookupDM) {
        std::lock_guard lock(FlookupDM->UserHabitLock);
        MemTable& t = FlookupDM->UserHabitData;
        // Only the first record is read. With no fields or no records, hasRow stays false and
        // every setting keeps its default.
        if (t.FieldCount() > 0 && t.RecordCount() > 0) {
            h.hasRow = true;
            t.First();
            for (int col = 0; col < t.FieldCount(); ++col)
                h.values.insert(t.Fields()[col].name.toLower(), t.Field(col).AsString());
        }
    }

    h.FontSize = numberOr(h, "FontSize", 9);
    // A missing value gives 9; any stored value below 9, such as 7, becomes 8.
    if (h.FontSize < 9)
        h.FontSize = 8;
    h.FormMinFlag = numberOr(h, "FormMinFlag", 1);
    h.DblClickContentFlag = numberOr(h, "DblClickContentFlag", 1);
    h.ShowDSearchToolFlag = numberOr(h, "ShowDSearchToolFlag", 1);
    h.MainFormShowPosionFlag = numberOr(h, "MainFormShowPosionFlag", 1);
    // At a scale of 1.0, a stored 300 becomes 320.
    h.MainFrmWidth = std::max(numberOr(h, "MainFrmWidth", scaled(350)), scaled(320));

    h.Show_Team = numberOr(h, "Show_Team", 1);
    h.Show_Plate = numberOr(h, "Show_Plate", 1);
    h.Show_gnico = numberOr(h, "Show_gnico", 1);
    h.Show_SearchEdit = numberOr(h, "Show_SearchEdit", 1);
    h.Show_Fast = numberOr(h, "Show_Fast", 1);
    h.Show_gn_Expand = numberOr(h, "Show_gn_Expand", 1);
    h.Show_gn_Refresh = numberOr(h, "Show_gn_Refresh", 1);
    h.Show_gn_SplitAddress = numberOr(h, "Show_gn_SplitAddress", 1);
    h.Show_gn_OpenWX = numberOr(h, "Show_gn_OpenWX", 1);
    h.Show_gn_OpenWXWork = numberOr(h, "Show_gn_OpenWXWork", 1);
    h.Show_gn_AddFolder = numberOr(h, "Show_gn_AddFolder", 1);
    h.Show_gn_AddContent = numberOr(h, "Show_gn_AddContent", 1);
    h.Show_gn_EditContent = numberOr(h, "Show_gn_EditContent", 1);
    h.Show_gn_Del = numberOr(h, "Show_gn_Del", 1);
    h.Show_gn_Import = numberOr(h, "Show_gn_Import", 1);
    h.Show_gn_FileGL = numberOr(h, "Show_gn_FileGL", 1);

    const QString tip = h.raw(QStringLiteral("Show_Tip"));
    if (!tip.isEmpty())
        h.Show_Tip = tip;
    h.Order_gn = h.raw(QStringLiteral("Order_gn"));
    h.bSelTeam = h.raw(QStringLiteral("bSelTeam")) == QLatin1String("1");
    h.sPlateNo = h.raw(QStringLiteral("sPlateNo"));
    h.OpenWXWay = numberOr(h, "OpenWXWay", 1);
    h.OpenWXWorkWay = numberOr(h, "OpenWXWorkWay", 1);
    h.VelquoraAutoHide = numberOr(h, "VelquoraAutoHide", 1);
    h.hotKeySetup = numberOr(h, "hotKeySetup", 0);
    return h;
}

bool SorptionOn(ClientKind kind)
{
    return ReadPcUserHabits().SorptionOn(kind);
}
