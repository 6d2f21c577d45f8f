#pragma once

// A small reply library in the data module's tables, and the reply tree
// shown offscreen over it.

#include "data/FlookupDM.h"
#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "mainwindow/LibraryRecords.h"
#include "data/LibraryRows.h"
#include "mainwindow/ReplyTree.h"
#include "mainwindow/ReplyTreeModel.h"
#include "mainwindow/ReplyTreeView.h"
#include "core/TextHelpers.h"
#include "data/UserHabits.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace replytree_test {

// The selection and every global the tree reads back to their start values.
inline void ResetTreeGlobals(LibrarySelection& sel)
{
    sel.CurPlate = Tpalterecord();
    sel.CurFolder = Tfolderrecord();
    sel.CurContent = Tcontentrecord();
    sel.BatchMode = false;
    sel.LocatedRecNo = 0;
    sel.s_PlateNo.clear();
    sel.SelectedPlateIndex = 0;
    sel.view = TReplyTreeViewState();
    sel.CurTarget.set(targetinfo());
    HotkeyMode = 0;
    DpiScale = 1.0f;
}

struct Reply {
    QString no;
    QString plate;
    QString folder;
    int sort = 0;
    QString content;
    QString label = {};
    QString color = {};
    QString hotKeys = {};
    QString path = {};
    QString html = {};
};

inline void AddPlate(MemTable& t, const QString& no, const QString& name, int sort)
{
    t.Append();
    t.FieldByName(QStringLiteral("plateNo")).SetString(no);
    t.FieldByName(QStringLiteral("name")).SetString(name);
    t.FieldByName(QStringLiteral("sort")).SetInteger(sort);
    t.Post();
}

inline void AddFolder(MemTable& t, const QString& no, const QString& plate, const QString& name, int sort)
{
    t.Append();
    t.FieldByName(QStringLiteral("folderNo")).SetString(no);
    t.FieldByName(QStringLiteral("fPlateNo")).SetString(plate);
    t.FieldByName(QStringLiteral("folderName")).SetString(name);
    t.FieldByName(QStringLiteral("fSort")).SetInteger(sort);
    t.FieldByName(QStringLiteral("fPlateName")).SetString(QStringLiteral("页签") + plate);
    t.Post();
}

// A reply row with its pinyin fields as the loader fills them (upper case).
inline void AddReply(MemTable& t, const Reply& r)
{
    t.Append();
    const auto set = [&t](const char* field, const QString& value) {
        t.FieldByName(QString::fromLatin1(field)).SetString(value);
    };
    set("contentNo", r.no);
    set("cPlateNo", r.plate);
    set("cFolderNo", r.folder);
    t.FieldByName(QStringLiteral("cSort")).SetInteger(r.sort);
    set("content", r.content);
    set("labelName", r.label);
    set("color", r.color);
    set("hotKeys", r.hotKeys);
    set("contentPath", r.path);
    set("contentHtml", r.html);
    set("cPlateName", QStringLiteral("页签") + r.plate);
    QString full, head;
    GetPinyin(r.content, full, head);
    set("contentPinyin", full.toUpper());
    set("contentPinyinHead", head.toUpper());
    GetPinyin(r.label, full, head);
    set("labelNamePinyin", full.toUpper());
    set("labelNamePinyinHead", head.toUpper());
    t.Post();
}

// The data module with empty library tables, installed as FlookupDM, and
// the selection the tree under test is given.
struct LibraryTables {
    TFlookupDM dm;
    LibrarySelection sel;

    LibraryTables()
    {
        ResetTreeGlobals(sel);
        for (MemTable* t : {&dm.cdsPlate, &dm.cdsPlate_Team})
            RebuildDataSet(*t, QString::fromLatin1(TChatPlateRow));
        for (MemTable* t : {&dm.cdsfolder, &dm.cdsFolder_Team})
            RebuildDataSet(*t, QString::fromLatin1(TChatFolderRow));
        for (MemTable* t : {&dm.cdsContent, &dm.cdsContent_Team, &dm.HotkeyContentData})
            RebuildDataSet(*t, QString::fromLatin1(TChatContentRow));
        RebuildDataSet(dm.UserHabitData, QString::fromLatin1(kPcUserHabitsSpec));
        FlookupDM = &dm;
    }
    ~LibraryTables()
    {
        FlookupDM = nullptr;
        ResetTreeGlobals(sel);
    }

    // One habit value (the row is made on first use).
    void setHabit(const char* key, const QString& value)
    {
        MemTable& h = dm.UserHabitData;
        if (h.RecordCount() == 0) {
            h.Append();
            h.Post();
        }
        h.First();
        h.FieldByName(QString::fromLatin1(key)).SetString(value);
        h.Post();
    }
};

// The tree as text: "F1[c1,c2] F2-[c3]", a "-" after a collapsed folder.
inline QString TreeText(TReplyTree& tree)
{
    QStringList parts;
    TReplyTreeModel& m = *tree.model;
    for (int f = 0; f < m.rowCount(); ++f) {
        const QModelIndex fi = m.index(f, 0);
        QStringList replies;
        for (int r = 0; r < m.rowCount(fi); ++r)
            replies << m.node(m.index(r, 0, fi))->contentNo;
        parts << m.node(fi)->folderNo + (tree.vdtList->isExpanded(fi) ? QString() : QStringLiteral("-"))
                     + QLatin1Char('[') + replies.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return parts.join(QLatin1Char(' '));
}

// The index of the row of a reply (or of a folder, when `folder` is set).
inline QModelIndex RowOf(TReplyTree& tree, const QString& key, bool folder = false)
{
    TReplyTreeModel& m = *tree.model;
    for (int f = 0; f < m.rowCount(); ++f) {
        const QModelIndex fi = m.index(f, 0);
        if (folder && m.node(fi)->folderNo == key)
            return fi;
        for (int r = 0; !folder && r < m.rowCount(fi); ++r) {
            const QModelIndex ri = m.index(r, 0, fi);
            if (m.node(ri)->contentNo == key)
                return ri;
        }
    }
    return {};
}

inline QString CurrentKey(TReplyTree& tree)
{
    const TMlvr_mxrDataRec* n = tree.model->node(tree.vdtList->currentIndex());
    if (!n)
        return QString();
    return n->IsRoot ? n->folderNo : n->contentNo;
}

// Runs events until `done` holds; false after `ms`.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    return QTest::qWaitFor(done, ms);
}

// Lets queued main-thread jobs run.
inline void Settle(int ms = 30)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A mouse event sent straight to a widget, as the window system would.
inline void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, const QPoint& pos)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void Click(QWidget* w, const QPoint& pos, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(w, QEvent::MouseButtonPress, button, pos);
    SendMouse(w, QEvent::MouseButtonRelease, button, pos);
}

// Press, release, press, double-click, release: what a double-click brings.
inline void DoubleClick(QWidget* w, const QPoint& pos)
{
    Click(w, pos);
    SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, pos);
    SendMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, pos);
    SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, pos);
}

} // namespace replytree_test
