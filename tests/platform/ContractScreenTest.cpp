// Screen's contract on both backends: one DPI unit, physical, at every
// scale; work areas in physical pixels.

#include "ContractDesktop.h"

#include "platform/Screen.h"

#include <QtGlobal>

namespace {

// dpiFor and ScreenDpi are the physical DPI (Windows' effective DPI);
// DpiScale leaves out what Qt scales itself, so a logical pixel constant
// ends up `scale` physical pixels either way; the comma-list send's offset
// of 23 pixels at 100 % follows ScreenDpi.
TEST(ContractScreen, OneDpiUnitAtEveryScale)
{
    VQ_CONTRACT_DESKTOP(desktop);
    const struct {
        double scale;
        int dpi;
        int offset23;
    } cases[] = {{1.0, 96, 23}, {1.5, 144, 35}, {2.0, 192, 46}};
    for (const auto& c : cases) {
        SCOPED_TRACE(desktop->name().toStdString() + " scale " + std::to_string(c.scale));
        const auto r = desktop->screenAt(c.scale);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->dpi, c.dpi);
        EXPECT_EQ(r->screenDpi, c.dpi);
        EXPECT_NEAR(r->dpiScale * r->pixelRatio, c.scale, 0.01);
        EXPECT_EQ(qRound(r->screenDpi / 96.0 * 23), c.offset23);
    }
}

// Qt keeps each screen's top-left unscaled: a screen right of a 1920-wide
// primary at 150 % starts at 1920 physical, and its panel's 20 logical
// pixels are 30 physical from there.
TEST(ContractScreen, WorkAreaOfASecondaryScreenIsNotScaledTwice)
{
    const struct {
        QRect logical;
        QPoint origin;
        double ratio;
        QRect physical;
    } cases[] = {
        {{0, 0, 1920, 1040}, {0, 0}, 1.0, {0, 0, 1920, 1040}},
        {{0, 0, 1280, 693}, {0, 0}, 1.5, {0, 0, 1920, 1040}},
        {{1920, 20, 1280, 700}, {1920, 0}, 1.5, {1920, 30, 1920, 1050}},
        {{-1280, 0, 640, 500}, {-1280, 0}, 2.0, {-1280, 0, 1280, 1000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PhysicalScreenRect(c.logical, c.origin, c.ratio), c.physical) << c.logical.x();
}

} // namespace
