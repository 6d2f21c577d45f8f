/*
 * Runs a frameless, always-on-top emoticon picker with two pages. One page holds system pictures
 * read from EmojiPath. The other holds the user's custom emoticons: rows of
 * FlookupDM->cdsAttachment of type kEmoticonType, with copies under EmoticonCustomPath. setPage
 * rebuilds the page it switches to on every call. A pick on either page is passed to
 * SelEmoticonEvent as a local file path and hides the picker. Custom tiles call back into the form
 * for hover, the delete menu and clicks. Adding and deleting go through UploadAttachment and
 * RemoveAttachment and end with a rebuild; the picker also hides when it loses activation.
 */
#include "dialogs/EmoticonFrm.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "data/LibraryRows.h"
#include "dialogs/Uhint.h"
#include "net/Attachments.h"
#include "core/RichText.h"
#include "widgets/ButtonPictures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 240;
// Values of a tile's "tag" property: kAddTag marks the add tile, kTileTag marks a custom emoticon.
constexpr int kAddTag = 99;
constexpr int kTileTag = 0;
// Marks attachment rows as custom emoticons: it filters the rows listed and is the type given to
// uploads.
const QString kEmoticonType = QStringLiteral("01E");
const QString kUploadFilter = QStringLiteral(
    "全部 (*.jpg *.jpeg *.png *.bmp *.gif);;jpg图片 (*.jpg);;jpeg图片(*.jpeg);;png图片(*.png);;bmp图片(*.bmp);;gif图片(*.gif)");
// For these error codes the server's message is shown instead of the error text.
const QString kCapacityCodes[] = {QStringLiteral("file.upload.oss.capacity.fail"), QStringLiteral("file.size.max")};

int scaled(double v)
{
    return qRound(v * DpiScale);
}

} // namespace

// One system emoticon: its picture centred in the box, a blue frame while
// the pointer is on it, a GIF animated meanwhile; a click picks it.
class TEmojiBox : public QWidget {
public:
    TEmojiBox(const QString& path, int box, int picture, QWidget* parent)
        : QWidget(parent)
        , path_(path)
        , picture_(picture)
    {
        setFixedSize(box, box);
        setCursor(Qt::PointingHandCursor);
        // The still picture is loaded once, already scaled to the picture size.
        image_ = LoadScaledPicture(path, picture);
    }
    std::function<void(const QString&)> clicked;
    QString path() const { return path_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is centred in the box; for example, box 45 and picture 36 draw at (4, 4).
        // The frame is white when not hovered, so the picture never shifts.
        const QRect target((width() - picture_) / 2, (height() - picture_) / 2, picture_, picture_);
        if (movie_ && movie_->isValid())
            p.drawImage(target, movie_->currentImage());
        else if (!image_.isNull())
            p.drawImage(target, image_);
        p.setPen(hover_ ? QColor(66, 141, 255) : QColor(Qt::white));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void enterEvent(QEnterEvent*) override
    {
        hover_ = true;
        // A GIF gets a movie only while the pointer is on it; leaving deletes it, so at most the
        // hovered box animates.
        if (path_.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive) && !movie_) {
            movie_ = new QMovie(path_, QByteArray(), this);
            movie_->setScaledSize(QSize(picture_, picture_));
            connect(movie_, &QMovie::frameChanged, this, [this] { update(); });
            movie_->start();
        }
        update();
    }
    void leaveEvent(QEvent*) override
    {
        hover_ = false;
        delete movie_;
        movie_ = nullptr;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A click counts only when the left button is released inside the box.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked)
            clicked(path_);
    }

private:
    QString path_;
    int picture_;
    QImage image_;
    QMovie* movie_ = nullptr;
    bool hover_ = false;
};

