/*
 * Builds and runs the settings window: a left menu of five entries switches a stack of pages
 * (account, general, docking, about, hotkeys). Each page is built once in the constructor and
 * filled from the session's user record, the stored user habits and the opener's hooks. On first
 * show, runShowSequence fills every page through ShowData, sets isshowdatafinished, selects the
 * first entry and starts a 100 ms single-shot timer that then moves to the page held in iPage_tab.
 * Control clicks write their settings through save or the credential and auto-start stores.
 * Account actions open modal dialogs, then reload the user with GetUserInfi before refreshing the
 * rows they touch.
 */
#include "dialogs/UserInfo.h"

#include "dialogs/AccountWizards.h"
#include "dialogs/BindWeChatQQ.h"
#include "dialogs/RegisterUser.h"
#include "dialogs/UserInfoPrefs.h"

#include "chatclient/SendKeys.h"
#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "core/ModalDialogs.h"
#include "core/TextHelpers.h"
#include "core/WorkerPool.h"
#include "data/FlookupDM.h"
#include "data/MemTable.h"
#include "data/UserHabits.h"
#include "net/AccountSecurity.h"
#include "net/Attachments.h"
#include "net/GBusiness.h"
#include "net/LibraryLoad.h"
#include "net/RememberedCredentials.h"
#include "net/ServerConfig.h"
#include "net/Updater.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "platform/Windows.h"
#include "widgets/ButtonPictures.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// kHoverBack is a menu entry's background while the pointer is over it. kBright colours a
// highlighted or selected entry's text and icon, and also the track of a checked switch.
// kNormalText is an entry's resting colour and the site label's colour when the pointer leaves it.
// kSiteHover is the site label's colour under the pointer.
const QColor kHoverBack(0xE5, 0xF0, 0xFF);
const QColor kBright(0x00, 0x6A, 0xFF);
const QColor kNormalText(0x33, 0x33, 0x33);
const QColor kSiteHover(0x14, 0x94, 0xD2);

// Every message dialog in this file gets these captions. ask and tell differ only in the picture
// number and in the list passed last, kBoth versus kOkOnly.
const QString kButtons = QStringLiteral("取消,确定");
const QString kOkOnly = QStringLiteral("1");
const QString kBoth = QStringLiteral("0,1");

// Converts a logical size to the display scale, rounding half away from zero. At DpiScale 1.25, 20
// gives 25 and 18 gives 22.5, which rounds to 23.
int scaled(double logical)
{
    return int(std::lround(logical * DpiScale));
}

// Reads the key from the [Main] section of SettingsIniPath and trims it. A missing key and a blank
// value both give `fallback`.
QString mainSetting(const QString& key, const QString& fallback)
{
    const QString value = ReadIniString(SettingsIniPath, QStringLiteral("Main"), key, QString()).trimmed();
    return value.isEmpty() ? fallback : value;
}

// The operation codes are Latin-1 constants. Each entry carries the user's id and number as well
// as the readable name.
void logAction(const Tusrinfo& user, const char* code, const QString& name)
{
    WriteOperationLog(user.userId, user.userNo, QString::fromLatin1(code), name);
}

// Asks with picture 3 and returns ShowMsgDialog's answer as a bool. Every caller here goes on only
// when it is true.
bool ask(const QString& title, const QString& text)
{
    return ShowMsgDialog(title, text, 3, kButtons, QString(), 0, kBoth);
}

// Informs only: the result is dropped. Callers pass picture 0 or 1.
void tell(const QString& title, const QString& text, int image)
{
    ShowMsgDialog(title, text, image, kButtons, QString(), 0, kOkOnly);
}

// Anything userinfo::IsOpenableAddress refuses is dropped without a message. An accepted address
// is opened trimmed.
void openAddress(const QString& url)
{
    if (userinfo::IsOpenableAddress(url))
        platform::current().shell().openUrl(url.trimmed());
}

// Renders the icon at side×side, then fills it with SourceIn composition. Only pixels the icon
// already covers take the colour, with their alpha kept, so the result is the icon's shape in one
// flat colour.
QPixmap tinted(const QIcon& icon, const QColor& colour, int side)
{
    QPixmap pm = icon.pixmap(side, side);
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), colour);
    return pm;
}

// Sets a radio button, also off while its siblings are exclusive.
void setRadio(QRadioButton* rb, bool on)
{
    // Already in the wanted state: nothing is touched and no signal fires.
    if (rb->isChecked() == on)
        return;
    if (on) {
        rb->setChecked(true);
        return;
    }
    // In an auto-exclusive group, setChecked(false) on the checked button has no effect.
    // Exclusivity is lifted for this one call, so the group can end with no button checked.
    rb->setAutoExclusive(false);
    rb->setChecked(false);
    rb->setAutoExclusive(true);
}

// Plain text, so server-supplied strings such as nicknames or phone numbers are never read as rich
// text. A non-empty colour becomes a style sheet.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& colour = QString())
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!colour.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return label;
}

// An outlined button with a rounded border whose hover background matches kHoverBack. The object
// name lets control() and the style sheet find it.
QPushButton* linkButton(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { color: #006AFF; border: 1px solid #006AFF; border-radius: 3px;"
                                    " padding: 3px 10px; background: white; }"
                                    "QPushButton:hover { background: #E5F0FF; }"));
    return b;
}

// A page row: the caption, a grey hint after it, then the value part.
QWidget* pageRow(const QString& caption, const QString& hint, QWidget* value, QWidget* parent, int height = 50)
{
    auto* row = new QWidget(parent);
    // Rows default to 50 logical pixels high; header rows without a value pass 30.
    row->setFixedHeight(scaled(height));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(scaled(20), 0, scaled(20), 0);
    auto* cap = plainLabel(caption, row, QStringLiteral("#333333"));
    QFont f = cap->font();
    f.setBold(true);
    cap->setFont(f);
    // The fixed minimum caption width lines up the hints and values of rows with short captions.
    cap->setMinimumWidth(scaled(96));
    h->addWidget(cap);
    if (!hint.isEmpty())
        h->addWidget(plainLabel(hint, row, QStringLiteral("#999999")));
    // The stretch pushes the value part against the right margin.
    h->addStretch(1);
    // A null value gives a caption-only row, used as a heading above the icon and docking grids.
    if (value)
        h->addWidget(value);
    return row;
}

// The send-key table as a grid: four columns, only the delay editable.
class SendKeyModel : public QAbstractTableModel {
public:
    // The table is not owned and may be null (opener_.sendKeys). open() covers null and a table
    // without fields, and either one shows zero rows.
    explicit SendKeyModel(MemTable* table, QObject* parent) : QAbstractTableModel(parent), table_(table) {}

    // Column i shows field kFields[i]. The field is looked up by name on each call, so a table
    // without one of these fields shows empty cells in that column.
    static constexpr const char* kFields[4] = {"Name", "Code", "HotKey", "Senddelay"};

    bool open() const { return table_ && table_->FieldCount() > 0; }
    // A flat table: any valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() || !open() ? 0 : table_->RecordCount(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!open() || !index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        // FieldIndex below 0 means the table lacks the field, and the cell stays empty.
        const int col = table_->FieldIndex(QLatin1String(kFields[index.column()]));
        return col < 0 ? QVariant() : QVariant(table_->VisibleRow(index.row()).text(col));
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const char* const captions[4] = {"吸附应用", "代码", "发送快捷键", "发送延迟"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4)
            return QString::fromUtf8(captions[section]);
        return QAbstractTableModel::headerData(section, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        // Only column 3, the send delay, can be edited in place. HotKey is set through the context
        // menu.
        return index.column() == 3 ? f | Qt::ItemIsEditable : f;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid())
            return false;
        // Edited text is cut to 10 characters and written by the column's field name through
        // setField.
        return setField(index.row(), QLatin1String(kFields[index.column()]), value.toString().left(10));
    }
    bool setField(int row, const QString& field, const QString& text)
    {
        if (!open() || row < 0 || row >= table_->RecordCount() || !table_->HasField(field))
            return false;
        // Records are numbered from 1, so model row 0 is record 1. The record is put in edit
        // state, changed and posted before the view is told.
        table_->SetRecNo(row + 1);
        table_->Edit();
        table_->FieldByName(field).SetText(text);
        table_->Post();
        // The whole row, columns 0 to 3, is reported as changed, not only the edited cell.
        Q_EMIT dataChanged(index(row, 0), index(row, 3));
        return true;
    }

private:
    MemTable* table_;
};

} // namespace

// --- Switch ------------------------------------------------------------------

TSwitchButton::TSwitchButton(QWidget* parent) : QAbstractButton(parent)
{
    // Checkable, so a click flips the state before clicked fires, and handlers read the new state
    // from isChecked.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Fixed at sizeHint: 40×20 logical pixels, scaled.
    setFixedSize(sizeHint());
}

QSize TSwitchButton::sizeHint() const
{
    return {scaled(40), scaled(20)};
}

void TSwitchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by one pixel on each side so the antialiased edge is not clipped. radius = half the
    // height makes the track a pill.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? kBright : QColor(0xCC, 0xCC, 0xCC));
    p.drawRoundedRect(r, radius, radius);
    // Knob diameter is the track height minus 4, leaving 2 px all round. At scale 1 the track is
    // 38×18 from (1,1), so d = 14; off x = 3, on x = 39 − 2 − 14 = 23.
    const qreal d = r.height() - 4;
    const qreal x = isChecked() ? r.right() - 2 - d : r.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

// --- Menu entry ----------------------------------------------------------------

