/*
 * Holds the reply tree as a two-level model of folders and their replies and builds those rows
 * from the folder and content tables. BuildRows picks one plate's folders and replies, sorts them,
 * applies the search and the collapsed list, numbers the rows and records which folder or reply
 * should get the focus. Its result is loaded between the begin and end calls that a Reset object
 * makes around the model's lifetime. The index functions encode the tree in the internal id alone,
 * so node, parent and rowCount recover any record from an index without a pointer. WriteRecNos
 * writes the numbers BuildRows computed back into the content table, touching only rows whose
 * stored number differs.
 */
#include "mainwindow/ReplyTreeModel.h"

#include "data/SearchBuffer.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeData>

#include <algorithm>
#include <limits>

// --- Model -----------------------------------------------------------------------

// Folder rows carry internal id 0; reply rows the 1-based number of their folder.

TReplyTreeModel::TReplyTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Between construction and destruction the views must not read the model; folders_ is empty after
// the swap, so the caller fills it with the new rows in that span.
TReplyTreeModel::Reset::Reset(TReplyTreeModel& model) : model_(model)
{
    model_.beginResetModel();
    // The old rows are freed after the new ones are made: freeing first
    // would hand the memory back to the system and fault it in again.
    old_.swap(model_.folders_);
}

TReplyTreeModel::Reset::~Reset()
{
    // endResetModel runs in the destructor body, so old_ as a member is freed only after the views
    // are told the new rows are in place.
    model_.endResetModel();
}

TMlvr_mxrDataRec* TReplyTreeModel::node(const QModelIndex& index)
{
    // The non-const overload reuses the const lookup and casts the constness away; the records
    // belong to the model either way.
    return const_cast<TMlvr_mxrDataRec*>(std::as_const(*this).node(index));
}

const TMlvr_mxrDataRec* TReplyTreeModel::node(const QModelIndex& index) const
{
    // Indexes from another model or stale indexes fail the checks below and yield null instead of
    // reading out of range.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const quintptr id = index.internalId();
    if (id == 0) {
        if (index.row() < 0 || index.row() >= int(folders_.size()))
            return nullptr;
        return &folders_[index.row()].node;
    }
    // Example: internal id 3 names folder 2, and row 4 of that index is that folder's fifth reply.
    const int folder = int(id) - 1;
    if (folder >= int(folders_.size()))
        return nullptr;
    const auto& replies = folders_[folder].replies;
    if (index.row() < 0 || index.row() >= int(replies.size()))
        return nullptr;
    return &replies[index.row()];
}

QModelIndex TReplyTreeModel::folderIndex(int folder) const
{
    return index(folder, 0);
}

QModelIndex TReplyTreeModel::replyIndex(int folder, int reply) const
{
    return index(reply, 0, folderIndex(folder));
}

int TReplyTreeModel::replyCount(const QModelIndex& index) const
{
    // Only folder indexes have replies; reply indexes and unknown rows count 0.
    if (!index.isValid() || index.internalId() != 0 || index.row() >= int(folders_.size()))
        return 0;
    return int(folders_[index.row()].replies.size());
}

void TReplyTreeModel::forEachReply(const std::function<void(TMlvr_mxrDataRec&)>& f)
{
    // Visits folders in row order and each folder's replies in row order.
    for (Folder& folder : folders_)
        for (TMlvr_mxrDataRec& reply : folder.replies)
            f(reply);
}

QModelIndex TReplyTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // There is one column; any other column or a negative row yields an invalid index.
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < int(folders_.size()) ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= int(folders_.size()))
        return {};
    if (row >= int(folders_[parent.row()].replies.size()))
        return {};
    // Example: row 3 under folder row 2 is created with id 3; parent later maps that id back to
    // folder row 2.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex TReplyTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // The folder row is taken from the id without a range check, so the child must come from the
    // current rows.
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TReplyTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(folders_.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return replyCount(parent);
}

int TReplyTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool TReplyTreeModel::hasChildren(const QModelIndex& parent) const
{
    // Replies always report no children, since rowCount returns 0 for any non-folder parent.
    return rowCount(parent) > 0;
}

QVariant TReplyTreeModel::data(const QModelIndex& index, int role) const
{
    const TMlvr_mxrDataRec* n = node(index);
    if (!n)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return n->IsRoot ? QStringLiteral("%1 [%2]").arg(n->TitleText).arg(replyCount(index)) : n->TitleText;
    return {};
}

