#pragma once

// A layout that places its widgets left to right and wraps them into rows,
// as the tool-button row and the quick-reply bar need. Hidden widgets take
// no place. arrange() computes the places without moving anything, so the
// callers can size the row from where the buttons would go.

#include <QLayout>
#include <QList>
#include <QRect>

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 2, int vSpacing = 2);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // Where each visible item would go inside rect (contents margins
    // applied), in item order; hidden items are left out.
    QList<QRect> arrange(const QRect& rect) const;
    // The greatest top (relative to rect's top) among the visible items
    // placed inside rect; -1 when none shows.
    int greatestTop(const QRect& rect) const;
    // The bottom of the last visible item placed inside rect; 0 when none.
    int lastBottom(const QRect& rect) const;

private:
    QList<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};
