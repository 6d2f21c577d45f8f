/*
 * Builds and drives the attachment panel inside the attachment area: type tabs, a list view with
 * its own model and delegate, an add button with upload progress, and a delete menu.
 * FilterAttachmentList alone refills the list and the tab counts, from the personal or the team
 * table as session_.teamLibrary chooses. Tab clicks, uploads, deletions and the area being shown
 * all call it. An event filter on the list's viewport turns mouse events into picking a row into
 * sel_.CurContent and sending it. AsynFiles hands a file sync to the worker pool; DoGroupDone,
 * back on the main thread, stops the turning refresh icon and starts the hotkey job.
 */
#include "mainwindow/AttachmentPanel.h"

#include "mainwindow/AttachmentArea.h"
#include "mainwindow/AttachmentList.h"
#include "mainwindow/ReplySender.h"
#include "mainwindow/ReplyTree.h"

#include "chatclient/ChatTarget.h"
#include "chatclient/HotkeyJob.h"
#include "core/GeneralUtils.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/LongWorkStop.h"
#include "core/ModalDialogs.h"
#include "core/MessageSink.h"
#include "core/VersionInfo.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "data/UserHabits.h"
#include "net/Attachments.h"
#include "net/FileSync.h"
#include "net/Permissions.h"
#include "net/ServerConfig.h"
#include "widgets/ButtonPictures.h"
#include "widgets/WinColors.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTransform>

// --- The list ----------------------------------------------------------------------

class TAttachmentListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Public, so the delegate, the view and the panel read it directly. Change it only through
    // setRows, which resets the model so that views drop stale indexes.
    std::vector<TMlvr_mxrDataRec> rows;

    void setRows(std::vector<TMlvr_mxrDataRec> list)
    {
        beginResetModel();
        rows = std::move(list);
        endResetModel();
    }

    // A flat list: any valid parent has no rows under it.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(rows.size()))
            return {};
        // Only the label goes through the model. The tooltip and every other role give an empty
        // value, and the delegate paints straight from rows.
        if (role == Qt::DisplayRole)
            return rows[size_t(index.row())].LabelName;
        if (role == Qt::ToolTipRole)
            return {};
        return {};
    }
};

namespace {

// Built during static initialisation, before any widget exists.
const QColor kFocusedBack = fromWinColor(13355465);
const QColor kHotBack = fromWinColor(16769474);
const QColor kPathText = fromWinColor(10066329);
const QColor kSelectedTab = fromWinColor(16738816);

class TAttachmentDelegate : public QStyledItemDelegate {
public:
    TAttachmentDelegate(TAttachmentListView* view, TAttachmentListModel* model, std::function<int()> fontSize)
        : QStyledItemDelegate(view), view_(view), model_(model), fontSize_(std::move(fontSize))
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Every row has the fixed height kRowHeight and the view's width, which suits
        // setUniformItemSizes.
        return {option.rect.width(), TAttachmentListView::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!index.isValid() || index.row() >= int(model_->rows.size()))
            return;
        const TMlvr_mxrDataRec& row = model_->rows[size_t(index.row())];
        painter->save();
        const QRect r = option.rect;
        // hotRow is the row under the mouse, set by the panel's event filter. The current row's
        // colour takes precedence over it.
        const bool hot = index.row() == view_->hotRow;
        if (view_->currentIndex() == index)
            painter->fillRect(r, kFocusedBack);
        else if (hot)
            painter->fillRect(r, kHotBack);
        else
            painter->fillRect(r, view_->palette().base());
        // Only the hot row shows the send icon, in the strip on the left that a click sends from.
        if (hot) {
            const int w = TAttachmentListView::kSendIconWidth;
            const QPixmap icon = buttonIcon(ButtonPicture::Send).pixmap(w, w);
            painter->drawPixmap(r.left() + 5, r.top() + (r.height() - w) / 2, w, w, icon);
        }
        QFont font = view_->font();
        // A missing font-size callback, or one that returns 0 or less, gives 9 points.
        const int points = fontSize_ ? fontSize_() : 0;
        font.setPointSize(points > 0 ? points : 9);
        painter->setFont(font);
        int x = r.left() + TAttachmentListView::kSendIconWidth + 5;
        const QFontMetrics fm(font);
        if (!row.LabelName.isEmpty()) {
            // The label is padded with a space on each side. x then moves past its full width plus
            // 4, even when the label was elided, so the path can start at or past the right edge,
            // and it is then skipped.
            const QString text = QLatin1Char(' ') + row.LabelName + QLatin1Char(' ');
            const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, r.right() - x));
            painter->setPen(Qt::black);
            painter->drawText(QRect(x, r.top(), std::max(0, r.right() - x), r.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            x += fm.horizontalAdvance(text) + 4;
        }
        if (x < r.right()) {
            painter->setPen(kPathText);
            // The path (TitleText) starts 4 pixels after the label, 2 pixels higher, and is elided
            // to the width left.
            const QRect pathRect(x + 4, r.top() - 2, std::max(0, r.right() - x - 4), r.height());
            painter->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              fm.elidedText(row.TitleText, Qt::ElideRight, pathRect.width()));
        }
        painter->restore();
    }

