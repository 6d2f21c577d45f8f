/*
 * An account picker. ShowPicker clears the old cards, reads the hidden accounts from
 * ClearWXNo.txt, lists the accounts, waits for their pictures and adds one clickable card for each
 * account that is not hidden. LabList and guidList run in parallel, one entry per card added, in
 * order; the guid names the card's number label, so numberOf and renumber can find it. Choosing a
 * card, a new-account control or cancel ends in finish, which records the result once, hides the
 * frame and emits closed.
 */
#include "chatclient/SelWXFrm.h"

#include "core/Gcommon.h"
#include "core/GeneralUtils.h"
#include "core/Logger.h"
#include "widgets/ButtonPictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <thread>

namespace {

const char* const kWxidProperty = "wxid";
const QString kCardStyle = QStringLiteral("#card { background: white; border: 1px solid %1; }");

QString wxidOf(const QObject* o)
{
    // Walks up the parents to the first object carrying the property. Clicks on the number,
    // picture and name labels therefore resolve to their card's account.
    for (; o; o = o->parent()) {
        const QVariant v = o->property(kWxidProperty);
        if (v.isValid())
            return v.toString();
    }
    return QString();
}

// The accounts' pictures, downloaded on a thread of their own while the
// calling (main) thread waits in a local event loop; "" for each that failed
// or when the program ends meanwhile.
QStringList downloadAvatars(const wxaccpathArry& accounts)
{
    // Shared is held by a shared_ptr, so the detached thread may outlive this call. The QPointer
    // clears itself when the local loop is destroyed, so a quit that arrives after return does
    // nothing.
    struct Shared {
        std::mutex m;
        QStringList paths;
        bool done = false;
        QPointer<QEventLoop> loop; // main thread only
    };
    auto shared = std::make_shared<Shared>();
    QList<QPair<QString, QString>> jobs;
    for (const Twxaccpath& account : accounts)
        jobs.append({account.wxUserImgUrl, account.wxid});
    QEventLoop loop;
    shared->loop = &loop;
    QObject* app = QCoreApplication::instance();
    // The thread works on its own copy of the jobs and downloads them one by one, in order, so
    // path i belongs to account i.
    std::thread([shared, jobs, app] {
        QStringList paths;
        for (const auto& [url, wxid] : jobs)
            paths.append(DownloadAvatar(url, wxid));
        {
            std::lock_guard lock(shared->m);
            shared->paths = paths;
            shared->done = true;
        }
        // The quit is queued to the application object and runs on the main thread, the only
        // thread that touches the loop.
        QMetaObject::invokeMethod(
            app, [shared] {
                if (shared->loop)
                    shared->loop->quit();
            },
            Qt::QueuedConnection);
    }).detach();
    // The program quitting also ends the wait. In that case done may still be false and every path
    // comes back "".
    const QMetaObject::Connection quitting =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
    bool done = false;
    {
        std::lock_guard lock(shared->m);
        done = shared->done;
    }
    // If the downloads already finished, the loop is not entered at all.
    if (!done)
        loop.exec();
    QObject::disconnect(quitting);
    std::lock_guard lock(shared->m);
    QStringList paths = shared->done ? shared->paths : QStringList();
    // Padded with "" so the caller may index the result by account in every case.
    while (paths.size() < accounts.size())
        paths.append(QString());
    return paths;
}

} // namespace

TSelWXFrm::TSelWXFrm(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("TSelWXFrm"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setFixedSize(347, 480);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);

    auto* top = new QWidget(this);
    top->setFixedHeight(40);
    auto* topRow = new QHBoxLayout(top);
    auto* newAccount = new QPushButton(QStringLiteral("        添加新账号"), top);
    newAccount->setObjectName(QStringLiteral("btnNewAccount"));
    newAccount->setIcon(buttonIcon(ButtonPicture::Add));
    auto* newPicture = new QToolButton(top);
    newPicture->setObjectName(QStringLiteral("imgNewAccount"));
    newPicture->setFixedSize(20, 20);
    newPicture->setAutoRaise(true);
    setButtonPicture(newPicture, ButtonPicture::Add);
    newPicture->setToolTip(QStringLiteral("添加新账号"));
    topRow->addWidget(newAccount, 1);
    topRow->addWidget(newPicture);
    root->addWidget(top);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->verticalScrollBar()->setSingleStep(10);
    list_ = new QWidget(scroll_);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(12, 6, 12, 6);
    listLayout_->setSpacing(4);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    root->addWidget(scroll_, 1);

    auto* bottom = new QWidget(this);
    auto* bottomRow = new QHBoxLayout(bottom);
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), bottom);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    cancelButton->setIcon(buttonIcon(ButtonPicture::Close));
    bottomRow->addStretch(1);
    bottomRow->addWidget(cancelButton);
    bottomRow->addStretch(1);
    root->addWidget(bottom);

    // The button and the picture next to it both lead to chooseNewAccount.
    connect(newAccount, &QPushButton::clicked, this, &TSelWXFrm::chooseNewAccount);
    connect(newPicture, &QToolButton::clicked, this, &TSelWXFrm::chooseNewAccount);
    connect(cancelButton, &QPushButton::clicked, this, &TSelWXFrm::cancel);
    WriteLog(QStringLiteral("微信选择页面创建"));
}

