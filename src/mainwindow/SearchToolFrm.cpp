/*
 * Runs the floating quick-search bar: a frameless tool window whose search edit sits over a list
 * of matching replies and attachments. Each change of the edit text reruns DoSearch, which
 * searches copies of the team or personal content and attachment tables, fills the list model with
 * found replies and then attachments, and shows the list or cuts the bar down to its edit. A click
 * on a row's send zone, a double-click or Enter copies the row into the shared LibrarySelection
 * through fillRecords and passes it to the send callbacks for the current target window; a click
 * on a reply's edit zone calls editReply and searches again. A 250 ms timer watches the keyboard
 * while the target window is in front and then focuses the edit by a synthesized click.
 */
#include "mainwindow/SearchToolFrm.h"

#include "mainwindow/Frmmaintamsel.h"
#include "mainwindow/ReplyTreeDelegate.h"
#include "mainwindow/ReplyTreeModel.h"
#include "chatclient/ChatTarget.h"
#include "core/Gcommon.h"
#include "core/MessageSink.h"
#include "data/FlookupDM.h"
#include "data/SearchBuffer.h"
#include "data/UserHabits.h"
#include "net/GBusiness.h"
#include "net/ServerConfig.h"
#include "platform/Input.h"
#include "platform/Platform.h"
#include "widgets/ButtonPictures.h"
#include "widgets/ShowMsgFrm.h"
#include "widgets/WinColors.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace searchbar {

namespace {

QString cell(const MemRow& row, int col)
{
    // FieldIndex gives a negative column for a missing field, so missing fields read as empty
    // text.
    return col >= 0 ? row.text(col) : QString();
}

} // namespace

// Returns the matching replies as list rows, sorted by plate, folder and cSort; focus is set only
// from the first row whose contentNo equals a non-empty focusContentNo.
Found SearchContents(const MemTable& contents, const QString& text, const QString& focusContentNo)
{
    Found found;
    const QString trimmed = text.trimmed();
    // Blank text or a table without fields returns the default Found with no rows.
    if (trimmed.isEmpty() || contents.FieldCount() == 0)
        return found;
    // The kept search buffer the library view searches too: each word must
    // occur literally in one of the six search fields. A copy lists the
    // stored rows the search counts; the library table keeps its own filter,
    // index and position.
    const MemTable view(contents);
    std::vector<int> hits = FindMatchingRows(view, trimmed);
    // Sorts the hit positions on the three keys named in the semicolon-separated list.
    view.SortStoredRows(hits, QStringLiteral("cPlateNo;cFolderNo;cSort"));
    const int cNo = view.FieldIndex(QStringLiteral("contentNo"));
    const int cText = view.FieldIndex(QStringLiteral("content"));
    const int cPath = view.FieldIndex(QStringLiteral("contentPath"));
    const int cHtml = view.FieldIndex(QStringLiteral("contentHtml"));
    const int cSort = view.FieldIndex(QStringLiteral("cSort"));
    const int cPlate = view.FieldIndex(QStringLiteral("cPlateNo"));
    const int cPlateName = view.FieldIndex(QStringLiteral("cPlateName"));
    const int cFolder = view.FieldIndex(QStringLiteral("cFolderNo"));
    const int cFolderName = view.FieldIndex(QStringLiteral("cFolderName"));
    const int cLabel = view.FieldIndex(QStringLiteral("labelName"));
    const int cColor = view.FieldIndex(QStringLiteral("color"));
    const int cHotKeys = view.FieldIndex(QStringLiteral("hotKeys"));
    found.rows.reserve(hits.size());
    for (const int pos : hits) {
        // Each hit is a row position in the copy, read with VisibleRow.
        const MemRow row = view.VisibleRow(pos);
        TMlvr_mxrDataRec node;
        // itype 0 marks a reply row and 1 an attachment row; data, paint, fillRecords and the
        // click handlers branch on it.
        node.itype = 0;
        node.contentNo = cell(row, cNo);
        node.TitleText = cell(row, cText);
        node.contentpath = cell(row, cPath);
        node.contentHtml = cell(row, cHtml);
        // A cSort that is not a number reads as 0.
        node.cSort = cell(row, cSort).toInt();
        node.plateNo = cell(row, cPlate);
        node.Platename = cell(row, cPlateName);
        node.folderNo = cell(row, cFolder);
        node.folderName = cell(row, cFolderName);
        node.LabelName = cell(row, cLabel);
        node.LabelColor = cell(row, cColor);
        node.hotKeys = cell(row, cHotKeys);
        // sConName decides the picture icon in paint: any value but "ctxt" draws it.
        node.sConName = replytree::ConNameOf(node.contentpath, node.contentHtml);
        // The found.focus < 0 test keeps the first match when several rows share the contentNo.
        if (!focusContentNo.isEmpty() && node.contentNo == focusContentNo && found.focus < 0)
            found.focus = int(found.rows.size());
        found.rows.push_back(std::move(node));
    }
    return found;
}