// One custom emoticon (Tag 0, the attachment key as hint) or the add tile.
class TEmoticonTile : public QLabel {
public:
    TEmoticonTile(TEmoticonFrm* owner, QWidget* parent)
        : QLabel(parent)
        , owner_(owner)
    {
    }
    QString attachmentId;
    QString file;
    QMovie* movie = nullptr;

protected:
    void enterEvent(QEnterEvent*) override
    {
        // Only emoticon tiles react to hover and menus; the add tile does not.
        if (property("tag").toInt() == kTileTag)
            owner_->EmoticonMouseEnter(this);
    }
    void leaveEvent(QEvent*) override
    {
        if (property("tag").toInt() == kTileTag)
            owner_->EmoticonMouseLeave(this);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // The add tile defers AddCustomEmoticons to the next event-loop turn, so its file dialog
        // and uploads run after this release event has returned.
        if (property("tag").toInt() == kAddTag)
            QTimer::singleShot(0, owner_, [o = owner_] { o->AddCustomEmoticons(); });
        else
            owner_->CustomEmoticonClicked(attachmentId);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (property("tag").toInt() != kTileTag)
            return;
        // Entering first sets the menu's attachment and the frame to this tile, whatever tile the
        // pointer touched last.
        owner_->EmoticonMouseEnter(this);
        owner_->PopupMenu1->popup(event->globalPos());
    }

private:
    TEmoticonFrm* owner_;
};

QStringList SystemEmoticonFiles(const QString& folder, int limit)
{
    QStringList files;
    const QDir dir(folder);
    // Masks run in the order gif, png, jpg, jpeg, each sorted by name ignoring case. The list
    // stops at limit, so later masks may be cut off.
    for (const char* mask : {"*.gif", "*.png", "*.jpg", "*.jpeg"}) {
        const QFileInfoList infos =
            dir.entryInfoList({QString::fromLatin1(mask)}, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& info : infos) {
            if (files.size() >= limit)
                return files;
            // Another mask may match the same name (".JPEG" and ".jpeg" differ only in case).
            if (info.isFile() && !files.contains(info.absoluteFilePath()))
                files << info.absoluteFilePath();
        }
    }
    return files;
}

SystemEmoticonGeometry SystemEmoticonGeometryFor(int pickerWidth, float dpiScale)
{
    SystemEmoticonGeometry g;
    // For example, width 625 at scale 1.25 gives box qRound(57.1) = 57 and picture qRound(51.3) =
    // 51, with topMargin -6. Above scale 1.5 the picture is 0.8 of the box and the margin is -10.
    g.box = qRound((pickerWidth - 54) / 10.0);
    const bool large = dpiScale > 1.5f;
    g.picture = qRound(g.box * (large ? 0.8 : 0.9));
    g.topMargin = large ? -10 : -6;
    return g;
}

