#pragma once

// The real panel on the X server beside the fake chat client: what the x11
// panel tests start and end alike, with or without a server.

#include "FakeChatProcess.h"
#include "TestEnv.h"
#include "X11Session.h"

#include "core/Gcommon.h"
#include "core/IniFile.h"
#include "core/Logger.h"
#include "core/WorkerPool.h"
#include "mainwindow/Frmmaintamsel.h"
#include "platform/Platform.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

// `Base` is the test's fixture holding the `session` the panel serves.
template <class Base>
struct PanelX11 : Base {
    WorkerPool workers{2};
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TFrmmaintamsel> window;
    vqtest::FakeChatProcess chat;

    // A log, the API address `gateway` in the settings, docking beside chat
    // clients only (not beside any program).
    void prepareSettings(const QString& gateway)
    {
        logger = std::make_unique<TLogger>(LogFolderOf(DataPath));
        AppLogger = logger.get();
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("GateWay"), gateway);
        AttachEnabled = true;
        UniversalAttach = false;
    }

    // Makes the panel with `hooks`, creates it with `signInStandIn` in place
    // of the sign-in window, shows it and waits until it has shown and
    // `ready` holds.
    void showPanel(TMainWindowHooks hooks, std::function<int()> signInStandIn,
                   const std::function<bool()>& ready = {})
    {
        window = std::make_unique<TFrmmaintamsel>(this->session, std::move(hooks));
        window->lendWorkerPool(&workers);
        window->hooks().signInStandIn = std::move(signInStandIn);
        ASSERT_EQ(window->FormCreate(), TFrmmaintamsel::CreateResult::Created);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isShowedFinished() && (!ready || ready()); }));
    }

    // Starts the fake client and waits until `docked` holds. On a loaded
    // machine the window manager may still be giving the focus to the panel
    // after the client asked for it: ask again, as a user would click again.
    void dockChat(const vqtest::FakeChatOptions& options, const std::function<bool()>& docked,
                  const std::function<std::string()>& describe = {})
    {
        QString why;
        ASSERT_TRUE(chat.start(options, &why)) << why.toStdString();
        ASSERT_TRUE(waitFor([&] {
            platform::Windows& windows = platform::current().windows();
            const bool done = docked();
            if (!done && windows.foreground() != chat.windowId())
                windows.activate(chat.windowId());
            return done;
        })) << (describe ? describe() : std::string());
    }

    // Closes the panel, then its log.
    void closePanel()
    {
        window.reset();
        settle();
        AppLogger = nullptr;
    }
};