// Returns matching attachments as itype 1 rows, reusing reply fields: folderNo holds the type,
// contentNo the attachment id, TitleText the local path and LabelName the original name. A table
// without an originalName column gives no rows.
std::vector<TMlvr_mxrDataRec> SearchAttachments(const MemTable& attachments, const QString& text)
{
    std::vector<TMlvr_mxrDataRec> out;
    if (text.trimmed().isEmpty() || attachments.FieldCount() == 0)
        return out;
    const MemTable view(attachments);
    const int cId = view.FieldIndex(QStringLiteral("attachmentId"));
    const int cType = view.FieldIndex(QStringLiteral("type"));
    const int cName = view.FieldIndex(QStringLiteral("originalName"));
    const int cLocal = view.FieldIndex(QStringLiteral("LocalPath"));
    if (cName < 0)
        return out;
    // The matcher is given the text as typed; only the emptiness guard above uses the trimmed
    // text.
    const std::vector<int> hits = FindMatchingAttachments(view, text);
    out.reserve(hits.size());
    for (const int pos : hits) {
        const MemRow row = view.VisibleRow(pos);
        TMlvr_mxrDataRec node;
        node.itype = 1;
        node.folderNo = cell(row, cType);
        node.contentNo = cell(row, cId);
        node.TitleText = cell(row, cLocal);
        node.LabelName = cell(row, cName);
        out.push_back(std::move(node));
    }
    return out;
}

// Places the send icon 5 scaled pixels in from the left and, when editing is allowed, keeps the
// last 50 scaled pixels for the edit button. Example: left 0, right 699, scale 1.5 and a 16 px
// icon give sendLeft 8 (qRound of 7.5), sendRight 24, and editLeft and textRight both 699 − 75 =
// 624; without editing, textRight is 699 and editLeft keeps its default.
RowZones ZonesOf(int left, int right, double scale, int sendIconWidth, bool editAllowed)
{
    RowZones z;
    z.sendLeft = left + qRound(5 * scale);
    z.sendRight = z.sendLeft + sendIconWidth;
    const int edit = qRound(50 * scale);
    if (editAllowed) {
        z.editLeft = right - edit;
        z.textRight = right - edit;
    } else {
        z.textRight = right;
    }
    return z;
}

// For each non-empty word, lists its occurrences in text from left to right, each with its x
// position textLeft plus the advance of the text before it. indexOf is case-sensitive here, and a
// word given twice is listed twice.
std::vector<Highlight> HighlightsOf(const QString& text, const QStringList& words, int textLeft, int stop,
                                   const std::function<int(const QString&)>& advance)
{
    std::vector<Highlight> out;
    for (const QString& word : words) {
        if (word.isEmpty())
            continue;
        // The next search starts past the whole match, so occurrences never overlap: "AA" in "AAA"
        // is found at 0 only.
        for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.size())) {
            const int x = textLeft + advance(text.left(at));
            // Later occurrences lie further right, so the first one past stop ends this word's
            // scan.
            if (x > stop)
                break;
            out.push_back({int(at), int(word.size()), x});
        }
    }
    return out;
}

} // namespace searchbar

using namespace wincolor;

// --- Model and list ------------------------------------------------------------

