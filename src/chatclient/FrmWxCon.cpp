#include "chatclient/FrmWxCon.h"

#include "chatclient/ChatClientHelpers.h"
#include "chatclient/ClientInstances.h"
#include "chatclient/SelWXFrm.h"
#include "chatclient/VelquoraTab.h"
#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "platform/Platform.h"
#include "widgets/ButtonPictures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kClientGoneDelayMs = 500;
constexpr int kLoadingMs = 15000;

// The strip's items: picture, nickname, position number, unread mark, and a
// close button on the selected item.
class StripDelegate final : public QStyledItemDelegate {
public:
    explicit StripDelegate(const QList<QImage>* images, QObject* parent) : QStyledItemDelegate(parent), images_(images) {}

    static QRect closeRect(const QRect& item)
    {
        const int s = ScaleByDpi(14);
        return QRect(item.right() - s - ScaleByDpi(4), item.top() + ScaleByDpi(4), s, s);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), ScaleByDpi(52));
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        p->save();
        p->fillRect(r, selected ? QColor(0xe6, 0xf0, 0xff) : QColor(Qt::white));
        const int side = ScaleByDpi(36);
        const QRect pic(r.left() + ScaleByDpi(20), r.top() + (r.height() - side) / 2, side, side);
        const int image = index.data(TFrmWxCon::ImageRole).toInt();
        if (image >= 0 && image < images_->size())
            p->drawImage(pic, images_->at(image));
        else
            p->fillRect(pic, QColor(0xdd, 0xdd, 0xdd));
        p->setPen(Qt::darkGray);
        p->drawText(QRect(r.left() + ScaleByDpi(2), r.top(), ScaleByDpi(16), r.height()), Qt::AlignCenter,
                    index.data(TFrmWxCon::NumberRole).toString());
        p->setPen(Qt::black);
        const QRect text(pic.right() + ScaleByDpi(8), r.top(), r.right() - pic.right() - ScaleByDpi(28), r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        if (index.data(TFrmWxCon::UnreadRole).toString() == QLatin1String("Y")) {
            p->setBrush(QColor(240, 74, 62));
            p->setPen(Qt::NoPen);
            p->drawEllipse(QRect(pic.right() - ScaleByDpi(6), pic.top() - ScaleByDpi(3), ScaleByDpi(9), ScaleByDpi(9)));
        }
        if (selected) {
            p->setPen(Qt::gray);
            const QRect c = closeRect(r);
            p->drawLine(c.topLeft(), c.bottomRight());
            p->drawLine(c.topRight(), c.bottomLeft());
        }
        p->restore();
    }

private:
    const QList<QImage>* images_;
};

QPushButton* titleButton(QWidget* parent, const QString& tip, ButtonPicture picture)
{
    auto* b = new QPushButton(parent);
    b->setToolTip(tip);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    setButtonPicture(b, picture);
    return b;
}

} // namespace

// ---- The off-screen holder ----

TFrmContainer::TFrmContainer()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("TFrmContainer"));
}

void TFrmContainer::showParked(const QSize& minimum)
{
    resize(std::max(width(), minimum.width()), std::max(height(), minimum.height()));
    move(width() * 10, height() * 10);
    show();
}

TFrmContainer* FrmContainer()
{
    static QPointer<TFrmContainer> holder;
    if (!holder)
        holder = new TFrmContainer;
    return holder;
}

// ---- The container ----

