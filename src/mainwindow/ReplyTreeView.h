#pragma once

// vdtList: the owner-drawn tree of folder and reply rows. It reports the
// gestures with the position of their event (viewport coordinates) and
// leaves their meaning to TReplyTree.

#include "mainwindow/LibraryRecords.h"

#include <QModelIndex>
#include <QPoint>
#include <QStringList>
#include <QTreeView>

#include <functional>

class TReplyTreeModel;
class TReplyTreeDelegate;

class TReplyTreeView : public QTreeView {
    Q_OBJECT
public:
    // `selection` is the panel's; the rows are painted by it (batch marks,
    // the located reply).
    explicit TReplyTreeView(const LibrarySelection& selection, QWidget* parent = nullptr);

    const LibrarySelection& selection() const { return selection_; }

    TReplyTreeModel* replyModel() const { return model_; }
    TReplyTreeDelegate* replyDelegate() const { return delegate_; }
    // The node of the row at a viewport position; nullptr below the last row.
    TMlvr_mxrDataRec* nodeAt(const QPoint& pos) const;

    // The row under the mouse (hot-row tracking).
    QModelIndex hotIndex() const { return hot_; }
    // Round(DpiScale × 25).
    int rowHeight() const;
    // Runs a pending layout now, so that row positions and the scroll
    // range are those of the present rows.
    void ensureLaidOut();

    // The words of the search box, for the highlighting of found text.
    QStringList searchWords;

    // Whether a drag may start on a row, and whether a drop is accepted.
    std::function<bool(const QModelIndex&)> dragAllowed;
    std::function<bool()> dropAllowed;
    // A reply dropped: the rows under the drop and the dragged (focused)
    // one, as they were at the drop. Runs after the drag has ended.
    std::function<void(const TMlvr_mxrDataRec& target, const TMlvr_mxrDataRec& dragged)> replyDropped;

Q_SIGNALS:
    void leftClicked(QPoint pos);
    void leftDoubleClicked(QPoint pos);
    void mouseDown(QPoint pos, Qt::MouseButton button);
    void mouseUp(QPoint pos, QPoint globalPos, Qt::MouseButton button);
    void mouseMoved(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHot(const QModelIndex& index);
    bool acceptsDrag(const QDropEvent* event) const;

    const LibrarySelection& selection_;
    TReplyTreeModel* model_ = nullptr;
    TReplyTreeDelegate* delegate_ = nullptr;
    QPersistentModelIndex hot_;
    bool leftPressed_ = false;
    bool releaseEndsDoubleClick_ = false;
};
