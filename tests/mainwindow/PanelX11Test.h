#pragma once

// The panel on the X server signed in to the local API server as the demo
// user, with the program's own wiring.

#include "LocalApiTest.h"
#include "PanelX11.h"

#include "LibraryApi.h"
#include "chatclient/ChatTarget.h"
#include "mainwindow/MainWindowWiring.h"
#include "net/GBusiness.h"
#include "net/LibraryLoad.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>

struct PanelX11Test : PanelX11<LocalApiPlatformTest> {
    // The library's routes on the server (each test seeds its own), the
    // server's address in the settings.
    void SetUp() override
    {
        VQ_REQUIRE_X11();
        ASSERT_NO_FATAL_FAILURE(LocalApiPlatformTest::SetUp());
        devserver::LibraryStore::install(server);
        prepareSettings(server.baseUrl());
    }

    void TearDown() override
    {
        closePanel();
        session.token.clear();
        session.user = Tusrinfo();
        LocalApiPlatformTest::TearDown();
    }

    // Signs in as the demo user (no sign-in window), loads the library and
    // shows the panel.
    void startPanel()
    {
        showPanel(MainWindowHooks(), [this] {
            signIn();
            GetUserInfi();
            return LoadAllChatData(true) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }

    // The panel shows, attached to the fake client.
    bool dockedToChat() const
    {
        return window->selection().CurTarget.snapshot().hwnd == chat.windowId() && window->isVisible();
    }

    // The fake client's key presses (Qt keys) after its first paste.
    static QList<int> pressedAfterPaste(const QList<QJsonObject>& events)
    {
        QList<int> keys;
        bool pasted = false;
        for (const QJsonObject& e : events) {
            if (e.value("event").toString() == QLatin1String("paste"))
                pasted = true;
            else if (pasted && e.value("event").toString() == QLatin1String("key")
                     && e.value("type").toString() == QLatin1String("press"))
                keys << e.value("key").toInt();
        }
        return keys;
    }
};