TFrmWxCon::TFrmWxCon(InstanceKind itype, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), kind_(itype)
{
    const bool weChat = kind_ == InstanceKind::WeChat;
    origincaption_ = weChat ? QStringLiteral("微信管理(Velquora)") : QStringLiteral("企业微信管理(Velquora)");
    name_ = weChat ? QStringLiteral("微信") : QStringLiteral("企业微信");
    setWindowTitle(origincaption_);
    setObjectName(QStringLiteral("TFrmWxCon"));
    setMinimumSize(weChat ? QSize(ScaleByDpi(840), ScaleByDpi(650)) : QSize(ScaleByDpi(1096), ScaleByDpi(656)));
    alert = [](QWidget* w) { QApplication::alert(w); };
    pickExecutable = [this] {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("( Exe File ) (*.exe)"));
    };

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The strip column.
    pnlleft_ = new QWidget(this);
    pnlleft_->setMinimumWidth(70);
    pnlleft_->setMaximumWidth(270);
    pnlleft_->setFixedWidth(ScaleByDpi(200));
    auto* left = new QVBoxLayout(pnlleft_);
    left->setContentsMargins(0, 0, 0, 0);
    auto* btnlogo = new QLabel(QStringLiteral("Velquora(%1)").arg(AppVersion), pnlleft_);
    btnlogo->setAlignment(Qt::AlignCenter);
    left->addWidget(btnlogo);
    addButton_ = new QPushButton(QStringLiteral("+"), pnlleft_);
    setButtonPicture(addButton_, ButtonPicture::Add);
    left->addWidget(addButton_);
    model_ = new QStandardItemModel(this);
    stripView_ = new QListView(pnlleft_);
    stripView_->setModel(model_);
    stripView_->setItemDelegate(new StripDelegate(&images_, stripView_));
    stripView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stripView_->setSelectionMode(QAbstractItemView::SingleSelection);
    stripView_->viewport()->installEventFilter(this);
    left->addWidget(stripView_, 1);
    root->addWidget(pnlleft_);

    // The title bar above the client area.
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    pnlTitle_ = new QWidget(this);
    auto* title = new QHBoxLayout(pnlTitle_);
    title->setContentsMargins(4, 2, 4, 2);
    title->addWidget(new QLabel(origincaption_, pnlTitle_));
    title->addStretch(1);
    QPushButton* refresh = titleButton(pnlTitle_, QStringLiteral("刷新"), ButtonPicture::Refresh);
    QPushButton* minButton = titleButton(pnlTitle_, QStringLiteral("最小化"), ButtonPicture::Minimise);
    QPushButton* closeButton = titleButton(pnlTitle_, QStringLiteral("关闭"), ButtonPicture::Close);
    title->addWidget(refresh);
    title->addWidget(minButton);
    title->addWidget(closeButton);
    right->addWidget(pnlTitle_);
    pnlclient_ = new QWidget(this);
    right->addWidget(pnlclient_, 1);
    root->addLayout(right, 1);

    startPage_ = new QWidget(pnlclient_);
    startPage_->setAutoFillBackground(true);
    auto* start = new QVBoxLayout(startPage_);
    auto* btnstart = new QPushButton(weChat ? QStringLiteral("打开微信") : QStringLiteral("打开企业微信"), startPage_);
    // The picture beside the caption: the caption says what the button starts.
    btnstart->setIcon(buttonIcon(weChat ? ButtonPicture::WechatMultiOpen : ButtonPicture::WecomMultiOpen));
    start->addStretch(1);
    start->addWidget(btnstart, 0, Qt::AlignCenter);
    start->addStretch(1);
    loadingPage_ = new QLabel(QStringLiteral("正在启动，请稍侯......"), pnlclient_);
    static_cast<QLabel*>(loadingPage_)->setAlignment(Qt::AlignCenter);
    loadingPage_->setAutoFillBackground(true);
    loadingPage_->lower();
    startPage_->raise();

    for (QTimer* t : {&Timer1, &Timer2, &tmrstartNew}) {
        t->setSingleShot(true);
        t->setInterval(1000);
    }
    connect(&tmrstartNew, &QTimer::timeout, this, [this] {
        addButton_->setEnabled(true);
        loadingPage_->lower();
    });
    connect(addButton_, &QPushButton::clicked, this, &TFrmWxCon::AddAccount);
    connect(btnstart, &QPushButton::clicked, this, &TFrmWxCon::startButtonClick);
    connect(minButton, &QPushButton::clicked, this, &TFrmWxCon::minimiseToHolder);
    connect(closeButton, &QPushButton::clicked, this, &TFrmWxCon::closeButtonClick);
    connect(refresh, &QPushButton::clicked, this, &TFrmWxCon::refreshActiveClient);
    connect(stripView_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { tabChanged(); });
    resize(minimumSize());
}

void TFrmWxCon::refreshActiveClient()
{
    if (activeWxhandle_ == 0)
        return;
    // Hidden and shown again, the client draws itself anew.
    platform::current().windows().hide(activeWxhandle_);
    platform::current().windows().show(activeWxhandle_);
}

