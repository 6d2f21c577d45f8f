// The button pictures: every one draws at the sizes and scales the windows
// use, without any icon theme.

#include "widgets/ButtonPictures.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// How many pixels of the picture are not transparent.
int inkedPixels(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 64)
                ++n;
    return n;
}

} // namespace

TEST(ButtonPictures, OurDrawingsShowAtEverySizeAndScale)
{
    for (ButtonPicture picture : kAllButtonPictures) {
        SCOPED_TRACE(int(picture));
        const QIcon icon = ownButtonIcon(picture);
        ASSERT_FALSE(icon.isNull());
        for (int size : {12, 16, 24}) {
            for (qreal scale : {1.0, 2.0}) {
                const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);
                // Drawn for the scale, not blown up from the smaller size.
                EXPECT_EQ(pixmap.size(), QSize(size, size) * scale) << size << " at " << scale;
                const int inked = inkedPixels(pixmap);
                EXPECT_GT(inked, size * scale / 4) << size << " at " << scale;
                // A line drawing, not a filled square.
                EXPECT_LT(inked, size * size * scale * scale / 2) << size << " at " << scale;
            }
        }
        // Whatever the theme holds, the button gets a picture.
        EXPECT_FALSE(buttonIcon(picture).pixmap(QSize(16, 16)).isNull());
    }
}

TEST(ButtonPictures, EachPictureIsItsOwnDrawing)
{
    QSet<QByteArray> seen;
    for (ButtonPicture picture : kAllButtonPictures) {
        const QImage image = ownButtonIcon(picture).pixmap(QSize(24, 24)).toImage();
        const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        EXPECT_FALSE(seen.contains(bytes)) << "picture " << int(picture) << " looks like another";
        seen.insert(bytes);
    }
}

TEST(ButtonPictures, AButtonShowsThePictureInsteadOfACaptionAndKeepsItsHint)
{
    QToolButton button;
    button.setText(QStringLiteral("×"));
    button.setToolTip(QStringLiteral("关闭公告"));
    setButtonPicture(&button, ButtonPicture::Close, 12);
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_EQ(button.toolTip(), QStringLiteral("关闭公告"));
    EXPECT_EQ(button.iconSize(), QSize(12, 12));
    EXPECT_GT(inkedPixels(button.icon().pixmap(button.iconSize())), 0);

    // The dock toggle: one picture pressed, another not.
    const QIcon toggle = toggleButtonIcon(ButtonPicture::Dock, ButtonPicture::Float);
    const QImage on = toggle.pixmap(QSize(16, 16), 1.0, QIcon::Normal, QIcon::On).toImage();
    const QImage off = toggle.pixmap(QSize(16, 16), 1.0, QIcon::Normal, QIcon::Off).toImage();
    EXPECT_EQ(on, ownButtonIcon(ButtonPicture::Dock).pixmap(QSize(16, 16)).toImage());
    EXPECT_EQ(off, ownButtonIcon(ButtonPicture::Float).pixmap(QSize(16, 16)).toImage());
}