TUserInfoMenuEntry::TUserInfoMenuEntry(const QString& caption, int tag, const QIcon& icon, QWidget* parent)
    : QWidget(parent), tag_(tag)
{
    // A styled background with auto-fill lets the palette's Window colour, set in setHighlighted,
    // paint the entry.
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(scaled(44));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(scaled(22), 0, scaled(8), 0);
    h->setSpacing(scaled(10));
    // Both tints are made once here, so a highlight change only swaps pixmaps.
    const int side = scaled(18);
    normal_ = tinted(icon, kNormalText, side);
    bright_ = tinted(icon, kBright, side);
    icon_ = new QLabel(this);
    icon_->setFixedSize(side, side);
    caption_ = plainLabel(caption, this);
    h->addWidget(icon_);
    h->addWidget(caption_, 1);
    // Starts with a white background and normal-coloured text and icon.
    setHighlighted(false);
}

// Highlight means the pointer is over the entry. It alone sets the background, while the text
// stays bright if the entry is either highlighted or selected.
void TUserInfoMenuEntry::setHighlighted(bool on)
{
    highlighted_ = on;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, on ? kHoverBack : QColor(Qt::white));
    setPalette(pal);
    setTextBright(on || selected_);
}

// Selection changes only text and icon colour, never the background.
void TUserInfoMenuEntry::setSelected(bool on)
{
    selected_ = on;
    setTextBright(on || highlighted_);
}

// Recolours the caption through its palette and swaps in the matching pre-tinted icon.
void TUserInfoMenuEntry::setTextBright(bool on)
{
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, on ? kBright : kNormalText);
    caption_->setPalette(pal);
    icon_->setPixmap(on ? bright_ : normal_);
}

// Only the left button counts. The window maps the signal to selectEntry by the entry's tag.
void TUserInfoMenuEntry::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT clicked(this);
}

// Entering and leaving drive the hover background and bright text. Leaving keeps the bright text
// only for the selected entry.
void TUserInfoMenuEntry::enterEvent(QEnterEvent*)
{
    setHighlighted(true);
}

void TUserInfoMenuEntry::leaveEvent(QEvent*)
{
    setHighlighted(false);
}

// --- Window ----------------------------------------------------------------------

TUserInfoFrm::TUserInfoFrm(TSession& session, TUserInfoOpener opener, QWidget* parent)
    : FramelessDialog(QSize(scaled(780), scaled(580)), parent), session_(session), opener_(std::move(opener))
{
    setObjectName(QStringLiteral("UserInfoFrm"));
    setWindowTitle(QStringLiteral("Velquora设置"));
    setTitleDrag(true);

    // The menu and the page stack share the frameless dialog's body with no gaps. The stack takes
    // all width beyond the menu's fixed 160.
    auto* h = new QHBoxLayout(body());
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* menu = new QWidget(body());
    menu->setObjectName(QStringLiteral("pnlMenu"));
    menu->setFixedWidth(scaled(160));
    menu->setAttribute(Qt::WA_StyledBackground, true);
    menu->setStyleSheet(QStringLiteral("QWidget#pnlMenu { background: white; border-right: 1px solid #EEEEEE; }"));
    h->addWidget(menu);
    pages = new QStackedWidget(body());
    pages->setObjectName(QStringLiteral("pnlClient"));
    h->addWidget(pages, 1);

    // The menu is built before the pages. Pages go into the stack in build order, but ShowPage
    // picks them by pointer, so stack order has no effect.
    buildMenu(menu);
    tab_UserSet = buildAccountPage();
    tab_GeneralSet = buildGeneralPage();
    tab_ApplSet = buildDockingPage();
    tab_About = buildAboutPage();
    tab_hotkeys = buildHotkeyPage();

    // A single 100 ms delay, started at the end of runShowSequence, moves from the first page to
    // the one asked for in iPage_tab.
    pageTimer = new QTimer(this);
    pageTimer->setSingleShot(true);
    pageTimer->setInterval(100);
    // iPage_tab 0 to 4 maps to tag iPage_tab+1 (2 gives tag 3, the docking page); any other value
    // leaves the first page. The entry is highlighted, selected, then unhighlighted, so it ends
    // selected with bright text on a white background.
    connect(pageTimer, &QTimer::timeout, this, [this] {
        pageTimer->stop();
        if (iPage_tab < 0 || iPage_tab > 4)
            return;
        const int tag = iPage_tab + 1;
        for (TUserInfoMenuEntry* e : std::as_const(menuEntries)) {
            if (e->tag() == tag) {
                e->setHighlighted(true);
                selectEntry(tag);
                e->setHighlighted(false);
            }
        }
    });

    // Every switch, radio button and box of the binding table writes its key.
    for (const userinfo::HabitBinding& b : userinfo::HabitBindings()) {
        // Runs after every page is built, so findChild can reach each named control. Table names
        // that match no button are skipped.
        if (QAbstractButton* c = control(QLatin1String(b.control)))
            connect(c, &QAbstractButton::clicked, this, [this, c] { habitControlClick(c); });
    }
}

TUserInfoFrm::~TUserInfoFrm() = default;

// findChild searches all descendants recursively and returns the first button with that object
// name, or null.
QAbstractButton* TUserInfoFrm::control(const QString& name) const
{
    return findChild<QAbstractButton*>(name);
}

void TUserInfoFrm::buildMenu(QWidget* host)
{
    auto* v = new QVBoxLayout(host);
    // One pixel on the right for the menu's border line.
    v->setContentsMargins(0, scaled(16), 1, 0);
    v->setSpacing(0);
    struct Entry {
        const char* name;
        const char* caption;
        ButtonPicture picture;
    };
    // The order gives the tags 1 to 5, which ShowPage and pageTimer use to pick pages.
    static const Entry entries[] = {
        {"pan_UserSet", "账号设置", ButtonPicture::Personal},
        {"pan_GeneralSet", "通用设置", ButtonPicture::Settings},
        {"pan_ApplSet", "吸附设置", ButtonPicture::Dock},
        {"pan_About", "关于我们", ButtonPicture::Contact},
        {"pan_Hotkeys", "快捷键设置", ButtonPicture::Send},
    };
    int tag = 1;
    for (const Entry& e : entries) {
        // Tags rise by one per entry, starting at 1.
        auto* entry = new TUserInfoMenuEntry(QString::fromUtf8(e.caption), tag++, ownButtonIcon(e.picture), host);
        entry->setObjectName(QLatin1String(e.name));
        // Clicking an entry selects it by its tag, which also switches the page.
        connect(entry, &TUserInfoMenuEntry::clicked, this, [this](TUserInfoMenuEntry* clicked) { selectEntry(clicked->tag()); });
        menuEntries << entry;
        v->addWidget(entry);
    }
    v->addStretch(1);
}

// --- Account page -----------------------------------------------------------------

