#pragma once

// The real panel on the X server, signed in without a server: an address
// nothing answers at, a sign-in that just accepts, the habit row set by
// hand; ready once the docking timer runs.

#include "LentSession.h"
#include "PanelX11.h"
#include "RecordingMessageSink.h"

#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/UserHabits.h"
#include "mainwindow/Docking.h"

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

// What LocalApiPlatformTest holds, without its server.
struct OfflinePanel : ::testing::Test {
    LentSession session;
    ScopedTestHome home;
    RecordingMessageSink sink;
    TFlookupDM dm;
};

struct OfflinePanelX11 : PanelX11<OfflinePanel> {
    void SetUp() override
    {
        VQ_REQUIRE_X11();
        InitGlobalPaths(home.home());
        prepareSettings(QStringLiteral("https://127.0.0.1:1/api"));
        FlookupDM = &dm;
        session.user = Tusrinfo();
        session.user.userNo = QStringLiteral("VQ0001");
        {
            std::lock_guard lock(dm.UserHabitLock);
            RebuildDataSet(dm.UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
            dm.UserHabitData.Append();
            dm.UserHabitData.Post();
        }
        showPanel({}, [] { return int(QDialog::Accepted); },
                  [this] { return window->docking().timerxifu->isActive(); });
    }

    void TearDown() override
    {
        closePanel();
        FlookupDM = nullptr;
        session.user = Tusrinfo();
    }
};
