#pragma once

// The quick search bar ("聊天助手_筛选栏"): a narrow frameless window that
// the docking places under the chat client's input box. It lists the
// replies and attachment files of the current library that match the typed
// text and puts the chosen one into the attached chat window. Main thread.

#include "core/Session.h"
#include "data/ClientKind.h"
#include "mainwindow/LibraryRecords.h"
#include "data/MemTable.h"
#include "platform/Windows.h"

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;

namespace searchbar {

// The reply rows of `contents` that match `text` (as the edit gives it,
// upper-cased), in plate, folder and sort order; `focusContentNo` names the
// row to focus (-1: none). Found through the kept search buffer the library
// view searches (FindMatchingRows), so a keystroke costs what it costs there;
// the table itself keeps its filter, index and position.
struct Found {
    std::vector<TMlvr_mxrDataRec> rows;
    int focus = -1;
};
Found SearchContents(const MemTable& contents, const QString& text, const QString& focusContentNo);
// The attachment rows whose upper-cased originalName holds `text`, in table
// order (FindMatchingAttachments).
std::vector<TMlvr_mxrDataRec> SearchAttachments(const MemTable& attachments, const QString& text);

// Horizontal zones of a row from `left` to `right` (inclusive pixels).
struct RowZones {
    int sendLeft = 0;   // the send icon: sendLeft <= x <= sendRight
    int sendRight = 0;
    int editLeft = -1;  // the edit area: editLeft <= x <= right; -1 without one
    int textRight = 0;  // where a reply's text ends
};
RowZones ZonesOf(int left, int right, double scale, int sendIconWidth, bool editAllowed);

// Where each word of `words` is drawn in red over `text` starting at
// `textLeft`: the first character's index and x. A word's search stops at
// the first place whose x lies beyond `stop`.
struct Highlight {
    int index = 0;
    int length = 0;
    int x = 0;
};
std::vector<Highlight> HighlightsOf(const QString& text, const QStringList& words, int textLeft, int stop,
                                   const std::function<int(const QString&)>& advance);

} // namespace searchbar

// The parts of the program the bar reaches, set at its creation.
struct SearchBarCallbacks {
    std::function<void(platform::WindowId hwnd, ClientKind kind, int x, int y, const QString& html, bool send)>
        sendString;
    std::function<void(platform::WindowId hwnd, const Tcontentrecord& record, bool send)> sendFile;
    // The reply editor, modal, for the reply of `node`; true on OK.
    std::function<bool(const TMlvr_mxrDataRec& node)> editReply;
    // After an edit: the main tree is rebuilt keeping its focused reply.
    std::function<void()> rebuildTree;
};

class TSearchToolModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<TMlvr_mxrDataRec> rows);
    const std::vector<TMlvr_mxrDataRec>& rows() const { return rows_; }
    const TMlvr_mxrDataRec* node(const QModelIndex& index) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<TMlvr_mxrDataRec> rows_;
};

class TSearchToolList : public QListView {
    Q_OBJECT
public:
    explicit TSearchToolList(QWidget* parent = nullptr);
    const TMlvr_mxrDataRec* nodeAt(const QPoint& viewportPos) const;
    int hotRow = -1;
    QStringList searchWords; // the typed words, as typed
    bool editAllowed = false;
};

class TSearchToolDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TSearchToolDelegate(TSearchToolList* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TSearchToolList* list_;
};

class TSearchToolFrm : public QWidget {
    Q_OBJECT
public:
    // `session` gives the library searched and the signed-in user; it
    // outlives the bar. `selection` is the panel's: a row clicked becomes
    // its reply.
    TSearchToolFrm(TSession& session, SearchBarCallbacks callbacks, LibrarySelection& selection,
                   QWidget* parent = nullptr);

    SearchBarCallbacks callbacks;
    // The reply the next rebuild of the list focuses.
    QString sEditContentNo;

    QWidget* panSearch = nullptr;
    QLineEdit* EditSearchEdit = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* panSearchToolList = nullptr;
    TSearchToolList* vdtSearchToolList = nullptr;
    QScrollBar* sbListscrollbar = nullptr;
    QTimer* altZTimer = nullptr;

    const std::vector<TMlvr_mxrDataRec>& rows() const { return model_->rows(); }
    // Editing from the bar: the personal library, or the team library with
    // the right to edit it.
    bool EditAllowed() const;

    void EditSearchEditChange();
    bool DoSearch(const QString& text);
    // Gestures at a point of the list's view port.
    void vdtSearchToolListClick(const QPoint& pos);
    void vdtSearchToolListDblClick(const QPoint& pos);
    void listEnter();
    void SendNode(const TMlvr_mxrDataRec* node, bool send);
    void EditContent(const TMlvr_mxrDataRec* node);
    void btnCloseClick();
    // One look at the keys (the 250 ms timer runs it).
    void DoTimer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillRecords(const TMlvr_mxrDataRec& node);
    bool overEditZone(const QPoint& pos) const;
    bool overSendZone(const QPoint& pos) const;
    void focusEditByClick();

    TSession& session_;
    LibrarySelection& sel_;
    TSearchToolModel* model_ = nullptr;
    QString prompt_;
    bool clickSent_ = false;
    bool releaseEndsDoubleClick_ = false;
};