TEmoticonFrm::TEmoticonFrm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("TEmoticonFrm"));
    setWindowTitle(QStringLiteral("表情包"));
    setFixedSize(scaled(kWidth), scaled(kHeight));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);
    Pag_Emoticon = new QTabBar(this);
    Pag_Emoticon->setObjectName(QStringLiteral("Pag_Emoticon"));
    Pag_Emoticon->addTab(QStringLiteral("表情"));
    Pag_Emoticon->addTab(QStringLiteral("自定义"));
    // The hidden tab bar is only kept in step with the stacked pages by setPage.
    Pag_Emoticon->hide(); // the bottom buttons switch the pages
    root->addWidget(Pag_Emoticon);
    pages = new QStackedWidget(this);
    root->addWidget(pages, 1);

    Tab_SystemEmoticon = new QScrollArea(pages);
    Tab_SystemEmoticon->setObjectName(QStringLiteral("Tab_SystemEmoticon"));
    Tab_SystemEmoticon->setFrameShape(QFrame::NoFrame);
    Tab_SystemEmoticon->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Tab_SystemEmoticon->setWidgetResizable(false);
    systemList = new QWidget;
    systemList->setObjectName(QStringLiteral("systemList"));
    Tab_SystemEmoticon->setWidget(systemList);
    // The message label belongs to the viewport, not to systemList, so clearing the boxes leaves
    // it and it covers the visible area.
    systemMessage = new QLabel(Tab_SystemEmoticon->viewport());
    systemMessage->setObjectName(QStringLiteral("systemMessage"));
    systemMessage->setAlignment(Qt::AlignCenter);
    systemMessage->setTextFormat(Qt::PlainText);
    QFont mf = systemMessage->font();
    mf.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    mf.setPixelSize(scaled(13));
    systemMessage->setFont(mf);
    systemMessage->setStyleSheet(QStringLiteral("color:#A6A6A6"));
    systemMessage->hide();
    pages->addWidget(Tab_SystemEmoticon);

    ScrollBox_CustomEmoticon = new QScrollArea(pages);
    ScrollBox_CustomEmoticon->setObjectName(QStringLiteral("ScrollBox_CustomEmoticon"));
    ScrollBox_CustomEmoticon->setFrameShape(QFrame::NoFrame);
    ScrollBox_CustomEmoticon->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox_CustomEmoticon->setWidgetResizable(false);
    pan_CustomEmoticonList = new QWidget;
    pan_CustomEmoticonList->setObjectName(QStringLiteral("pan_CustomEmoticonList"));
    ScrollBox_CustomEmoticon->setWidget(pan_CustomEmoticonList);
    // The event filter replaces wheel scrolling of the custom page with fixed steps.
    ScrollBox_CustomEmoticon->viewport()->installEventFilter(this);
    // The hover frame ignores the mouse, so it never takes enter and leave events from the tiles
    // under it.
    Shape1 = new QWidget(pan_CustomEmoticonList);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setStyleSheet(QStringLiteral("border:1px solid #00FFFF; background:transparent"));
    Shape1->setAttribute(Qt::WA_StyledBackground);
    Shape1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Shape1->hide();
    // The add tile sits first at (5, 5), and each custom tile is placed after the last one.
    auto* add = new TEmoticonTile(this, pan_CustomEmoticonList);
    img_Add = add;
    img_Add->setObjectName(QStringLiteral("img_Add"));
    img_Add->setProperty("tag", kAddTag);
    img_Add->setGeometry(5, 5, scaled(45), scaled(45));
    img_Add->setAlignment(Qt::AlignCenter);
    img_Add->setText(QStringLiteral("+"));
    img_Add->setStyleSheet(QStringLiteral("border:1px dashed #C8C8C8; color:#A6A6A6; font-size:%1px").arg(scaled(24)));
    img_Add->setCursor(Qt::PointingHandCursor);
    pages->addWidget(ScrollBox_CustomEmoticon);

    auto* pan_Do = new QWidget(this);
    pan_Do->setObjectName(QStringLiteral("pan_Do"));
    auto* doRow = new QHBoxLayout(pan_Do);
    doRow->setContentsMargins(scaled(4), scaled(2), scaled(4), scaled(2));
    btn_SystemEmoticon = new QToolButton(pan_Do);
    btn_SystemEmoticon->setObjectName(QStringLiteral("btn_SystemEmoticon"));
    btn_SystemEmoticon->setToolTip(QStringLiteral("表情包"));
    btn_SystemEmoticon->setText(QStringLiteral("表情"));
    btn_CustomEmoticon = new QToolButton(pan_Do);
    btn_CustomEmoticon->setObjectName(QStringLiteral("btn_CustomEmoticon"));
    btn_CustomEmoticon->setToolTip(QStringLiteral("自定义表情包"));
    btn_CustomEmoticon->setText(QStringLiteral("自定义"));
    // Picture beside the caption.
    setButtonPicture(btn_SystemEmoticon, ButtonPicture::Emoticon);
    setButtonPicture(btn_CustomEmoticon, ButtonPicture::CustomEmoticon);
    btn_SystemEmoticon->setText(QStringLiteral("表情"));
    btn_CustomEmoticon->setText(QStringLiteral("自定义"));
    for (QToolButton* b : {btn_SystemEmoticon, btn_CustomEmoticon}) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    lbluploadfile = new QLabel(QStringLiteral("上传图片中..."), pan_Do);
    lbluploadfile->setObjectName(QStringLiteral("lbluploadfile"));
    lbluploadfile->hide();
    doRow->addWidget(btn_SystemEmoticon);
    doRow->addWidget(btn_CustomEmoticon);
    doRow->addStretch(1);
    doRow->addWidget(lbluploadfile);
    root->addWidget(pan_Do);
    connect(btn_SystemEmoticon, &QToolButton::clicked, this, [this] { setPage(0); });
    connect(btn_CustomEmoticon, &QToolButton::clicked, this, [this] { setPage(1); });

    PopupMenu1 = new QMenu(this);
    N_Delete = PopupMenu1->addAction(QStringLiteral("删除"));
    N_Delete->setObjectName(QStringLiteral("N_Delete"));
    // The delete action acts on menuAttachmentId_, which is set by the last EmoticonMouseEnter.
    connect(N_Delete, &QAction::triggered, this, [this] { DeleteCustomEmoticon(menuAttachmentId_); });

    // A replaceable member; by default it asks for several files through the picture filter.
    chooseFiles = [this] {
        return QFileDialog::getOpenFileNames(this, QString(), QString(), kUploadFilter);
    };
}