void TSearchToolModel::setRows(std::vector<TMlvr_mxrDataRec> rows)
{
    // The reset makes attached views drop their indexes to the old rows.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const TMlvr_mxrDataRec* TSearchToolModel::node(const QModelIndex& index) const
{
    // Any index outside rows_ gives nullptr, as the callers expect.
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return nullptr;
    return &rows_[std::size_t(index.row())];
}

int TSearchToolModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TSearchToolModel::data(const QModelIndex& index, int role) const
{
    const TMlvr_mxrDataRec* n = node(index);
    if (!n || role != Qt::DisplayRole)
        return {};
    // Attachment rows show their original name and reply rows their title text.
    return n->itype == 1 ? n->LabelName : n->TitleText;
}

TSearchToolList::TSearchToolList(QWidget* parent) : QListView(parent)
{
    // Mouse tracking sends moves without a pressed button to the viewport, where eventFilter
    // updates the hot row and the cursor.
    setMouseTracking(true);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
}

const TMlvr_mxrDataRec* TSearchToolList::nodeAt(const QPoint& viewportPos) const
{
    auto* m = qobject_cast<TSearchToolModel*>(model());
    // A view without a TSearchToolModel yields nullptr for every position.
    return m ? m->node(indexAt(viewportPos)) : nullptr;
}

// --- Painting -----------------------------------------------------------------

namespace {

// Draws a pixmap at its logical size, centred vertically in r, and returns its width; a null
// pixmap draws nothing and returns 0. Example: a 32 px pixmap with ratio 2 is drawn 16 px wide.
int drawIcon(QPainter* p, const QRect& r, int x, const QPixmap& pm)
{
    if (pm.isNull())
        return 0;
    // A ratio of 0 or less is taken as 1, so the division cannot fail.
    const double ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
    const int w = qRound(pm.width() / ratio);
    const int h = qRound(pm.height() / ratio);
    p->drawPixmap(QRect(x, r.top() + (r.height() - h) / 2, w, h), pm);
    return w;
}

int iconWidth(const QPixmap& pm)
{
    if (pm.isNull())
        return 0;
    const double ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
    return qRound(pm.width() / ratio);
}

QString oneLine(QString s)
{
    // Line breaks become blanks so each row stays one line; "\r\n" becomes two blanks.
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

void drawLine(QPainter* p, const QRect& rect, const QString& text, const QFontMetrics& fm)
{
    // The text is elided at the right edge of rect; a negative width is clamped to 0.
    p->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                fm.elidedText(text, Qt::ElideRight, qMax(0, rect.width())));
}

// The found words in red over `text` drawn at `textRect`.
void drawHighlights(QPainter* p, const QRect& textRect, const QString& text, const QStringList& words, int stop,
                    int rowRight, const QFontMetrics& fm)
{
    p->setPen(fromWinColor(clRed));
    const auto advance = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    for (const searchbar::Highlight& h : searchbar::HighlightsOf(text, words, textRect.left(), stop, advance)) {
        // Each found word is drawn again in red from its x position, elided at rowRight, over the
        // text already drawn.
        const QRect wordRect(h.x, textRect.top(), qMax(0, rowRight - h.x), textRect.height());
        drawLine(p, wordRect, text.mid(h.index, h.length), fm);
    }
}

} // namespace

TSearchToolDelegate::TSearchToolDelegate(TSearchToolList* list) : QStyledItemDelegate(list), list_(list) {}

QSize TSearchToolDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every row is the same height, e.g. 31 px for a DpiScale of 1.25; uniform item sizes let the
    // list use one hint.
    return {100, qRound(25 * DpiScale)};
}

void TSearchToolDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    auto* model = qobject_cast<TSearchToolModel*>(list_->model());
    const TMlvr_mxrDataRec* node = model ? model->node(index) : nullptr;
    if (!node)
        return;
    // A throw inside the try still reaches restore, so the next row gets a clean painter state.
    painter->save();
    try {
        const double s = DpiScale;
        QFont font = option.font;
        // ContentFontSize replaces the view's font size only when positive.
        if (ContentFontSize > 0)
            font.setPointSize(ContentFontSize);
        painter->setFont(font);
        const QFontMetrics fm(font);
        const QRect r = option.rect;
        const bool hot = list_->hotRow == index.row();
        // The current row's colour wins over the hot row's, which wins over the base colour.
        if (list_->currentIndex() == index)
            painter->fillRect(r, fromWinColor(13355465));
        else if (hot)
            painter->fillRect(r, fromWinColor(kHotRow));
        else
            painter->fillRect(r, list_->palette().color(QPalette::Base));
        const ReplyTreeIcons& icons = ReplyTreeIcons::get();
        const int sendWidth = iconWidth(icons.send);
        const bool editAllowed = list_->editAllowed;
        const searchbar::RowZones zones = searchbar::ZonesOf(r.left(), r.right(), s, sendWidth, editAllowed);
        // The send icon shows only on the hot row, but overSendZone tests the zone on every row.
        if (hot)
            drawIcon(painter, r, zones.sendLeft, icons.send);

        if (node->itype == 1) {
            // Attachment rows: the name follows the send icon's width; their text runs to the
            // right edge, as they have no edit button.
            int x = r.left() + qRound(5 * s) + sendWidth;
            if (!node->LabelName.isEmpty()) {
                const QString name = QLatin1Char(' ') + oneLine(node->LabelName) + QLatin1Char(' ');
                // The name is no wider than the space left before the row's right edge.
                const int w = qMin(fm.horizontalAdvance(name), qMax(0, r.right() - x));
                const QRect nameRect(x, r.top(), w, r.height());
                painter->setPen(fromWinColor(clBlack));
                drawLine(painter, nameRect, name, fm);
                // Occurrences starting past 100 scaled pixels before the row's right edge are not
                // highlighted.
                drawHighlights(painter, nameRect, name, list_->searchWords, r.right() - qRound(100 * s), nameRect.right(),
                               fm);
                x += w + qRound(4 * s);
            }
            // The local path starts 8 scaled pixels after the name: 4 added above and 4 here.
            const int left = x + qRound(4 * s);
            painter->setPen(fromWinColor(10066329));
            drawLine(painter, QRect(left, r.top() - qRound(2 * s), qMax(0, r.right() - left), r.height()),
                     oneLine(node->TitleText), fm);
        } else {
            int x = r.left() + qRound(10 * s) + sendWidth;
            // The label space is the width of this sample string; a picture icon and its gap take
            // theirs out of it before it is given to PadLabel.
            int labelWidth = fm.horizontalAdvance(QStringLiteral("标签长六个字"));
            if (node->sConName != QLatin1String("ctxt")) {
                const int w = drawIcon(painter, r, x, icons.picture);
                x += w + qRound(4 * s);
                labelWidth -= w + qRound(4 * s);
            }
            if (!node->LabelName.isEmpty()) {
                const QString chip = TReplyTreeDelegate::PadLabel(oneLine(node->LabelName), fm, labelWidth);
                const int w = fm.horizontalAdvance(chip);
                const QRect chipRect(x, r.top() + (r.height() - fm.height()) / 2, w, fm.height());
                // The chip's background comes from the label colour, with white text over it.
                painter->fillRect(chipRect, fromWinColor(GetLabelFontColor(node->LabelColor)));
                painter->setPen(fromWinColor(clWhite));
                drawLine(painter, chipRect, chip, fm);
                x += w + qRound(4 * s);
            }
            const QString title = oneLine(node->TitleText);
            const int left = x + qRound(4 * s);
            // The title stops at textRight, so with editing allowed it ends before the edit
            // button.
            const QRect titleRect(left, r.top() - qRound(2 * s), qMax(0, zones.textRight - left), r.height());
            painter->setPen(fromWinColor(clBlack));
            drawLine(painter, titleRect, title, fm);
            drawHighlights(painter, titleRect, title, list_->searchWords, r.right() - qRound(100 * s), zones.textRight,
                           fm);
            if (editAllowed) {
                // QRect's right edge is inclusive, hence the +1 to reach the row's last pixel.
                const QRect editRect(zones.editLeft, r.top(), r.right() - zones.editLeft + 1, r.height());
                painter->fillRect(editRect, fromWinColor(GetLabelFontColor(1)));
                painter->setPen(fromWinColor(clWhite));
                painter->drawText(editRect, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral(" 编辑 "));
            }
        }
    } catch (...) {
        // A row that fails to paint keeps what was drawn.
    }
    painter->restore();
}

// --- The bar --------------------------------------------------------------------

