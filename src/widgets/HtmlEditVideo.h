#pragma once

// How the reply editing control draws a video: a 320x240 box with the
// video's file name (nothing is played).

#include <QObject>
#include <QTextObjectInterface>

class THtmlEditVideo : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                    const QTextFormat& format) override;
};
