#include "mainwindow/FrmmaintamselSearchBar.h"

#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"
#include "mainwindow/ReplyTreeView.h"
#include "mainwindow/SearchToolFrm.h"

#include <QPointer>

TSearchToolFrm* CreateSearchBar(TFrmmaintamsel& window, TReplyTree* tree,
                                std::function<bool(const ReplyEditRequest&)> editReply)
{
    QPointer<TFrmmaintamsel> win(&window);
    QPointer<TReplyTree> treeRef(tree);
    SearchBarCallbacks cb;
    cb.sendString = [win](platform::WindowId hwnd, ClientKind kind, int x, int y, const QString& html, bool send) {
        if (win)
            win->send_string(hwnd, kind, x, y, html, send);
    };
    cb.sendFile = [win](platform::WindowId hwnd, const Tcontentrecord& record, bool send) {
        if (win)
            win->send_file(hwnd, record, send);
    };
    cb.editReply = [editReply](const TMlvr_mxrDataRec& n) {
        if (!editReply)
            return false;
        ReplyEditRequest r;
        r.contentNo = n.contentNo;
        r.content = n.TitleText;
        r.contentPath = n.contentpath;
        r.contentHtml = n.contentHtml;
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
    cb.rebuildTree = [win, treeRef] {
        if (!win)
            return;
        LibrarySelection& sel = win->selection();
        sel.view.sMoveContentNo.clear();
        if (treeRef && treeRef->vdtList && treeRef->model) {
            const TMlvr_mxrDataRec* node = treeRef->model->node(treeRef->vdtList->currentIndex());
            if (node && !node->IsRoot)
                sel.view.sMoveContentNo = node->contentNo;
        }
        win->showbtnmain2(sel.SelectedPlateIndex, QString());
    };
    return new TSearchToolFrm(window.session(), std::move(cb), window.selection());
}
