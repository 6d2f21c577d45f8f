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
    return chat.width() < 500 || chat.height() < 500;
}

} // namespace

int DpiPixels(int screenDpi, int n)
{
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
    const int centre = L + (R - L) / 2;
    const int d70 = DpiPixels(in.screenDpi, 70);
    const bool onScreen = T < in.screenHeight;

    auto placeAt = [&](int xRight, int xLeft, int y, int height) {
        plan.place = true;
        plan.keepSize = in.closePanelShown;
        plan.rect = QRect(right ? xRight : xLeft, y, W, height);
    };
    auto clickAt = [&](int x, int y) { plan.click = QPoint(x, y); };

    plan.known = true;
    switch (in.kind) {
    case 11:
    case 12:
        placeAt(R, L - W, T, B - T);
        clickAt(centre, B - d70);
        plan.richEditInput = true;
        break;
    case 13:
    case 14:
    case 15:
    case 60:
        placeAt(R, L - W, T - 1, B - T + 2);
        clickAt(centre, B - d70);
        break;
    case 20:
    case 21:
        if (BelowMinimum(in.chat)) {
            plan.forget = true;
            break;
        }
        if (in.kind == 21 && !in.closePanelShown)
            placeAt(R - 7, L - W + 7, T + 6, B - T - 13);
        else
            placeAt(R - 6, L - W + 6, T + 6, B - T - 13);
        clickAt(centre, B - d70);
        break;
    case 22:
    case 29:
    case 28:
    case 96:
    case 97: {
        const bool weCom = in.kind == 28 || in.kind == 96 || in.kind == 97;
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
    case 30: {
        // The web workbench draws its own title bar above its window.
        const int g = in.pddWebWorkbench ? 2 : 0;
        const int f = in.pddWebWorkbench ? 42 : 0;
        if (in.closePanelShown)
            placeAt(R, L - W, T, B - T + f);
        else
            placeAt(R + g, L - W - g, T + g - f, B - T + f);
        clickAt(centre, B - d70);
        break;
    }
    case 32:
        if (BelowMinimum(in.chat))
            break;
        placeAt(R, L - W, T - 1, B - T + 2);
        clickAt(centre, B - d70);
        break;
    case 40:
    case 80:
        placeAt(R, L - W, T, B - T);
        clickAt(centre, B - d70);
        break;
    case 41:
        placeAt(R, L - W, T, B - T);
        clickAt(centre - DpiPixels(in.screenDpi, 100), B - d70);
        break;
    case 50:
        placeAt(R, L - W, T - 1, B - T + 2);
        clickAt(L + (R - L) / 3 * 2, B - DpiPixels(in.screenDpi, 40));
        break;
    case 70:
        if (BelowMinimum(in.chat))
            break;
        placeAt(R - 4, L - W, T + 4, B - T - 8);
        clickAt(centre, B - d70);
        break;
    case 81:
        placeAt(R, L - W, T, B - T + 1);
        clickAt(centre, B - d70);
        break;
    case 90:
    case 100: {
        const int s4 = ScalePixels(in.dpiScale, 4);
        if (onScreen)
            placeAt(R - s4, L + s4 - W, T, B - T - ScalePixels(in.dpiScale, 6));
        clickAt(centre, B - d70);
        break;
    }
    case 98:
    case 99:
        // Our own containers: the click point stays the embedded client's.
        placeAt(R, L - W, T - 1, B - T + 2);
        break;
    default:
        plan.known = false;
        break;
    }
    return plan;
}

std::optional<SearchBarSpot> SearchBarPlacement(int kind, const QRect& chat, bool parentIsDK, double dpiScale)
{
    const int L = chat.x();
    const int B = chat.y() + chat.height();
    const int Wd = chat.width();
    auto S = [dpiScale](int n) { return ScalePixels(dpiScale, n); };
    switch (kind) {
    case 11:
    case 12:
    case 30:
    case 40:
    case 41:
    case 60:
    case 80:
        return SearchBarSpot{L, B, Wd};
    case 13:
    case 14:
    case 15:
    case 28:
    case 32:
    case 50:
        return SearchBarSpot{L, B + 1, Wd};
    case 20:
        return SearchBarSpot{L + 6, B - 6, Wd - 13};
    case 21:
        return SearchBarSpot{L + 7, B - 7, Wd - 13};
    case 22:
    case 29:
        return parentIsDK ? SearchBarSpot{L - 80, B, Wd + 80} : SearchBarSpot{L, B, Wd};
    case 70:
        return SearchBarSpot{L + 4, B - 4, Wd - 8};
    case 90:
    case 100:
        return SearchBarSpot{L + S(8), B - S(6), Wd - S(16)};
    case 98:
    case 99:
        return SearchBarSpot{L + S(100), B - S(2), Wd - S(100)};
    default:
        return std::nullopt;
    }
}
