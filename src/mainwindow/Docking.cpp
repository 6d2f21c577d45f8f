/*
 * Docks the panel window beside whichever supported chat client is in front, and runs the panel's
 * close, quit and re-attach controls. A timer tick (timerxifuTimer) calls XiFuApp, which reads the
 * foreground window's facts and identifies its client kind, caching the result in lastFront_. A
 * recognised chat window goes to CallBackXiFuApp, which skips the tick when the chat rectangle,
 * the panel rectangle and the window match OldRt, OldRt_Main and OldActivationhandle, and
 * otherwise lets placeBeside plan and apply the placement. Platform window rectangles are physical
 * pixels and Qt geometry is logical, so logicalOf and physicalOf convert between them through each
 * screen's pixel ratio. The target holder is the shared record of the docked window, its kind and
 * its click point.
 */
#include "mainwindow/Docking.h"

#include "chatclient/ChatAppMatch.h"
#include "chatclient/ChatTarget.h"
#include "chatclient/DockPlacement.h"
#include "dialogs/ExitVelquoraFrm.h"
#include "net/GBusiness.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/ModalDialogs.h"
#include "widgets/WorkAreaFit.h"
#include "chatclient/SendKeys.h"
#include "widgets/ShowMsgFrm.h"
#include "data/FlookupDM.h"
#include "data/UserHabits.h"
#include "platform/Input.h"
#include "platform/Platform.h"

#include <QAction>
#include <QCheckBox>
#include <QRadioButton>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <mutex>

#include <cmath>
#include <exception>

