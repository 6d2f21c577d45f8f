/*
 * Moves the attachment area between three states: hidden, floating as a drop-down over the reply
 * tree, and pinned into the library's layout in the tree's place. pinned_ records which of the
 * last two it is in. dropDown, pinClick and closeClick take the area into or out of that layout
 * and enable, disable, show or hide the tree to match. setContent swaps the caption and the body's
 * stretch for the panel's widgets.
 */
#include "mainwindow/AttachmentArea.h"

#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MainWindowLayoutParts.h"
#include "widgets/ButtonPictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Height of the drop-down.
constexpr int kDropDownHeight = 200;
} // namespace

TAttachmentArea::TAttachmentArea(QWidget* library) : QWidget(library), library_(library)
{
    setObjectName(QStringLiteral("pan_FileGL"));
    setAutoFillBackground(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(4, 4, 4, 4);
    head_ = new QHBoxLayout;
    caption_ = new QLabel(QStringLiteral("全部"), this);
    head_->addWidget(caption_, 1);
    btnFileGLPin = titleButton(this, "btnFileGLPin", ButtonPicture::Pin, QString());
    btnFileGLClose = titleButton(this, "btnFileGLClose", ButtonPicture::Close, QString());
    head_->addWidget(btnFileGLPin);
    head_->addWidget(btnFileGLClose);
    column_->addLayout(head_);
    // The stretch holds the body's place until setContent takes it out.
    column_->addStretch(1);
    // Built hidden, so nothing shows until dropDown or pinClick.
    hide();
    connect(btnFileGLPin, &QToolButton::clicked, this, [this] { pinClick(); });
    connect(btnFileGLClose, &QToolButton::clicked, this, [this] { closeClick(); });
}

void TAttachmentArea::setTree(QWidget* tree) { tree_ = tree; }

QLayout* TAttachmentArea::libraryColumn() const { return library_->layout(); }

void TAttachmentArea::dropDown()
{
    // removeWidget does nothing when the area is not in the column, so dropDown works from the
    // hidden state as well as from pinned.
    libraryColumn()->removeWidget(this);
    pinned_ = false;
    // With no tree yet, the drop-down starts at top 0.
    const int top = tree_ ? tree_->y() : 0;
    setGeometry(mainlayout::attachmentDropDown(top, kDropDownHeight, window()->width()));
    show();
    raise();
    btnFileGLPin->show();
    if (tree_) {
        tree_->show();
        // The tree stays visible under the drop-down but takes no input.
        tree_->setEnabled(false);
    }
}

void TAttachmentArea::pinClick()
{
    if (pinned_) {
        // Out of the column and the tree shown again first: the drop-down
        // starts at the tree's top as the column places it then.
        libraryColumn()->removeWidget(this);
        if (tree_)
            tree_->show();
        dropDown();
        return;
    }
    if (tree_) {
        // Enabled again before it is hidden, so it takes input when shown again.
        tree_->setEnabled(true);
        tree_->hide();
    }
    // Added at the end of the library's column. From then on the layout sizes the area, and
    // followWindowWidth leaves it alone.
    libraryColumn()->addWidget(this);
    pinned_ = true;
    show();
}

void TAttachmentArea::closeClick()
{
    hide();
    if (tree_) {
        tree_->setEnabled(true);
        tree_->show();
    }
}

void TAttachmentArea::followWindowWidth()
{
    // Only the floating area is moved. Its own y() and height() keep the drop-down's top and its
    // 200-pixel height.
    if (!pinned_)
        setGeometry(mainlayout::attachmentDropDown(y(), height(), window()->width()));
}

void TAttachmentArea::setContent(QWidget* tabs, QWidget* list, QLayout* bottom)
{
    // caption_ is null after the first call, so the caption is deleted only once.
    if (caption_) {
        head_->removeWidget(caption_);
        delete caption_;
        caption_ = nullptr;
    }
    head_->insertWidget(0, tabs, 1);
    // The placeholder's stretch gives way to the list.
    if (QLayoutItem* last = column_->itemAt(column_->count() - 1); last && last->spacerItem())
        delete column_->takeAt(column_->count() - 1);
    // Stretch 1 gives the list whatever height the head row and the bottom row leave.
    column_->addWidget(list, 1);
    column_->addLayout(bottom);
}