Qt::ItemFlags TReplyTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Folders can be selected and dropped on; replies can also be dragged and are marked childless
    // so views skip looking for children.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (index.internalId() != 0)
        f |= Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return f;
}

QStringList TReplyTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(kReplyDragMime)};
}

QMimeData* TReplyTreeModel::mimeData(const QModelIndexList& indexes) const
{
    // Only the first reply among the indexes is carried, as its contentNo; a list of folders alone
    // gives data with no entries.
    auto* data = new QMimeData;
    for (const QModelIndex& i : indexes) {
        const TMlvr_mxrDataRec* n = node(i);
        if (n && !n->IsRoot) {
            data->setData(QString::fromLatin1(kReplyDragMime), n->contentNo.toUtf8());
            break;
        }
    }
    return data;
}

Qt::DropActions TReplyTreeModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions TReplyTreeModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

// The model itself takes no drops: returning false tells Qt nothing was moved and the rows are
// left as they were.
bool TReplyTreeModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&)
{
    return false;
}

// --- Building ----------------------------------------------------------------------

namespace replytree {

// Reports whether any text between a '<' and the next '>' names an existing file; the name must
// contain a dot and be longer than four characters.
bool bmpisexist(const QString& str)
{
    QString rest = str;
    for (;;) {
        const qsizetype open = rest.indexOf(QLatin1Char('<'));
        if (open < 0)
            return false;
        const qsizetype close = rest.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            return false;
        const QString item = rest.mid(open + 1, close - open - 1);
        if (item.contains(QLatin1Char('.')) && item.size() > 4 && QFileInfo(item).isFile())
            return true;
        // The scan resumes after the first '>' left in the text, and ends false once no complete
        // pair remains.
        rest = rest.mid(rest.indexOf(QLatin1Char('>')) + 1);
    }
}

QString ConNameOf(const QString& contentpath, const QString& contentHtml)
{
    const qsizetype open = contentpath.indexOf(QLatin1Char('<'));
    const qsizetype close = contentpath.indexOf(QLatin1Char('>'));
    // Text-only content ("ctxt") is any path without a '<' before a '>', or HTML with no "<IMG" in
    // any case.
    if (open < 0 || close < 0 || open > close || !contentHtml.contains(QLatin1String("<IMG"), Qt::CaseInsensitive))
        return QStringLiteral("ctxt");
    QString path = contentpath;
    // Encoded spaces are turned back into blanks so file names with spaces are found on disk.
    path.replace(QLatin1String("%20"), QLatin1String(" "), Qt::CaseInsensitive);
    return bmpisexist(path) ? QStringLiteral("cbmp") : QStringLiteral("cerr");
}

namespace {

// Sort key of an integer cell: nulls first, then by value.
qint64 sortKey(const MemRow& row, int col)
{
    // A missing column gives every row the same least key, so the stable sort keeps stored order.
    if (col < 0)
        return std::numeric_limits<qint64>::min();
    const MemCell& c = row.cell(col);
    if (const qint32* i = std::get_if<qint32>(&c))
        return *i;
    if (std::holds_alternative<std::monostate>(c))
        return std::numeric_limits<qint64>::min();
    // Text cells are parsed; text that is not a number sorts as 0, after nulls and among real
    // zeros.
    bool ok = false;
    const qint64 v = row.text(col).toLongLong(&ok);
    return ok ? v : 0;
}

QString str(const MemRow& row, int col)
{
    if (col < 0)
        return QString();
    if (const QString* s = row.string(col))
        return *s;
    return row.text(col);
}

int integer(const MemRow& row, int col)
{
    if (col < 0)
        return 0;
    if (const qint32* i = std::get_if<qint32>(&row.cell(col)))
        return *i;
    return row.text(col).toInt();
}

// Stored positions ordered by an integer column, ties in stored order.
void sortByColumn(std::vector<int>& positions, const MemTable& table, int col)
{
    std::vector<std::pair<qint64, int>> keyed;
    keyed.reserve(positions.size());
    for (int pos : positions)
        keyed.emplace_back(sortKey(table.VisibleRow(pos), col), pos);
    // stable_sort keeps rows with equal keys in stored order, as the sort key promises.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        positions[i] = keyed[i].second;
}

} // namespace

Build BuildRows(const MemTable& folderTable, const MemTable& contentTable, const QString& plateno,
                const QString& searchstr, const QString& contentNo, const QString& folderNo,
                const QStringList& collapsed)
{
    Build build;
    // Views of the tables' rows: no filter, no index, stored order; the
    // library tables keep their own.
    const MemTable folders(folderTable);
    // An empty folder table gives the default Build, with plateHasFolders left false.
    if (folders.RecordCount() == 0)
        return build;

    const int fNo = folders.FieldIndex(QStringLiteral("folderNo"));
    const int fPlate = folders.FieldIndex(QStringLiteral("fPlateNo"));
    const int fName = folders.FieldIndex(QStringLiteral("folderName"));
    const int fSort = folders.FieldIndex(QStringLiteral("fSort"));
    const int fPlateName = folders.FieldIndex(QStringLiteral("fPlateName"));

    std::vector<int> plateFolders;
    for (int pos = 0, n = folders.RecordCount(); pos < n; ++pos) {
        // Folders are kept by plate, comparing the cell as text; a missing plate column matches
        // only an empty plate number.
        if (str(folders.VisibleRow(pos), fPlate) == plateno)
            plateFolders.push_back(pos);
    }
    if (plateFolders.empty())
        return build;
    build.plateHasFolders = true;
    sortByColumn(plateFolders, folders, fSort);

    // One slot per folder row; replies join the slots of their folder key.
    QHash<QString, std::vector<int>> slotsOfKey;
    build.folders.resize(plateFolders.size());
    for (std::size_t slot = 0; slot < plateFolders.size(); ++slot) {
        const MemRow row = folders.VisibleRow(plateFolders[slot]);
        TMlvr_mxrDataRec& node = build.folders[slot].node;
        node.IsRoot = true;
        node.folderName = str(row, fName);
        node.TitleText = node.folderName;
        node.folderNo = str(row, fNo);
        node.Platename = str(row, fPlateName);
        node.plateNo = str(row, fPlate);
        node.fsort = integer(row, fSort);
        // Folder numbers may repeat, so each key keeps a list of slots, and a reply whose folder
        // number repeats is listed under every such folder.
        slotsOfKey[node.folderNo].push_back(int(slot));
    }

    const MemTable contents(contentTable);
    const int cPlate = contents.FieldIndex(QStringLiteral("cPlateNo"));
    const int cFolder = contents.FieldIndex(QStringLiteral("cFolderNo"));
    const int cSort = contents.FieldIndex(QStringLiteral("cSort"));
    // The copy lists the stored rows in stored order, as the search counts them.
    std::vector<char> matches;
    // matches stays empty without a search, and an empty vector lets every row pass below.
    if (!searchstr.isEmpty()) {
        matches.assign(std::size_t(contents.RecordCount()), 0);
        for (const int row : FindMatchingRows(contents, searchstr.trimmed()))
            matches[std::size_t(row)] = 1;
    }

    std::vector<std::vector<int>> repliesOf(build.folders.size());
    // Without plate or folder columns no reply is loaded and every folder stays empty.
    if (cPlate >= 0 && cFolder >= 0) {
        for (int pos = 0, n = contents.RecordCount(); pos < n; ++pos) {
            const MemRow row = contents.VisibleRow(pos);
            const QString* plate = row.string(cPlate);
            // A reply matches the plate only through a string cell; a null or non-string cell
            // matches only an empty plate number.
            if (!(plate ? *plate == plateno : plateno.isEmpty()))
                continue;
            const auto it = slotsOfKey.constFind(str(row, cFolder));
            // Replies of folders outside the plate are dropped, as are rows the search did not
            // find.
            if (it == slotsOfKey.constEnd() || (!matches.empty() && !matches[std::size_t(pos)]))
                continue;
            for (int slot : *it)
                repliesOf[slot].push_back(pos);
        }
    }

    const int cNo = contents.FieldIndex(QStringLiteral("contentNo"));
    const int cText = contents.FieldIndex(QStringLiteral("content"));
    const int cPath = contents.FieldIndex(QStringLiteral("contentPath"));
    const int cHtml = contents.FieldIndex(QStringLiteral("contentHtml"));
    const int cPlateName = contents.FieldIndex(QStringLiteral("cPlateName"));
    const int cLabel = contents.FieldIndex(QStringLiteral("labelName"));
    const int cColor = contents.FieldIndex(QStringLiteral("color"));
    const int cHotKeys = contents.FieldIndex(QStringLiteral("hotKeys"));
    const int cRecNo = contents.FieldIndex(QStringLiteral("RecNo"));
    // Rows are renumbered only without a search; with one, each reply keeps the number stored in
    // its RecNo column.
    const bool numbering = searchstr.isEmpty();

    // Folders and replies share one counter. Example: folder A with two replies and folder B with
    // one give A 1, its replies 2 and 3, B 4 and its reply 5.
    int counter = 0;
    for (std::size_t slot = 0; slot < build.folders.size(); ++slot) {
        TReplyTreeModel::Folder& folder = build.folders[slot];
        ++counter;
        // A folder starts collapsed only when its number is in the collapsed list; anyExpanded
        // records that at least one starts open.
        if (collapsed.contains(folder.node.folderNo)) {
            folder.node.State = gsCollapsed;
        } else {
            folder.node.State = gsExpanded;
            build.anyExpanded = true;
        }
        // When several folders match, the last one wins; the same holds for the focused reply
        // below.
        if (!folderNo.isEmpty() && folder.node.folderNo == folderNo)
            build.focusFolder = int(slot);

        std::vector<int>& positions = repliesOf[slot];
        sortByColumn(positions, contents, cSort);
        folder.replies.resize(positions.size());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const MemRow row = contents.VisibleRow(positions[i]);
            ++counter;
            TMlvr_mxrDataRec& node = folder.replies[i];
            if (numbering) {
                // recNos pairs each stored row position with its new number so WriteRecNos can
                // store it; lastReplyNumber ends as the last reply's number.
                build.recNos.emplace_back(positions[i], counter);
                build.lastReplyNumber = counter;
                node.contentRecNo = counter;
            } else {
                node.contentRecNo = integer(row, cRecNo);
            }
            node.IsRoot = false;
            node.TitleColor = 0;
            node.contentNo = str(row, cNo);
            node.TitleText = str(row, cText);
            node.contentpath = str(row, cPath);
            node.contentHtml = str(row, cHtml);
            node.cSort = integer(row, cSort);
            node.plateNo = str(row, cPlate);
            node.Platename = str(row, cPlateName);
            node.folderNo = str(row, cFolder);
            node.folderName = folder.node.folderName;
            node.LabelName = str(row, cLabel);
            node.LabelColor = str(row, cColor);
            node.hotKeys = str(row, cHotKeys);
            // The content kind is worked out here once, so painting only compares strings.
            node.sConName = ConNameOf(node.contentpath, node.contentHtml);
            if (!contentNo.isEmpty() && node.contentNo == contentNo) {
                build.focusReplyFolder = int(slot);
                build.focusReply = int(i);
            }
        }
    }
    // rowCounter holds the total count of folder and reply rows numbered, searched or not.
    build.rowCounter = counter;
    return build;
}

