#pragma once

// The reply tree's data: folder rows over reply rows, each row a copy of
// the library fields it shows (TMlvr_mxrDataRec). The tree holds nothing of
// its own: every build starts again from the library tables.

#include "mainwindow/LibraryRecords.h"
#include "data/MemTable.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

// The MIME type of a reply dragged inside the tree.
inline constexpr char kReplyDragMime[] = "application/x-velquora-reply";

class TReplyTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    struct Folder {
        TMlvr_mxrDataRec node;
        std::vector<TMlvr_mxrDataRec> replies;
    };

    explicit TReplyTreeModel(QObject* parent = nullptr);

    // A model reset for the whole life of the object: the rows are empty
    // from its start, change only inside one, and it ends on every path out
    // of a build.
    class Reset {
    public:
        explicit Reset(TReplyTreeModel& model);
        ~Reset();
        Reset(const Reset&) = delete;
        Reset& operator=(const Reset&) = delete;
        std::vector<Folder>& folders() { return model_.folders_; }

    private:
        TReplyTreeModel& model_;
        std::vector<Folder> old_;
    };

    const std::vector<Folder>& folders() const { return folders_; }
    // The node of a row; nullptr for an invalid index.
    TMlvr_mxrDataRec* node(const QModelIndex& index);
    const TMlvr_mxrDataRec* node(const QModelIndex& index) const;
    QModelIndex folderIndex(int folder) const;
    QModelIndex replyIndex(int folder, int reply) const;
    // Replies listed under the folder row of `index` (0 for a reply row).
    int replyCount(const QModelIndex& index) const;
    // Every reply row, folder by folder (for marking in batch mode).
    void forEachReply(const std::function<void(TMlvr_mxrDataRec&)>& f);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Dragging stays inside the tree: a reply row carries its contentNo;
    // dropping is handled by the tree itself, never by the model.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    std::vector<Folder> folders_;
};

namespace replytree {

// Whether an item between "<" and ">" of `str` names an existing file: it
// holds a ".", is longer than 4 characters and exists. Items are taken
// from the left, each between the first "<" and the next ">", the text then
// cut after its first ">".
bool bmpisexist(const QString& str);

// The picture mark of a reply: "ctxt" unless `contentpath` holds "<" and
// ">" with the first "<" before the first ">" and `contentHtml` holds
// "<IMG" (any case); then "cbmp" when bmpisexist finds a file in
// `contentpath` with "%20" read as a blank, else "cerr".
QString ConNameOf(const QString& contentpath, const QString& contentHtml);

// The rows of one build of the tree.
struct Build {
    std::vector<TReplyTreeModel::Folder> folders;
    bool plateHasFolders = false; // false: CurFolder is emptied
    bool anyExpanded = false;     // TreeExpanded
    int focusFolder = -1;         // the folder row to focus
    int focusReplyFolder = -1;    // the reply row to focus (folder, reply)
    int focusReply = -1;
    int rowCounter = 0;           // folders and replies counted
    int lastReplyNumber = 0;      // the counter at the last reply; 0 without replies
    // Unfiltered builds: the reply rows' numbers, as (stored row of the
    // content table, number).
    std::vector<std::pair<int, int>> recNos;
};

// Steps 2 to 8 of a build over the library's folder and reply tables,
// without changing them: the plate's folders in fSort order, under each its
// replies that pass the search in cSort order (ties in stored order).
// `searchstr` empty lists every reply and numbers the rows; otherwise it
// is trimmed and every one of its words must occur in one of the six
// search fields (SearchFilter.h). Folders in `collapsed` are built
// collapsed (a search opens all).
Build BuildRows(const MemTable& folderTable, const MemTable& contentTable, const QString& plateno,
                const QString& searchstr, const QString& contentNo, const QString& folderNo,
                const QStringList& collapsed);

// Writes the numbers of an unfiltered build into the RecNo column of the
// content table it was built from. Only changed rows are written; the
// table's filter and index are set as they were after.
void WriteRecNos(MemTable& contentTable, const std::vector<std::pair<int, int>>& recNos);

} // namespace replytree