QWidget* TUserInfoFrm::buildAccountPage()
{
    auto* page = new QWidget(pages);
    page->setObjectName(QStringLiteral("tab_UserSet"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, scaled(10), 0, 0);
    v->setSpacing(0);

    // The name block has a fixed height from AccountBlockHeight. Collapsed, only the name row
    // shows. refreshAccountBlock recomputes the height when the "more" button toggles it.
    pnlMyaccount = new QWidget(page);
    pnlMyaccount->setObjectName(QStringLiteral("pnlMyaccount"));
    auto* block = new QVBoxLayout(pnlMyaccount);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(0);
    auto* nameValue = new QWidget(pnlMyaccount);
    auto* nv = new QHBoxLayout(nameValue);
    nv->setContentsMargins(0, 0, 0, 0);
    // Read-only and frameless: the name can be selected and copied but not edited here.
    editUserNo = new QLineEdit(nameValue);
    editUserNo->setObjectName(QStringLiteral("editUserNo"));
    editUserNo->setReadOnly(true);
    editUserNo->setFrame(false);
    btnEditUserNo = new QPushButton(QStringLiteral("更多>>"), nameValue);
    btnEditUserNo->setObjectName(QStringLiteral("btnEditUserNo"));
    btnEditUserNo->setFlat(true);
    btnEditUserNo->setStyleSheet(QStringLiteral("color: #006AFF; border: none;"));
    btnEditUserNo->setCursor(Qt::PointingHandCursor);
    nv->addWidget(editUserNo);
    nv->addWidget(btnEditUserNo);
    block->addWidget(pageRow(QStringLiteral("登录账号"), QStringLiteral("（账号名+密码可登录）"), nameValue, pnlMyaccount, 30));
    btnmodifyAccountId = linkButton(QStringLiteral("修改账号名"), "btnmodifyAccountId", pnlMyaccount);
    // Both optional rows are built now and hidden or shown by refreshAccountBlock.
    rowModifyAccount = pageRow(QStringLiteral("修改帐号名"), QString(), btnmodifyAccountId, pnlMyaccount);
    rowModifyAccount->setObjectName(QStringLiteral("rowModifyAccount"));
    block->addWidget(rowModifyAccount);
    btnCancelAccount = linkButton(QStringLiteral("注销帐号"), "btnCancelAccount", pnlMyaccount);
    rowCancelAccount = pageRow(QStringLiteral("注销此帐号"), QString(), btnCancelAccount, pnlMyaccount);
    rowCancelAccount->setObjectName(QStringLiteral("rowCancelAccount"));
    block->addWidget(rowCancelAccount);
    block->addStretch(1);
    // The starting height assumes collapsed with no rename row. fillAccount corrects it once the
    // user is known.
    pnlMyaccount->setFixedHeight(userinfo::AccountBlockHeight(false, false, DpiScale));
    v->addWidget(pnlMyaccount);

    auto* mobileValue = new QWidget(page);
    auto* mv = new QHBoxLayout(mobileValue);
    mv->setContentsMargins(0, 0, 0, 0);
    editMobile = new QLineEdit(mobileValue);
    editMobile->setObjectName(QStringLiteral("editMobile"));
    editMobile->setReadOnly(true);
    editMobile->setFrame(false);
    btnBindPhone = linkButton(QStringLiteral("绑定手机号"), "btnBindPhone", mobileValue);
    mv->addWidget(editMobile);
    mv->addWidget(btnBindPhone);
    v->addWidget(pageRow(QStringLiteral("手机号"), QStringLiteral("（手机号+密码可登录）"), mobileValue, page));

    auto* pwValue = new QWidget(page);
    auto* pv = new QHBoxLayout(pwValue);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->addWidget(plainLabel(QStringLiteral("****************"), pwValue));
    btnSetPassword = linkButton(QStringLiteral("设置密码"), "btnSetPassword", pwValue);
    pv->addWidget(btnSetPassword);
    v->addWidget(pageRow(QStringLiteral("密码"), QStringLiteral("（账号名 / 手机号+密码可登录）"), pwValue, page));

    // Captures the layout and page by reference and fills the caller's label and button members.
    // The label starts as the placeholder until refreshBindingRows runs.
    auto bindingRow = [&](const QString& caption, const QString& hint, QLabel*& label, QPushButton*& button,
                          const char* labelName, const char* buttonName) {
        auto* value = new QWidget(page);
        auto* hv = new QHBoxLayout(value);
        hv->setContentsMargins(0, 0, 0, 0);
        label = plainLabel(QStringLiteral("暂无"), value);
        label->setObjectName(QLatin1String(labelName));
        button = linkButton(QString(), buttonName, value);
        hv->addWidget(label);
        hv->addWidget(button);
        v->addWidget(pageRow(caption, hint, value, page));
    };
    bindingRow(QStringLiteral("微信"), QStringLiteral("（微信快捷登录）"), lblWeChat, btnWeChat, "lblWeChat", "btnWeChat");
    bindingRow(QStringLiteral("QQ"), QStringLiteral("（QQ快捷登录）"), lblQQ, btnQQ, "lblQQ", "btnQQ");

    btnConsole = linkButton(QStringLiteral("后台管理"), "btnConsole", page);
    v->addWidget(pageRow(QStringLiteral("员工中心"), QStringLiteral("（进入网页了解详情）"), btnConsole, page));
    btnManual = linkButton(QStringLiteral("点我了解"), "btnManual", page);
    v->addWidget(pageRow(QStringLiteral("操作手册"), QStringLiteral("（马上了解常见问题）"), btnManual, page));
    btnSignOut = linkButton(QStringLiteral("退出登录"), "btnSignOut", page);
    v->addWidget(pageRow(QStringLiteral("退出登录"), QString(), btnSignOut, page));
    v->addStretch(1);

    // The bind buttons share one handler, with the flag choosing which binding it acts on.
    connect(btnEditUserNo, &QPushButton::clicked, this, &TUserInfoFrm::btnEditUserNoClick);
    connect(btnmodifyAccountId, &QPushButton::clicked, this, &TUserInfoFrm::btnmodifyAccountIdClick);
    connect(btnCancelAccount, &QPushButton::clicked, this, &TUserInfoFrm::btnCancelAccountClick);
    connect(btnBindPhone, &QPushButton::clicked, this, &TUserInfoFrm::btnBindPhoneClick);
    connect(btnSetPassword, &QPushButton::clicked, this, &TUserInfoFrm::btnSetPasswordClick);
    connect(btnWeChat, &QPushButton::clicked, this, [this] { bindButtonClick(true); });
    connect(btnQQ, &QPushButton::clicked, this, [this] { bindButtonClick(false); });
    connect(btnConsole, &QPushButton::clicked, this, &TUserInfoFrm::btnConsoleClick);
    connect(btnManual, &QPushButton::clicked, this, &TUserInfoFrm::btnManualClick);
    connect(btnSignOut, &QPushButton::clicked, this, &TUserInfoFrm::btnSignOutClick);
    pages->addWidget(page);
    return page;
}

void TUserInfoFrm::fillAccount()
{
    editUserNo->setText(session_.user.userName);
    // Cursor at 0 so the start of a long name shows. The width is the text's advance plus 20, so
    // the frameless field fits the name.
    editUserNo->setCursorPosition(0);
    editUserNo->setFixedWidth(editUserNo->fontMetrics().horizontalAdvance(session_.user.userName) + 20);
    // Renaming is offered only while changeAccountCount is 0.
    modifyAccountIdVisible = session_.user.changeAccountCount == 0;
    refreshAccountBlock();
    refreshMobileRow();
    refreshBindingRows();
}

void TUserInfoFrm::refreshAccountBlock()
{
    // The rename row needs both the expanded state and the permission. The cancel row needs only
    // the expanded state. The block's height is taken from AccountBlockHeight for the same two
    // flags, so hidden rows leave no blank space.
    btnmodifyAccountId->setVisible(modifyAccountIdVisible);
    btnEditUserNo->setText(accountExpanded ? QStringLiteral("更多<<") : QStringLiteral("更多>>"));
    rowModifyAccount->setVisible(accountExpanded && modifyAccountIdVisible);
    rowCancelAccount->setVisible(accountExpanded);
    pnlMyaccount->setFixedHeight(userinfo::AccountBlockHeight(accountExpanded, modifyAccountIdVisible, DpiScale));
}

void TUserInfoFrm::refreshMobileRow()
{
    // No number shows the placeholder, and the button offers binding. A number shows itself, and
    // the button offers changing it.
    const QString mobile = session_.user.userNo_mobile;
    const QString shown = mobile.isEmpty() ? QStringLiteral("暂无") : mobile;
    editMobile->setText(shown);
    editMobile->setCursorPosition(0);
    editMobile->setFixedWidth(editMobile->fontMetrics().horizontalAdvance(shown) + 20);
    btnBindPhone->setText(mobile.isEmpty() ? QStringLiteral("绑定手机号") : QStringLiteral("修改手机号"));
}

void TUserInfoFrm::refreshBindingRows()
{
    // A bound nickname is elided at 200 scaled pixels with the full name in the tooltip. When
    // unbound, the placeholder shows with no tooltip.
    auto fill = [](QLabel* label, QPushButton* button, bool bound, const QString& nick, const QString& unbind,
                   const QString& bind) {
        const QString text = bound ? nick : QStringLiteral("暂无");
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, scaled(200)));
        label->setToolTip(bound ? nick : QString());
        button->setText(bound ? unbind : bind);
    };
    fill(lblWeChat, btnWeChat, session_.user.bBindWeChat, session_.user.sBindWeChatNickName, QStringLiteral("解绑微信"),
         QStringLiteral("绑定微信"));
    fill(lblQQ, btnQQ, session_.user.bBindQQ, session_.user.sBindQQNickName, QStringLiteral("解绑QQ"),
         QStringLiteral("绑定QQ"));
}

void TUserInfoFrm::btnEditUserNoClick()
{
    // Flips between collapsed and expanded and relayouts the block.
    accountExpanded = !accountExpanded;
    refreshAccountBlock();
}

void TUserInfoFrm::btnmodifyAccountIdClick()
{
    {
        TRegisterUserFrm dlg(this);
        dlg.iType = 5;
        ExecModalDialog(dlg);
    }
    GetUserInfi();
    editUserNo->setText(session_.user.userName);
    editUserNo->setFixedWidth(editUserNo->fontMetrics().horizontalAdvance(session_.user.userName) + 20);
    // The rename permission is reread, so after one successful rename the button and row go away.
    modifyAccountIdVisible = session_.user.changeAccountCount == 0;
    refreshAccountBlock();
}

void TUserInfoFrm::btnCancelAccountClick()
{
    // Cancellation needs a bound number. Without one, only a message shows.
    const QString mobile = session_.user.userNo_mobile.trimmed();
    if (mobile.isEmpty()) {
        ShowMsg(QStringLiteral("未绑定手机号的帐号无法注销"), 1);
        return;
    }
    int result = QDialog::Rejected;
    {
        TFrmcancellation dlg(this);
        dlg.mobilephone = mobile;
        // The result is taken before the dialog is destroyed at the end of the block.
        result = ExecModalDialog(dlg);
    }
    // accept() closes this window first, so by the time endFromWindow runs it is hidden and done()
    // is not called twice.
    if (result == QDialog::Accepted) {
        accept();
        endFromWindow();
    }
}

void TUserInfoFrm::btnBindPhoneClick()
{
    // No number yet: the registration dialog runs with iType 3, then only the phone row is
    // refreshed, whatever the outcome.
    if (session_.user.userNo_mobile.isEmpty()) {
        {
            TRegisterUserFrm dlg(this);
            dlg.iType = 3;
            ExecModalDialog(dlg);
        }
        GetUserInfi();
        refreshMobileRow();
        return;
    }
    int result = QDialog::Rejected;
    {
        // Changing a bound number goes through TFrmmobile. Only an accepted change reloads the
        // user and reruns the whole show sequence.
        TFrmmobile dlg(session_, this);
        dlg.mobilephone = session_.user.userNo_mobile;
        result = ExecModalDialog(dlg);
    }
    if (result == QDialog::Accepted)
        afterAccountChange();
}

void TUserInfoFrm::btnSetPasswordClick()
{
    TRegisterUserFrm dlg(this);
    dlg.iType = 4;
    ExecModalDialog(dlg);
}

void TUserInfoFrm::bindButtonClick(bool weChat)
{
    // Binding and unbinding both need a bound number first.
    if (session_.user.userNo_mobile.trimmed().isEmpty()) {
        tell(QStringLiteral("提示"), QStringLiteral("请先绑定手机号！"), 0);
        return;
    }
    const bool bound = weChat ? session_.user.bBindWeChat : session_.user.bBindQQ;
    // Not bound: the bind dialog runs, with iShowType 1 or 2, then the binding rows are refreshed
    // from the reloaded user whatever the dialog returned.
    if (!bound) {
        {
            TBindWeChatQQFrm dlg(session_.user.userId, this);
            dlg.iShowType = weChat ? 1 : 2;
            ExecModalDialog(dlg);
        }
        GetUserInfi();
        refreshBindingRows();
        return;
    }
    const bool ok = weChat
        ? ask(QStringLiteral("解绑微信"),
              QStringLiteral("解绑微信后，无法使用微信扫码快捷登录当前账号，确定解绑当前账号与微信绑定关系？"))
        : ask(QStringLiteral("解绑QQ"), QStringLiteral("解绑QQ后，无法使用QQ扫码快捷登录当前账号，确定解绑当前账号与QQ绑定关系？"));
    if (!ok)
        return;
    QString message;
    // The unbind body carries the stored oauth id and a flag that is true for QQ.
    const QString id = weChat ? session_.user.WechatOauthInfoId : session_.user.QqOauthInfoId;
    if (UnBindAccount(account::UnbindBody(id, !weChat), message)) {
        afterAccountChange();
        return;
    }
    // On failure the server's message is shown, or a network-error text when it is blank.
    tell(QStringLiteral("提示"), message.trimmed().isEmpty() ? QStringLiteral("网络异常，请重试") : message, 0);
}