int TEmoticonFrm::page() const
{
    return pages->currentIndex();
}

void TEmoticonFrm::setPage(int page)
{
    // Any value but 1 is page 0. Each switch rebuilds its page from the folder or the table.
    page = page == 1 ? 1 : 0;
    pages->setCurrentIndex(page);
    Pag_Emoticon->setCurrentIndex(page);
    btn_SystemEmoticon->setChecked(page == 0);
    btn_CustomEmoticon->setChecked(page == 1);
    if (page == 0)
        LoadSystemEmoticons();
    else
        RefreshCustomEmoticons();
}

void TEmoticonFrm::showSystemMessage(const QString& text)
{
    systemMessage->setText(text);
    systemMessage->setGeometry(Tab_SystemEmoticon->viewport()->rect());
    systemMessage->show();
    systemMessage->raise();
}

void TEmoticonFrm::LoadSystemEmoticons()
{
    // Only direct-child boxes are deleted, so the message label stays. A missing folder and a
    // folder without pictures get different messages.
    qDeleteAll(systemList->findChildren<TEmojiBox*>(Qt::FindDirectChildrenOnly));
    systemMessage->hide();
    systemList->resize(0, 0);
    if (EmojiPath.isEmpty() || !QFileInfo(EmojiPath).isDir()) {
        showSystemMessage(QStringLiteral("表情文件夹丢失,请重装Velquora"));
        return;
    }
    const QStringList files = SystemEmoticonFiles(EmojiPath);
    if (files.isEmpty()) {
        showSystemMessage(QStringLiteral("表情文件丢失,请重装Velquora"));
        return;
    }
    const SystemEmoticonGeometry g = SystemEmoticonGeometryFor(width(), DpiScale);
    // The page's margins: 8 pixels, the grid's own top margin added.
    const int left = 8;
    const int top = 8 + g.topMargin;
    // For example, at width 500 and scale 1.0 the box is 45, the picture qRound(40.5) = 41 and the
    // top 2. A 17-pixel scroll-bar hint leaves 467 usable pixels, so 10 boxes fit per row.
    const int usable = qMax(g.box, width() - 2 * left - Tab_SystemEmoticon->verticalScrollBar()->sizeHint().width());
    const int perRow = qMax(1, usable / g.box);
    int i = 0;
    for (const QString& file : files) {
        auto* box = new TEmojiBox(file, g.box, g.picture, systemList);
        box->move(left + (i % perRow) * g.box, top + (i / perRow) * g.box);
        box->clicked = [this](const QString& path) { SystemEmoticonClicked(path); };
        box->show();
        ++i;
    }
    // Rows are rounded up. The list's height adds a bottom margin equal to the left one, and its
    // width leaves room for the root's 1-pixel margins.
    const int rows = (i + perRow - 1) / perRow;
    systemList->resize(width() - 2, qMax(0, top + rows * g.box + left));
}

