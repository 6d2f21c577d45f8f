#pragma once

// The customer-service card: the service's QR picture (see-through parts
// included) shown under the contact button. A click opens the service's
// link; the card hides once the pointer is on neither the card nor the
// button, or when it loses activation. It is made once and kept for the run.

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

class QTimer;

class TFrmkefu : public QWidget {
    Q_OBJECT
public:
    // `parentRect`: the button's rectangle on the screen (logical pixels).
    TFrmkefu(const QString& pngfilepath, const QRect& parentRect, const QString& kefuurl, QWidget* parent = nullptr);

    // False when the picture could not be read; such a card is not shown.
    bool loaded() const { return !picture_.isNull(); }
    // The scaled picture (device pixels, with its pixel ratio).
    const QImage& picture() const { return picture_; }

    QRect FparentRect;
    QString Fkefuurl;
    QTimer* Timer1 = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Timer1Timer();
    QImage picture_;
};

// The makeKefuCard hook of the main window: the one card, made on first use
// from the picture (nullptr while none could be made), which from then on
// takes the rectangle and link of each call.
QWidget* MakeKefuCard(const QString& picturePath, const QString& link, const QRect& controlRect);
// Frees the card (tests).
void FreeKefuCard();
