#pragma once

// The records that carry a library item through the interface, and the
// selection state of the reply library (LibrarySelection). The attached
// chat window's holder, TTargetHolder, lives in ChatTarget.h.

#include "chatclient/ChatTarget.h"
#include "platform/Windows.h"

#include <QString>
#include <QStringList>

#include <mutex>

enum TSCGroupsState { gsCollapsed, gsExpanded };

// The node of the reply tree (folder and reply rows), of the attachment
// list (attachment rows) and of the search bar's list. Fields in this order.
struct TMlvr_mxrDataRec {
    QString Platename;
    QString plateNo;
    QString folderName;
    QString folderNo;        // attachment rows: the type code "01", "02", "03"
    int fsort = 0;           // folder rows only
    QString contentpath;
    QString contentHtml;
    QString contentNo;       // attachment rows: attachmentId
    int contentRecNo = 0;    // the reply's row number in the last unfiltered build
    int cSort = 0;
    bool IsRoot = false;     // folder row
    QString TitleText;       // folder name, reply text, or an attachment's local path
    quint32 TitleColor = 0;  // Windows colour value
    QString SubText;
    TSCGroupsState State = gsExpanded; // folder rows only
    QString LabelName;       // attachment rows: the uploaded file name
    QString LabelColor;      // "1" to "7"
    QString sConName;        // "ctxt", "cbmp" or "cerr"
    QString hotKeys;         // six hex digits; "000000" or "" for none
    int itype = 0;           // the search bar: 0 reply, 1 attachment
    bool isSelected = false; // marked in batch mode
};

// One reply (or attachment) as the commands and the send routines see it.
struct Tcontentrecord {
    QString Platename;
    QString plateNo;
    QString folderName;
    QString folderNo;
    QString content;
    QString contentNo;
    QString contentpath;
    QString contentHtml;
    int cSort = 0;
    int contentRecNo = 0;
};

struct Tpalterecord {
    QString name;
    QString no;
    int psort = 0;
};

struct Tfolderrecord {
    QString name;
    QString no;
    int fsort = 0;
};


// The hover preview's state.
struct THoverPreviewState {
    QString oldtxt;  // text of the row whose preview is shown
    QString oldtxt2;
    QString sRowNo;
    QString sLastNo; // the row of the preview timer's last run
    bool bShow = false;
};

// The reply tree's view state that outlives one build of the tree.
struct TReplyTreeViewState {
    // The row counter reached by the last unfiltered build of the tree.
    int ContentRowCount = 0;
    // At least one folder row was built expanded.
    bool TreeExpanded = false;
    // The reply to focus while a move rebuilds the tree.
    QString sMoveContentNo;
    // folderNo of every folder the user collapsed; lives for the run, both libraries.
    QStringList CollapseFolderList;
    THoverPreviewState HoverPreview;
};

// What the user has selected in the reply library, and the chat window the
// panel is attached to. The panel owns one and lends it, by reference, to
// the parts that read or change it (the tree, the commands, the menus, the
// attachment panel, the search bar, the docking and the send paths); a
// test gives each part the one of its fixture. Main thread, except
// CurTarget, which is read by every send path through its holder.
struct LibrarySelection {
    // The plate, folder and reply the commands act on.
    Tpalterecord CurPlate;
    Tfolderrecord CurFolder;
    Tcontentrecord CurContent;
    // Batch selection mode: clicks mark replies instead of sending them.
    bool BatchMode = false;
    // contentRecNo of the reply shown by "定位到话术位置"; 0 none.
    int LocatedRecNo = 0;
    // The plate row's selection: the key of the plate last clicked and the
    // selected plate's 0-based position (-1 when the library has no plates).
    QString s_PlateNo;
    int SelectedPlateIndex = -1;
    // The attached chat window.
    TTargetHolder CurTarget;
    // The tree's view state.
    TReplyTreeViewState view;
};
