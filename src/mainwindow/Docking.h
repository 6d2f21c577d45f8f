#pragma once

// Docking the panel beside the chat client in front: the 200 ms poll, the
// placement beside the recognised window, the search bar under it, the
// close panel and the tray's re-attach menu.
//
// Everything here runs on the main thread: the tick reads the foreground
// window, recognises it and places the panel in one go (window-system
// queries are short round trips on our own connection). Only the chat
// target (the panel's, lent at construction) is shared with other threads,
// through its holder.

#include "chatclient/ChatAppMatch.h"
#include "chatclient/ChatTarget.h"
#include "platform/Windows.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class TFrmmaintamsel;

// The answer of the exit question: 1 hide to the tray, 2 quit.
struct ExitChoice {
    int choice = 2;
    bool remember = false;
};

class TDocking {
public:
    TDocking(TFrmmaintamsel& window, TTargetHolder& target);
    ~TDocking();

    // --- What the rest of the program lends (each may stay empty) ---
    // The hotkey call-out window is shown (the poll waits meanwhile).
    std::function<bool()> hotkeyCalloutVisible;
    // The settings window is shown.
    std::function<bool()> settingsWindowVisible;
    // The client window embedded and active in our WeChat (29) or WeCom
    // (28) container; 0 when that container does not exist or holds none.
    std::function<platform::WindowId(int containerKind)> containerActiveClient;
    // The container's caption starts with "-" (its minimised mode).
    std::function<bool(int containerKind)> containerMinimisedMode;
    // Tells the container that its client is the docked window: "99" from
    // its minimised mode, "98" otherwise. Queued to the main loop.
    std::function<void(int containerKind, platform::WindowId client, const QString& what)> notifyContainer;
    // The exit question; none when cancelled. Empty: the exit dialog.
    std::function<std::optional<ExitChoice>()> askExit;
    // Hears of what the docking did, one line each: "place x,y wxh",
    // "place x,y wxh noactivate", "move x,y", "hide", "bar x,y w"
    // (physical pixels). Tests journal them.
    std::function<void(const QString& line)> journal;

    // --- The poll ---
    void timerxifuTimer();
    void XiFuApp();
    // The placement beside a recognised window (the tracking job's end).
    void CallBackXiFuApp(platform::WindowId Wnd, const QString& ExePath, int Kind, const QString& ClassName);
    // Recomputes whether any client kind docks (bXiFuAllApp); none forgets
    // the target window.
    void CheckXiFuAllApp();

    // --- Hiding and the search bar ---
    void hideSelfBySetup();
    void SetSearchTool_sorption(const QRect& Rt, bool ParentIsDK);
    bool HideSearchBarForSettings();

    // --- Re-attach menu ---
    void BuildAdsorbentMenu();
    void UpdateAdsorbentMenu() { BuildAdsorbentMenu(); }
    void AdsorbentItemClick(QAction* item);
    QMenu* adsorbentMenu() const { return adsorbentMenu_; }

    // --- Close button and the close panel ---
    void btnCloseClick();
    void MlSkinButton1Click(); // "取消 "
    void MlSkinButton2Click(); // "退出Velquora"
    void MlSkinButton3Click(); // "不再吸附 "
    // The tray's "重置默认选项": closing asks again.
    void N20Click();
    // The client's icon into `picture`: the window's own icon, else the
    // executable's from the desktop's icon theme; false leaves it unchanged.
    static bool LoadAttachedAppIcon(platform::WindowId wnd, const QString& ExePath, QLabel* picture);

    // Physical screen rectangle <-> the panel's logical geometry.
    QRect logicalOf(const QRect& physical) const;
    QRect physicalOf(const QRect& logical) const;

private:
    bool placeBeside(platform::WindowId Wnd, int Kind, const QRect& R, const QRect& P, int side);
    void placePanel(const QRect& physical, bool keepSize, bool noActivate);
    void hidePanel();
    void hideSearchBar();
    void restoreFromClosePanel();

    void note(const QString& line);

    TFrmmaintamsel& w_;
    TTargetHolder& target_;
    QMenu* adsorbentMenu_ = nullptr;
    // The library's areas the close panel hid.
    QList<QPointer<QWidget>> hiddenByClosePanel_;
    // The panel's height when the close panel opened.
    int heightBeforeClosePanel_ = 0;
    // The front window as the last tick found it and what it was recognised
    // as: a tick whose front window shows the same facts against the same
    // client table does not read its executable or look it up again.
    struct Recognised {
        platform::WindowId wnd = 0;
        ChatWindowFacts facts;
        bool universal = false;
        quint64 table = 0;
        bool chat = false;
        int kind = 0;
    };
    Recognised lastFront_;
};
