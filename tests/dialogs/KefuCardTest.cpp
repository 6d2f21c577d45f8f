/*
 * Tests the contact card that MakeKefuCard builds from a picture file and a link. The card shows
 * the picture at half size in logical pixels with see-through corners, hides once the pointer is
 * off both the card and the button that showed it or once it loses activation, and opens its link
 * on a click only for http and https. When built with VQ_CARD_SCALE, the whole suite runs at that
 * screen scale, and pointer positions are converted with kScale.
 */
#include "core/Gcommon.h"
#include "dialogs/Ukefu.h"
#include "TestEnv.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#ifdef VQ_CARD_SCALE
// Before the test main makes the application.
static const bool kScaled = [] {
    // QT_SCALE_FACTOR is only read when the application is created, so a static initializer sets
    // it before main runs.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(VQ_CARD_SCALE));
    return true;
}();
constexpr double kScale = VQ_CARD_SCALE;
#else
constexpr double kScale = 1.0;
#endif

namespace {

// A 400 x 400 picture: see-through corners around an opaque square.
QByteArray QrPicture()
{
    // The 60-pixel transparent margin around the black square becomes 30 pixels once the card
    // halves the picture, which is where the corner alpha checks look.
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(60, 60, 280, 280), Qt::black);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bitwise CRC-32 over the bytes, in the form PNG chunks carry. The expression 0u − (crc & 1) is
// all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only for odd
// values.
quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The same picture claiming 20000 x 20000 pixels (a valid header).
QByteArray HugePicture()
{
    // After the 8-byte signature, the header chunk's type sits at 12, its width at 16, its height
    // at 20 and its CRC at 29. The CRC covers the 4 type bytes plus 13 data bytes, 17 bytes from
    // 12, so the changed header still checks as valid.
    QByteArray png = QrPicture();
    const auto put = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, 20000);
    put(20, 20000);
    put(29, Crc32(png.mid(12, 17)));
    return png;
}

class KefuCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = &FreshSimPlatform();
        FreeKefuCard();
        picture = dir.path() + QStringLiteral("/kefu.png");
        WriteTestFile(picture, QrPicture());
    }
    void TearDown() override { FreeKefuCard(); }

    // The sim cursor is in device pixels, so logical points are scaled: at 1.25, (100, 100)
    // becomes (125, 125).
    void pointerAt(const QPoint& logical)
    {
        std::lock_guard lock(sim->mutex);
        sim->cursor = QPoint(qRound(logical.x() * kScale), qRound(logical.y() * kScale));
    }
    // Shows the card under the button, as the main window does.
    TFrmkefu* showUnder(const QRect& button, const QString& link = QStringLiteral("https://kefu.example.com/qr"))
    {
        // MakeKefuCard returns null when the picture cannot be used, and the tests then stop at
        // their ASSERT.
        auto* card = qobject_cast<TFrmkefu*>(MakeKefuCard(picture, link, button));
        if (!card)
            return nullptr;
        // The card is centered under the button: for the button at x 500, width 30, the 200-wide
        // card gets x = 500 + (30 − 200) / 2 = 415, and y = bottom 129 + 1 = 130.
        card->move(button.left() + (button.width() - card->width()) / 2, button.bottom() + 1);
        card->show();
        return card;
    }

    QTemporaryDir dir;
    QString picture;
    platform::sim::SimPlatform* sim = nullptr;
};

TEST_F(KefuCardTest, HalfThePictureInLogicalPixelsWithSeeThroughCorners)
{
    TFrmkefu* card = showUnder(QRect(500, 100, 30, 30));
    ASSERT_NE(card, nullptr);
    // The 400-pixel picture is shown at 200 logical pixels, which is 200 × kScale device pixels.
    EXPECT_EQ(card->size(), QSize(200, 200));
    const int device = qRound(200 * kScale);
    EXPECT_EQ(card->picture().size(), QSize(device, device));
    EXPECT_EQ(card->picture().pixelColor(2, 2).alpha(), 0);
    EXPECT_EQ(card->picture().pixelColor(device / 2, device / 2).alpha(), 255);
    EXPECT_TRUE(card->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(card->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(KefuCardTest, HidesWhenThePointerLeavesCardAndButton)
{
    const QRect first(500, 100, 30, 30);
    TFrmkefu* card = showUnder(first);
    ASSERT_NE(card, nullptr);
    // On the button, then on the card: it stays over several ticks.
    pointerAt(first.center());
    // Each settle(700) spans several of the card's ticks, so it proves the card stays rather than
    // catching it between ticks.
    settle(700);
    EXPECT_TRUE(card->isVisible());
    pointerAt(card->geometry().center());
    settle(700);
    EXPECT_TRUE(card->isVisible());
    // Off both: gone at the next tick.
    pointerAt(QPoint(5, 5));
    EXPECT_TRUE(waitFor([&] { return !card->isVisible(); }, 5000));

    // Shown again from another button: that button keeps it.
    const QRect second(900, 300, 24, 24);
    // Showing again returns the same card; it now follows the second button and its link.
    TFrmkefu* again = showUnder(second, QStringLiteral("https://kefu.example.com/other"));
    ASSERT_EQ(again, card);
    pointerAt(second.center());
    settle(700);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->Fkefuurl, QStringLiteral("https://kefu.example.com/other"));
    card->hide();
}

TEST_F(KefuCardTest, LosingActivationHidesIt)
{
    const QRect button(500, 100, 30, 30);
    TFrmkefu* card = showUnder(button);
    ASSERT_NE(card, nullptr);
    pointerAt(button.center());
    // The card must really be active first; otherwise the hide that follows the other window's
    // activation would prove nothing.
    card->activateWindow();
    ASSERT_TRUE(waitFor([&] { return card->isActiveWindow(); }, 5000));
    QWidget other;
    other.setGeometry(50, 50, 100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(waitFor([&] { return !card->isVisible(); }, 5000));
}

TEST_F(KefuCardTest, AClickOpensOnlyAWebAddress)
{
    struct Case {
        QString link;
        bool opened;
    } cases[] = {
        {QStringLiteral("https://kefu.example.com/qr?id=1"), true},
        {QStringLiteral("http://kefu.example.com/"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QString(), false},
    };
    // Only http and https links reach openedUrls. File, script and empty links open nothing,
    // though the click still lands on the card.
    const QRect button(500, 100, 30, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        sim->openedUrls.clear();
        TFrmkefu* card = showUnder(button, c.link);
        ASSERT_NE(card, nullptr);
        pointerAt(card->geometry().center());
        // (100, 100) is the center of the 200-pixel card in its own logical coordinates.
        QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        EXPECT_EQ(sim->openedUrls.size(), c.opened ? 1 : 0);
        if (c.opened)
            EXPECT_EQ(sim->openedUrls.value(0), c.link);
        card->hide();
    }
}

TEST_F(KefuCardTest, NoCardWithoutAReadablePicture)
{
    const QByteArray good = QrPicture();
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"truncated", good.left(good.size() / 2)},
        {"20000 x 20000", HugePicture()},
        {"not a picture", QByteArray("<html>not found</html>")},
    };
    const QRect button(500, 100, 30, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind of unusable file is written over the good one, and no card may be made from
        // it.
        WriteTestFile(picture, c.bytes);
        EXPECT_EQ(MakeKefuCard(picture, QStringLiteral("https://kefu.example.com/"), button), nullptr);
    }
    // Once the picture is there, the card is made.
    WriteTestFile(picture, good);
    EXPECT_NE(MakeKefuCard(picture, QStringLiteral("https://kefu.example.com/"), button), nullptr);
}

} // namespace