void TUserInfoFrm::btnManualClick()
{
    // The intro address is cached. Only when the cache is empty is it fetched; a literal "null"
    // counts as empty and only a non-empty answer is cached.
    QString url = IntroPageUrl();
    if (url.isEmpty()) {
        GetConfigUrl(url);
        if (url.trimmed() == QLatin1String("null"))
            url.clear();
        if (!url.isEmpty())
            SetIntroPageUrl(url);
    }
    // An empty or refused address opens nothing (see openAddress).
    openAddress(url);
}

void TUserInfoFrm::btnConsoleClick()
{
    // The action is logged before the address is built, so a refused address still leaves a log
    // entry.
    logAction(session_.user, oplog::kWebConsole, QStringLiteral("后台管理"));
    const QString testHost = mainSetting(QStringLiteral("TestServerHost"), QString());
    const QString testWeb = mainSetting(QStringLiteral("TestWebHost"), QStringLiteral("https://") + testHost);
    const QString address = userinfo::ConsoleAddress(WebConsoleUrl(), GetApiBaseUrl(), testHost, testWeb,
                                                     userinfo::IsAdministrator(session_.user.bTeam, session_.user.roleCode),
                                                     session_.token);
    if (address.isEmpty()) {
        // The address carries the session token: never anything but https,
        // and never into the log.
        WriteDebugLog(QStringLiteral("后台管理: 控制台地址不是 https 地址，未打开"));
        return;
    }
    platform::current().shell().openUrl(address);
}

void TUserInfoFrm::btnSignOutClick()
{
    // Logged before the question, so a declined sign-out is logged too.
    logAction(session_.user, oplog::kSignOut, QStringLiteral("退出登录"));
    if (!ask(QStringLiteral("退出登录"), QStringLiteral("是否确定退出登录？")))
        return;
    // After the sign-out the dated log is written and the program-end hook runs through
    // endFromWindow.
    UserLogOut();
    WriteDatedLog(QStringLiteral("设置退出"), 1);
    endFromWindow();
}

void TUserInfoFrm::endFromWindow()
{
    // The opener's endProgram hook runs first, when set. If this window is still open it then
    // closes, keeping Accepted when accept() already ran and Rejected otherwise.
    if (opener_.endProgram)
        opener_.endProgram();
    if (isVisible())
        done(result() == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected);
}

void TUserInfoFrm::afterAccountChange()
{
    // Reloads the user, then refills every page, reselects the first entry and restarts pageTimer,
    // so the view returns to the page in iPage_tab.
    GetUserInfi();
    runShowSequence();
}

// --- About page ---------------------------------------------------------------------