namespace {

// Client kinds the placement knows.
bool KnownKind(ClientKind kind)
{
    // Runs the planner with only the kind set and keeps its known flag, so PlanDocking's own cases
    // decide which kinds can dock.
    DockInput in;
    in.kind = kind;
    return PlanDocking(in).known;
}

// The re-attach menu's clients, in the menu's order.
struct AdsorbentEntry {
    const char* key;
    const char* name;
};
// Each key is the habit name for a client number, built the same way CheckXiFuAllApp builds
// "SorptionApp_%1". The array order is the re-attach menu's order, and the name is both the menu
// label and the close panel's name.
const AdsorbentEntry kAdsorbentEntries[] = {
    {"SorptionApp_11", "阿里旺旺"},  {"SorptionApp_12", "千牛"},     {"SorptionApp_13", "钉钉"},
    {"SorptionApp_15", "1688"},      {"SorptionApp_20", "腾讯企点"}, {"SorptionApp_21", "QQ"},
    {"SorptionApp_22", "微信客服助手"}, {"SorptionApp_28", "企业微信"}, {"SorptionApp_29", "微信"},
    {"SorptionApp_30", "拼多多"},    {"SorptionApp_32", "Knock"},    {"SorptionApp_40", "咚咚"},
    {"SorptionApp_41", "京麦"},      {"SorptionApp_50", "飞书"},     {"SorptionApp_60", "飞鸽客服工作台"},
    {"SorptionApp_70", "招财猫"},    {"SorptionApp_80", "Boss直聘"}, {"SorptionApp_81", "快手小店"},
    {"SorptionApp_100", "万能吸附"},
};

// The docked client's name for the close panel: the re-attach menu's name
// of its kind, else its program's name.
QString AttachedAppName(ClientKind kind, const QString& exePath)
{
    // The universal kind skips the table, and so does a kind whose key is not listed. Both fall
    // back to the program's base name: exePath "C:/x/app.exe" gives "app".
    if (kind != ClientKind::Universal) {
        const QString key = SorptionHabitKey(kind);
        for (const AdsorbentEntry& entry : kAdsorbentEntries)
            if (key == QLatin1String(entry.key))
                return QString::fromUtf8(entry.name);
    }
    return QFileInfo(exePath).completeBaseName();
}

// A habit's value read as a number, `fallback` when missing or no number.
int HabitNumber(const PcUserHabits& habits, const QString& key, int fallback)
{
    // The text is trimmed first, so " 2 " reads as 2. An empty or non-numeric value gives the
    // fallback: a missing VelquoraAutoHide reads as 2.
    const QString text = habits.raw(key);
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

bool HabitHasKey(const PcUserHabits& habits, const QString& key)
{
    // Without a habits row there is no key at all, whatever the map holds. The key is lowercased
    // before the lookup.
    return habits.hasRow && habits.values.contains(key.toLower());
}

// Qt screen geometry is logical, so each screen's size is scaled by its ratio about its logical
// top-left before the physical point is tested. A 1920x1080 screen at 0,0 with ratio 1.5 covers
// physical 2880x1620, so 2500,1000 falls on it. When no screen contains the point, the primary
// screen is used.
QScreen* ScreenOfPhysical(const QPoint& p)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal dpr = screen->devicePixelRatio();
        const QRect native(g.topLeft(), QSize(qRound(g.width() * dpr), qRound(g.height() * dpr)));
        if (native.contains(p))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

// screenAt takes a logical point and returns null outside every screen, hence the primary
// fallback.
QScreen* ScreenOfLogical(const QPoint& p)
{
    QScreen* screen = QGuiApplication::screenAt(p);
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

TDocking::TDocking(DockingPanel& panel, DockingParts parts, TTargetHolder& target)
    : panel_(panel), w_(panel.panelWidget()), parts_(std::move(parts)), target_(target)
{
    timerxifu = new TDockingTimer(&w_);
    timerxifu->setObjectName(QStringLiteral("timerxifu"));
    timerxifu->setInterval(kIntervalMs);
    adsorbentMenu_ = new QMenu(&w_);
    adsorbentMenu_->setObjectName(QStringLiteral("pmAdsorbent"));
    if (parts_.reattachItem)
        parts_.reattachItem->setMenu(adsorbentMenu_);
}

TDocking::~TDocking() = default;

void TDocking::forgetPlacement()
{
    OldActivationhandle = 0;
    OldRt = QRect();
    OldRt_Main = QRect();
}

void TDocking::forgetFrontWindow()
{
    Activationhandle = 0;
    OldActivationhandle = 0;
    iActiveID = 0;
    sActiveClassName.clear();
    sActiveAppPath.clear();
    sActiveTileName.clear();
}

void TDocking::note(const QString& line)
{
    if (journal)
        journal(line);
}

// --- Coordinates --------------------------------------------------------------

QRect TDocking::logicalOf(const QRect& physical) const
{
    // The screen is chosen by the physical centre, and offsets from its origin are divided by the
    // ratio. With origin 1920,0 and ratio 1.5, physical x 2220 becomes 1920 + 300/1.5 = 2120, and
    // a width of 300 becomes 200.
    QScreen* screen = ScreenOfPhysical(physical.center());
    if (!screen)
        return physical;
    const qreal dpr = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QPoint topLeft = origin + QPoint(qRound((physical.x() - origin.x()) / dpr), qRound((physical.y() - origin.y()) / dpr));
    return QRect(topLeft, QSize(qRound(physical.width() / dpr), qRound(physical.height() / dpr)));
}

QRect TDocking::physicalOf(const QRect& logical) const
{
    // The inverse of logicalOf. It picks the screen by the logical centre and multiplies offsets
    // and size by its ratio; each value is rounded separately.
    QScreen* screen = ScreenOfLogical(logical.center());
    if (!screen)
        return logical;
    const qreal dpr = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QPoint topLeft = origin + QPoint(qRound((logical.x() - origin.x()) * dpr), qRound((logical.y() - origin.y()) * dpr));
    return QRect(topLeft, QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr)));
}

// --- The poll -------------------------------------------------------------------

void TDocking::timerxifuTimer()
{
    // No work while a modal dialog is open, while the left mouse button is down (so nothing moves
    // mid-drag), or while the hotkey callout shows.
    if (ModalFormShowing.load())
        return;
    if (platform::current().input().pressedKeys().contains(platform::Input::LeftButton))
        return;
    if (hotkeyCalloutVisible && hotkeyCalloutVisible())
        return;
    // Clears the per-tick front-window state before XiFuApp. Exceptions are logged and swallowed,
    // so one bad tick does not stop later ones.
    Activationhandle = 0;
    iActiveID = 0;
    sActiveClassName.clear();
    try {
        XiFuApp();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("xifuApp error ") + QString::fromUtf8(e.what()));
    } catch (...) {
        WriteLog(QStringLiteral("xifuApp error"));
    }
}

