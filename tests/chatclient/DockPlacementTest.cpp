/*
 * Tests the placement arithmetic for docking a panel beside a chat window and a search bar under
 * it, all as pure functions with no windows. The tests cover DPI and scale rounding and the
 * minimum size for docking. They check PlanDocking's plan for each client kind, side, DPI and
 * flag, and SearchBarPlacement's spot for each kind. At builds a DockInput at 96 DPI for the kChat
 * window with a 300-pixel panel, With applies one change to a copy, and ExpectPlan compares every
 * field of the returned DockPlan with an Expected.
 */
#include "chatclient/DockPlacement.h"

#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

// Readable failures (found by argument-dependent lookup).
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
static void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << "(" << p.x() << ", " << p.y() << ")";
}
// Prints a search bar spot as its position and width, so that failed optional comparisons in the
// search bar test are readable.
static void PrintTo(const SearchBarSpot& s, std::ostream* os)
{
    *os << "(" << s.x << ", " << s.y << ") width " << s.width;
}

namespace {

// Both functions round halves to the even neighbour. At 120 DPI, 70 x 120 / 96 = 87.5 becomes 88,
// 2.5 becomes 2 and 7.5 becomes 8. At 110 DPI, 70 gives 80.2 and becomes 80.
TEST(DockPlacementTest, ScaledPixelsRoundHalvesToEven)
{
    struct Case {
        int dpi;
        int n;
        int expected;
    };
    const Case dpiCases[] = {
        {96, 70, 70}, {120, 70, 88}, // 87.5
        {120, 2, 2},                 // 2.5
        {120, 6, 8},                 // 7.5
        {144, 70, 105}, {120, 40, 50}, {110, 70, 80},
    };
    for (const Case& c : dpiCases)
        EXPECT_EQ(DpiPixels(c.dpi, c.n), c.expected) << "D(" << c.n << ") at " << c.dpi;

    // 1.5 x 3 = 4.5 becomes 4, the even neighbour, not 5.
    EXPECT_EQ(ScalePixels(1.25, 2), 2);  // 2.5
    EXPECT_EQ(ScalePixels(1.25, 6), 8);  // 7.5
    EXPECT_EQ(ScalePixels(1.25, 4), 5);
    EXPECT_EQ(ScalePixels(1.5, 3), 4);   // 4.5
    EXPECT_EQ(ScalePixels(1.0, 100), 100);

    // A window is too small when either side is under 200 pixels; exactly 200 x 200 may dock.
    EXPECT_TRUE(TooSmallToDock(QRect(0, 0, 199, 600)));
    EXPECT_TRUE(TooSmallToDock(QRect(0, 0, 600, 199)));
    EXPECT_FALSE(TooSmallToDock(QRect(0, 0, 200, 200)));
}

// The WeChat window of the examples: (100, 50)-(900, 650).
const QRect kChat(100, 50, 800, 600);

// The fields are filled by position in the case table, so their order (rect, click, then the five
// flags) must not change; a missing rect means plan.place is expected to be false.
struct Expected {
    std::optional<QRect> rect; // none: no placement runs
    std::optional<QPoint> click;
    bool keepSize = false;
    bool noActivate = false;
    bool hide = false;
    bool forget = false;
    bool richEdit = false;
};

struct Case {
    const char* what;
    DockInput in;
    Expected out;
};

// Side 1 gives the right-hand cases; side 2, and side 0 for kind 28, give the left-hand ones.
DockInput At(int kind, QRect chat = kChat, int side = 1)
{
    DockInput in;
    in.kind = ClientKindFromNumber(kind);
    in.chat = chat;
    in.panelWidth = 300;
    in.side = side;
    in.screenDpi = 96;
    in.screenHeight = 1080;
    in.dpiScale = 1.0;
    return in;
}

// Takes the input by value and returns the changed copy, so changes can be nested, as in
// With(With(At(30), pddWeb), closePanel).
DockInput With(DockInput in, auto change)
{
    change(in);
    return in;
}

// SCOPED_TRACE puts the case name in every failure below; every listed case must be known, and
// rect is compared only when both sides place.
void ExpectPlan(const Case& c)
{
    SCOPED_TRACE(c.what);
    const DockPlan plan = PlanDocking(c.in);
    EXPECT_TRUE(plan.known);
    EXPECT_EQ(plan.place, c.out.rect.has_value());
    if (plan.place && c.out.rect) {
        EXPECT_EQ(plan.rect, *c.out.rect);
    }
    EXPECT_EQ(plan.click, c.out.click);
    EXPECT_EQ(plan.keepSize, c.out.keepSize);
    EXPECT_EQ(plan.noActivate, c.out.noActivate);
    EXPECT_EQ(plan.hide, c.out.hide);
    EXPECT_EQ(plan.forget, c.out.forget);
    EXPECT_EQ(plan.richEditInput, c.out.richEdit);
}

TEST(DockPlacementTest, PanelGoesBesideTheChatWindowPerKind)
{
    auto closePanel = [](DockInput& in) { in.closePanelShown = true; };
    auto pddWeb = [](DockInput& in) { in.pddWebWorkbench = true; };
    auto hiDpi = [](DockInput& in) {
        in.screenDpi = 120;
        in.dpiScale = 1.25;
    };
    // Its top at y 1100 is past the 1080-pixel screen, so no placement runs, yet a click point is
    // still worked out from its bottom at 1700.
    const QRect below(100, 1100, 800, 600);
    // 480 pixels wide, under 500: the kinds 32 and 70 cases expect an empty Expected, meaning no
    // placement, no click and no flags.
    const QRect small(100, 50, 480, 600);

    // Worked example for kind 29 on the right: x = 100 + 800 = 900, and on the left 100 - 300 =
    // -200. The click is at the middle, 100 + 400 = 500, and 70 above the bottom, 650 - 70 = 580.
    // At 120 DPI the 70 scales to 88.
    const std::vector<Case> cases = {
        {"WeChat, right", At(29), {QRect(900, 50, 300, 600), QPoint(500, 650 - 70)}},
        {"WeChat, left", At(29, kChat, 2), {QRect(-200, 50, 300, 600), QPoint(500, 580)}},
        {"WeChat, close panel open: position only", With(At(29), closePanel),
         {QRect(900, 50, 300, 600), QPoint(500, 580), true}},
        {"WeChat below the screen", At(29, below), {std::nullopt, QPoint(500, 1700 - 70)}},
        {"WeChat below the screen, close panel open", With(At(29, below), closePanel),
         {std::nullopt, QPoint(500, 1630), false, false, true}},
        {"WeChat at 120 DPI", With(At(29), hiDpi), {QRect(900, 50, 300, 600), QPoint(500, 650 - 88)}},
        {"WeCom", At(28), {QRect(900, 49, 300, 602), QPoint(500, 650 - 40), false, true}},
        {"WeCom, left", At(28, kChat, 0), {QRect(-200, 49, 300, 602), QPoint(500, 610), false, true}},
        {"WeCom at 120 DPI", With(At(28), hiDpi), {QRect(900, 49, 300, 602), QPoint(500, 650 - 50), false, true}},
        {"WeCom consultation", At(97), {QRect(900, 49, 300, 602), QPoint(500, 610), false, true}},
        {"WeCom below the screen", At(96, below), {std::nullopt, QPoint(500, 1700 - 40)}},
        {"Aliwangwang", At(11), {QRect(900, 50, 300, 600), QPoint(500, 580), false, false, false, false, true}},
        {"DingTalk", At(13, kChat, 2), {QRect(-200, 49, 300, 602), QPoint(500, 580)}},
        {"QiDian", At(20), {QRect(894, 56, 300, 587), QPoint(500, 580)}},
        {"QiDian, left", At(20, kChat, 2), {QRect(-194, 56, 300, 587), QPoint(500, 580)}},
        {"QQ", At(21), {QRect(893, 56, 300, 587), QPoint(500, 580)}},
        {"QQ, left", At(21, kChat, 2), {QRect(-193, 56, 300, 587), QPoint(500, 580)}},
        {"QQ, close panel open", With(At(21), closePanel), {QRect(894, 56, 300, 587), QPoint(500, 580), true}},
        {"QQ 400 x 600: tried again next tick", At(21, QRect(100, 50, 400, 600)),
         {std::nullopt, std::nullopt, false, false, false, true}},
        {"Pinduoduo", At(30), {QRect(900, 50, 300, 600), QPoint(500, 580)}},
        {"Pinduoduo web", With(At(30), pddWeb), {QRect(902, 10, 300, 642), QPoint(500, 580)}},
        {"Pinduoduo web, left", With(At(30, kChat, 2), pddWeb), {QRect(-202, 10, 300, 642), QPoint(500, 580)}},
        {"Pinduoduo web, close panel open", With(With(At(30), pddWeb), closePanel),
         {QRect(900, 50, 300, 642), QPoint(500, 580), true}},
        {"Knock", At(32), {QRect(900, 49, 300, 602), QPoint(500, 580)}},
        {"Knock under 500", At(32, small), {}},
        {"Jingmai at 120 DPI", With(At(41), hiDpi), {QRect(900, 50, 300, 600), QPoint(500 - 125, 650 - 88)}},
        {"Feishu", At(50), {QRect(900, 49, 300, 602), QPoint(100 + 266 * 2, 650 - 40)}},
        {"58", At(70), {QRect(896, 54, 300, 592), QPoint(500, 580)}},
        {"58, left", At(70, kChat, 2), {QRect(-200, 54, 300, 592), QPoint(500, 580)}},
        {"58 under 500", At(70, small), {}},
        {"Kuaishou", At(81), {QRect(900, 50, 300, 601), QPoint(500, 580)}},
        {"any window", At(100), {QRect(896, 50, 300, 594), QPoint(500, 580)}},
        {"any window, DpiScale 1.25", With(At(100), hiDpi), {QRect(895, 50, 300, 592), QPoint(500, 562)}},
        {"Chrome, left, DpiScale 1.25", With(At(90, kChat, 2), hiDpi), {QRect(-195, 50, 300, 592), QPoint(500, 562)}},
        {"any window below the screen", At(100, below), {std::nullopt, QPoint(500, 1630)}},
        {"our WeChat container", At(99), {QRect(900, 49, 300, 602)}},
        {"our WeCom container, left", At(98, kChat, 2), {QRect(-200, 49, 300, 602)}},
    };
    // Each case runs in ExpectPlan under its own trace name.
    for (const Case& c : cases)
        ExpectPlan(c);

    // Kinds 33 and 0 have no docking rules, so their plans are not known.
    EXPECT_FALSE(PlanDocking(At(33)).known);
    EXPECT_FALSE(PlanDocking(At(0)).known);
}

// For kind 29 the bar sits at the chat window's bottom edge across its width. With parentIsDK set,
// kinds 29 and 22 widen to x 20 and width 880, while kind 11 does not. Kinds 81, 96 and 97 get no
// bar. For kind 99 at scale 1.25 the bar gives up its left 125 pixels: x 225, width 675.
TEST(DockPlacementTest, SearchBarGoesUnderTheChatWindowPerKind)
{
    struct BarCase {
        int kind;
        bool parentIsDK;
        double scale;
        std::optional<SearchBarSpot> spot;
    };
    const BarCase cases[] = {
        {29, false, 1.0, SearchBarSpot{100, 650, 800}},
        {29, true, 1.0, SearchBarSpot{20, 650, 880}},
        {22, true, 1.0, SearchBarSpot{20, 650, 880}},
        {11, true, 1.0, SearchBarSpot{100, 650, 800}},
        {28, false, 1.0, SearchBarSpot{100, 651, 800}},
        {20, false, 1.0, SearchBarSpot{106, 644, 787}},
        {21, false, 1.0, SearchBarSpot{107, 643, 787}},
        {70, false, 1.0, SearchBarSpot{104, 646, 792}},
        {100, false, 1.0, SearchBarSpot{108, 644, 784}},
        {90, false, 1.25, SearchBarSpot{110, 642, 780}},
        {99, false, 1.25, SearchBarSpot{225, 648, 675}},
        {98, false, 1.0, SearchBarSpot{200, 648, 700}},
        {81, false, 1.0, std::nullopt},
        {96, false, 1.0, std::nullopt},
        {97, false, 1.0, std::nullopt},
    };
    for (const BarCase& c : cases) {
        // Comparing the optionals covers both cases: no spot must come back as nullopt, and a spot
        // must match in all three fields.
        EXPECT_EQ(SearchBarPlacement(ClientKindFromNumber(c.kind), kChat, c.parentIsDK, c.scale), c.spot)
            << "kind " << c.kind << (c.parentIsDK ? " embedded" : "") << " scale " << c.scale;
    }
}

} // namespace