QWidget* TUserInfoFrm::buildAboutPage()
{
    auto* page = new QWidget(pages);
    page->setObjectName(QStringLiteral("tab_About"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, scaled(10), 0, 0);
    v->setSpacing(0);

    // The site host comes from the ini's WebSiteHost, with a built-in default. Clicks and hover go
    // through eventFilter.
    lblSite = plainLabel(mainSetting(QStringLiteral("WebSiteHost"), QStringLiteral("www.velquora.com")), page,
                         QStringLiteral("#333333"));
    lblSite->setObjectName(QStringLiteral("lblSite"));
    lblSite->setCursor(Qt::PointingHandCursor);
    lblSite->installEventFilter(this);
    v->addWidget(pageRow(QStringLiteral("官网地址"), QString(), lblSite, page));

    auto* versionValue = new QWidget(page);
    auto* vv = new QHBoxLayout(versionValue);
    vv->setContentsMargins(0, 0, 0, 0);
    lblVersion = plainLabel(QString(), versionValue, QStringLiteral("#999999"));
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    btnCheckUpdate = linkButton(QStringLiteral("检查更新"), "btnCheckUpdate", versionValue);
    vv->addWidget(lblVersion);
    vv->addWidget(btnCheckUpdate);
    v->addWidget(pageRow(QStringLiteral("获取最新版本"), QString(), versionValue, page));

    // The phone number and service captions here are placeholders. fillAbout replaces them when
    // the service info has values.
    lblTel = plainLabel(QStringLiteral("400-000-0000"), page);
    lblTel->setObjectName(QStringLiteral("lblTel"));
    v->addWidget(pageRow(QStringLiteral("联系电话"), QString(), lblTel, page));
    btnkefu1 = linkButton(QStringLiteral("在线客服"), "btnkefu1", page);
    v->addWidget(pageRow(QStringLiteral("在线客服"), QString(), btnkefu1, page));

    auto* qrRow = new QWidget(page);
    auto* qh = new QHBoxLayout(qrRow);
    qh->setContentsMargins(scaled(20), scaled(10), scaled(20), 0);
    auto* qrCap = plainLabel(QStringLiteral("扫码咨询"), qrRow, QStringLiteral("#333333"));
    QFont f = qrCap->font();
    f.setBold(true);
    qrCap->setFont(f);
    qrCap->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    qh->addWidget(qrCap, 0, Qt::AlignTop);
    qh->addStretch(1);
    // The QR picture label starts empty and is sized by fillAbout. It stays 0×0 when there is no
    // picture.
    Image9 = new QLabel(qrRow);
    Image9->setObjectName(QStringLiteral("Image9"));
    qh->addWidget(Image9, 0, Qt::AlignTop);
    v->addWidget(qrRow);
    v->addStretch(1);

    // The progress of an update, centred over the window while it runs.
    pnlTip = new QWidget(this);
    // A child of the window rather than the page, so it can be centred over the whole window
    // during an update.
    pnlTip->setObjectName(QStringLiteral("pnlTip"));
    pnlTip->setAttribute(Qt::WA_StyledBackground, true);
    pnlTip->setStyleSheet(QStringLiteral("QWidget#pnlTip { background: white; border: 1px solid #CCCCCC; }"));
    pnlTip->setFixedSize(scaled(360), scaled(90));
    auto* tv = new QVBoxLayout(pnlTip);
    lblTipCaption = plainLabel(QStringLiteral("正在下载新版本..."), pnlTip);
    auto* barRow = new QHBoxLayout;
    pbDownLoad = new QProgressBar(pnlTip);
    pbDownLoad->setRange(0, 100);
    pbDownLoad->setTextVisible(false);
    lblDownLoad = plainLabel(QStringLiteral("0%"), pnlTip);
    barRow->addWidget(pbDownLoad, 1);
    barRow->addWidget(lblDownLoad);
    tv->addWidget(lblTipCaption);
    tv->addLayout(barRow);
    // Hidden until btnCheckUpdateClick shows it.
    pnlTip->hide();

    connect(btnkefu1, &QPushButton::clicked, this, &TUserInfoFrm::kefuClick);
    connect(btnCheckUpdate, &QPushButton::clicked, this, &TUserInfoFrm::btnCheckUpdateClick);
    pages->addWidget(page);
    return page;
}

void TUserInfoFrm::fillAbout()
{
    const TkefuInfo contact = CustomerServiceInfo();
    // A non-empty QQ contact captions both service buttons, including the one on the docking page,
    // which must already exist.
    if (!contact.sCustomerService_QQ.isEmpty()) {
        btnkefu1->setText(contact.sCustomerService_QQ);
        btnkefu2->setText(contact.sCustomerService_QQ);
    }
    if (!contact.sCustomerService_Tel.isEmpty())
        lblTel->setText(contact.sCustomerService_Tel);
    // The version shown is the program file's own version.
    lblVersion->setText(QStringLiteral("(当前版本V") + GetFileVersion(ProgramFilePath()) + QLatin1Char(')'));

    // Cleared first, so a refill without a picture leaves no old one behind.
    Image9->clear();
    Image9->setFixedSize(0, 0);
    const QString name = contact.sCustomerService_QRCode_only;
    if (name.isEmpty())
        return;
    // The name comes from the server: the picture must stay in tmp/cache.
    const QDir cache(QDir(TmpPath).filePath(QStringLiteral("cache")));
    const QFileInfo file(cache.filePath(name));
    // canonicalFilePath resolves links and ".." and is empty for a missing path. Requiring root
    // plus "/" as a prefix stops both an escape such as "../a.png", which resolves outside cache,
    // and a sibling folder whose name starts with "cache".
    const QString root = QFileInfo(cache.absolutePath()).canonicalFilePath();
    const QString canonical = file.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')) || !file.isFile())
        return;
    QImageReader reader(canonical);
    const QImage picture = reader.read();
    if (picture.isNull())
        return;
    // Half the picture's pixels times the display scale: a 300-pixel side at DpiScale 1.5 gives
    // 225.
    const QSize size(int(std::lround(picture.width() * DpiScale / 2)), int(std::lround(picture.height() * DpiScale / 2)));
    if (size.isEmpty())
        return;
    Image9->setPixmap(QPixmap::fromImage(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    Image9->setFixedSize(size);
}

void TUserInfoFrm::kefuClick()
{
    // Logged even when nothing opens.
    logAction(session_.user, oplog::kContactService, QStringLiteral("联系客服"));
    const QString url = CustomerServiceInfo().sQQUrl;
    // Without a service address, the opener's getadvinfo hook is called instead and nothing opens
    // here.
    if (url.isEmpty()) {
        if (opener_.getadvinfo)
            opener_.getadvinfo();
        return;
    }
    openAddress(url);
}

void TUserInfoFrm::lblSiteClick()
{
    const QString host = lblSite->text().trimmed();
    if (!host.isEmpty())
        openAddress(QStringLiteral("http://") + host);
}

void TUserInfoFrm::btnCheckUpdateClick()
{
    // The check is logged first. A failed request or an empty answer row ends it without any
    // message.
    logAction(session_.user, oplog::kCheckUpdate, QStringLiteral("检查更新"));
    MemTable row;
    if (!CheckForceUpdateByhand(AppVersion, GetMacAddress(), row) || row.IsEmpty())
        return;
    // needUpdate from the server is not enough: IsNewerVersion must also find the offered version
    // newer, otherwise the up-to-date message shows. toVersion 2 marks a beta.
    NeedUpdate = row.FieldByName(QStringLiteral("needUpdate")).AsBoolean();
    const QString upToDate = QStringLiteral("当前已经是最新版本！");
    if (!NeedUpdate) {
        tell(QStringLiteral("Velquora "), upToDate, 1);
        return;
    }
    UpdateIsBeta = row.FieldByName(QStringLiteral("toVersion")).AsInteger() == 2;
    UpdateVersion = row.FieldByName(QStringLiteral("version")).AsString();
    if (!IsNewerVersion(AppVersion, UpdateVersion)) {
        tell(QStringLiteral("Velquora "), upToDate, 1);
        return;
    }
    if (!ask(QStringLiteral("检查新版本"), QStringLiteral("有新的版本(") + UpdateVersion + QStringLiteral(")，是否确定现在升级？")))
        return;
    // The progress panel is centred over the window and raised above the pages. The window is
    // disabled while the update runs.
    pnlTip->move((width() - pnlTip->width()) / 2, (height() - pnlTip->height()) / 2);
    pnlTip->raise();
    pbDownLoad->setValue(0);
    lblDownLoad->setText(QStringLiteral("0%"));
    pnlTip->show();
    setEnabled(false);
    // The update may process events, and the window can be destroyed meanwhile. alive turns null
    // then, and nothing of the window is touched after that.
    QPointer<TUserInfoFrm> alive(this);
    // Starts at 1, so only a result of 0 ends the program.
    int result = 1;
    // updaterStandIn, when set, replaces UpGrade entirely.
    if (updaterStandIn) {
        result = updaterStandIn();
    } else {
        WidgetProgressUi ui(lblTipCaption, pnlTip, pbDownLoad, lblDownLoad);
        result = UpGrade(true, &ui);
    }
    if (!alive)
        return;
    setEnabled(true);
    pnlTip->hide();
    // The new version is installed and started: this one ends.
    if (result == 0)
        endFromWindow();
}

// --- General page -------------------------------------------------------------------

QWidget* TUserInfoFrm::buildGeneralPage()
{
    // The scroll area, not the inner widget, is the page the stack holds and ShowPage selects.
    auto* scroll = new QScrollArea(pages);
    scroll->setObjectName(QStringLiteral("tab_GeneralSet"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("pnlGeneral"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, scaled(10), 0, scaled(10));
    v->setSpacing(0);

    // The object names are what the habit binding table and fillPreferences use to find each
    // switch.
    auto switchNamed = [page](const char* name) {
        auto* s = new TSwitchButton(page);
        s->setObjectName(QLatin1String(name));
        return s;
    };
    btnAutoRunOn = switchNamed("btnAutoRunOn");
    v->addWidget(pageRow(QStringLiteral("开机自动启动"), QString(), btnAutoRunOn, page));
    btnRememberMe = switchNamed("btnRememberMe");
    // These two rows are hidden by fillPreferences when the session has no login name.
    rowRememberMe = pageRow(QStringLiteral("记住密码"), QString(), btnRememberMe, page);
    v->addWidget(rowRememberMe);
    btnAutoLogin = switchNamed("btnAutoLogin");
    rowAutoLogin = pageRow(QStringLiteral("自动登录"), QString(), btnAutoLogin, page);
    v->addWidget(rowAutoLogin);

    auto* fontValue = new QWidget(page);
    auto* fv = new QHBoxLayout(fontValue);
    fv->setContentsMargins(0, 0, 0, 0);
    fv->setSpacing(2);
    btnFontDown = new QToolButton(fontValue);
    btnFontDown->setObjectName(QStringLiteral("btnFontDown"));
    btnFontDown->setToolTip(QStringLiteral("减小"));
    setButtonPicture(btnFontDown, ButtonPicture::Down);
    // Read-only: the size changes only through the two buttons, so its text is always what
    // fontSizeClick last set or fillPreferences read.
    editFontSize = new QLineEdit(fontValue);
    editFontSize->setObjectName(QStringLiteral("editFontSize"));
    editFontSize->setReadOnly(true);
    editFontSize->setAlignment(Qt::AlignCenter);
    editFontSize->setFixedWidth(scaled(40));
    btnFontUp = new QToolButton(fontValue);
    btnFontUp->setObjectName(QStringLiteral("btnFontUp"));
    btnFontUp->setToolTip(QStringLiteral("增大"));
    setButtonPicture(btnFontUp, ButtonPicture::Up);
    fv->addWidget(btnFontDown);
    fv->addWidget(editFontSize);
    fv->addWidget(btnFontUp);
    v->addWidget(pageRow(QStringLiteral("字体设置"), QString(), fontValue, page));

    sImage2 = switchNamed("sImage2");
    v->addWidget(pageRow(QStringLiteral("显示悬浮球"), QString(), sImage2, page));

    // Both buttons share one container, so auto-exclusivity pairs them and no other radio button.
    auto radioPair = [page](const QString& a, const char* nameA, const QString& b, const char* nameB,
                            QRadioButton*& ra, QRadioButton*& rb) {
        auto* w = new QWidget(page);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        ra = new QRadioButton(a, w);
        ra->setObjectName(QLatin1String(nameA));
        rb = new QRadioButton(b, w);
        rb->setObjectName(QLatin1String(nameB));
        h->addWidget(ra);
        h->addWidget(rb);
        return w;
    };
    v->addWidget(pageRow(QStringLiteral("微信多开平台"), QString(),
                         radioPair(QStringLiteral("聚合窗口"), "rbWXWay1", QStringLiteral("多个窗口"), "rbWXWay2",
                                   rbWXWay1, rbWXWay2),
                         page));
    v->addWidget(pageRow(QStringLiteral("企业微信多开平台"), QString(),
                         radioPair(QStringLiteral("聚合窗口"), "rbWXWorkWay1", QStringLiteral("多个窗口"),
                                   "rbWXWorkWay2", rbWXWorkWay1, rbWXWorkWay2),
                         page));
    v->addWidget(pageRow(QStringLiteral("双击话术设置"), QString(),
                         radioPair(QStringLiteral("双击话术至聊天输入框"), "rbDblClickToInput",
                                   QStringLiteral("双击发送话术"), "rbDblClickSend", rbDblClickToInput, rbDblClickSend),
                         page));

    btnAddSysContent = linkButton(QStringLiteral("添加系统话术"), "btnAddSysContent", page);
    v->addWidget(pageRow(QStringLiteral("个人话术"), QString(), btnAddSysContent, page));
    btnOpenAppDir = linkButton(QStringLiteral("打开软件目录"), "btnOpenAppDir", page);
    v->addWidget(pageRow(QStringLiteral("程序安装目录"), QString(), btnOpenAppDir, page));

    // The hidden-content boxes.
    struct Box {
        const char* caption;
        const char* key;
    };
    static const Box hidden[] = {
        {"页签", "Show_Plate"}, {"功能图标", "Show_gnico"}, {"搜索", "Show_SearchEdit"}, {"头部", "Show_Team"},
        {"快捷回复", "Show_Fast"},
    };
    auto* hiddenBoxes = new QWidget(page);
    auto* hb = new QHBoxLayout(hiddenBoxes);
    hb->setContentsMargins(0, 0, 0, 0);
    for (const Box& b : hidden) {
        auto* box = new QCheckBox(QString::fromUtf8(b.caption), hiddenBoxes);
        // The name is "chk" plus the habit key, the form fillPreferences and
        // btnRestoreDefaultsClick look for.
        box->setObjectName(QStringLiteral("chk") + QLatin1String(b.key));
        hb->addWidget(box);
    }
    v->addWidget(pageRow(QStringLiteral("可隐藏的内容"), QString(), hiddenBoxes, page));

    // The function icons: the tool button's picture, a label that toggles
    // the box, the box.
    struct IconBox {
        const char* caption;
        const char* key;
        ButtonPicture picture;
    };
    static const IconBox icons[] = {
        {"展开/收起", "Show_gn_Expand", ButtonPicture::ExpandCollapse},
        {"刷新", "Show_gn_Refresh", ButtonPicture::Refresh},
        {"地址智能切分", "Show_gn_SplitAddress", ButtonPicture::AddressSplit},
        {"微信多开", "Show_gn_OpenWX", ButtonPicture::WechatMultiOpen},
        {"企业微信双开", "Show_gn_OpenWXWork", ButtonPicture::WecomMultiOpen},
        {"新建文件夹", "Show_gn_AddFolder", ButtonPicture::NewFolder},
        {"新建话术", "Show_gn_AddContent", ButtonPicture::NewReply},
        {"编辑话术", "Show_gn_EditContent", ButtonPicture::Edit},
        {"删除", "Show_gn_Del", ButtonPicture::Delete},
        {"导入导出", "Show_gn_Import", ButtonPicture::ImportExport},
        {"发送文件", "Show_gn_FileGL", ButtonPicture::Attachments},
    };
    auto* iconGrid = new QWidget(page);
    auto* ig = new QGridLayout(iconGrid);
    ig->setContentsMargins(scaled(116), 0, scaled(20), 0);
    ig->setHorizontalSpacing(scaled(6));
    int i = 0;
    for (const IconBox& b : icons) {
        // Three icons per grid row, each taking three columns: picture, label, box. i = 4 gives
        // row 1, columns 3 to 5, and the 11 entries fill four rows with two in the last.
        const int r = i / 3;
        const int c = (i % 3) * 3;
        ++i;
        auto* pic = new QLabel(iconGrid);
        pic->setPixmap(buttonIcon(b.picture).pixmap(scaled(16), scaled(16)));
        auto* label = plainLabel(QString::fromUtf8(b.caption), iconGrid);
        label->setObjectName(QStringLiteral("lbl") + QLatin1String(b.key));
        // eventFilter reads habitKey on release and clicks the matching box, so the label toggles
        // it.
        label->setProperty("habitKey", QLatin1String(b.key));
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
        auto* box = new QCheckBox(iconGrid);
        box->setObjectName(QStringLiteral("chk") + QLatin1String(b.key));
        ig->addWidget(pic, r, c);
        ig->addWidget(label, r, c + 1);
        ig->addWidget(box, r, c + 2);
    }
    v->addWidget(pageRow(QStringLiteral("功能图标显示"), QString(), nullptr, page, 30));
    v->addWidget(iconGrid);

    // A placeholder until refreshVolume answers. Clicking it asks again.
    lblVolume = plainLabel(QStringLiteral("更新中..."), page);
    lblVolume->setObjectName(QStringLiteral("lblVolume"));
    lblVolume->setCursor(Qt::PointingHandCursor);
    lblVolume->installEventFilter(this);
    v->addWidget(pageRow(QStringLiteral("空间存储"), QString(), lblVolume, page));
    btnRestoreDefaults = linkButton(QStringLiteral("恢复默认设置"), "btnRestoreDefaults", page);
    v->addWidget(pageRow(QStringLiteral("一键还原"), QString(), btnRestoreDefaults, page));
    v->addStretch(1);
    scroll->setWidget(page);

    connect(btnAutoRunOn, &QAbstractButton::clicked, this, &TUserInfoFrm::autoRunClick);
    // Only the second way of each multi-open pair has a handler here. The other controls act
    // through the binding loop in the constructor.
    connect(btnRememberMe, &QAbstractButton::clicked, this, [this] { credentialSwitchClick(true); });
    connect(btnAutoLogin, &QAbstractButton::clicked, this, [this] { credentialSwitchClick(false); });
    connect(btnFontUp, &QToolButton::clicked, this, [this] { fontSizeClick(true); });
    connect(btnFontDown, &QToolButton::clicked, this, [this] { fontSizeClick(false); });
    connect(rbWXWay2, &QRadioButton::clicked, this, [this] { multiOpenClick(InstanceKind::WeChat); });
    connect(rbWXWorkWay2, &QRadioButton::clicked, this, [this] { multiOpenClick(InstanceKind::WeCom); });
    connect(btnAddSysContent, &QPushButton::clicked, this, &TUserInfoFrm::btnAddSysContentClick);
    connect(btnOpenAppDir, &QPushButton::clicked, this, &TUserInfoFrm::btnOpenAppDirClick);
    connect(btnRestoreDefaults, &QPushButton::clicked, this, &TUserInfoFrm::btnRestoreDefaultsClick);
    pages->addWidget(scroll);
    return scroll;
}

bool TUserInfoFrm::save(const QString& key, const QString& value)
{
    // Every habit write from a control goes through here with the third argument true, unlike the
    // false writes in btnRestoreDefaultsClick.
    return SavePcUserHabit(key, value, true);
}

void TUserInfoFrm::habitControlClick(QAbstractButton* control)
{
    // Clicks before the first fill are ignored, as are controls whose name the binding table
    // lacks.
    if (!isshowdatafinished || !control)
        return;
    const userinfo::HabitBinding* b = userinfo::HabitBindingOf(control->objectName());
    if (!b)
        return;
    const bool on = control->isChecked();
    // A null value for the new state means that state stores nothing.
    const char* value = on ? b->on : b->off;
    if (!value)
        return;
    // Logging is optional per binding. When logState is set, the text gets an on or off suffix.
    if (b->logCode) {
        QString text = QString::fromUtf8(b->logText);
        if (b->logState)
            text += on ? QStringLiteral("开启") : QStringLiteral("关闭");
        logAction(session_.user, b->logCode, text);
    }
    const QString key = QLatin1String(b->key);
    // The any-window box also sets UniversalAttach, which fillPreferences reads instead of the
    // stored habit.
    if (key == QLatin1String("SorptionApp_100"))
        UniversalAttach = on;
    save(key, QLatin1String(value));
}

void TUserInfoFrm::fontSizeClick(bool increase)
{
    bool store = false;
    // FontSizeStep gives the new size and whether to store it. The field always shows the size,
    // but only a stored size is saved and passed to the ReSetFontSize and showfastbtn2 hooks.
    const int size = userinfo::FontSizeStep(editFontSize->text(), increase, store);
    editFontSize->setText(QString::number(size));
    if (!store)
        return;
    save(QStringLiteral("FontSize"), QString::number(size));
    if (opener_.ReSetFontSize)
        opener_.ReSetFontSize(size);
    if (opener_.showfastbtn2)
        opener_.showfastbtn2();
}

void TUserInfoFrm::autoRunClick()
{
    SetAutoStart(kAutoStartName, ProgramFilePath(), btnAutoRunOn->isChecked());
    // A refused write leaves the switch as the computer has it.
    btnAutoRunOn->setChecked(IsAutoStart(kAutoStartName));
}

void TUserInfoFrm::credentialSwitchClick(bool rememberMe)
{
    // The remember-me switch and the auto-login switch share this handler, differing in the stored
    // value name.
    TSwitchButton* button = rememberMe ? btnRememberMe : btnAutoLogin;
    const QString valueName = rememberMe ? QStringLiteral("RememberMe") : QStringLiteral("AutoLogin");
    const QString user = session_.user.userNo_Login;
    if (button->isChecked()) {
        // Turning on stores the current login and password. If the store refuses, the switch goes
        // back off and the user is told.
        if (!WriteRememberedCredentials(valueName, user, session_.user.userpw)) {
            button->setChecked(false);
            ShowMsg(QStringLiteral("系统密钥环不可用，密码未被记住"), 0);
        }
        return;
    }
    // Off: the account name stays remembered, the password goes; the
    // automatic sign-in is forgotten altogether.
    if (rememberMe)
        WriteRememberedCredentials(valueName, user, QString());
    else
        ForgetRememberedCredentials(valueName);
}

void TUserInfoFrm::multiOpenClick(InstanceKind kind)
{
    // Only choosing the second way reaches here, and only after the first fill.
    if (!isshowdatafinished)
        return;
    const bool weChat = kind == InstanceKind::WeChat;
    const QString key = weChat ? QStringLiteral("OpenWXWay") : QStringLiteral("OpenWXWorkWay");
    // If the opener reports that the aggregated window is open, the user must agree to close it.
    // Declining sets the first way back, which fires no click, and saves nothing.
    if (opener_.containerOpen && opener_.containerOpen(kind)) {
        const QString client = weChat ? QStringLiteral("微信") : QStringLiteral("企业微信");
        if (!ask(QStringLiteral("提示"), QStringLiteral("关闭此窗体将退出所有聚合%1,确定关闭吗？").arg(client))) {
            setRadio(weChat ? rbWXWay1 : rbWXWorkWay1, true);
            return;
        }
        if (opener_.closeContainer)
            opener_.closeContainer(kind);
    }
    // Only the second way is saved here, as "2".
    save(key, QStringLiteral("2"));
}

void TUserInfoFrm::btnAddSysContentClick()
{
    // Success is reported and the library refreshed only when InitializePersonalcontent succeeds.
    // A failure stays silent here.
    if (!ask(QStringLiteral("个人话术:"), QStringLiteral("是否添加系统话术？")))
        return;
    if (!InitializePersonalcontent())
        return;
    tell(QStringLiteral("个人话术:"), QStringLiteral("操作成功！"), 1);
    if (opener_.refreshLibrary)
        opener_.refreshLibrary();
}

void TUserInfoFrm::btnOpenAppDirClick()
{
    platform::current().shell().openFolder(AppPath);
}

void TUserInfoFrm::refreshVolume()
{
    // The opener's pool is used when given, otherwise the application's.
    WorkerPool& pool = opener_.pool ? *opener_.pool : AppWorkers();
    // The window may be gone when the answer comes.
    QPointer<QLabel> label(lblVolume);
    WorkerPool* poolPtr = &pool;
    // GetVolumeText runs on a worker thread and its text is posted back to the main thread. An
    // empty result keeps the old text.
    pool.post([label, poolPtr] {
        const QString text = GetVolumeText();
        poolPtr->postToMain([label, text] {
            if (label && !text.isEmpty())
                label->setText(text);
        });
    });
}

void TUserInfoFrm::btnRestoreDefaultsClick()
{
    // The font goes back to 9 both in the opener and in the stored habit.
    if (opener_.ReSetFontSize)
        opener_.ReSetFontSize(9);
    auto local = [](const char* key) { SavePcUserHabit(QLatin1String(key), QStringLiteral("1"), false); };
    SavePcUserHabit(QStringLiteral("FontSize"), QStringLiteral("9"), false);
    local("FormMinFlag");
    local("DblClickContentFlag");
    // The team header habit is reset only when its box is enabled, that is, for team users.
    if (QAbstractButton* team = control(QStringLiteral("chkShow_Team")); team && team->isEnabled())
        local("Show_Team");
    for (const char* key : {"Show_Plate", "Show_gnico", "Show_SearchEdit", "Show_Fast", "Show_gn_Expand",
                            "Show_gn_Refresh", "Show_gn_SplitAddress", "Show_gn_OpenWX", "Show_gn_OpenWXWork",
                            "Show_gn_AddFolder", "Show_gn_AddContent", "Show_gn_EditContent", "Show_gn_Del",
                            "Show_gn_Import"})
        local(key);
    // These five go through save, with the third argument true, unlike the local writes above.
    for (const char* key : {"Show_gn_FileGL", "OpenWXWay", "OpenWXWorkWay", "ShowDSearchToolFlag", "VelquoraAutoHide"})
        save(QLatin1String(key), QStringLiteral("1"));
    if (opener_.showfastbtn2)
        opener_.showfastbtn2();
    // Refills every page from the new values. isshowdatafinished is untouched.
    ShowData();
}

// --- Docking page -------------------------------------------------------------------

QWidget* TUserInfoFrm::buildDockingPage()
{
    auto* scroll = new QScrollArea(pages);
    scroll->setObjectName(QStringLiteral("tab_ApplSet"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("pnlDocking"));
    // The filter catches double-clicks on the page, which show or hide the send-key grid.
    page->installEventFilter(this);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, scaled(10), 0, scaled(10));
    v->setSpacing(0);

    auto* searchValue = new QWidget(page);
    auto* sv = new QHBoxLayout(searchValue);
    sv->setContentsMargins(0, 0, 0, 0);
    btnSearchTool = new TSwitchButton(searchValue);
    btnSearchTool->setObjectName(QStringLiteral("btnSearchTool"));
    sv->addWidget(btnSearchTool);
    v->addWidget(pageRow(QStringLiteral("快捷搜索框"), QStringLiteral("（吸附在聊天窗口下方）"), searchValue, page));
    btnVelquoraAutoHide = new TSwitchButton(page);
    btnVelquoraAutoHide->setObjectName(QStringLiteral("btnVelquoraAutoHide"));
    v->addWidget(pageRow(QStringLiteral("Velquora跟随聊天工具自动隐藏"), QString(), btnVelquoraAutoHide, page));

    auto* posValue = new QWidget(page);
    auto* pv = new QHBoxLayout(posValue);
    pv->setContentsMargins(0, 0, 0, 0);
    rbPositionRight = new QRadioButton(QStringLiteral("聊天窗口右侧"), posValue);
    rbPositionRight->setObjectName(QStringLiteral("rbPositionRight"));
    rbPositionLeft = new QRadioButton(QStringLiteral("聊天窗口左侧"), posValue);
    rbPositionLeft->setObjectName(QStringLiteral("rbPositionLeft"));
    pv->addWidget(rbPositionRight);
    pv->addWidget(rbPositionLeft);
    v->addWidget(pageRow(QStringLiteral("聊天吸附位置"), QString(), posValue, page));

    v->addWidget(pageRow(QStringLiteral("可吸附的软件"), QString(), nullptr, page, 30));
    auto* apps = new QWidget(page);
    auto* ag = new QGridLayout(apps);
    ag->setContentsMargins(scaled(116), 0, scaled(20), 0);
    int i = 0;
    for (const userinfo::DockingApp& app : userinfo::DockingApps()) {
        auto* box = new QCheckBox(QString::fromUtf8(app.caption), apps);
        // Each box is named "chkSorptionApp_" plus the kind's number, the same key fillPreferences
        // reads.
        box->setObjectName(QStringLiteral("chkSorptionApp_%1").arg(ClientKindNumber(app.kind)));
        // The last two have long captions: a row of their own.
        if (app.kind == ClientKind::Chrome || app.kind == ClientKind::Universal) {
            // Chrome takes row 7 and Universal row 8, each spanning three columns. The other apps
            // fill three per row in list order: the fifth, at i = 4, goes to row 1, column 1.
            ag->addWidget(box, 7 + (app.kind == ClientKind::Universal ? 1 : 0), 0, 1, 3);
        } else {
            ag->addWidget(box, i / 3, i % 3);
            ++i;
        }
    }
    v->addWidget(apps);
    auto* contactRow = new QWidget(page);
    auto* ch = new QHBoxLayout(contactRow);
    ch->setContentsMargins(scaled(116), scaled(6), scaled(20), scaled(6));
    ch->addWidget(plainLabel(QStringLiteral("如需要吸附其他软件请联系"), contactRow, QStringLiteral("#999999")));
    btnkefu2 = linkButton(QStringLiteral("在线客服"), "btnkefu2", contactRow);
    // The filter shows the service card when the pointer enters this button.
    btnkefu2->installEventFilter(this);
    ch->addWidget(btnkefu2);
    ch->addStretch(1);
    v->addWidget(contactRow);

    // Hidden unless the page is double-clicked with Ctrl held.
    DBGrid1 = new QTableView(page);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    // The model is parented to the grid and is deleted with it.
    DBGrid1->setModel(new SendKeyModel(opener_.sendKeys, DBGrid1));
    DBGrid1->setColumnWidth(0, scaled(140));
    DBGrid1->setColumnWidth(1, scaled(62));
    DBGrid1->setColumnWidth(2, scaled(108));
    DBGrid1->setColumnWidth(3, scaled(57));
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setFixedHeight(scaled(220));
    DBGrid1->setMouseTracking(true);
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    DBGrid1->hide();
    v->addWidget(DBGrid1);
    v->addStretch(1);
    scroll->setWidget(page);

    pmSendKey = new QMenu(this);
    pmSendKey->setObjectName(QStringLiteral("pmSendKey"));
    // The "&" marks are removed by setSendKey before the key is stored.
    for (const QString& caption : {QStringLiteral("Alt+&S"), QStringLiteral("Ctrl+&Enter"), QStringLiteral("&Enter")}) {
        QAction* a = pmSendKey->addAction(caption);
        connect(a, &QAction::triggered, this, [this, caption] { setSendKey(caption); });
    }
    // Needs the mouse tracking set above. Holds (column, row) of the cell under the pointer, or
    // (−1, −1).
    connect(DBGrid1, &QTableView::entered, this, [this](const QModelIndex& index) {
        coords = index.isValid() ? QPoint(index.column(), index.row()) : QPoint(-1, -1);
    });
    connect(DBGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = DBGrid1->indexAt(at);
        // The menu opens only over the HotKey column. The cell becomes current, so setSendKey
        // writes that row.
        if (!index.isValid() || index.column() != 2)
            return;
        DBGrid1->setCurrentIndex(index);
        pmSendKey->popup(DBGrid1->viewport()->mapToGlobal(at));
    });
    connect(btnkefu2, &QPushButton::clicked, this, &TUserInfoFrm::kefuClick);
    pages->addWidget(scroll);
    return scroll;
}

void TUserInfoFrm::dockingPageDoubleClick(Qt::KeyboardModifiers modifiers)
{
    // A double-click with Ctrl shows the grid; any other double-click hides it.
    DBGrid1->setVisible(modifiers.testFlag(Qt::ControlModifier));
}

void TUserInfoFrm::setSendKey(const QString& caption)
{
    auto* model = static_cast<SendKeyModel*>(DBGrid1->model());
    const QModelIndex current = DBGrid1->currentIndex();
    if (!current.isValid())
        return;
    // "Ctrl+&Enter" is stored as "Ctrl+Enter", in the current row's HotKey field. With no current
    // row nothing is written.
    QString hotKey = caption;
    hotKey.remove(QLatin1Char('&'));
    model->setField(current.row(), QStringLiteral("HotKey"), hotKey);
}

// --- Hotkey page --------------------------------------------------------------------

QWidget* TUserInfoFrm::buildHotkeyPage()
{
    auto* page = new QWidget(pages);
    page->setObjectName(QStringLiteral("tab_hotkeys"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, scaled(10), 0, 0);
    v->setSpacing(0);
    HotkeySwitch = new TSwitchButton(page);
    HotkeySwitch->setObjectName(QStringLiteral("HotkeySwitch"));
    v->addWidget(pageRow(QStringLiteral("话术发送快捷键"), QString(), HotkeySwitch, page));
    auto* modes = new QWidget(page);
    auto* mv = new QHBoxLayout(modes);
    // The margins line the radio buttons and notes up under the switch row's value side.
    mv->setContentsMargins(scaled(136), 0, scaled(20), 0);
    rbHotkeySend = new QRadioButton(QStringLiteral("直接发送"), modes);
    rbHotkeySend->setObjectName(QStringLiteral("rbHotkeySend"));
    rbHotkeyPaste = new QRadioButton(QStringLiteral("发送到聊天输入框"), modes);
    rbHotkeyPaste->setObjectName(QStringLiteral("rbHotkeyPaste"));
    mv->addWidget(rbHotkeySend);
    mv->addWidget(rbHotkeyPaste);
    mv->addStretch(1);
    v->addWidget(modes);
    auto* text = new QWidget(page);
    auto* tv = new QVBoxLayout(text);
    tv->setContentsMargins(scaled(136), scaled(16), scaled(20), 0);
    tv->setSpacing(scaled(8));
    for (const char* line : {"开启此功能后：", "1、在新增、编辑话术时，可以设置快捷键，在吸附状态下使用快捷键实现话术发送功能",
                             "2、按下快捷键，弹出话术详情窗口", "3、松开按键，按单选项设置发送话术"}) {
        auto* l = plainLabel(QString::fromUtf8(line), text, QStringLiteral("#999999"));
        l->setWordWrap(true);
        tv->addWidget(l);
    }
    v->addWidget(text);
    v->addStretch(1);

    connect(HotkeySwitch, &QAbstractButton::clicked, this, &TUserInfoFrm::hotkeySwitchClick);
    connect(rbHotkeySend, &QRadioButton::clicked, this, [this] { hotkeyModeClick(1); });
    connect(rbHotkeyPaste, &QRadioButton::clicked, this, [this] { hotkeyModeClick(2); });
    pages->addWidget(page);
    return page;
}

void TUserInfoFrm::setHotkeyMode(int mode)
{
    // The mode is stored through an atomic exchange: 0 off, 1 send directly, 2 into the input box.
    HotkeyMode.exchange(mode);
}

void TUserInfoFrm::hotkeySwitchClick()
{
    // The mode buttons follow the switch. Turning on keeps a chosen send mode, and turning off
    // stores 0.
    const bool on = HotkeySwitch->isChecked();
    rbHotkeySend->setEnabled(on);
    rbHotkeyPaste->setEnabled(on);
    int mode = 0;
    if (on) {
        if (rbHotkeySend->isChecked()) {
            mode = 1;
        } else {
            // Neither chosen yet: into the input box, never an unasked send.
            setRadio(rbHotkeyPaste, true);
            mode = 2;
        }
    }
    logAction(session_.user, oplog::kHotkeySwitch, QStringLiteral("自定义快捷键 ") + (on ? QStringLiteral("开启") : QStringLiteral("关闭")));
    save(QStringLiteral("hotKeySetup"), QString::number(mode));
    setHotkeyMode(mode);
}

void TUserInfoFrm::hotkeyModeClick(int mode)
{
    // Ignored before the first fill.
    if (!isshowdatafinished)
        return;
    save(QStringLiteral("hotKeySetup"), QString::number(mode));
    setHotkeyMode(mode);
}

// --- Filling and pages -----------------------------------------------------------------

void TUserInfoFrm::fillPreferences()
{
    // Habits are read once, and HabitShown turns each raw value into the number the checks
    // compare.
    const PcUserHabits h = ReadPcUserHabits();
    auto shown = [&h](const QString& key) { return userinfo::HabitShown(h.raw(key)); };
    // Names that match no control are skipped.
    auto check = [this](const QString& name, bool on) {
        if (QAbstractButton* c = control(name))
            c->setChecked(on);
    };
    // 1. Docking boxes, then the any-window box from its switch.
    for (const userinfo::DockingApp& app : userinfo::DockingApps()) {
        const QString key = QStringLiteral("SorptionApp_%1").arg(ClientKindNumber(app.kind));
        check(QStringLiteral("chk") + key, shown(key) == 1);
    }
    check(QStringLiteral("chkSorptionApp_100"), UniversalAttach.load());
    // 2.
    btnAutoRunOn->setChecked(IsAutoStart(kAutoStartName));
    // 3. Only after a sign-in with a password.
    const QString login = session_.user.userNo_Login;
    const QString password = session_.user.userpw;
    // Both credential rows need a login name.
    rowRememberMe->setVisible(!login.isEmpty());
    rowAutoLogin->setVisible(!login.isEmpty());
    // A switch shows on only when the stored name and secret are both non-empty and equal the
    // current login and password, so credentials stored for another account show off.
    auto remembered = [&](bool (*reader)(QString&, QString&)) {
        QString name, secret;
        return reader(name, secret) && !name.isEmpty() && !secret.isEmpty() && name == login && secret == password;
    };
    btnRememberMe->setChecked(!login.isEmpty() && remembered(&ReadRememberMe));
    btnAutoLogin->setChecked(!login.isEmpty() && remembered(&ReadAutoLogin));
    // 4.
    editFontSize->setText(QString::number(opener_.replyFontSize ? opener_.replyFontSize() : h.FontSize));
    // 5.
    sImage2->setChecked(shown(QStringLiteral("FormMinFlag")) == 1);
    const int dbl = shown(QStringLiteral("DblClickContentFlag"));
    // Two calls, so a value other than 1 or 2 leaves both buttons off. With 1, the first checks
    // and the second finds its button already off.
    setRadio(rbDblClickToInput, dbl == 1);
    setRadio(rbDblClickSend, dbl == 2);
    // 6.
    btnSearchTool->setChecked(shown(QStringLiteral("ShowDSearchToolFlag")) == 1);
    const int pos = shown(QStringLiteral("MainFormShowPosionFlag"));
    setRadio(rbPositionRight, pos == 1);
    setRadio(rbPositionLeft, pos == 2);
    // 7.
    QAbstractButton* team = control(QStringLiteral("chkShow_Team"));
    // The team header box is enabled only for team users and checked only when they are a team and
    // the habit is 1.
    team->setEnabled(session_.user.bTeam);
    team->setChecked(session_.user.bTeam && shown(QStringLiteral("Show_Team")) == 1);
    for (const char* key : {"Show_Plate", "Show_gnico", "Show_SearchEdit", "Show_Fast", "Show_gn_Expand",
                            "Show_gn_Refresh", "Show_gn_SplitAddress", "Show_gn_OpenWX", "Show_gn_OpenWXWork",
                            "Show_gn_AddFolder", "Show_gn_AddContent", "Show_gn_EditContent", "Show_gn_Del",
                            "Show_gn_Import", "Show_gn_FileGL"})
        check(QStringLiteral("chk") + QLatin1String(key), shown(QLatin1String(key)) == 1);
    // 8.
    const bool wxOne = shown(QStringLiteral("OpenWXWay")) == 1;
    // Any value but 1, missing included, selects the second way.
    setRadio(wxOne ? rbWXWay1 : rbWXWay2, true);
    const bool workOne = shown(QStringLiteral("OpenWXWorkWay")) == 1;
    setRadio(workOne ? rbWXWorkWay1 : rbWXWorkWay2, true);
    // 9.
    btnVelquoraAutoHide->setChecked(shown(QStringLiteral("VelquoraAutoHide")) == 1);
    // 10.
    const int hotkey = h.hotKeySetup;
    const bool hotkeyOn = hotkey == 1 || hotkey == 2;
    HotkeySwitch->setChecked(hotkeyOn);
    rbHotkeySend->setEnabled(hotkeyOn);
    rbHotkeyPaste->setEnabled(hotkeyOn);
    if (hotkeyOn) {
        setRadio(rbHotkeySend, hotkey == 1);
        setRadio(rbHotkeyPaste, hotkey == 2);
    }
}

void TUserInfoFrm::ShowData()
{
    // Fills account, about, then preferences. fillAbout needs btnkefu2 from the docking page.
    fillAccount();
    fillAbout();
    fillPreferences();
}

void TUserInfoFrm::ShowPage(int tag)
{
    struct PageOf {
        QWidget* page;
        const char* code;
        const char* name;
    };
    const PageOf all[] = {
        {tab_UserSet, oplog::kAccountPage, "进入账号设置"},
        {tab_GeneralSet, oplog::kGeneralPage, "进入通用设置"},
        {tab_ApplSet, oplog::kDockingPage, "进入吸附设置"},
        {tab_About, oplog::kAboutPage, "进入关于我们"},
        {tab_hotkeys, oplog::kHotkeyPage, "进入快捷键设置"},
    };
    // Tags outside 1 to 5 change nothing, not even the log.
    if (tag < 1 || tag > 5)
        return;
    titlenc->setText(windowTitle());
    // Tag n selects entry n−1 of the table, logs the visit with its code, and refreshes the
    // storage figure each time the general page opens.
    const PageOf& chosen = all[tag - 1];
    pages->setCurrentWidget(chosen.page);
    logAction(session_.user, chosen.code, QString::fromUtf8(chosen.name));
    if (tag == 2)
        refreshVolume();
}

void TUserInfoFrm::selectEntry(int tag)
{
    // Every entry but the chosen one loses its highlight. The chosen one keeps whatever hover
    // state it has.
    iSelBtn = tag;
    for (TUserInfoMenuEntry* e : std::as_const(menuEntries)) {
        e->setSelected(e->tag() == tag);
        if (e->tag() != tag)
            e->setHighlighted(false);
    }
    ShowPage(iSelBtn);
}

void TUserInfoFrm::runShowSequence()
{
    // Fill, then open the guard, then select the first entry, then start the 100 ms timer that
    // moves to iPage_tab.
    titlenc->setText(windowTitle());
    ShowData();
    isshowdatafinished = true;
    selectEntry(1);
    // When the about page (iPage_tab 3) is asked for, the visible window is made topmost.
    if (iPage_tab == 3 && isVisible()) {
        platform::Windows& windows = platform::current().windows();
        windows.setTopmost(windows.idOf(this), true);
    }
    pageTimer->start();
}

void TUserInfoFrm::showEvent(QShowEvent* event)
{
    FramelessDialog::showEvent(event);
    // Only the first show runs the sequence. Later shows keep the pages as they are.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    runShowSequence();
}

bool TUserInfoFrm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // The site label changes colour on enter and leave and opens the site on release. These events
    // still reach the base filter.
    if (watched == lblSite) {
        if (type == QEvent::Enter || type == QEvent::Leave)
            lblSite->setStyleSheet(QStringLiteral("color: %1;").arg(type == QEvent::Enter ? kSiteHover.name() : kNormalText.name()));
        else if (type == QEvent::MouseButtonRelease)
            lblSiteClick();
    } else if (watched == lblVolume && type == QEvent::MouseButtonRelease) {
        refreshVolume();
    } else if (watched == btnkefu2 && type == QEvent::Enter) {
        // Entering the docking page's service button asks the opener to show the service card
        // under it. The event is not consumed.
        if (opener_.ShowKefuCard)
            opener_.ShowKefuCard(btnkefu2);
    } else if (tab_ApplSet && watched == static_cast<QScrollArea*>(tab_ApplSet)->widget()
               && type == QEvent::MouseButtonDblClick) {
        // Double-clicks on the docking page's inner widget are consumed after toggling the grid.
        dockingPageDoubleClick(static_cast<QMouseEvent*>(event)->modifiers());
        return true;
    } else if (type == QEvent::MouseButtonRelease) {
        // Releasing any widget that has a habitKey clicks the box "chk" plus that key, which emits
        // clicked and so reaches habitControlClick. The release is consumed.
        const QString key = watched->property("habitKey").toString();
        if (!key.isEmpty()) {
            if (QAbstractButton* box = control(QStringLiteral("chk") + key))
                box->click();
            return true;
        }
    }
    return FramelessDialog::eventFilter(watched, event);
}