TFrmWxCon::~TFrmWxCon()
{
    for (const QPointer<TVelquoraTab>& page : pnlList_)
        delete page.data();
    // The client area may be parked in the holder.
    if (pnlclient_ && pnlclient_->parent() != this)
        delete pnlclient_;
}

QList<TVelquoraTab*> TFrmWxCon::pages() const
{
    QList<TVelquoraTab*> out;
    for (const QPointer<TVelquoraTab>& p : pnlList_)
        if (p)
            out.append(p);
    return out;
}

QWidget* TFrmWxCon::frontPage() const
{
    const QObjectList& kids = pnlclient_->children();
    for (qsizetype i = kids.size() - 1; i >= 0; --i) {
        auto* w = qobject_cast<QWidget*>(kids[i]);
        if (w && w->isVisibleTo(pnlclient_))
            return w;
    }
    return nullptr;
}

void TFrmWxCon::layoutPages()
{
    for (QObject* o : pnlclient_->children())
        if (auto* w = qobject_cast<QWidget*>(o))
            w->setGeometry(pnlclient_->rect());
}

void TFrmWxCon::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPages();
}

bool TFrmWxCon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stripView_->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex current = stripView_->currentIndex();
        if (current.isValid() && stripView_->indexAt(pos) == current
            && StripDelegate::closeRect(stripView_->visualRect(current)).contains(pos)) {
            const unsigned id = current.data(RelationIdRole).toUInt();
            QMetaObject::invokeMethod(this, [this, id] { EventWxExit(id); }, Qt::QueuedConnection);
            return true;
        }
        // Any other click asks the active page for a fresh account picture.
        if (activePnl_)
            activePnl_->renewImg();
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmWxCon::showLoading()
{
    loadingPage_->raise();
    addButton_->setEnabled(false);
    tmrstartNew.start(kLoadingMs);
    WriteLog(QStringLiteral("加载页面前置完成."));
}

void TFrmWxCon::showStartPage()
{
    startPage_->raise();
}