void TDocking::XiFuApp()
{
    platform::Windows& windows = platform::current().windows();
    // A docked window that is no longer visible hides the panel according to the auto-hide habit.
    const platform::WindowId target = target_.snapshot().hwnd;
    // Not visible covers minimised.
    if (target != 0 && !windows.isVisible(target))
        hideSelfBySetup();

    // What the tracking job does, here on the main thread.
    if ((!w_.isVisible() || w_.isMinimized()) && AttachEnabled) {
        // Forgetting the last window makes the next sighting of a chat window place the panel
        // again.
        OldActivationhandle = 0;
        hideSearchBar();
    }
    // Nothing is docked to no window, to the panel itself, or to an invisible window; the facts
    // stay cleared from the tick.
    const platform::WindowId own = windows.idOf(&w_);
    const platform::WindowId front = windows.foreground();
    Activationhandle = front;
    if (front == 0 || front == own || !windows.isVisible(front))
        return;
    // The cached facts are handed over only when the same window is still in front.
    const ChatWindowFacts facts = ReadChatWindowFacts(front, front == lastFront_.wnd ? &lastFront_.facts : nullptr);
    sActiveClassName = facts.className;
    sActiveAppPath = facts.exePath;
    sActiveTileName = facts.title;
    // Our own windows (the search bar, dialogs, the floating ball) leave the
    // docked state as it is.
    if (facts.ownProcess)
        return;
    // The table version is read under its lock; a new version forces the client to be identified
    // again.
    quint64 table = 0;
    if (FlookupDM) {
        std::lock_guard lock(FlookupDM->ChatAppTableLock);
        table = FlookupDM->ChatAppTable.ContentVersion();
    }
    const bool universal = UniversalAttach.load();
    // IdentifyChatApp runs again only when the window, its facts, the universal switch or the
    // table version differ from the cache. It writes the kind into lastFront_.kind.
    if (front != lastFront_.wnd || !(facts == lastFront_.facts) || universal != lastFront_.universal
        || table != lastFront_.table) {
        lastFront_ = {front, facts, universal, table, false, ClientKind::None};
        lastFront_.chat = IdentifyChatApp(facts, universal, lastFront_.kind);
    }
    const ClientKind kind = lastFront_.kind;
    if (lastFront_.chat) {
        iActiveID = ClientKindNumber(kind);
        CallBackXiFuApp(front, facts.exePath, kind, facts.className);
    } else {
        // Not a chat window: zeroing OldActivationhandle makes the return to a chat window place
        // the panel again.
        iActiveID = 0;
        OldActivationhandle = 0;
    }
}

void TDocking::CheckXiFuAllApp()
{
    // True when any hotkey-table row with a positive Code has its habit key present with value 1;
    // a non-numeric value also counts as 1 once the key exists. Code 21 checks "SorptionApp_21".
    // When no row qualifies, the docked window is dropped.
    bXiFuAllApp = false;
    const PcUserHabits habits = ReadPcUserHabits();
    MemTable& table = cdsSendMessageHotKey;
    if (table.HasField(QStringLiteral("Code"))) {
        for (table.First(); !table.Eof(); table.Next()) {
            bool ok = false;
            const int code = table.FieldByName(QStringLiteral("Code")).AsString().toInt(&ok);
            if (!ok || code <= 0)
                continue;
            const QString key = QStringLiteral("SorptionApp_%1").arg(code);
            if (HabitHasKey(habits, key) && HabitNumber(habits, key, 1) == 1) {
                bXiFuAllApp = true;
                break;
            }
        }
    }
    if (!bXiFuAllApp)
        target_.clearHwnd();
}

