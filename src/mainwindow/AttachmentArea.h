#pragma once

// The attachment panel's area in the main window's library part
// (pan_FileGL): a head row with the caption and the pin and close buttons
// above the panel's body. It shares the library part with the reply tree
// and is in one of three states: hidden; dropped down over the tree (the
// tree shows but takes no input); or pinned in the tree's place, filling it
// (the tree hidden). The window makes it with its areas, gives it the tree
// once that is made and opens it from the tool row; the attachment panel
// fills it.

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLayout;
class QToolButton;
class QVBoxLayout;

class TAttachmentArea : public QWidget {
    Q_OBJECT
public:
    // Made hidden in `library`, whose column takes it while it is pinned.
    explicit TAttachmentArea(QWidget* library);

    // The reply tree it drops down over and whose place it takes (none
    // until the tree is made).
    void setTree(QWidget* tree);

    // The attachments button: out of the library's column, over the tree,
    // at the tree's top, 200 high, as wide as the window - 30 and 10 from
    // the left, in front; the pin button shows; the tree shows, disabled.
    void dropDown();
    // The pin button: floating, the area moves into the tree's place and
    // fills it (the tree hidden); pinned, it drops down again.
    void pinClick();
    // The close button: hidden; the tree enabled and shown in its place.
    void closeClick();
    // While it floats its width follows the window's; its top and height stay.
    void followWindowWidth();

    // The attachment panel's parts: the tabs take the caption's place in the
    // head row; the list (stretching) and the row below it take the body.
    void setContent(QWidget* tabs, QWidget* list, QLayout* bottom);

private:
    QLayout* libraryColumn() const;

    QWidget* library_;
    QPointer<QWidget> tree_;
    QVBoxLayout* column_ = nullptr;
    QHBoxLayout* head_ = nullptr;
    QWidget* caption_ = nullptr;
    QToolButton* btnFileGLPin = nullptr;
    QToolButton* btnFileGLClose = nullptr;
    // In the tree's place; closed there, it stays there until it drops down.
    bool pinned_ = false;
};
