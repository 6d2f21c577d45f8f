/*
 * Builds the quick search bar for a panel and gives it callbacks instead of the panel itself. The
 * two send callbacks reach the panel's sender only while a QPointer says the panel object still
 * exists. The edit callback copies a tree node into a ReplyEditRequest for the caller's editor.
 * The rebuild callback redraws the reply tree on the selected plate and remembers the focused
 * reply. The caller owns the returned bar.
 */
#include "mainwindow/FrmmaintamselSearchBar.h"

#include "mainwindow/LibraryRecords.h"
#include "mainwindow/ReplySender.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"
#include "mainwindow/ReplyTreeView.h"
#include "mainwindow/SearchToolFrm.h"

#include <QPointer>

TSearchToolFrm* CreateSearchBar(QObject& panel, TSession& session, LibrarySelection& selection, TReplySender& sender,
                                TReplyTree* tree, std::function<bool(const ReplyEditRequest&)> editReply)
{
    // These guards decide whether the lambdas may act after this call returns; the raw sender and
    // selection pointers are only used while the panel guard is still set.
    QPointer<QObject> win(&panel);
    QPointer<TReplyTree> treeRef(tree);
    TReplySender* s = &sender;
    LibrarySelection* selRef = &selection;
    SearchBarCallbacks cb;
    cb.sendString = [win, s](platform::WindowId hwnd, ClientKind kind, int x, int y, const QString& html, bool send) {
        if (win)
            s->send_string(hwnd, kind, x, y, html, send);
    };
    cb.sendFile = [win, s](platform::WindowId hwnd, const Tcontentrecord& record, bool send) {
        if (win)
            s->send_file(hwnd, record, send);
    };
    cb.editReply = [editReply](const TMlvr_mxrDataRec& n) {
        // An unset editor function means nothing can be edited, so the bar is told the reply was
        // not saved.
        if (!editReply)
            return false;
        ReplyEditRequest r;
        r.contentNo = n.contentNo;
        r.content = n.TitleText;
        r.contentPath = n.contentpath;
        r.contentHtml = n.contentHtml;
        // The node keeps the sort as a number and the request carries it as text, for example 7
        // becomes "7".
        r.cSort = QString::number(n.cSort);
        r.cFolderNo = n.folderNo;
        r.cFolderName = n.folderName;
        r.cPlateNo = n.plateNo;
        r.cPlateName = n.Platename;
        r.labelName = n.LabelName;
        r.labelColor = n.LabelColor;
        r.hotKeys = n.hotKeys;
        return editReply(r);
    };
    // The tree is built again on its plate, keeping its focused reply.
    cb.rebuildTree = [win, treeRef, selRef] {
        if (!win || !treeRef)
            return;
        LibrarySelection& sel = *selRef;
        // Cleared first so that a folder row, or no current row, leaves no stale reply number
        // behind.
        sel.view.sMoveContentNo.clear();
        if (treeRef->vdtList && treeRef->model) {
            const TMlvr_mxrDataRec* node = treeRef->model->node(treeRef->vdtList->currentIndex());
            // Folder rows (IsRoot) are not remembered; only a reply's number is kept, and the
            // rebuild can then focus that reply again.
            if (node && !node->IsRoot)
                sel.view.sMoveContentNo = node->contentNo;
        }
        treeRef->showbtnmain2(sel.SelectedPlateIndex, QString());
    };
    return new TSearchToolFrm(session, std::move(cb), selection);
}
