/*
 * Turns a recognised chat window's rectangle and screen numbers into a docking plan and a
 * search-bar spot, with no window calls of its own. PlanDocking takes the chat window's edges and,
 * for each client kind, picks a panel rectangle on the chosen side, a click point in the input box
 * and some flags. Anything a case does not set keeps DockPlan's defaults. Offsets that must follow
 * the screen go through DpiPixels or ScalePixels, and both round through RoundHalfEven.
 * SearchBarPlacement reads the same rectangle to put the bar along the chat window's bottom edge.
 */
#include "chatclient/DockPlacement.h"

#include <cmath>

namespace {

int RoundHalfEven(double v)
{
    double whole = std::floor(v);
    const double rest = v - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return int(whole);
}

// Clients whose windows are too small for the panel to sit beside them
// usefully (their secondary dialogs share the main window's class).
bool BelowMinimum(const QRect& chat)
{
    // Stricter than TooSmallToDock's 200: the kinds that check this refuse chat windows 200 to 499
    // pixels on a side, which would otherwise pass.
    return chat.width() < 500 || chat.height() < 500;
}

} // namespace

int DpiPixels(int screenDpi, int n)
{
    // At 120 DPI, n = 70 gives 87.5, which rounds to 88; at 96 DPI, n comes back unchanged.
    return RoundHalfEven(double(screenDpi) * n / 96.0);
}

int ScalePixels(double dpiScale, int n)
{
    return RoundHalfEven(dpiScale * n);
}

bool TooSmallToDock(const QRect& chat)
{
    return chat.width() < 200 || chat.height() < 200;
}

DockPlan PlanDocking(const DockInput& in)
{
    DockPlan plan;
    const int L = in.chat.x();
    const int T = in.chat.y();
    const int R = L + in.chat.width();
    const int B = T + in.chat.height();
    const int W = in.panelWidth;
    const bool right = in.side == 1;
    // Integer division: a chat window 1001 pixels wide at L = 0 has its centre at 500.
    const int centre = L + (R - L) / 2;
    const int d70 = DpiPixels(in.screenDpi, 70);
    // A chat window whose top is at or below the screen's height counts as off screen; only the
    // WeChat family and the Chrome/Universal kinds look at this.
    const bool onScreen = T < in.screenHeight;

    // With side 1 the panel takes xRight, and R puts it exactly at the chat window's right edge;
    // otherwise it takes xLeft, usually L - W, which ends the panel at the chat window's left
    // edge.
    auto placeAt = [&](int xRight, int xLeft, int y, int height) {
        plan.place = true;
        plan.keepSize = in.closePanelShown;
        plan.rect = QRect(right ? xRight : xLeft, y, W, height);
    };
    auto clickAt = [&](int x, int y) { plan.click = QPoint(x, y); };

    // Every listed case keeps known true, even when it places nothing; only the default case
    // clears it.
    plan.known = true;
    switch (in.kind) {
    case ClientKind::AliWangWang:
    case ClientKind::Qianniu:
        placeAt(R, L - W, T, B - T);
        clickAt(centre, B - d70);
        plan.richEditInput = true;
        break;
    case ClientKind::DingTalk:
    case ClientKind::AliWangWangQt:
    case ClientKind::Ali1688:
    case ClientKind::Doudian:
        placeAt(R, L - W, T - 1, B - T + 2);
        clickAt(centre, B - d70);
        break;
    case ClientKind::QiDian:
    case ClientKind::QQ:
        // Known but neither placed nor clicked; forget makes the next tick try again.
        if (BelowMinimum(in.chat)) {
            plan.forget = true;
            break;
        }
        if (in.kind == ClientKind::QQ && !in.closePanelShown)
            placeAt(R - 7, L - W + 7, T + 6, B - T - 13);
        else
            placeAt(R - 6, L - W + 6, T + 6, B - T - 13);
        clickAt(centre, B - d70);
        break;
    case ClientKind::WeChatAssistant:
    case ClientKind::WeChat:
    case ClientKind::WeCom:
    case ClientKind::WeComConsult:
    case ClientKind::WeComConsult2: {
        const bool weCom = in.kind == ClientKind::WeCom || in.kind == ClientKind::WeComConsult
            || in.kind == ClientKind::WeComConsult2;
        if (onScreen) {
            if (weCom)
                placeAt(R, L - W, T - 1, B - T + 2);
            else
                placeAt(R, L - W, T, B - T);
            plan.noActivate = weCom;
        } else if (in.closePanelShown) {
            plan.hide = true;
        }
        clickAt(centre, B - DpiPixels(in.screenDpi, weCom ? 40 : 70));
        break;
    }
    case ClientKind::Pinduoduo: {
        // The web workbench draws its own title bar above its window.
        const int g = in.pddWebWorkbench ? 2 : 0;
        // With the web workbench and no close panel, the rectangle starts 2 pixels beyond the chat
        // window's edge and 40 pixels above its top, and is 42 pixels taller.
        const int f = in.pddWebWorkbench ? 42 : 0;
        if (in.closePanelShown)
            placeAt(R, L - W, T, B - T + f);
        else
            placeAt(R + g, L - W - g, T + g - f, B - T + f);
        clickAt(centre, B - d70);
        break;
    }
    case ClientKind::Knock:
        // Unlike QQ, a too-small window here sets no flag and no click point, so the current click
        // point is kept.
        if (BelowMinimum(in.chat))
            break;
        placeAt(R, L - W, T - 1, B - T + 2);
        clickAt(centre, B - d70);
        break;
    case ClientKind::DongDong:
    case ClientKind::BossZhipin:
        placeAt(R, L - W, T, B - T);
        clickAt(centre, B - d70);
        break;
    case ClientKind::Jingmai:
        placeAt(R, L - W, T, B - T);
        clickAt(centre - DpiPixels(in.screenDpi, 100), B - d70);
        break;
    case ClientKind::Feishu:
        placeAt(R, L - W, T - 1, B - T + 2);
        // The division comes before the multiply: a width of 1000 gives 333 * 2 = 666 pixels from
        // the left edge.
        clickAt(L + (R - L) / 3 * 2, B - DpiPixels(in.screenDpi, 40));
        break;
    case ClientKind::Zhaocaimao:
        if (BelowMinimum(in.chat))
            break;
        placeAt(R - 4, L - W, T + 4, B - T - 8);
        clickAt(centre, B - d70);
        break;
    case ClientKind::Kuaishou:
        placeAt(R, L - W, T, B - T + 1);
        clickAt(centre, B - d70);
        break;
    case ClientKind::Chrome:
    case ClientKind::Universal: {
        const int s4 = ScalePixels(in.dpiScale, 4);
        if (onScreen)
            placeAt(R - s4, L + s4 - W, T, B - T - ScalePixels(in.dpiScale, 6));
        clickAt(centre, B - d70);
        break;
    }
    case ClientKind::WeComContainer:
    case ClientKind::WeChatContainer:
        // Our own containers: the click point stays the embedded client's.
        placeAt(R, L - W, T - 1, B - T + 2);
        break;
    default:
        plan.known = false;
        break;
    }
    return plan;
}