TSearchToolFrm::TSearchToolFrm(TSession& session, SearchBarCallbacks cb, LibrarySelection& selection,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), callbacks(std::move(cb)),
      session_(session), sel_(selection)
{
    setObjectName(QStringLiteral("SearchToolFrm"));
    setWindowTitle(QStringLiteral("聊天助手_筛选栏"));
    // Showing the bar does not take the focus from the target window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(742, 128);
    prompt_ = QStringLiteral(
        "请输入搜索内容，支持汉字/拼音/拼音首字母。（↓ / ↑ 键选择话术，回车键输入话术，热键Alt+Z聚焦本框）");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The bar may be cut down to its edit.
    outer->setSizeConstraint(QLayout::SetNoConstraint);

    panSearch = new QWidget(this);
    panSearch->setObjectName(QStringLiteral("panSearch"));
    // 33 px matches the edit's minimum height, which the resizes below use as the bar's height.
    panSearch->setFixedHeight(33);
    panSearch->setFocusPolicy(Qt::ClickFocus);
    auto* top = new QHBoxLayout(panSearch);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    EditSearchEdit = new QLineEdit(panSearch);
    EditSearchEdit->setObjectName(QStringLiteral("EditSearchEdit"));
    EditSearchEdit->setPlaceholderText(prompt_);
    EditSearchEdit->setMinimumHeight(33);
    // The filter swaps the placeholder on focus changes and handles Down and Enter in the edit.
    EditSearchEdit->installEventFilter(this);
    top->addWidget(EditSearchEdit, 1);
    btnClose = new QPushButton(QStringLiteral("关闭 "), panSearch);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setFixedWidth(80);
    btnClose->setFixedHeight(33);
    btnClose->setFocusPolicy(Qt::NoFocus);
    setButtonPicture(btnClose, ButtonPicture::Close);
    top->addWidget(btnClose);
    outer->addWidget(panSearch);

    panSearchToolList = new QWidget(this);
    panSearchToolList->setObjectName(QStringLiteral("panSearchToolList"));
    auto* listLayout = new QHBoxLayout(panSearchToolList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    vdtSearchToolList = new TSearchToolList(panSearchToolList);
    vdtSearchToolList->setObjectName(QStringLiteral("vdtSearchToolList"));
    // The list owns the model, so it is deleted with the list.
    model_ = new TSearchToolModel(vdtSearchToolList);
    vdtSearchToolList->setModel(model_);
    vdtSearchToolList->setItemDelegate(new TSearchToolDelegate(vdtSearchToolList));
    // Key presses on the list and mouse events on its viewport go through eventFilter.
    vdtSearchToolList->installEventFilter(this);
    vdtSearchToolList->viewport()->installEventFilter(this);
    sbListscrollbar = vdtSearchToolList->verticalScrollBar();
    sbListscrollbar->setObjectName(QStringLiteral("sbListscrollbar"));
    // With per-pixel scrolling, one step moves 20 px.
    sbListscrollbar->setSingleStep(20);
    sbListscrollbar->setFixedWidth(10);
    listLayout->addWidget(vdtSearchToolList);
    outer->addWidget(panSearchToolList, 1);

    // Every change of the text, including clear(), reruns the search.
    connect(EditSearchEdit, &QLineEdit::textChanged, this, [this] { EditSearchEditChange(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

    // The list is cut off until something is found.
    panSearchToolList->hide();
    // The bar starts as tall as its edit, since the list is hidden.
    resize(width(), EditSearchEdit->minimumHeight());

    altZTimer = new QTimer(this);
    // The keyboard is polled every 250 ms while the bar exists.
    altZTimer->setInterval(250);
    connect(altZTimer, &QTimer::timeout, this, [this] { DoTimer(); });
    altZTimer->start();
}

bool TSearchToolFrm::EditAllowed() const
{
    // The personal library may always be edited; the team library only with bTeam_Edit.
    return !session_.teamLibrary || session_.user.bTeam_Edit;
}

void TSearchToolFrm::EditSearchEditChange()
{
    // The search gets the upper-cased text, while the highlight words come from the text as typed.
    const bool found = DoSearch(EditSearchEdit->text().toUpper());
    const int editHeight = EditSearchEdit->minimumHeight();
    // Nothing found: the list is cut off and the bar is its edit alone.
    panSearchToolList->setVisible(found);
    // Example: a DpiScale of 1.5 makes a bar with results 33 + 150 = 183 px tall.
    resize(width(), found ? editHeight + qRound(100 * DpiScale) : editHeight);
}

bool TSearchToolFrm::DoSearch(const QString& text)
{
    // The rows are replaced, so the old hot row no longer applies.
    vdtSearchToolList->hotRow = -1;
    vdtSearchToolList->editAllowed = EditAllowed();
    // Words are split on blanks with empty parts dropped: "a  b" gives "a" and "b".
    vdtSearchToolList->searchWords = EditSearchEdit->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<TMlvr_mxrDataRec> rows;
    int focus = -1;
    TFlookupDM* dm = FlookupDM;
    // Without the lookup data or with blank text, the list is emptied.
    if (dm && !text.trimmed().isEmpty()) {
        // teamLibrary picks the team tables for both searches.
        const MemTable& contents = session_.teamLibrary ? dm->cdsContent_Team : dm->cdsContent;
        const MemTable& attachments = session_.teamLibrary ? dm->cdsAttachment_Team : dm->cdsAttachment;
        // sEditContentNo is non-empty only during the search EditContent runs after a save, so the
        // edited reply becomes the current row.
        searchbar::Found found = searchbar::SearchContents(contents, text, sEditContentNo);
        rows = std::move(found.rows);
        focus = found.focus;
        std::vector<TMlvr_mxrDataRec> files = searchbar::SearchAttachments(attachments, text);
        // Any found attachment clears the folderNo of the current content.
        if (!files.empty())
            sel_.CurContent.folderNo.clear();
        // Attachments follow the replies, so the focus index taken from the reply rows stays
        // valid.
        for (TMlvr_mxrDataRec& f : files)
            rows.push_back(std::move(f));
    }
    const bool any = !rows.empty();
    model_->setRows(std::move(rows));
    // The current row is set after the reset, which dropped the old one.
    if (focus >= 0)
        vdtSearchToolList->setCurrentIndex(model_->index(focus, 0));
    return any;
}

// Copies a row into the shared selection: attachment rows set four CurContent fields and leave the
// others as they were; reply rows set CurFolder and CurContent, with contentHtml falling back to
// TitleText when empty.
void TSearchToolFrm::fillRecords(const TMlvr_mxrDataRec& node)
{
    if (node.itype == 1) {
        sel_.CurContent.folderNo = node.folderNo;
        sel_.CurContent.contentNo = node.contentNo;
        sel_.CurContent.content = node.LabelName;
        sel_.CurContent.contentpath = node.TitleText;
        return;
    }
    sel_.CurFolder.name = node.folderName;
    sel_.CurFolder.no = node.folderNo;
    sel_.CurFolder.fsort = node.fsort;
    sel_.CurContent.Platename = node.Platename;
    sel_.CurContent.plateNo = node.plateNo;
    sel_.CurContent.folderName = node.folderName;
    sel_.CurContent.folderNo = node.folderNo;
    sel_.CurContent.contentNo = node.contentNo;
    sel_.CurContent.content = node.TitleText;
    sel_.CurContent.contentpath = node.contentpath;
    sel_.CurContent.contentHtml = node.contentHtml.isEmpty() ? node.TitleText : node.contentHtml;
    sel_.CurContent.cSort = node.cSort;
}

bool TSearchToolFrm::overSendZone(const QPoint& pos) const
{
    // Only the x position is tested; the row itself is found separately with nodeAt.
    const QRect r = vdtSearchToolList->viewport()->rect();
    const searchbar::RowZones z =
        searchbar::ZonesOf(r.left(), r.right(), DpiScale, iconWidth(ReplyTreeIcons::get().send), EditAllowed());
    return pos.x() >= z.sendLeft && pos.x() <= z.sendRight;
}

bool TSearchToolFrm::overEditZone(const QPoint& pos) const
{
    if (!EditAllowed())
        return false;
    const QRect r = vdtSearchToolList->viewport()->rect();
    // An icon width of 0 is passed since only editLeft is used; the zone runs to the viewport's
    // right edge.
    const searchbar::RowZones z = searchbar::ZonesOf(r.left(), r.right(), DpiScale, 0, true);
    return pos.x() >= z.editLeft && pos.x() <= r.right();
}

void TSearchToolFrm::vdtSearchToolListClick(const QPoint& pos)
{
    // clickSent_ is set only when this click sends, so the double-click that may follow does not
    // send the row again.
    clickSent_ = false;
    const TMlvr_mxrDataRec* found = vdtSearchToolList->nodeAt(pos);
    if (!found)
        return;
    // A copy, because later steps here can replace the list's rows and leave a pointer dangling.
    const TMlvr_mxrDataRec node = *found;
    fillRecords(node);
    const targetinfo target = sel_.CurTarget.snapshot();
    // Without a target window the selection is still filled but nothing is sent.
    if (target.hwnd == 0)
        return;
    if (overSendZone(pos)) {
        clickSent_ = true;
        if (node.itype == 1) {
            WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kSearchBarSendIcon),
                              QStringLiteral("快捷搜索一键发送附件"));
            const Tcontentrecord record = sel_.CurContent;
            if (callbacks.sendFile)
                callbacks.sendFile(target.hwnd, record, true);
        } else {
            WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kSearchBarSendIcon),
                              QStringLiteral("快捷搜索一键发送话术"));
            const QString html = sel_.CurContent.contentHtml;
            if (callbacks.sendString)
                callbacks.sendString(target.hwnd, target.kind, target.btnx, target.btny, html, true);
        }
        // Clearing the edit reruns the search with empty text, which hides the list and shrinks
        // the bar.
        EditSearchEdit->clear();
        return;
    }
    // The edit zone counts only on reply rows.
    if (node.itype == 0 && overEditZone(pos)) {
        EditContent(&node);
        EditSearchEdit->clear();
    }
}