void TEmoticonFrm::SystemEmoticonClicked(const QString& path)
{
    // The picker stays open when no handler is set.
    if (SelEmoticonEvent) {
        SelEmoticonEvent(path);
        hide();
    }
}

QWidget* TEmoticonFrm::lastCustomTile() const
{
    QWidget* last = img_Add;
    // The last emoticon tile in the panel's child order, or the add tile when there is none; new
    // tiles are placed after it.
    for (QObject* child : pan_CustomEmoticonList->children())
        if (auto* tile = dynamic_cast<TEmoticonTile*>(child); tile && tile->property("tag").toInt() == kTileTag)
            last = tile;
    return last;
}

QStringList TEmoticonFrm::customTileIds() const
{
    QStringList ids;
    for (QObject* child : pan_CustomEmoticonList->children())
        if (auto* tile = dynamic_cast<TEmoticonTile*>(child); tile && tile->property("tag").toInt() == kTileTag)
            ids << tile->attachmentId;
    return ids;
}

int TEmoticonFrm::CountCustomEmoticons() const
{
    return customTileIds().size();
}

void TEmoticonFrm::RefreshCustomEmoticons()
{
    lbluploadfile->hide();
    Shape1->hide();
    // Everything but the add tile is deleted. The hover frame is not a tile, so it stays.
    const QObjectList children = pan_CustomEmoticonList->children();
    for (QObject* child : children)
        if (auto* tile = dynamic_cast<TEmoticonTile*>(child); tile && tile->property("tag").toInt() != kAddTag)
            delete tile;
    if (FlookupDM && FlookupDM->cdsAttachment.FieldCount() > 0) {
        QDir().mkpath(EmoticonCustomPath);
        MemTable rows(FlookupDM->cdsAttachment);
        // All rows are walked with the filter off, and only those of kEmoticonType become tiles.
        rows.SetFiltered(false);
        for (rows.First(); !rows.Eof(); rows.Next()) {
            if (rows.FieldByName(QStringLiteral("type")).AsString() != kEmoticonType)
                continue;
            // The file is looked up under its original name inside EmoticonCustomPath; an empty
            // SafeChildPath result skips the row.
            const QString file =
                SafeChildPath(EmoticonCustomPath, rows.FieldByName(QStringLiteral("originalName")).AsString());
            if (!file.isEmpty())
                AddCustomEmoticonImage(file, rows.FieldByName(QStringLiteral("attachmentId")).AsString());
        }
    }
    const QWidget* last = lastCustomTile();
    // The panel is at least as tall as the viewport, otherwise it reaches 3 scaled pixels below
    // the last tile. The scroll goes back to the top.
    pan_CustomEmoticonList->resize(ScrollBox_CustomEmoticon->viewport()->width(),
                                   qMax(ScrollBox_CustomEmoticon->viewport()->height(),
                                        last->y() + scaled(45) + scaled(3)));
    ScrollBox_CustomEmoticon->verticalScrollBar()->setValue(0);
}

void TEmoticonFrm::AddCustomEmoticonImage(const QString& file, const QString& attachmentId)
{
    // A missing file adds nothing; an unreadable picture is logged and adds nothing.
    if (!QFileInfo(file).isFile())
        return;
    const int side = scaled(45);
    const QImage image = LoadScaledPicture(file, side);
    if (image.isNull()) {
        WriteLog(QStringLiteral("WicImg加载图片出错"));
        return;
    }
    const QWidget* last = lastCustomTile();
    QPoint at;
    // Tiles step by 50 scaled pixels. At scale 1, after the add tile at x 5, tiles go at 55
    // through 255; since 255 + 45 > 270, the next one wraps to x 5, 50 pixels lower, giving six
    // per row.
    if (last->x() + side > scaled(270))
        at = QPoint(5, last->y() + scaled(50));
    else
        at = QPoint(last->x() + scaled(50), last->y());
    auto* tile = new TEmoticonTile(this, pan_CustomEmoticonList);
    tile->setProperty("tag", kTileTag);
    tile->attachmentId = attachmentId;
    tile->file = file;
    tile->setToolTip(PlainTextToolTip(attachmentId));
    tile->setGeometry(QRect(at, QSize(side, side)));
    tile->setPixmap(QPixmap::fromImage(image));
    tile->setScaledContents(true);
    tile->setCursor(Qt::PointingHandCursor);
    tile->show();
    // The panel only grows here, to fit the new tile plus 3 scaled pixels.
    if (pan_CustomEmoticonList->height() < at.y() + side + scaled(3))
        pan_CustomEmoticonList->resize(pan_CustomEmoticonList->width(), at.y() + side + scaled(3));
}