// y is the chat window's bottom edge plus a per-kind offset, so the bar starts just under or
// slightly inside the window; kinds not listed, None among them, give no spot.
std::optional<SearchBarSpot> SearchBarPlacement(ClientKind kind, const QRect& chat, bool parentIsDK, double dpiScale)
{
    const int L = chat.x();
    const int B = chat.y() + chat.height();
    const int Wd = chat.width();
    auto S = [dpiScale](int n) { return ScalePixels(dpiScale, n); };
    switch (kind) {
    case ClientKind::AliWangWang:
    case ClientKind::Qianniu:
    case ClientKind::Pinduoduo:
    case ClientKind::DongDong:
    case ClientKind::Jingmai:
    case ClientKind::Doudian:
    case ClientKind::BossZhipin:
        return SearchBarSpot{L, B, Wd};
    case ClientKind::DingTalk:
    case ClientKind::AliWangWangQt:
    case ClientKind::Ali1688:
    case ClientKind::WeCom:
    case ClientKind::Knock:
    case ClientKind::Feishu:
        return SearchBarSpot{L, B + 1, Wd};
    case ClientKind::QiDian:
        return SearchBarSpot{L + 6, B - 6, Wd - 13};
    case ClientKind::QQ:
        return SearchBarSpot{L + 7, B - 7, Wd - 13};
    case ClientKind::WeChatAssistant:
    case ClientKind::WeChat:
        // Inside our container the bar starts 80 pixels further left and is 80 pixels wider, so
        // its right end stays at the chat window's right edge.
        return parentIsDK ? SearchBarSpot{L - 80, B, Wd + 80} : SearchBarSpot{L, B, Wd};
    case ClientKind::Zhaocaimao:
        return SearchBarSpot{L + 4, B - 4, Wd - 8};
    case ClientKind::Chrome:
    case ClientKind::Universal:
        return SearchBarSpot{L + S(8), B - S(6), Wd - S(16)};
    case ClientKind::WeComContainer:
    case ClientKind::WeChatContainer:
        return SearchBarSpot{L + S(100), B - S(2), Wd - S(100)};
    default:
        return std::nullopt;
    }
}