private:
    TAttachmentListView* view_;
    TAttachmentListModel* model_;
    std::function<int()> fontSize_;
};

// The tag property carries the tab's type index, which btn_FileAllClick reads: 0 all, 1 pictures,
// 2 videos, 3 documents.
QToolButton* makeTab(QWidget* parent, const char* name, const QString& caption, int tag)
{
    auto* tab = new QToolButton(parent);
    tab->setObjectName(QString::fromLatin1(name));
    tab->setText(caption);
    tab->setProperty("tag", tag);
    tab->setAutoRaise(true);
    tab->setCursor(Qt::PointingHandCursor);
    return tab;
}

void colourTab(QToolButton* tab, const QColor& colour)
{
    QPalette p = tab->palette();
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::WindowText, colour);
    tab->setPalette(p);
}

// FlookupDM must not be null; its callers check it first.
MemTable& currentAttachmentTable(bool team)
{
    return team ? FlookupDM->cdsAttachment_Team : FlookupDM->cdsAttachment;
}

// The type whose folder takes an uploaded file of this extension: the
// extension lists decide (a ".g" is a picture), "" when none holds it.
QString uploadTypeOf(const QString& extension)
{
    switch (UploadClassOf(extension)) {
    case UploadClass::Picture:
        return kAttachPicture;
    case UploadClass::Document:
        return kAttachDocument;
    case UploadClass::Video:
        return kAttachVideo;
    default:
        return {};
    }
}

const QString kOpenFilter = QStringLiteral(
    "全部 (*.jpg *.jpeg *.png *.bmp *.gif *.xls *.xlsx *.doc *.docx *.ppt *.pptx *.txt *.pdf *.mp4 *.avi *.wmv "
    "*.flv *.3gp *.mkv *.rmvb)");

