#pragma once

// The open-file dialog of the program's windows: Qt's file dialog centred
// over the window that asks and kept inside the work area of its screen,
// whatever the filter's length (a long filter list would otherwise widen
// the dialog past the screen and send it to the screen's corner).

#include <QString>
#include <QStringList>

class QWidget;

// The files chosen (several when `multiple`), empty when cancelled.
QStringList ChooseFilesToOpen(QWidget* parent, const QString& filter, bool multiple);