void TEmoticonFrm::EmoticonMouseEnter(QWidget* widget)
{
    auto* tile = static_cast<TEmoticonTile*>(widget);
    // The menu's target and tooltip follow the tile under the pointer. A GIF gets a movie owned by
    // the tile.
    menuAttachmentId_ = tile->attachmentId;
    N_Delete->setToolTip(tile->attachmentId);
    if (tile->file.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive) && !tile->movie) {
        tile->movie = new QMovie(tile->file, QByteArray(), tile);
        tile->movie->setScaledSize(tile->size());
        tile->setMovie(tile->movie);
        tile->movie->start();
    }
    // The frame is one pixel wider on each side and lowered behind the tiles, so only its edge
    // shows around the tile.
    Shape1->setGeometry(tile->geometry().adjusted(-1, -1, 1, 1));
    Shape1->show();
    Shape1->lower();
}

void TEmoticonFrm::EmoticonMouseLeave(QWidget* widget)
{
    auto* tile = static_cast<TEmoticonTile*>(widget);
    if (tile->movie) {
        // The still picture is restored before the movie is stopped, and the movie is deleted
        // later rather than at once. The frame stays while the menu is open, marking the tile it
        // acts on.
        const QImage still = LoadScaledPicture(tile->file, tile->width());
        tile->movie->stop();
        tile->setPixmap(QPixmap::fromImage(still));
        tile->movie->deleteLater();
        tile->movie = nullptr;
    }
    if (!PopupMenu1->isVisible())
        Shape1->hide();
}

void TEmoticonFrm::CustomEmoticonClicked(const QString& attachmentId)
{
    if (!FlookupDM || FlookupDM->cdsAttachment.FieldCount() == 0)
        return;
    MemTable rows(FlookupDM->cdsAttachment);
    rows.SetFiltered(false);
    // The row's LocalPath is passed on, not the tile's file. There is no pick when the row is
    // missing or its file does not exist.
    if (!rows.Locate(QStringLiteral("attachmentId"), attachmentId))
        return;
    const QString local = rows.FieldByName(QStringLiteral("LocalPath")).AsString();
    if (local.isEmpty() || !QFileInfo(local).isFile())
        return;
    if (SelEmoticonEvent) {
        SelEmoticonEvent(local);
        hide();
    }
}

void TEmoticonFrm::AddCustomEmoticons()
{
    const QStringList files = chooseFiles ? chooseFiles() : QStringList();
    if (files.isEmpty())
        return;
    // A selection that would pass kMaxCustomEmoticons in total is refused whole, before any
    // upload.
    if (files.size() + CountCustomEmoticons() > kMaxCustomEmoticons) {
        ShowMsg(QStringLiteral("自定义表情个数最大20个"), 0);
        return;
    }
    for (const QString& file : files) {
        const QFileInfo info(file);
        const QString extension = info.suffix();
        // Each upload gets a GUID name with the file's own extension. Events other than user input
        // are processed so the uploading label paints first.
        const QString newName = NewGuidString() + QLatin1Char('.') + extension;
        lbluploadfile->show();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QDir().mkpath(EmoticonCustomPath);
        // The copy under the file's own name follows the file chosen now.
        const QString copy = SafeChildPath(EmoticonCustomPath, info.fileName());
        if (copy.isEmpty())
            break;
        // The chosen file is copied under its own name unless it already is that file. An empty
        // path or a failed upload stops the remaining files, and the page is rebuilt either way.
        if (QFileInfo(copy).absoluteFilePath() != info.absoluteFilePath()) {
            QFile::remove(copy);
            QFile::copy(file, copy);
        }
        if (!UploadCustomEmoticon(copy, newName, extension))
            break;
    }
    RefreshCustomEmoticons();
}

