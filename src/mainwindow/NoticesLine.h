#pragma once

// The notices line at the bottom of the main window: the server's notices
// (or the built-in tips) scrolling by one after another, the switch to the
// next one and the close button. The line owns its marquee's state; the
// window only places it and lays out the bottom bar when it closes.

#include <QStringList>
#include <QWidget>

struct TSession;
class QLabel;
class QTimer;
class QToolButton;

class TNoticesLine : public QWidget {
    Q_OBJECT
public:
    // The six tips of the line, in their order.
    static const QStringList kBuiltInTips;

    // The session names the user in the operation log.
    TNoticesLine(const TSession& session, QWidget* parent);

    QLabel* Lbltip = nullptr;
    // The switch to the next notice (left) and the send icon of the first tip.
    QWidget* MlSkinPanel1 = nullptr;
    QWidget* MlSkinPanel2 = nullptr;
    QToolButton* btnClose_Tip = nullptr;
    // The marquee's step (50 ms) and its rest between notices (1.5 s).
    QTimer* Timer_TipScrollStrat = nullptr;
    QTimer* Timer_TipScrollStop = nullptr;

    // The notices shown, in order.
    QStringList GGList;
    // The marquee may step (false while the pointer is on the line).
    bool bTipScrollState = false;
    // The user closed the line.
    bool bClose_Tip = false;

    void Timer_TipScrollStratTimer();
    void Timer_TipScrollStopTimer();
    void LbltipClick();
    void MlSkinPanel1Click();
    void btnClose_TipClick();
    void pntbottomMouseEnter();
    void pntbottomMouseLeave();
    // Starts the marquee (the end of start-up).
    void startTipScroll();
    // While the panel is hidden or minimised the marquee's timers rest;
    // back on the screen, the one that ran picks up where it was.
    void pauseTipScroll();
    void resumeTipScroll();
    // Shows the notice at `index` at the line's start.
    void placeTip(int index);
    // The close button ends the line as a strip of its own, at `width`.
    void placeCloseButton(int width);

Q_SIGNALS:
    // The user closed the line (it is hidden already).
    void closedByUser();

private:
    const TSession& session_;
    // Which marquee timer a pause stopped: 0 none, 1 the step, 2 the rest.
    int tipScrollPaused_ = 0;
    // Clicks on the switch panel are ignored until then.
    qint64 tipSwitchQuietUntilMs = 0;
};
