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
#include <QSize>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QWidget;

// The docking timer. `running` mirrors whether it runs, for the workers
// that ask (the after-send check); start and stop it through this type.
class TDockingTimer : public QTimer {
public:
    using QTimer::QTimer;
    void start()
    {
        QTimer::start();
        running->store(true);
    }
    void stop()
    {
        QTimer::stop();
        running->store(false);
    }
    // Shared, so a job may outlive the window.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

// What the docking needs of the panel it places: the panel itself and the
// little of its state that the close panel and the placement read.
class DockingPanel {
public:
    virtual ~DockingPanel() = default;
    virtual QWidget& panelWidget() = 0;
    // Shows the panel (its first show finishes the start-up).
    virtual void showPanel() = 0;
    // The search bar once made; null before.
    virtual QWidget* searchBar() const = 0;
    // The panel is reduced to the floating ball: it stays where it is.
    virtual bool floatingBallShown() const = 0;
    // The size the panel comes back with after it was hidden or reduced.
    virtual QSize restoredSize() const = 0;
    virtual void setRestoredWidth(int width) = 0;
};

// The panel's widgets the docking shows, hides and fills: the close panel
// with the docked client's icon and name, the title buttons it hides, the
// library's areas, the tray's re-attach and quit items.
struct DockingParts {
    QWidget* titleBar = nullptr;
    QWidget* closePanel = nullptr;
    QLabel* appIcon = nullptr;
    QLabel* appName = nullptr;
    QList<QWidget*> titleButtons;
    QList<QWidget*> libraryAreas;
    QAction* reattachItem = nullptr;
    QAction* quitItem = nullptr;
};

// The answer of the exit question: 1 hide to the tray, 2 quit.
struct ExitChoice {
    int choice = 2;
    bool remember = false;
};

class TDocking {
public:
    // Interval of the docking timer.
    static constexpr int kIntervalMs = 200;

    TDocking(DockingPanel& panel, DockingParts parts, TTargetHolder& target);
    ~TDocking();

    // The 200 ms poll's timer (parented to the panel; stopped at first).
    TDockingTimer* timerxifu = nullptr;

    // --- What the poll found ---
    // The front window of the last tick, and what it was recognised as.
    platform::WindowId Activationhandle = 0;
    platform::WindowId OldActivationhandle = 0;
    std::int64_t iActiveID = 0;
    QString sActiveClassName;
    QString sActiveAppPath;
    QString sActiveTileName;
    // The chat window's and the panel's rectangles at the last placement
    // (physical), and whether any client kind docks at all.
    QRect OldRt;
    QRect OldRt_Main;
    bool bXiFuAllApp = false;
    // The close behaviour ("MainFromExitState"): 0 ask, 1 hide, 2 quit.
    int iMainFromExitState = 0;

    // The next tick places the panel afresh.
    void forgetPlacement();
    // Forgets the front window and the placement (the end of start-up).
    void forgetFrontWindow();

    // --- What the rest of the program lends (each may stay empty) ---
    // The hotkey call-out window is shown (the poll waits meanwhile).
    std::function<bool()> hotkeyCalloutVisible;
    // The settings window is shown.
    std::function<bool()> settingsWindowVisible;
    // The client window embedded and active in our WeChat or WeCom
    // container; 0 when that container does not exist or holds none.
    std::function<platform::WindowId(ClientKind containerKind)> containerActiveClient;
    // The container's caption starts with "-" (its minimised mode).
    std::function<bool(ClientKind containerKind)> containerMinimisedMode;
    // Tells the container that its client is the docked window: "99" from
    // its minimised mode, "98" otherwise. Queued to the main loop.
    std::function<void(ClientKind containerKind, platform::WindowId client, const QString& what)> notifyContainer;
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
    void CallBackXiFuApp(platform::WindowId Wnd, const QString& ExePath, ClientKind Kind, const QString& ClassName);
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
    bool placeBeside(platform::WindowId Wnd, ClientKind Kind, const QRect& R, const QRect& P, int side);
    void placePanel(const QRect& physical, bool keepSize, bool noActivate);
    void hidePanel();
    void hideSearchBar();
    void restoreFromClosePanel();

    void note(const QString& line);

    DockingPanel& panel_;
    QWidget& w_;
    DockingParts parts_;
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
        ClientKind kind = ClientKind::None;
    };
    Recognised lastFront_;
};
