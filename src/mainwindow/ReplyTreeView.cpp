/*
 * Builds the reply tree widget with its own model and delegate, then reports mouse gestures as
 * signals with their viewport positions, holding back the click that a double-click's closing
 * release would otherwise report. The row under the mouse is tracked in hot_ and only the old and
 * new rows are repainted. A drag starts only from the current row when it is no folder row and
 * dragAllowed, if set, agrees; it is accepted back only by this same view and only with the reply
 * MIME type. A drop copies the target and dragged rows and hands them to replyDropped on a later
 * pass of the event loop, after the drag has ended.
 */
#include "mainwindow/ReplyTreeView.h"

#include "core/Gcommon.h"
#include "mainwindow/ReplyTreeDelegate.h"
#include "mainwindow/ReplyTreeModel.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFont>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

TReplyTreeView::TReplyTreeView(const LibrarySelection& selection, QWidget* parent)
    : QTreeView(parent), selection_(selection)
{
    setObjectName(QStringLiteral("vdtList"));
    // The model and delegate get the view as parent, so they are deleted with it.
    model_ = new TReplyTreeModel(this);
    setModel(model_);
    delegate_ = new TReplyTreeDelegate(this);
    setItemDelegate(delegate_);

    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setAnimated(true);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setAutoExpandDelay(1000);
    setFrameShape(QFrame::NoFrame);

    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPointSize(9);
    setFont(f);
}

TMlvr_mxrDataRec* TReplyTreeView::nodeAt(const QPoint& pos) const
{
    // indexAt gives an invalid index below the last row, and node returns nullptr for it.
    return model_->node(indexAt(pos));
}

int TReplyTreeView::rowHeight() const
{
    // For example, a DpiScale of 1.5 gives 37.5, which qRound makes 38.
    return qRound(DpiScale * 25);
}

void TReplyTreeView::ensureLaidOut()
{
    // Runs the layout Qt put off after a model change; updateGeometries then sets the scroll bar
    // range from that layout.
    executeDelayedItemsLayout();
    updateGeometries();
}

void TReplyTreeView::setHot(const QModelIndex& index)
{
    // The same row again needs no repaint; hot_ is a persistent index, so it follows moved rows
    // and turns invalid when its row is removed.
    if (hot_ == index)
        return;
    const QModelIndex old = hot_;
    hot_ = index;
    if (old.isValid())
        viewport()->update(visualRect(old));
    if (index.isValid())
        viewport()->update(visualRect(index));
}

void TReplyTreeView::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Checked on the release: only a release after a left press of this view can report
    // leftClicked.
    leftPressed_ = event->button() == Qt::LeftButton;
    releaseEndsDoubleClick_ = false;
    Q_EMIT mouseDown(pos, event->button());
    QTreeView::mousePressEvent(event);
}

void TReplyTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QPoint global = event->globalPosition().toPoint();
    const Qt::MouseButton button = event->button();
    // The base class handles the release first, so listeners of the signals see the selection and
    // current row after it.
    QTreeView::mouseReleaseEvent(event);
    // The release that ends a double-click is no click of its own.
    if (button == Qt::LeftButton && leftPressed_ && !releaseEndsDoubleClick_)
        Q_EMIT leftClicked(pos);
    // Both flags are cleared so the next press starts with no state left from this one.
    leftPressed_ = false;
    releaseEndsDoubleClick_ = false;
    Q_EMIT mouseUp(pos, global, button);
}

void TReplyTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    QTreeView::mouseDoubleClickEvent(event);
    if (button == Qt::LeftButton) {
        // The release that follows this double-click finds releaseEndsDoubleClick_ set and emits
        // no leftClicked, although leftPressed_ is set as for a press.
        releaseEndsDoubleClick_ = true;
        leftPressed_ = true;
        Q_EMIT leftDoubleClicked(pos);
    }
}

void TReplyTreeView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The hot row follows the mouse on every move, with or without a button held.
    setHot(indexAt(pos));
    Q_EMIT mouseMoved(pos);
    QTreeView::mouseMoveEvent(event);
}

void TReplyTreeView::leaveEvent(QEvent* event)
{
    // Leaving the view clears the hot row, so no row stays painted as hovered.
    setHot(QModelIndex());
    QTreeView::leaveEvent(event);
}

void TReplyTreeView::startDrag(Qt::DropActions)
{
    const QModelIndex index = currentIndex();
    const TMlvr_mxrDataRec* node = model_->node(index);
    // Folder rows never drag; without a dragAllowed hook every reply row may.
    if (!node || node->IsRoot || (dragAllowed && !dragAllowed(index)))
        return;
    leftPressed_ = false; // the release after a drag is no click
    auto* drag = new QDrag(this);
    drag->setMimeData(model_->mimeData({index}));
    // exec runs until the drag ends and offers only a move.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

bool TReplyTreeView::acceptsDrag(const QDropEvent* event) const
{
    // Drags from another widget or with another MIME type are refused, and so is any drag while
    // dropAllowed is set and returns false.
    return event->source() == this && event->mimeData()->hasFormat(QString::fromLatin1(kReplyDragMime))
           && (!dropAllowed || dropAllowed());
}

void TReplyTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // An ignored drag shows no drop indicator and cannot be dropped here.
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void TReplyTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void TReplyTreeView::dropEvent(QDropEvent* event)
{
    const bool accepted = acceptsDrag(event);
    // The rows are read before the base dropEvent, while the current row and the drop position
    // still name the dragged and target rows.
    const TMlvr_mxrDataRec* target = accepted ? nodeAt(event->position().toPoint()) : nullptr;
    const TMlvr_mxrDataRec* dragged = accepted ? model_->node(currentIndex()) : nullptr;
    // The drop is handled only with both rows found and a replyDropped hook set.
    const bool handle = target && dragged && replyDropped;
    // Copies by value keep the rows as they were at the drop, even if the model's rows are
    // replaced before the deferred call runs.
    const TMlvr_mxrDataRec targetCopy = target ? *target : TMlvr_mxrDataRec();
    const TMlvr_mxrDataRec draggedCopy = dragged ? *dragged : TMlvr_mxrDataRec();
    // Ends the drag state and the drop mark; the model takes nothing.
    QTreeView::dropEvent(event);
    if (!handle)
        return;
    // The proposed action is the move that startDrag offered.
    event->acceptProposedAction();
    // The server call waits; it runs once the drag has ended.
    QPointer<TReplyTreeView> self(this);
    // A zero-delay timer runs the callback after drag handling returns; the QPointer and the
    // second check of replyDropped cover a view destroyed or a hook cleared meanwhile.
    QTimer::singleShot(0, this, [self, targetCopy, draggedCopy] {
        if (self && self->replyDropped)
            self->replyDropped(targetCopy, draggedCopy);
    });
}
