/*
 * Tells whether Qt draws on a real display, ruling out the offscreen and minimal platforms.
 */
#include "webchannel/QrView.h"

#include <QGuiApplication>

bool QrViewsOnAScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