void TSearchToolFrm::vdtSearchToolListDblClick(const QPoint& pos)
{
    // The first click of this double-click sent the row already.
    if (clickSent_) {
        clickSent_ = false;
        return;
    }
    // In the edit zone the first click of the double-click already opened the editor.
    if (overEditZone(pos))
        return;
    const TMlvr_mxrDataRec* found = vdtSearchToolList->nodeAt(pos);
    if (!found)
        return;
    const TMlvr_mxrDataRec node = *found;
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(oplog::kSearchBarDoubleClick),
                      QStringLiteral("快捷搜索双击发送"));
    // The row is sent unless the DblClickContentFlag habit equals 1.
    SendNode(&node, ReadPcUserHabits().DblClickContentFlag != 1);
    EditSearchEdit->clear();
}

void TSearchToolFrm::listEnter()
{
    // Enter sends the current row with send false; the edit is cleared even with no current row.
    const TMlvr_mxrDataRec* found = model_->node(vdtSearchToolList->currentIndex());
    if (found) {
        const TMlvr_mxrDataRec node = *found;
        SendNode(&node, false);
    }
    EditSearchEdit->clear();
}

void TSearchToolFrm::SendNode(const TMlvr_mxrDataRec* node, bool send)
{
    if (!node)
        return;
    fillRecords(*node);
    const targetinfo target = sel_.CurTarget.snapshot();
    if (target.hwnd == 0)
        return;
    if (node->itype == 1) {
        const Tcontentrecord record = sel_.CurContent;
        if (callbacks.sendFile)
            callbacks.sendFile(target.hwnd, record, send);
        return;
    }
    const QString html = sel_.CurContent.contentHtml;
    if (callbacks.sendString)
        callbacks.sendString(target.hwnd, target.kind, send ? target.btnx : 0, send ? target.btny : 0, html, send);
}