bool TEmoticonFrm::UploadCustomEmoticon(const QString& copiedFile, const QString& newName, const QString& extension)
{
    if (!QFileInfo(copiedFile).isFile())
        return false;
    QString url, errors, errorCode, message;
    if (!UploadAttachment(copiedFile, newName, ExtractUrlFileName(copiedFile), extension, true, url, errors, errorCode,
                          message, true, kEmoticonType, false)) {
        // kErrorMaximumLimit shows errors under a notice title. The capacity codes show the
        // server's message, and anything else shows errors. An empty text shows no dialog.
        const QString boxText = errorCode == kErrorMaximumLimit ? errors
                                : std::find(std::begin(kCapacityCodes), std::end(kCapacityCodes), errorCode)
                                        != std::end(kCapacityCodes)
                                    ? message
                                    : errors;
        if (!boxText.isEmpty())
            ShowMsgDialog(errorCode == kErrorMaximumLimit ? QStringLiteral("温馨提示")
                                                          : QStringLiteral("添加自定义表情包失败 "),
                          boxText, 2, QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("1"));
        return false;
    }
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("bmp"), QStringLiteral("gif")};
    // Only picture extensions get a local copy and a table row; others count as a success without
    // a row.
    if (!pictures.contains(extension.toLower()) || !FlookupDM)
        return true;
    // AddCustomEmoticonRow: the file under its new name, and the returned row.
    const QString local = SafeChildPath(EmoticonCustomPath, newName);
    if (local.isEmpty())
        return true;
    QFile::remove(local);
    QFile::copy(copiedFile, local);
    MemTable row;
    if (!TJSONDB::JsonToClientDataSet(url, row, QString::fromLatin1(TAttachmentRow)) || row.IsEmpty())
        return true;
    row.First();
    MemTable& table = FlookupDM->cdsAttachment;
    if (table.FieldCount() == 0)
        return true;
    table.Append();
    for (const char* name : {"attachmentId", "type", "name", "originalName", "pathUrl"})
        table.FieldByName(QString::fromLatin1(name)).SetText(row.FieldByName(QString::fromLatin1(name)).AsString());
    table.FieldByName(QStringLiteral("LocalPath")).SetText(local);
    table.Post();
    return true;
}

void TEmoticonFrm::DeleteCustomEmoticon(const QString& attachmentId)
{
    // Nothing changes unless RemoveAttachment succeeds. The table's filter is lifted to find the
    // row and restored afterwards.
    if (attachmentId.isEmpty() || !RemoveAttachment(attachmentId, false))
        return;
    if (FlookupDM && FlookupDM->cdsAttachment.FieldCount() > 0) {
        MemTable& table = FlookupDM->cdsAttachment;
        const bool filtered = table.Filtered();
        table.SetFiltered(false);
        if (table.Locate(QStringLiteral("attachmentId"), attachmentId))
            table.Delete();
        table.SetFiltered(filtered);
    }
    RefreshCustomEmoticons();
    Shape1->hide();
}

void TEmoticonFrm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A modal window of ours (a file dialog, a message) keeps it open; the
    // modal editor it belongs to does not.
    const QWidget* modal = QApplication::activeModalWidget();
    // Losing activation hides the picker, unless its menu is open or a modal window other than its
    // parent is active.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()
        && !PopupMenu1->isVisible() && (!modal || modal == parentWidget()))
        hide();
}

bool TEmoticonFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ScrollBox_CustomEmoticon->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = ScrollBox_CustomEmoticon->verticalScrollBar();
        // Each wheel event moves 20 pixels whatever its size, and the event is consumed.
        bar->setValue(bar->value() + (wheel->angleDelta().y() < 0 ? 20 : -20));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