// OpenDialog_UpFile: several existing files at once.
QStringList OpenDialog_UpFile(QWidget* owner)
{
    // The combined filter comes first, so the dialog opens with it. A filter for each extension
    // follows, such as "pdf (*.pdf)".
    QStringList filters{kOpenFilter};
    for (const char* ext : {"jpg", "jpeg", "png", "bmp", "gif", "xls", "xlsx", "doc", "docx", "ppt", "pptx", "txt",
                            "pdf", "mp4", "avi", "wmv", "flv", "3gp", "mkv", "rmvb"})
        filters << QStringLiteral("%1 (*.%1)").arg(QString::fromLatin1(ext));
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("OpenDialog_UpFile"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    // Cancel gives an empty list, and the caller then uploads nothing.
    if (ExecModalDialog(dialog) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

TAttachmentListView::TAttachmentListView(QWidget* parent) : QListView(parent)
{
    // Mouse tracking delivers MouseMove without a pressed button, which the panel's filter needs
    // for the hot row and the hint timer.
    setMouseTracking(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

const TMlvr_mxrDataRec* TAttachmentListView::nodeAt(const QPoint& viewportPos) const
{
    // Returns a pointer into the model's rows, valid until the next setRows. It is null outside
    // any row or when the model is of another type.
    const QModelIndex index = indexAt(viewportPos);
    auto* m = dynamic_cast<TAttachmentListModel*>(model());
    if (!index.isValid() || !m || index.row() >= int(m->rows.size()))
        return nullptr;
    return &m->rows[size_t(index.row())];
}

// --- The panel ---------------------------------------------------------------------

TAttachmentPanel::TAttachmentPanel(QWidget& owner, TAttachmentArea& area, TSession& session, TReplySender& sender,
                                   TReplyTree* tree, LibrarySelection& selection, AttachmentPanelParts parts)
    : QObject(&owner), owner_(owner), area_(area), session_(session), sender_(sender), parts_(std::move(parts)),
      sel_(selection), tree_(tree)
{
    buildWidgets();
    turnTimer_ = new QTimer(this);
    turnTimer_->setInterval(100);
    // Each tick turns the refresh icon 30 more degrees about its centre, so at 100 ms a full turn
    // takes 1.2 s.
    connect(turnTimer_, &QTimer::timeout, this, [this] {
        turnAngle_ = (turnAngle_ + 30) % 360;
        const QPixmap base = buttonIcon(ButtonPicture::Refresh).pixmap(16, 16);
        QPixmap turned(base.size());
        turned.fill(Qt::transparent);
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(base.width() / 2.0, base.height() / 2.0);
        p.rotate(turnAngle_);
        p.drawPixmap(-base.width() / 2, -base.height() / 2, base);
        p.end();
        if (parts_.refreshButton)
            parts_.refreshButton->setIcon(QIcon(turned));
    });
}

TAttachmentPanel::~TAttachmentPanel() = default;

void TAttachmentPanel::buildWidgets()
{
    QWidget* panel = &area_;
    pan_FilePage = new QWidget(panel);
    pan_FilePage->setObjectName(QStringLiteral("pan_FilePage"));
    auto* tabs = new QHBoxLayout(pan_FilePage);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(2);
    panbtnAllFile = makeTab(pan_FilePage, "panbtnAllFile", QStringLiteral("全部"), 0);
    panbtnImg = makeTab(pan_FilePage, "panbtnImg", QStringLiteral("图片"), 1);
    panbtnVideo = makeTab(pan_FilePage, "panbtnVideo", QStringLiteral("视频"), 2);
    panbtnDoc = makeTab(pan_FilePage, "panbtnDoc", QStringLiteral("文件"), 3);
    for (QToolButton* tab : {panbtnAllFile, panbtnImg, panbtnVideo, panbtnDoc}) {
        tabs->addWidget(tab);
        // pressed colours the tab at once; clicked then recolours all four tabs and refilters.
        connect(tab, &QToolButton::pressed, this, [tab] { colourTab(tab, kSelectedTab); });
        connect(tab, &QToolButton::clicked, this, [this, tab] { btn_FileAllClick(tab); });
    }
    tabs->addStretch(1);

    vdtFileList = new TAttachmentListView(panel);
    vdtFileList->setObjectName(QStringLiteral("vdtFileList"));
    model_ = new TAttachmentListModel(vdtFileList);
    vdtFileList->setModel(model_);
    vdtFileList->setItemDelegate(new TAttachmentDelegate(vdtFileList, model_, parts_.fontSize));
    // The viewport filter receives the list's mouse events; the filter on the area refills the
    // list whenever the area is shown.
    vdtFileList->viewport()->installEventFilter(this);
    panel->installEventFilter(this);

    auto* bottom = new QHBoxLayout;
    btn_fileadd = new QPushButton(panel);
    btn_fileadd->setObjectName(QStringLiteral("btn_fileadd"));
    setButtonPicture(btn_fileadd, ButtonPicture::Add);
    btn_fileadd->setText(QStringLiteral("添加文件")); // the picture beside the caption
    connect(btn_fileadd, &QPushButton::clicked, this, [this] { btn_FileAddClick(); });
    MlSkinPanel3 = new QWidget(panel);
    MlSkinPanel3->setObjectName(QStringLiteral("MlSkinPanel3"));
    auto* progress = new QHBoxLayout(MlSkinPanel3);
    progress->setContentsMargins(0, 0, 0, 0);
    img_Loading = new QLabel(MlSkinPanel3);
    img_Loading->setObjectName(QStringLiteral("img_Loading"));
    loadingMovie_ = new QMovie(QStringLiteral(":/mainwin/GifImage_loading"), QByteArray(), this);
    img_Loading->setMovie(loadingMovie_);
    sLabel1 = new QLabel(QStringLiteral("正在同步附件..."), MlSkinPanel3);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    progress->addWidget(img_Loading);
    progress->addWidget(sLabel1, 1);
    // The progress row stays hidden until an upload starts.
    MlSkinPanel3->hide();
    bottom->addWidget(MlSkinPanel3, 1);
    bottom->addStretch(0);
    bottom->addWidget(btn_fileadd);
    // The tabs in place of the caption, then pin and close; below them the
    // list and the add row.
    area_.setContent(pan_FilePage, vdtFileList, bottom);

    PopupMenu_file = new QMenu(panel);
    PopupMenu_file->setObjectName(QStringLiteral("PopupMenu_file"));
    del_File = PopupMenu_file->addAction(QStringLiteral("删除附件"));
    del_File->setObjectName(QStringLiteral("del_File"));
    connect(PopupMenu_file, &QMenu::aboutToShow, this, [this] { PopupMenu_filePopup(); });
    connect(del_File, &QAction::triggered, this, [this] { del_FileClick(); });
    colourTab(panbtnAllFile, kSelectedTab);
}

QString TAttachmentPanel::currentSearch() const
{
    // The searchText hook, when set, takes precedence over the search edit. With neither, the
    // search is empty and matches every name.
    if (searchText)
        return searchText();
    return parts_.searchEdit ? parts_.searchEdit->text() : QString();
}

const std::vector<TMlvr_mxrDataRec>& TAttachmentPanel::rows() const
{
    return model_->rows;
}

std::optional<TMlvr_mxrDataRec> TAttachmentPanel::nodeAtGlobal(const QPoint& globalPos) const
{
    const TMlvr_mxrDataRec* node = vdtFileList->nodeAt(vdtFileList->viewport()->mapFromGlobal(globalPos));
    if (!node)
        return std::nullopt;
    // A copy is returned, so it stays valid after the list is refilled.
    return *node;
}

bool TAttachmentPanel::FilterAttachmentList(const QString& text, const QString& typeCode)
{
    // Without FlookupDM the list is left as it was and false comes back.
    if (!FlookupDM)
        return false;
    AttachmentListing listing = ListAttachments(currentAttachmentTable(session_.teamLibrary), text, typeCode);
    const bool listed = !listing.rows.empty();
    // hotRow is reset before the rows are replaced, so no row of the new list is painted hot by
    // mistake.
    vdtFileList->hotRow = -1;
    model_->setRows(std::move(listing.rows));
    panbtnAllFile->setText(QStringLiteral("全部 [%1]").arg(listing.all));
    panbtnImg->setText(QStringLiteral("图片 [%1]").arg(listing.pictures));
    panbtnVideo->setText(QStringLiteral("视频 [%1]").arg(listing.videos));
    panbtnDoc->setText(QStringLiteral("文件 [%1]").arg(listing.documents));
    // True only when at least one row matched. The counts come from the whole table, so the search
    // does not change them.
    return listed;
}

void TAttachmentPanel::selectTab(QToolButton* tab)
{
    for (QToolButton* t : {panbtnAllFile, panbtnImg, panbtnVideo, panbtnDoc})
        colourTab(t, t == tab ? kSelectedTab : QApplication::palette().color(QPalette::WindowText));
}

void TAttachmentPanel::btn_FileAllClick(QToolButton* tab)
{
    selectTab(tab);
    // Tag 0, or any other value, clears the type code, which lists all three types.
    switch (tab->property("tag").toInt()) {
    case 1:
        sFileSelCode = kAttachPicture;
        break;
    case 2:
        sFileSelCode = kAttachVideo;
        break;
    case 3:
        sFileSelCode = kAttachDocument;
        break;
    default:
        sFileSelCode.clear();
    }
    FilterAttachmentList(currentSearch(), sFileSelCode);
}

void TAttachmentPanel::showUploadProgress(const QString& text, bool on)
{
    if (on) {
        sLabel1->setText(text);
        MlSkinPanel3->show();
        loadingMovie_->start();
    } else {
        loadingMovie_->stop();
        MlSkinPanel3->hide();
    }
}

void TAttachmentPanel::btn_FileAddClick()
{
    if (!FlookupDM)
        return;
    // Adding to the team library needs bTeam_Edit; adding to the personal library needs nothing.
    if (session_.teamLibrary && !session_.user.bTeam_Edit) {
        ShowMsgDialog(QStringLiteral("提示："), QStringLiteral("普通员工没有团队附件添加权限。"), 2,
                      QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return;
    }
    // The file dialog and the uploads may let the panel or the button be destroyed in the
    // meantime, so the QPointers are checked after them.
    QPointer<TAttachmentPanel> self(this);
    QPointer<QPushButton> button(btn_fileadd);
    // Disabled while the chosen files upload; it is enabled again after the loop when the button
    // still exists.
    btn_fileadd->setEnabled(false);
    const QStringList files = chooseFiles
        ? chooseFiles()
        : OpenDialog_UpFile(&owner_);
    if (!self)
        return;
    // The library of the click: a switch while an upload waits does not
    // move the files to the other one.
    const bool team = session_.teamLibrary;
    QString refusals;
    const int n = int(files.size());
    LongWorkStop::Scope running(parts_.stop);
    for (int i = 0; i < n; ++i) {
        // The program's stop ends the uploads at the next file.
        if (StopRequested(parts_.stop))
            return;
        const QString& path = files.at(i);
        // Paths that are not files, such as removed files or folders, are skipped without a
        // message.
        if (!QFileInfo(path).isFile())
            continue;
        const QString extension = QFileInfo(path).suffix();
        // Stored under a new GUID with the original extension; the original file name is sent too.
        const QString storedName = NewGuidString() + QLatin1Char('.') + extension;
        // Progress follows the position in the chosen list, so skipped files still take a number:
        // the second of three shows (2/3).
        showUploadProgress(QStringLiteral("正在上传附件...(%1/%2)").arg(i + 1).arg(n), true);
        QString url, errorCode, message;
        // refusals is passed to every upload and shown once after the loop when it is not empty.
        const bool ok = UploadAttachment(path, storedName, QFileInfo(path).fileName(), extension, true, url, refusals,
                                         errorCode, message, true, QString());
        if (!self || !FlookupDM)
            return;
        showUploadProgress(QString(), false);
        if (!ok) {
            if (!message.isEmpty())
                ShowMsgDialog(QStringLiteral("添加附件失败 "), message, 2, QStringLiteral("取消,确定"), QString(), 0,
                              QStringLiteral("1"));
            if (!self)
                return;
            continue;
        }
        MemTable reply;
        // url holds the server's JSON answer, read into a table of TAttachmentRow shape. An
        // unreadable or empty answer skips the file without adding a row.
        if (!TJSONDB::JsonToClientDataSet(url, reply, QString::fromLatin1(TAttachmentRow)) || reply.RecordCount() == 0)
            continue;
        reply.First();
        const QString originalName = reply.FieldByName(QStringLiteral("originalName")).AsString();
        QString local;
        // The local copy goes to the folder for the file's type in the library that was current at
        // the click. An empty SafeChildPath result means no copy is made and LocalPath stays
        // empty.
        const QString folder = AttachmentFolderOf(uploadTypeOf(extension), team);
        if (!folder.isEmpty()) {
            const QString target = SafeChildPath(folder, originalName);
            if (target.isEmpty()) {
                WriteLog(QStringLiteral("upload not kept locally, refused name: ") + originalName.left(200));
            } else {
                QDir().mkpath(folder);
                // Any file of that name is removed first, because QFile::copy does not overwrite.
                QFile::remove(target);
                if (QFile::copy(path, target))
                    local = target;
            }
        }
        MemTable& table = team ? FlookupDM->cdsAttachment_Team : FlookupDM->cdsAttachment;
        // A table never filled has no fields; it gets the TAttachmentRow fields before the append.
        if (table.FieldCount() == 0)
            RebuildDataSet(table, QString::fromLatin1(TAttachmentRow));
        table.Append();
        // Copies the five answer fields by name into the new row; LocalPath is the local copy, or
        // empty.
        for (const char* field : {"attachmentId", "type", "name", "originalName", "pathUrl"})
            table.FieldByName(QString::fromLatin1(field))
                .SetString(reply.FieldByName(QString::fromLatin1(field)).AsString());
        table.FieldByName(QStringLiteral("LocalPath")).SetString(local);
        table.Post();
        // Refiltered after each file, so the list grows as each upload finishes.
        FilterAttachmentList(currentSearch(), sFileSelCode);
    }
    if (!refusals.isEmpty())
        ShowMsgDialog(QStringLiteral("添加附件失败 "), refusals, 2, QStringLiteral("取消,确定"), QString(), 0,
                      QStringLiteral("1"));
    if (button)
        button->setEnabled(true);
}

platform::WindowId TAttachmentPanel::pickFileAt(const QPoint& pos)
{
    // Puts the row under pos into sel_.CurContent and returns the current chat target's window. 0
    // means no row there, and callers then send nothing.
    const TMlvr_mxrDataRec* node = vdtFileList->nodeAt(pos);
    if (!node)
        return 0;
    sel_.CurContent.folderNo = node->folderNo;
    sel_.CurContent.contentNo = node->contentNo;
    sel_.CurContent.content = node->LabelName;
    sel_.CurContent.contentpath = node->TitleText;
    return sel_.CurTarget.snapshot().hwnd;
}

void TAttachmentPanel::sendPickedFile(platform::WindowId target, const char* logCode, const QString& logText,
                                      bool singleClick)
{
    WriteOperationLog(session_.user.userId, session_.user.userNo, QString::fromLatin1(logCode), logText);
    // A copy of CurContent is sent, so later changes to the selection do not reach this send.
    const Tcontentrecord record = sel_.CurContent;
    // When the sendFile hook is set it takes the sender's place; singleClick tells a send from the
    // icon apart from one by double-click.
    if (sendFile)
        sendFile(target, record, singleClick);
    else
        sender_.send_file(target, record, singleClick);
}

void TAttachmentPanel::vdtFileListClick(const QPoint& pos)
{
    // Cleared first, so only a click that really sent marks the double-click that follows it as
    // already done.
    clickSent_ = false;
    const platform::WindowId target = pickFileAt(pos);
    if (target == 0)
        return;
    // The send zone runs from x 5 to kSendIconWidth + 5, where the delegate draws the icon; a
    // click anywhere else on a row only picks it.
    if (pos.x() > 4 && pos.x() <= TAttachmentListView::kSendIconWidth + 5) {
        clickSent_ = true;
        sendPickedFile(target, oplog::kSendFile, QStringLiteral("发送文件"), true);
    }
}

void TAttachmentPanel::vdtFileListDblClick(const QPoint& pos)
{
    // The first click of this double-click sent the file already.
    if (clickSent_) {
        clickSent_ = false;
        return;
    }
    const platform::WindowId target = pickFileAt(pos);
    if (target == 0)
        return;
    sendPickedFile(target, oplog::kDoubleClickFile, QStringLiteral("双击文件"), false);
}

void TAttachmentPanel::vdtFileListMouseUp(const QPoint& pos)
{
    const TMlvr_mxrDataRec* node = vdtFileList->nodeAt(pos);
    if (!node)
        return;
    // Unlike pickFileAt, this leaves folderNo as it was. The menu opens 30 pixels left of the
    // pointer.
    sel_.CurContent.contentNo = node->contentNo;
    sel_.CurContent.content = node->LabelName;
    sel_.CurContent.contentpath = node->TitleText;
    const QPoint at = vdtFileList->viewport()->mapToGlobal(pos) - QPoint(30, 0);
    PopupMenu_file->popup(at);
}

void TAttachmentPanel::PopupMenu_filePopup()
{
    if (tree_ && tree_->Timer_ShowHint)
        tree_->Timer_ShowHint->stop();
    // Delete always shows in the personal library; in the team library it shows only with the
    // upper-cased remove permission.
    del_File->setVisible(!session_.teamLibrary
                         || HasPermission(session_.user, QStringLiteral("/enterprise/attachment/remove").toUpper()));
}

void TAttachmentPanel::del_FileClick()
{
    // key and team are taken before the dialog, so the attachment confirmed is the one deleted
    // even if the selection or the library changes while the dialog is open.
    const QString key = sel_.CurContent.contentNo;
    const bool team = session_.teamLibrary;
    if (!ShowMsgDialog(QStringLiteral("删除附件"), QStringLiteral("是否确定要删除此附件？\r\n") + sel_.CurContent.content, 3,
                       QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
        return;
    // The local row goes only after the server removal succeeds. The scroll position is kept
    // across the refill.
    if (!RemoveAttachment(key, team) || !FlookupDM)
        return;
    const int scroll = vdtFileList->verticalScrollBar()->value();
    MemTable& table = team ? FlookupDM->cdsAttachment_Team : FlookupDM->cdsAttachment;
    if (table.FieldCount() > 0 && table.Locate(QStringLiteral("attachmentId"), key))
        table.Delete();
    FilterAttachmentList(currentSearch(), sFileSelCode);
    vdtFileList->verticalScrollBar()->setValue(scroll);
}

bool TAttachmentPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Opened, the panel shows the tables as they are now.
    if (watched == &area_ && event->type() == QEvent::Show)
        FilterAttachmentList(currentSearch(), sFileSelCode);
    // Events for any other watched object go to the default handling.
    if (watched != vdtFileList->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // After a double-click, the next left release belongs to it and must not count as a new
        // click.
        if (e->button() == Qt::LeftButton && releaseEndsDoubleClick_)
            releaseEndsDoubleClick_ = false;
        else if (e->button() == Qt::LeftButton)
            vdtFileListClick(e->position().toPoint());
        else if (e->button() == Qt::RightButton)
            vdtFileListMouseUp(e->position().toPoint());
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            releaseEndsDoubleClick_ = true;
            vdtFileListDblClick(e->position().toPoint());
            // Returning true keeps the double-click from the list view's own handling.
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The pointing-hand cursor marks the send zone the click handler uses.
        const bool zone = pos.x() > 4 && pos.x() < TAttachmentListView::kSendIconWidth + 5;
        vdtFileList->viewport()->setCursor(zone ? Qt::PointingHandCursor : Qt::ArrowCursor);
        const QModelIndex index = vdtFileList->indexAt(pos);
        const int hot = index.isValid() ? index.row() : -1;
        if (hot != vdtFileList->hotRow) {
            vdtFileList->hotRow = hot;
            vdtFileList->viewport()->update();
        }
        const TMlvr_mxrDataRec* node = vdtFileList->nodeAt(pos);
        // Moving over a row that has a path, past x 61, restarts the tree's hint timer from the
        // beginning.
        if (node && !node->TitleText.isEmpty() && pos.x() > 61 && tree_ && tree_->Timer_ShowHint) {
            tree_->Timer_ShowHint->stop();
            tree_->Timer_ShowHint->start();
        }
        break;
    }
    case QEvent::Leave:
        // Leaving the viewport clears the hot row, so no row stays painted hot.
        if (vdtFileList->hotRow != -1) {
            vdtFileList->hotRow = -1;
            vdtFileList->viewport()->update();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// --- The sync ----------------------------------------------------------------------

void TAttachmentPanel::setRefreshTurning(bool on)
{
    if (on) {
        // Started only when idle, so overlapping syncs keep the icon turning without restarting
        // the timer. Stopping resets the angle and restores the plain icon.
        if (!turnTimer_->isActive())
            turnTimer_->start();
        return;
    }
    turnTimer_->stop();
    turnAngle_ = 0;
    if (parts_.refreshButton)
        setButtonPicture(parts_.refreshButton, ButtonPicture::Refresh);
}

void TAttachmentPanel::AsynFiles()
{
    if (!FlookupDM || FileSyncStopped())
        return;
    // syncs_ counts the syncs in flight; the icon keeps turning until the last of them is done.
    ++syncs_;
    setRefreshTurning(true);
    FileSyncInput input;
    input.attachments = SyncAttachmentsOf(FlookupDM->cdsAttachment, false);
    if (session_.user.bTeam)
        input.attachments += SyncAttachmentsOf(FlookupDM->cdsAttachment_Team, true);
    input.replyFiles = SyncReplyFilesOf(FlookupDM->cdsDownloadImageList);
    // swap leaves FlookupDM's HotkeyHtmlList empty and moves its entries into this sync.
    input.hotkeyHtml.swap(FlookupDM->HotkeyHtmlList);

    QPointer<TAttachmentPanel> self(this);
    WorkerPool* pool = &parts_.pool();
    const QString tmp = TmpPath;
    // The job runs on a pool thread with its own copies of what it needs. It reaches the panel
    // only through postToMain and the QPointer, so a panel destroyed in the meantime is skipped.
    const auto job = [self, pool, tmp, input = std::move(input)] {
        try {
            QDir().mkpath(tmp);
            QDir().mkpath(tmp + QStringLiteral("/cache"));
            WriteDebugLog(QStringLiteral("DownloadAttachment 1(") + AppVersion + QLatin1Char(')'));
            const QList<FileSyncJob> jobs = PlanFileSync(input);
            WriteDebugLog(QStringLiteral("DownloadAttachment 2(") + AppVersion + QLatin1Char(')'));
            RunFileSyncJobs(jobs);
        } catch (...) {
            WriteLog(QStringLiteral("file sync error"));
        }
        pool->postToMain([self] {
            if (self)
                self->DoGroupDone();
        });
    };
    if (pool->post(job) == 0) {
        // The pool has stopped: nothing runs, the sync is over.
        DoGroupDone();
    }
}

void TAttachmentPanel::DoGroupDone()
{
    // Guarded so that an extra call cannot make the count negative.
    if (syncs_ > 0)
        --syncs_;
    if (syncs_ == 0)
        setRefreshTurning(false);
    // The tree is rebuilt for the current plate's number.
    if (parts_.rebuildTree)
        parts_.rebuildTree(sel_.CurPlate.no);
    // HotkeyResultShown is set back to 0 before the hotkey job starts on the pool.
    HotkeyResultShown.exchange(0);
    StartHotkeyJob(&parts_.pool());
}
