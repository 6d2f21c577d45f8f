#pragma once

// The reply preview tooltip: a small rounded window beside the pointer that
// shows a reply's text, one "[视频n]" line per video and thumbnails of its
// pictures. It is made on first use and kept for the run; a mouse button
// pressed anywhere, or the pointer resting elsewhere for some seconds,
// hides it again.

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QTextBrowser;
class QTimer;

// The side of a thumbnail cell (the picture at its top left, the rest white).
inline constexpr int kHintCellSide = 100;
// The side of a thumbnail picture before the display scale.
inline constexpr int kHintPictureSide = 36;

// Where the tooltip of `size` goes for the pointer at `cursor` (logical
// pixels) on the work area `area`: right of and level with the pointer;
// left of it when it would pass the area's right edge, above it when it
// would pass the bottom edge.
QPoint HintPosition(const QPoint& cursor, const QSize& size, const QRect& area);

// The picture of the file scaled to `side` x `side` pixels, smooth, read at
// that size wherever the format allows it; a null image when the file
// cannot be read, is not a picture, or is too large to read whole.
QImage LoadScaledPicture(const QString& file, int side);

class Tfrmhint : public QWidget {
    Q_OBJECT
public:
    explicit Tfrmhint(QWidget* parent = nullptr);

    // Fills the tooltip with one reply and shows it beside the pointer.
    // Nothing happens for blank HTML or while a mouse button is down.
    void ShowContentHint(const QString& html, const QFont& font = QFont());
    // The text, video lines and thumbnails of the reply, in that order.
    void FillHint(const QString& html);

    // One tick of Timer1 (also called by tests).
    void Timer1Timer();

    QWidget* pnlclient = nullptr;
    QTextBrowser* RichEdit1 = nullptr;
    QTimer* Timer1 = nullptr;
    int isec = 0;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void InsertBitmapIntoRichEdit(const QImage& cell);
    int pictures_ = 0;
};

// The tooltip, null until the first ShowContentHint.
// Process-wide: one preview tooltip, made on first use, shows the rows of
// the reply tree and of the attachment list.
extern Tfrmhint* frmhint;

// Whether the left or the right mouse button is down now.
bool IsMouseButtonDown();

// Makes the tooltip when needed and shows one reply in it.
void ShowContentHint(const QString& html, const QFont& font = QFont());