void TDocking::CallBackXiFuApp(platform::WindowId Wnd, const QString& ExePath, ClientKind Kind,
                               const QString& ClassName)
{
    Q_UNUSED(ExePath);
    Q_UNUSED(ClassName);
    // Non-positive kind numbers mean no client that can dock.
    if (Wnd == 0 || ClientKindNumber(Kind) <= 0)
        return;
    // The kind is stored before the size checks, so it is kept even when the window is too small
    // to place.
    target_.update([Kind](targetinfo& t) { t.kind = Kind; });
    const PcUserHabits habits = ReadPcUserHabits();
    const int side = HabitNumber(habits, QStringLiteral("MainFormShowPosionFlag"), 1);
    const int autoHide = HabitNumber(habits, QStringLiteral("VelquoraAutoHide"), 2);

    platform::Windows& windows = platform::current().windows();
    const QRect R = windows.rect(Wnd);
    // A null or too small rectangle returns before OldRt and OldRt_Main change, so the window is
    // checked again on the next tick.
    if (R.isNull() || TooSmallToDock(R))
        return;
    // The panel is frameless: its rectangle is its geometry. Qt's frame
    // geometry adds margins read from the window manager's frame, which can
    // be caught mid-change on a loaded desktop and then stay wrong.
    const QRect P = physicalOf(w_.geometry());
    if (R == OldRt && P == OldRt_Main && OldActivationhandle == Activationhandle)
        return;
    // The last-seen values are recorded even for unknown kinds, so those are not re-examined until
    // something changes.
    OldRt = R;
    OldRt_Main = P;
    OldActivationhandle = Wnd;
    if (!KnownKind(Kind))
        return;

    // Zeroing OldActivationhandle here also keeps placeBeside from moving the panel this tick,
    // since it places only while that handle is nonzero.
    if (IsAttachSwitchedOff(habits, Kind)) {
        if (w_.isVisible() && autoHide == 1)
            hidePanel();
        hideSearchBar();
        OldActivationhandle = 0;
    }
    // The window is stored before placement, because placeBeside activates whatever window the
    // holder names.
    target_.update([Wnd](targetinfo& t) { t.hwnd = Wnd; });
    // While the floating ball shows, the panel stays where it is.
    if (!panel_.floatingBallShown() && !placeBeside(Wnd, Kind, R, P, side))
        return;

    // Tell a container when its embedded client is the docked window.
    const ClientKind containerKind =
        Kind == ClientKind::WeCom || Kind == ClientKind::WeChat ? Kind : ClientKind::None;
    if (containerKind != ClientKind::None && containerActiveClient) {
        const platform::WindowId active = containerActiveClient(containerKind);
        const platform::WindowId target = target_.snapshot().hwnd;
        if (active != 0 && notifyContainer) {
            if (containerMinimisedMode && containerMinimisedMode(containerKind))
                notifyContainer(containerKind, target, QStringLiteral("99"));
            else if (active == target)
                notifyContainer(containerKind, target, QStringLiteral("98"));
        }
    }
}

// The kind's placement beside the chat window R (the panel at P), the click
// point, and when the panel moved the search bar and the chat window's
// activation. False when an embedded client of our container took the
// front instead (nothing more happens then).
bool TDocking::placeBeside(platform::WindowId Wnd, ClientKind Kind, const QRect& R, const QRect& P, int side)
{
    platform::Windows& windows = platform::current().windows();
    // Our own containers: their embedded client takes the front.
    if (Kind == ClientKind::WeComContainer || Kind == ClientKind::WeChatContainer) {
        // Each container kind maps to its client kind. When that client has an active embedded
        // window, it is activated and placement stops; a later tick sees it in front.
        const ClientKind client = Kind == ClientKind::WeChatContainer ? ClientKind::WeChat : ClientKind::WeCom;
        const platform::WindowId embedded = containerActiveClient ? containerActiveClient(client) : 0;
        if (embedded != 0) {
            windows.activate(embedded);
            return false;
        }
    }

    DockInput in;
    in.kind = Kind;
    in.chat = R;
    in.panelWidth = P.width();
    in.side = side;
    in.closePanelShown = parts_.closePanel->isVisible();
    const int dpi = GetFormDpi(&w_);
    // Without a form DPI, 96 is scaled by the pixel ratio: ratio 1.25 gives 120.
    in.screenDpi = dpi > 0 ? dpi : qRound(96 * w_.devicePixelRatioF());
    QScreen* screen = ScreenOfPhysical(R.topLeft());
    // The planner gets the physical screen height, or 0 when there is no screen.
    in.screenHeight = screen ? qRound(screen->geometry().height() * screen->devicePixelRatio()) : 0;
    int pddFlag = 0;
    in.pddWebWorkbench = Kind == ClientKind::Pinduoduo && IsPddWebWorkbench(Wnd, pddFlag);
    in.dpiScale = DpiScale;
    const DockPlan plan = PlanDocking(in);

    bool moved = false;
    // A forget from the plan also blocks the placement below in the same call, because that
    // placement requires a nonzero OldActivationhandle.
    if (plan.forget)
        OldActivationhandle = 0;
    if (plan.hide)
        hideSelfBySetup();
    if (plan.place && OldActivationhandle != 0) {
        if (AttachEnabled)
            placePanel(plan.rect, plan.keepSize, plan.noActivate);
        // moved is set even when AttachEnabled is off, so the show, the search bar and the
        // activation still happen without the panel being moved.
        moved = true;
    }
    if (plan.click || plan.richEditInput) {
        // The click point and the input class go into the shared target in one update.
        target_.update([&plan](targetinfo& t) {
            if (plan.click) {
                t.btnx = plan.click->x();
                t.btny = plan.click->y();
            }
            if (plan.richEditInput)
                t.txthclass = QStringLiteral("RichEditComponent");
        });
    }
    if (moved) {
        // The panel's own new rectangle counts as seen, or the next tick
        // would place (and activate the chat window) a second time.
        OldRt_Main = physicalOf(w_.geometry());
        panel_.showPanel();
        // The search bar is placed only beside chat windows larger than 200 by 200.
        if (R.width() > 200 && R.height() > 200)
            SetSearchTool_sorption(R, false);
        const platform::WindowId target = target_.snapshot().hwnd;
        windows.activate(target);
    }
    return true;
}

