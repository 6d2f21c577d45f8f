#pragma once

// The state of the plate bar above the reply tree: its buttons and their
// exclusive group, the plate last chosen in each library and the bar's
// height in each, and whether a rebuild is under way (a drag waits then).

#include <QList>
#include <QPointer>
#include <QString>
#include <QToolButton>

class QButtonGroup;

struct TPlateBar {
    QButtonGroup* group = nullptr;
    // The plate buttons, in position order.
    QList<QPointer<QToolButton>> buttons;
    bool rebuilding = false;
    // The plate last chosen in the team library and in the personal one.
    QString TeamTab_PlateNo;
    QString Personal_PlateNo;
    // Key of the plate last clicked.
    QString s_PriPlateNo;
    // Height of the top area per library; 0 until known.
    int personalLabelHeight = 0;
    int teamLabelHeight = 0;

    QString& lastPlate(bool team) { return team ? TeamTab_PlateNo : Personal_PlateNo; }
    int& topHeight(bool team) { return team ? teamLabelHeight : personalLabelHeight; }
    int topHeight(bool team) const { return team ? teamLabelHeight : personalLabelHeight; }
};