void TSearchToolFrm::EditContent(const TMlvr_mxrDataRec* node)
{
    // Team library without edit right: a message and nothing else.
    if (session_.teamLibrary && !session_.user.bTeam_Edit) {
        ShowMsg(QStringLiteral("没有操作[团队话术]权限！"), 2);
        return;
    }
    if (!node) {
        ShowMsgDialog(QStringLiteral("请选择"), QStringLiteral("       请选择要进行编辑的话术！      "), 0,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // Rows without a plate or folder name are not edited.
    if (node->Platename.isEmpty() || node->folderName.isEmpty())
        return;
    const TMlvr_mxrDataRec request = *node;
    // editReply may show a modal form; the QPointer tells whether the bar outlived it, and
    // ModalFormShowing is set only during the call.
    QPointer<TSearchToolFrm> self(this);
    ModalFormShowing = true;
    const bool saved = callbacks.editReply && callbacks.editReply(request);
    ModalFormShowing = false;
    if (!self || !saved)
        return;
    // The search reruns with the edited reply as focus and the scroll position put back;
    // sEditContentNo is then cleared so later searches do not refocus it.
    sEditContentNo = request.contentNo;
    const int scroll = sbListscrollbar->value();
    DoSearch(EditSearchEdit->text().toUpper());
    sbListscrollbar->setValue(scroll);
    sEditContentNo.clear();
    if (callbacks.rebuildTree)
        callbacks.rebuildTree();
}

void TSearchToolFrm::btnCloseClick()
{
    // Only a true result from the dialog closes the bar.
    if (!ShowMsgDialog(QStringLiteral("提示"), QStringLiteral("是否确定关闭快捷搜索框？"), 3,
                       QStringLiteral("取消,确定"), QString(), 1, QStringLiteral("0,1")))
        return;
    // The habit is saved as "0" before the bar hides.
    SavePcUserHabit(QStringLiteral("ShowDSearchToolFlag"), QStringLiteral("0"), true);
    hide();
}

void TSearchToolFrm::DoTimer()
{
    // Nothing is polled while the bar is hidden or its edit already has the focus.
    if (!isVisible() || EditSearchEdit->hasFocus())
        return;
    const platform::WindowId front = platform::current().windows().foreground();
    // Acts only while the foreground window is the current target and not the bar itself.
    if (front == 0 || front != sel_.CurTarget.snapshot().hwnd || front == platform::WindowId(internalWinId()))
        return;
    const QSet<int> keys = platform::current().input().pressedKeys();
    // Both key codes 18 and 90 must be down at the moment of the poll.
    if (!keys.contains(18) || !keys.contains(90))
        return;
    QPointer<TSearchToolFrm> self(this);
    // The focusing runs on a later pass of the event loop; the QPointer skips it if the bar is
    // gone.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->focusEditByClick();
    });
}