void TDocking::placePanel(const QRect& physical, bool keepSize, bool noActivate)
{
    // As high as the chat window, but never past the work area: a chat
    // window taller than the screen would hide the panel's bottom bars.
    const QRect area = platform::current().screen().workArea(&w_);
    // The plan's rectangle is physical. The work area also goes through logicalOf before the
    // height is capped.
    const QRect wanted = logicalOf(physical);
    const QRect logical = area.isValid() ? CapHeightToWorkArea(wanted, logicalOf(area)) : wanted;
    if (keepSize) {
        // Not move(): for a window that places the frame, by margins that
        // may be stale (see CallBackXiFuApp).
        w_.setGeometry(QRect(logical.topLeft(), w_.size()));
        note(QStringLiteral("move %1,%2").arg(physical.x()).arg(physical.y()));
    } else {
        w_.setGeometry(logical);
        note(QStringLiteral("place %1,%2 %3x%4%5")
                 .arg(physical.x())
                 .arg(physical.y())
                 .arg(physical.width())
                 .arg(physical.height())
                 .arg(noActivate ? QStringLiteral(" noactivate") : QString()));
    }
    // Show-without-activating applies only to this show and raise, then is cleared so later shows
    // activate normally.
    w_.setAttribute(Qt::WA_ShowWithoutActivating, noActivate);
    if (!w_.isVisible())
        w_.show();
    w_.raise();
    w_.setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void TDocking::hidePanel()
{
    // An already hidden panel writes no "hide" line.
    if (!w_.isVisible())
        return;
    w_.hide();
    note(QStringLiteral("hide"));
}

void TDocking::hideSearchBar()
{
    if (panel_.searchBar() && panel_.searchBar()->isVisible())
        panel_.searchBar()->hide();
}

// --- Hiding and the search bar -----------------------------------------------------

void TDocking::hideSelfBySetup()
{
    hideSearchBar();
    // The search bar always hides; the panel hides and the target is dropped only when the
    // auto-hide habit is 1.
    if (ReadPcUserHabits().VelquoraAutoHide == 1) {
        OldActivationhandle = 0;
        hidePanel();
        target_.clearHwnd();
    }
}

bool TDocking::HideSearchBarForSettings()
{
    // Returns true only when it hid the bar, which makes SetSearchTool_sorption stop.
    if (settingsWindowVisible && settingsWindowVisible() && panel_.searchBar() && panel_.searchBar()->isVisible()) {
        panel_.searchBar()->hide();
        return true;
    }
    return false;
}

void TDocking::SetSearchTool_sorption(const QRect& Rt, bool ParentIsDK)
{
    QWidget* bar = panel_.searchBar();
    if (!bar || HideSearchBarForSettings())
        return;
    // The bar shows only when ShowDSearchToolFlag is 1.
    if (ReadPcUserHabits().ShowDSearchToolFlag != 1) {
        hideSearchBar();
        return;
    }
    const std::optional<SearchBarSpot> spot = SearchBarPlacement(target_.snapshot().kind, Rt, ParentIsDK, DpiScale);
    // With no spot for this kind and rectangle, the bar is left as it is.
    if (!spot)
        return;
    // The bar keeps its current height while it takes the spot's position and width.
    const int height = physicalOf(bar->geometry()).height();
    bar->setGeometry(logicalOf(QRect(spot->x, spot->y, spot->width, height)));
    bar->show();
    bar->raise();
    note(QStringLiteral("bar %1,%2 %3").arg(spot->x).arg(spot->y).arg(spot->width));
}

// --- Re-attach menu -------------------------------------------------------------

void TDocking::BuildAdsorbentMenu()
{
    QAction* item = parts_.reattachItem;
    if (!item)
        return;
    item->setVisible(true);
    // The menu is rebuilt from scratch. It lists clients whose habit exists and is not 1, and a
    // non-numeric value counts as 1, so such clients are left out.
    adsorbentMenu_->clear();
    const PcUserHabits habits = ReadPcUserHabits();
    for (const AdsorbentEntry& entry : kAdsorbentEntries) {
        const QString key = QString::fromLatin1(entry.key);
        if (!HabitHasKey(habits, key) || HabitNumber(habits, key, 1) == 1)
            continue;
        // No "&": a client's name never becomes a keyboard accelerator.
        QAction* action = adsorbentMenu_->addAction(QString::fromUtf8(entry.name).replace('&', QStringLiteral("&&")));
        action->setData(key);
        action->setToolTip(key);
        // Actions made by addAction belong to the menu, so the next clear() removes them with
        // their connections.
        QObject::connect(action, &QAction::triggered, adsorbentMenu_, [this, action] { AdsorbentItemClick(action); });
    }
    item->setVisible(!adsorbentMenu_->actions().isEmpty());
}

void TDocking::AdsorbentItemClick(QAction* item)
{
    if (!item)
        return;
    // The key is read before removal. deleteLater is used because this runs from the action's own
    // triggered signal.
    const QString key = item->data().toString();
    adsorbentMenu_->removeAction(item);
    item->deleteLater();
    const PcUserHabits habits = ReadPcUserHabits();
    if (HabitHasKey(habits, key))
        SavePcUserHabit(key, QStringLiteral("1"), true);
    if (parts_.reattachItem)
        parts_.reattachItem->setVisible(!adsorbentMenu_->actions().isEmpty());
    const PcUserHabits after = ReadPcUserHabits();
    // The universal switch is recomputed from the saved habits, then CheckXiFuAllApp decides
    // whether the target is kept.
    UniversalAttach = after.hasRow && after.raw(QStringLiteral("SorptionApp_100")) == QStringLiteral("1");
    CheckXiFuAllApp();
}

// --- Close button and the close panel ------------------------------------------

bool TDocking::LoadAttachedAppIcon(platform::WindowId wnd, const QString& ExePath, QLabel* picture)
{
    // Tries the window's own icon first, then the file icon of its program at the label's size
    // (32x32 for an empty label). Returns false when neither gives a picture.
    if (!picture)
        return false;
    QPixmap pixmap;
    if (wnd != 0) {
        const QImage icon = platform::current().windows().icon(wnd);
        if (!icon.isNull())
            pixmap = QPixmap::fromImage(icon);
    }
    if (pixmap.isNull() && !ExePath.isEmpty() && QFileInfo(ExePath).isFile()) {
        const QIcon icon = QFileIconProvider().icon(QFileInfo(ExePath));
        if (!icon.isNull())
            pixmap = icon.pixmap(picture->size().isEmpty() ? QSize(32, 32) : picture->size());
    }
    if (pixmap.isNull())
        return false;
    picture->setPixmap(pixmap.scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return true;
}

void TDocking::btnCloseClick()
{
    const targetinfo target = target_.snapshot();
    // Only a docked, non-container client whose docking is not switched off gets the close panel;
    // otherwise the exit choice runs.
    if (target.hwnd != 0 && target.kind != ClientKind::WeComContainer && target.kind != ClientKind::WeChatContainer
        && !IsAttachSwitchedOff(target.kind)) {
        panel_.setRestoredWidth(w_.width());
        // The height beside the client, for "取消 ".
        heightBeforeClosePanel_ = w_.height();
        hiddenByClosePanel_.clear();
        // Only the areas visible now are recorded, so restoreFromClosePanel brings back exactly
        // these.
        for (QWidget* area : std::as_const(parts_.libraryAreas)) {
            if (area->isVisibleTo(&w_)) {
                hiddenByClosePanel_.append(area);
                area->hide();
            }
        }
        for (QWidget* button : std::as_const(parts_.titleButtons))
            button->hide();
        parts_.closePanel->setStyleSheet(QStringLiteral("QWidget#closepnl { background: white; }"));
        parts_.closePanel->show();
        // The panel shrinks to the title bar plus the close panel plus two scaled pixels.
        w_.resize(w_.width(), ScalePixels(DpiScale, 2) + parts_.titleBar->height() + parts_.closePanel->height());
        const QString exePath = GetWindowProcessPath(target.hwnd);
        LoadAttachedAppIcon(target.hwnd, exePath, parts_.appIcon);
        if (parts_.appName)
            parts_.appName->setText(AttachedAppName(target.kind, exePath));
        return;
    }
    // A remembered choice of 1 hides the panel and 2 quits; anything else asks. askExit replaces
    // the dialog when set. ModalFormShowing pauses the docking poll while the dialog is open.
    int choice = iMainFromExitState;
    if (choice != 1 && choice != 2) {
        std::optional<ExitChoice> answer;
        if (askExit) {
            answer = askExit();
        } else {
            ModalFormShowing = true;
            TExitVelquoraFrm dialog(&w_);
            if (ExecModalDialog(dialog) == QDialog::Accepted)
                answer = ExitChoice{dialog.rabMin->isChecked() ? 1 : 2, dialog.chkRememberMe->isChecked()};
            ModalFormShowing = false;
        }
        // A cancelled dialog changes nothing. A remembered answer is stored both in memory and in
        // the registry.
        if (!answer)
            return;
        choice = answer->choice;
        if (answer->remember) {
            iMainFromExitState = choice;
            WriteRegString(kRegKeyProgram, QStringLiteral("MainFromExitState"), QString::number(choice));
        }
    }
    if (choice == 1) {
        OldActivationhandle = 0;
        hidePanel();
    } else if (choice == 2) {
        WriteDebugLog(QStringLiteral("点X退出"));
        w_.close();
    }
}

void TDocking::restoreFromClosePanel()
{
    // The QPointer list skips areas deleted while the close panel was up.
    parts_.closePanel->hide();
    // The library comes back as it was (the switch row only when it showed).
    for (const QPointer<QWidget>& area : std::as_const(hiddenByClosePanel_))
        if (area)
            area->show();
    hiddenByClosePanel_.clear();
    for (QWidget* button : std::as_const(parts_.titleButtons))
        button->show();
    // Back to the size it had beside the client (the height at creation
    // would no longer match the client's).
    const QSize restored = panel_.restoredSize();
    // Without a recorded height, the restored size's height is used; the record is reset to 0
    // afterwards.
    w_.resize(restored.width(), heightBeforeClosePanel_ > 0 ? heightBeforeClosePanel_ : restored.height());
    heightBeforeClosePanel_ = 0;
}

void TDocking::MlSkinButton1Click()
{
    restoreFromClosePanel();
    const platform::WindowId target = target_.snapshot().hwnd;
    if (target != 0)
        platform::current().windows().raise(target);
}

void TDocking::MlSkinButton3Click()
{
    // Switches docking off for this client's kind. The habit is saved first with false and later
    // with true; the key is cleared when the habit is absent, so neither save happens then.
    const targetinfo target = target_.snapshot();
    if (target.hwnd == 0)
        return;
    const PcUserHabits habits = ReadPcUserHabits();
    QString key;
    if (ClientKindNumber(target.kind) > 0 && habits.hasRow) {
        // AliWangWangQt has no switch of its own: it follows AliWangWang's.
        key = SorptionHabitKey(target.kind);
        if (HabitHasKey(habits, key))
            SavePcUserHabit(key, QStringLiteral("0"), false);
        else
            key.clear();
    }
    restoreFromClosePanel();
    hidePanel();
    target_.clearHwnd();
    // After the first save, the rebuilt menu lists this kind for re-attaching.
    BuildAdsorbentMenu();
    // The upload last: the docking poll goes on while the server answers,
    // and what it finds then is not undone here.
    if (!key.isEmpty())
        SavePcUserHabit(key, QStringLiteral("0"), true);
}

void TDocking::MlSkinButton2Click()
{
    // The panel hides first, then the quit action runs if there is one.
    hidePanel();
    WriteDebugLog(QStringLiteral("点击按钮 退出Velquora 退出"));
    if (parts_.quitItem)
        parts_.quitItem->trigger();
}

void TDocking::N20Click()
{
    // Resetting the remembered choice makes the next close ask again.
    iMainFromExitState = 0;
    WriteRegString(kRegKeyProgram, QStringLiteral("MainFromExitState"), QStringLiteral("0"));
}