void TSelWXFrm::ShowPicker()
{
    // Only widget items are deleted. The trailing stretch stays in the layout.
    for (QWidget* card : cards())
        delete card;
    LabList.clear();
    guidList.clear();

    // The folder is known once the clients were looked for.
    QStringList hidden;
    if (!WxConfigPath.isEmpty()) {
        QDir().mkpath(WxConfigPath);
        for (const QString& line :
             ReadUtf8TextFile(WxConfigPath + QStringLiteral("/ClearWXNo.txt")).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                hidden.append(line.trimmed());
    }

    accounts_ = ListWeChatAccounts(WeChatFilesPath);
    // downloadAvatars runs a nested event loop, during which this frame may be deleted. The guard
    // returns without touching members when that happens.
    QPointer<TSelWXFrm> self(this);
    const QStringList pictures = downloadAvatars(accounts_);
    if (!self)
        return;
    for (qsizetype i = 0; i < accounts_.size(); ++i) {
        Twxaccpath& account = accounts_[i];
        // The local path is kept in accounts_, so chooseAccount can prefer it to the URL.
        account.wxUserImglocal = pictures[i];
        if (!hidden.contains(account.wxid, Qt::CaseInsensitive))
            addCard(account.wxUserImglocal, account.wxUserName, account.wxid);
    }
    show();
    raise();
    WriteLog(QStringLiteral("微信选择页面显示完成"));
}

void TSelWXFrm::addCard(const QString& pictureFile, const QString& nickName, const QString& wxid)
{
    // A wxid that already has a card is ignored. Lists are only cleared by ShowPicker.
    if (LabList.contains(wxid))
        return;
    const QString guid = QUuid::createUuid().toString(QUuid::Id128).toUpper();
    LabList.append(wxid);
    guidList.append(guid);

    auto* card = new QFrame(list_);
    card->setObjectName(QStringLiteral("card"));
    card->setProperty(kWxidProperty, wxid);
    card->setFixedSize(320, 50);
    card->setCursor(Qt::PointingHandCursor);
    card->setToolTip(wxid);
    card->setStyleSheet(kCardStyle.arg(QStringLiteral("#f0f0f0")));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(4, 1, 4, 1);

    auto* number = new QLabel(card);
    number->setObjectName(QStringLiteral("lab_") + guid);
    number->setFixedWidth(15);
    number->setAlignment(Qt::AlignCenter);
    auto* picture = new QLabel(card);
    picture->setFixedSize(58, 47);
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pixmap;
    if (!pictureFile.isEmpty() && QFileInfo(pictureFile).isFile()) {
        QImageReader reader(pictureFile);
        // The picture is read only when its reported size is unknown or at most 4096 in both
        // directions. Otherwise, and on any failure, a grey 40×40 square is used.
        if (!reader.size().isValid() || (reader.size().width() <= 4096 && reader.size().height() <= 4096))
            pixmap = QPixmap::fromImage(reader.read());
    }
    if (pixmap.isNull()) {
        pixmap = QPixmap(40, 40);
        pixmap.fill(QColor(0xdd, 0xdd, 0xdd));
    }
    picture->setPixmap(pixmap.scaled(58, 47, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* name = new QLabel(card);
    name->setFixedWidth(191);
    name->setText(name->fontMetrics().elidedText(nickName, Qt::ElideRight, 191));
    name->setToolTip(wxid);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("imgcloseWX"));
    remove->setFixedSize(16, 16);
    remove->setAutoRaise(true);
    remove->setToolTip(wxid);
    setButtonPicture(remove, ButtonPicture::Close);
    row->addWidget(number);
    row->addWidget(picture);
    row->addWidget(name, 1);
    row->addWidget(remove);

    // The remove button gets no filter, so clicking it removes the account without choosing it.
    for (QWidget* part : {static_cast<QWidget*>(card), static_cast<QWidget*>(number), static_cast<QWidget*>(picture),
                          static_cast<QWidget*>(name)})
        part->installEventFilter(this);
    connect(remove, &QToolButton::clicked, this, [this, wxid] { removeAccount(wxid); });

    // Inserted before the trailing stretch, so cards stack from the top. The card's number is the
    // card count after insertion.
    listLayout_->insertWidget(listLayout_->count() - 1, card);
    number->setText(QString::number(cards().size()));
}

QList<QWidget*> TSelWXFrm::cards() const
{
    QList<QWidget*> out;
    // Only items holding a widget are returned, which skips the stretch.
    for (int i = 0; i < listLayout_->count(); ++i)
        if (QWidget* w = listLayout_->itemAt(i)->widget())
            out.append(w);
    return out;
}

QWidget* TSelWXFrm::cardOf(const QString& wxid) const
{
    for (QWidget* card : cards())
        if (card->property(kWxidProperty).toString() == wxid)
            return card;
    return nullptr;
}

QString TSelWXFrm::numberOf(const QString& wxid) const
{
    // The index into LabList is also the index of the card's guid in guidList.
    const qsizetype i = LabList.indexOf(wxid);
    if (i < 0)
        return QString();
    const auto* label = list_->findChild<QLabel*>(QStringLiteral("lab_") + guidList[i]);
    return label ? label->text() : QString();
}

void TSelWXFrm::renumber()
{
    int n = 0;
    // Numbers run from 1 in guidList order. A removed card was unparented, so its label is no
    // longer found and the rest close up. Example: cards 1, 2, 3 with 2 removed become 1, 2.
    for (const QString& guid : guidList)
        if (auto* label = list_->findChild<QLabel*>(QStringLiteral("lab_") + guid))
            label->setText(QString::number(++n));
}

bool TSelWXFrm::eventFilter(QObject* watched, QEvent* event)
{
    const QString wxid = wxidOf(watched);
    if (!wxid.isEmpty()) {
        // A left-button release anywhere on a card chooses its account and is consumed. Enter and
        // Leave on the card itself only switch its border colour.
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            chooseAccount(wxid);
            return true;
        }
        QWidget* card = cardOf(wxid);
        if (card && watched == card && event->type() == QEvent::Enter)
            card->setStyleSheet(kCardStyle.arg(QStringLiteral("#3d8af7")));
        else if (card && watched == card && event->type() == QEvent::Leave)
            card->setStyleSheet(kCardStyle.arg(QStringLiteral("#f0f0f0")));
    }
    return QFrame::eventFilter(watched, event);
}

void TSelWXFrm::chooseAccount(const QString& wxid)
{
    if (!LabList.contains(wxid))
        return;
    iType = 2;
    sWXCode = wxid;
    WxNickName.clear();
    WxImgpath.clear();
    for (const Twxaccpath& account : accounts_) {
        if (account.wxid != wxid)
            continue;
        WxNickName = account.wxUserName;
        // The local picture is preferred, and the URL is used when the download gave "".
        WxImgpath = account.wxUserImglocal.isEmpty() ? account.wxUserImgUrl : account.wxUserImglocal;
        break;
    }
    finish(2);
}

void TSelWXFrm::chooseNewAccount()
{
    iType = 1;
    finish(1);
}

void TSelWXFrm::cancel()
{
    finish(-1);
}

void TSelWXFrm::finish(int result)
{
    // Once isshowing holds a result, any later choice or cancel is ignored.
    if (isshowing != 0)
        return;
    isshowing = result;
    hide();
    Q_EMIT closed();
}

void TSelWXFrm::removeAccount(const QString& wxid)
{
    // The account is also written to the hidden list, so the next ShowPicker leaves it out.
    if (!WxConfigPath.isEmpty())
        UpdateClearWXNoList(wxid, WxConfigPath, 1);
    if (QWidget* card = cardOf(wxid)) {
        // The remove icon that asked is inside the card: it goes later.
        listLayout_->removeWidget(card);
        card->hide();
        // Unparented at once, so findChild in renumber and numberOf no longer finds its label. Its
        // wxid stays in LabList, so addCard will not bring it back before the next ShowPicker.
        card->setParent(nullptr);
        card->deleteLater();
    }
    renumber();
}