void TSearchToolFrm::focusEditByClick()
{
    // The edit's left edge, a little below its top, in screen pixels.
    const QPoint logical = EditSearchEdit->mapToGlobal(QPoint(0, qRound(5 * DpiScale)));
    QScreen* screen = EditSearchEdit->screen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    // Logical to physical pixels, e.g. (100, 200) at ratio 1.5 becomes (150, 300).
    const QPoint physical(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
    platform::Input& input = platform::current().input();
    input.mouseMove(physical);
    QPointer<TSearchToolFrm> self(this);
    // The short wait and processEvents let the move take effect; events run there can delete the
    // bar, so self is checked after each.
    input.wait(10);
    QApplication::processEvents();
    if (!self)
        return;
    // A left press and release at that point make a click.
    input.mouseButton(platform::Input::LeftButton, true);
    input.mouseButton(platform::Input::LeftButton, false);
    QApplication::processEvents();
    if (!self)
        return;
    // The edit keeps the focus: the user types into it next.
    activateWindow();
    EditSearchEdit->setFocus(Qt::OtherFocusReason);
    EditSearchEdit->setCursorPosition(int(EditSearchEdit->text().size()));
}

bool TSearchToolFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == EditSearchEdit) {
        // The prompt is hidden while the edit has the focus and put back when it loses it.
        if (event->type() == QEvent::FocusIn)
            EditSearchEdit->setPlaceholderText(QString());
        else if (event->type() == QEvent::FocusOut)
            EditSearchEdit->setPlaceholderText(prompt_);
        else if (event->type() == QEvent::KeyPress) {
            auto* e = static_cast<QKeyEvent*>(event);
            // Down moves the focus to the list and makes its first row current; the key is
            // consumed.
            if (e->key() == Qt::Key_Down && panSearchToolList->isVisible() && model_->rowCount() > 0) {
                vdtSearchToolList->setFocus(Qt::TabFocusReason);
                vdtSearchToolList->setCurrentIndex(model_->index(0, 0));
                return true;
            }
            if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && panSearchToolList->isVisible()) {
                vdtSearchToolList->setFocus(Qt::OtherFocusReason);
                // Enter in the edit acts as a click at the mouse cursor's present position in the
                // list's viewport.
                vdtSearchToolListClick(vdtSearchToolList->viewport()->mapFromGlobal(QCursor::pos()));
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == vdtSearchToolList && event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Enter in the list sends its current row.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            listEnter();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == vdtSearchToolList->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            const QPoint pos = e->position().toPoint();
            // Hovering the list gives it the focus, so Enter then goes to the list.
            if (!vdtSearchToolList->hasFocus())
                vdtSearchToolList->setFocus(Qt::MouseFocusReason);
            const QModelIndex at = vdtSearchToolList->indexAt(pos);
            const int row = at.isValid() ? at.row() : -1;
            // The whole viewport is repainted only when the hot row changes.
            if (row != vdtSearchToolList->hotRow) {
                vdtSearchToolList->hotRow = row;
                vdtSearchToolList->viewport()->update();
            }
            const TMlvr_mxrDataRec* node = vdtSearchToolList->nodeAt(pos);
            // The hand cursor shows over any row's send zone and over a reply row's edit zone.
            const bool hand = node && (overSendZone(pos) || (node->itype == 0 && overEditZone(pos)));
            vdtSearchToolList->viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
            break;
        }
        case QEvent::Leave:
            vdtSearchToolList->hotRow = -1;
            vdtSearchToolList->viewport()->update();
            break;
        // Clicks are handled on release, not on press.
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                // The release that ends a double-click is no click of its own.
                if (releaseEndsDoubleClick_)
                    releaseEndsDoubleClick_ = false;
                else
                    vdtSearchToolListClick(e->position().toPoint());
            }
            break;
        }
        case QEvent::MouseButtonDblClick: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                // The flag is set before the double-click is handled; returning true keeps the
                // event from the list's own handling.
                releaseEndsDoubleClick_ = true;
                vdtSearchToolListDblClick(e->position().toPoint());
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