bool TFrmWxCon::endForeignInstances(const QString& exe, const QString& name)
{
    platform::Processes& procs = platform::current().processes();
    platform::Windows& wins = platform::current().windows();
    QStringList ours;
    for (TVelquoraTab* page : pages())
        ours += page->allpid();
    const QString image = ExeFileName(exe);
    QList<std::int64_t> foreign;
    for (const platform::ProcessInfo& p : procs.list()) {
        if (p.imageName.compare(image, Qt::CaseInsensitive) != 0 || ours.contains(QString::number(p.pid)))
            continue;
        if (kind_ == InstanceKind::WeCom) {
            bool shown = false;
            for (platform::WindowId w : wins.topLevel())
                if (wins.processId(w) == p.pid && wins.owner(w) == 0 && wins.isVisible(w))
                    shown = true;
            if (!shown)
                continue;
        }
        foreign.append(p.pid);
    }
    if (foreign.isEmpty())
        return true;
    if (pages().isEmpty()
        && !ShowMsgDialog(QStringLiteral("提示"), QStringLiteral("请先退出外部已运行%1程序，会影响软件稳定性").arg(name), 2,
                          QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
        return false;
    for (std::int64_t pid : foreign)
        procs.terminate(pid);
    return true;
}

void TFrmWxCon::AddAccount()
{
    const QString exe = kind_ == InstanceKind::WeChat ? WeChatExePath : WXWorkExePath;
    if (exe.isEmpty() || !QFileInfo(exe).isFile()) {
        ShowMsg(QStringLiteral("请您安装") + name_ + QStringLiteral("后再使用Velquora打开") + name_, 2);
        return;
    }
    if (!endForeignInstances(exe, name_))
        return;
    if (model_->rowCount() >= kMaxItems) {
        ShowMsg(QStringLiteral("最多只能打开%1个").arg(kMaxItems) + name_ + QStringLiteral("!"), 2);
        return;
    }
    if (kind_ == InstanceKind::WeChat) {
        WriteLog(QStringLiteral("开启显示加载中..."));
        showLoading();
        SelWX();
        return;
    }
    showLoading();
    createPage();
    FrmContainer()->showParked(size());
}

void TFrmWxCon::startButtonClick()
{
    if (kind_ == InstanceKind::WeChat && !QFileInfo(WeChatExePath).isFile()
        && ShowMsgDialog(QStringLiteral("Velquora"), QStringLiteral("微信路径不正确,是否手动选择?"), 2,
                         QStringLiteral("否,是"), QString(), 0, QStringLiteral("0,1"))) {
        const QString picked = pickExecutable ? pickExecutable() : QString();
        if (!picked.isEmpty()) {
            WriteUserRegString(QStringLiteral("SOFTWARE\\Tencent\\WeChat"), QStringLiteral("InstallPath"),
                               QDir::toNativeSeparators(QFileInfo(picked).absolutePath()));
            WeChatExePath = picked;
        }
    }
    AddAccount();
}

TSelWXFrm* TFrmWxCon::picker() const
{
    return picker_;
}

void TFrmWxCon::SelWX()
{
    tmrstartNew.stop();
    delete picker_.data();
    picker_ = new TSelWXFrm(this);
    const int strip = pnlleft_->width();
    picker_->move(strip + (width() - strip - picker_->width()) / 2, (height() - picker_->height()) / 2);
    picker_->isshowing = 0;
    connect(picker_, &TSelWXFrm::closed, this, &TFrmWxCon::pickerClosed, Qt::QueuedConnection);
    picker_->ShowPicker();
    WriteLog(QStringLiteral("微信选择页面启动中..."));
}

void TFrmWxCon::pickerClosed()
{
    TSelWXFrm* picker = picker_;
    if (!picker)
        return;
    const bool chosen = picker->isshowing != -1;
    QString wxid;
    QString picture;
    QString nickName;
    const QString signIn = WeChatFilesPath.isEmpty()
                               ? QString()
                               : WeChatFilesPath + QStringLiteral("/All Users/config/config.data");
    if (chosen && picker->iType == 1) {
        // A new account: WeChat starts without a remembered one.
        if (!signIn.isEmpty())
            QFile::remove(signIn);
    } else if (chosen && picker->iType == 2) {
        wxid = picker->sWXCode;
        picture = picker->WxImgpath;
        nickName = picker->WxNickName;
        // The chosen account's saved sign-in goes in place.
        if (!signIn.isEmpty() && QFileInfo::exists(signIn) && IsValidWxid(wxid)) {
            QFile::remove(signIn);
            const QString saved = WxConfigPath.isEmpty()
                                      ? QString()
                                      : SafeChildPath(WxConfigPath, wxid + QStringLiteral("_config.data"));
            if (!saved.isEmpty() && QFileInfo(saved).isFile())
                QFile::copy(saved, signIn);
        }
    }
    tmrstartNew.start();
    picker_ = nullptr;
    picker->deleteLater();

    if (chosen) {
        addButton_->setEnabled(false);
        showLoading();
        createPage(wxid, picture, nickName);
    } else {
        tmrstartNew.stop();
        addButton_->setEnabled(true);
        loadingPage_->lower();
        if (model_->rowCount() == 0)
            showStartPage();
        else {
            stripView_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
            tabChanged();
        }
    }
    FrmContainer()->showParked(size());
}

void TFrmWxCon::createPage(const QString& wxid, const QString& picture, const QString& nickName)
{
    ++currtabid_;
    auto* tab = new TVelquoraTab(pnlclient_, currtabid_, kind_);
    pnlList_.append(tab);
    tab->setGeometry(pnlclient_->rect());
    tab->lower();
    tab->show();
    tab->containerMinimised = [this] { return minimisedMode(); };
    tab->addImage = [this](const QImage& image) { return AddImgtoImglist(image); };
    tab->heldElsewhere = [this, tab](platform::WindowId w) {
        for (TVelquoraTab* other : pages())
            if (other != tab && other->wxWindowHandle() == w)
                return true;
        return false;
    };
    connect(tab, &TVelquoraTab::wxLogin, this, &TFrmWxCon::eventWxlogin);
    connect(tab, &TVelquoraTab::refreshActive, this, &TFrmWxCon::EventRefreshActive);
    connect(tab, &TVelquoraTab::tabClosed, this, &TFrmWxCon::EventWxExit, Qt::QueuedConnection);
    connect(tab, &TVelquoraTab::unread, this, &TFrmWxCon::EventMessage, Qt::QueuedConnection);
    if (kind_ == InstanceKind::WeCom && model_->rowCount() > 0)
        ClearWeComSignIn();
    if (kind_ == InstanceKind::WeChat)
        tab->takeAccount(wxid, picture, nickName);
    if (startTab)
        startTab(tab);
    else if (kind_ == InstanceKind::WeChat)
        tab->DoOpenWx(WeChatExePath, WeChatFilesPath, wxid, picture, nickName);
    else
        tab->DoOpenWorkWx(WXWorkExePath, WXWorkDataPath, QString(), QString(), QString());
}

int TFrmWxCon::rowOf(unsigned tabid) const
{
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->item(row)->data(RelationIdRole).toUInt() == tabid)
            return row;
    return -1;
}

TVelquoraTab* TFrmWxCon::pageOf(unsigned tabid) const
{
    for (TVelquoraTab* page : pages())
        if (page->TabID() == tabid)
            return page;
    return nullptr;
}

void TFrmWxCon::eventWxlogin(unsigned tabid, const QString& wxNickName, int wxpicIndex, bool setActivePage)
{
    int row = rowOf(tabid);
    if (row < 0) {
        auto* item = new QStandardItem;
        item->setData(tabid, RelationIdRole);
        item->setData(QString::number(model_->rowCount() + 1), NumberRole);
        item->setData(QStringLiteral("N"), UnreadRole);
        item->setData(0, ImageRole);
        model_->appendRow(item);
        row = model_->rowCount() - 1;
        tmrstartNew.stop();
        addButton_->setEnabled(true);
    }
    QStandardItem* item = model_->item(row);
    if (!wxNickName.isEmpty())
        item->setText(wxNickName);
    if (wxpicIndex != -2)
        item->setData(wxpicIndex < 0 || wxpicIndex >= images_.size() ? 0 : wxpicIndex, ImageRole);
    if (setActivePage) {
        addButton_->setEnabled(true);
        stripView_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
        tabChanged();
    }
    loadingPage_->lower();
}

void TFrmWxCon::tabChanged()
{
    const QModelIndex current = stripView_->currentIndex();
    if (current.isValid()) {
        if (TVelquoraTab* page = pageOf(current.data(RelationIdRole).toUInt())) {
            page->raise();
            activePnl_ = page;
            activeWxhandle_ = page->wxWindowHandle();
            stripView_->setToolTip(current.data(Qt::DisplayRole).toString());
        }
    }
    renumber();
}

void TFrmWxCon::renumber()
{
    for (int row = 0; row < model_->rowCount(); ++row)
        model_->item(row)->setData(QString::number(row + 1), NumberRole);
}

void TFrmWxCon::EventWxExit(unsigned tabid)
{
    const int row = rowOf(tabid);
    if (row >= 0)
        model_->removeRow(row);
    if (TVelquoraTab* page = pageOf(tabid)) {
        pnlList_.removeAll(page);
        if (activePnl_ == page)
            activePnl_ = nullptr;
        delete page;
    }
    if (pages().isEmpty()) {
        activeWxhandle_ = 0;
        activePnl_ = nullptr;
    }
    QPointer<TFrmWxCon> self(this);
    QTimer::singleShot(kClientGoneDelayMs, this, [self] {
        if (!self)
            return;
        if (self->model_->rowCount() > 0)
            self->tabChanged();
        else
            self->showStartPage();
    });
}

void TFrmWxCon::EventMessage(unsigned tabid, bool ishave)
{
    const int row = rowOf(tabid);
    if (row < 0)
        return;
    const QString mark = ishave ? QStringLiteral("Y") : QStringLiteral("N");
    QStandardItem* item = model_->item(row);
    if (item->data(UnreadRole).toString() != mark) {
        item->setData(mark, UnreadRole);
        if (ishave && (isMinimized() || minimisedMode()) && alert)
            alert(this);
    }
}

void TFrmWxCon::EventRefreshActive(TVelquoraTab* activepnl, platform::WindowId activehandle)
{
    activeWxhandle_ = activehandle;
    activePnl_ = activepnl;
}

int TFrmWxCon::AddImgtoImglist(const QImage& bitmap)
{
    if (bitmap.isNull())
        return -1;
    // Indexes 0 and 1 are the built-in pictures.
    while (images_.size() < 2) {
        QImage builtIn(ScaleByDpi(36), ScaleByDpi(36), QImage::Format_ARGB32);
        builtIn.fill(QColor(0xdd, 0xdd, 0xdd));
        images_.append(builtIn);
    }
    images_.append(bitmap.scaled(ScaleByDpi(36), ScaleByDpi(36)));
    return int(images_.size() - 1);
}

void TFrmWxCon::closewx()
{
    for (TVelquoraTab* page : pages())
        if (page->wxWindowHandle() != 0)
            page->endClient();
}

void TFrmWxCon::Doclose()
{
    showStartPage();
    closewx();
    const QList<TVelquoraTab*> all = pages();
    pnlList_.clear();
    qDeleteAll(all);
    model_->clear();
    activeWxhandle_ = 0;
    activePnl_ = nullptr;
    if (kind_ == InstanceKind::WeCom)
        KillProcessByName(WXWorkExePath);
    closing_ = true;
    close();
    closing_ = false;
}

void TFrmWxCon::closeButtonClick()
{
    bool running = false;
    for (TVelquoraTab* page : pages())
        running = running || page->Pid() != 0;
    if (running
        && !ShowMsgDialog(QStringLiteral("提示"), QStringLiteral("关闭此窗体将退出所有聚合%1,确定关闭吗？").arg(name_), 2,
                          QStringLiteral("取消,确定"), QString(), 0, QStringLiteral("0,1")))
        return;
    if (running) {
        Doclose();
        return;
    }
    closing_ = true;
    close();
    closing_ = false;
}

void TFrmWxCon::closeEvent(QCloseEvent* event)
{
    // The system's close (Alt+F4) does nothing; only the close button closes.
    if (!closing_)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void TFrmWxCon::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrmWxCon::containerActivate(platform::WindowId client, const QString& what)
{
    bool ours = false;
    for (TVelquoraTab* page : pages())
        ours = ours || (client != 0 && page->wxWindowHandle() == client);
    if (!ours)
        return;
    if (what == QLatin1String("99")) {
        if (Timer2.isActive())
            return;
        Timer2.start();
        QPointer<TFrmWxCon> self(this);
        QMetaObject::invokeMethod(
            this, [self] {
                if (self)
                    self->restoreFromHolder();
            },
            Qt::QueuedConnection);
    } else if (what == QLatin1String("98")) {
        if (Timer1.isActive())
            return;
        Timer1.start();
        raise();
        activateWindow();
    }
}

void TFrmWxCon::minimiseToHolder()
{
    if (minimisedMode())
        return;
    Timer1.start();
    Timer2.start();
    TFrmContainer* holder = FrmContainer();
    holder->showParked(size());
    pnlclient_->setParent(holder);
    pnlclient_->setGeometry(holder->rect());
    pnlclient_->show();
    setWindowTitle(QLatin1Char('-') + origincaption_);
    if (hideDockedPanel)
        hideDockedPanel();
    if (!isMinimized())
        showMinimized();
}

void TFrmWxCon::restoreFromHolder()
{
    if (minimisedMode()) {
        pnlclient_->setParent(this);
        if (auto* right = qobject_cast<QBoxLayout*>(layout()->itemAt(1)->layout()))
            right->addWidget(pnlclient_, 1);
        pnlclient_->show();
        pnlTitle_->raise();
        setWindowTitle(origincaption_);
        layoutPages();
    }
    if (isMinimized() || !isVisible())
        showNormal();
}

void TFrmWxCon::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // The window manager's minimise and restore take the same way as the
    // title bar's. For a second after our own change (the timers run) the
    // window system's late reports of it are not the user's.
    if (Timer1.isActive() || Timer2.isActive())
        return;
    if (isMinimized() && !minimisedMode())
        QMetaObject::invokeMethod(this, &TFrmWxCon::minimiseToHolder, Qt::QueuedConnection);
    else if (!isMinimized() && minimisedMode())
        QMetaObject::invokeMethod(this, &TFrmWxCon::restoreFromHolder, Qt::QueuedConnection);
}