void WriteRecNos(MemTable& contentTable, const std::vector<std::pair<int, int>>& recNos)
{
    // Nothing is written when the table has no RecNo column or no numbers were computed.
    const int col = contentTable.FieldIndex(QStringLiteral("RecNo"));
    if (col < 0 || recNos.empty())
        return;
    std::vector<std::pair<int, int>> changes;
    {
        // The numbers are compared on an unfiltered view of stored rows, so rows already holding
        // the right integer are never posted again.
        const MemTable rows(contentTable);
        for (const auto& [row, number] : recNos) {
            const qint32* now = std::get_if<qint32>(&rows.VisibleRow(row).cell(col));
            if (!now || *now != number)
                changes.emplace_back(row, number);
        }
    }
    if (changes.empty())
        return;
    // The cursor addresses stored rows only without filter and index.
    const bool filtered = contentTable.Filtered();
    const QString index = contentTable.IndexFields();
    // Filter and index are lifted so SetRecNo counts stored rows; both are put back afterwards,
    // the index only if one was set.
    contentTable.SetFiltered(false);
    contentTable.ClearIndex();
    MemField field = contentTable.Field(col);
    for (const auto& [row, number] : changes) {
        // SetRecNo counts from 1 while recNos stores 0-based positions, hence the +1.
        contentTable.SetRecNo(row + 1);
        field.SetInteger(number);
        contentTable.Post();
    }
    if (!index.isEmpty())
        contentTable.SetPrimaryIndex(index);
    contentTable.SetFiltered(filtered);
}

} // namespace replytree
