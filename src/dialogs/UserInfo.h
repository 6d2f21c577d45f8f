#pragma once

// The settings window: five pages behind a menu on the left (account,
// general, docking, about, hotkeys). Nothing waits for an OK button: each
// click acts at once, preferences go to the habit row and the server, the
// account changes through the account dialogs.

#include "core/Session.h"
#include "data/ClientKind.h"
#include "dialogs/FramelessDialog.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include <functional>

class MemTable;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolButton;
class WorkerPool;

// What the window needs of its opener (the main window); each may be empty.
struct TUserInfoOpener {
    // The reply list's font size, and a new one for it.
    std::function<int()> replyFontSize;
    std::function<void(int size)> ReSetFontSize;
    // Rebuilds the quick-reply bar.
    std::function<void()> showfastbtn2;
    // The library's refresh command.
    std::function<void()> refreshLibrary;
    // Fetches the customer-service contact in the background.
    std::function<void()> getadvinfo;
    // The customer-service card under a control.
    std::function<void(QWidget* control)> ShowKefuCard;
    // The container of a client kind: open, and closed for good (its
    // clients ended, the window freed).
    std::function<bool(InstanceKind kind)> containerOpen;
    std::function<void(InstanceKind kind)> closeContainer;
    // Ends the program now (exit code 0) without the main window's own
    // end steps; the window closes itself afterwards.
    std::function<void()> endProgram;
    // The main window's send-key table, shown in the docking page's grid.
    MemTable* sendKeys = nullptr;
    // Where the storage query runs; empty: the program's pool.
    WorkerPool* pool = nullptr;
};

// An on/off switch; a click toggles it.
class TSwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TSwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One entry of the menu: its icon and caption, highlighted under the
// pointer and while selected.
class TUserInfoMenuEntry : public QWidget {
    Q_OBJECT
public:
    TUserInfoMenuEntry(const QString& caption, int tag, const QIcon& icon, QWidget* parent = nullptr);
    int tag() const { return tag_; }
    // Under the pointer: the light background, bright text and icon.
    void setHighlighted(bool on);
    bool highlighted() const { return highlighted_; }
    // The selected entry keeps bright text and icon.
    void setSelected(bool on);
    bool selected() const { return selected_; }
    QLabel* caption() const { return caption_; }

Q_SIGNALS:
    void clicked(TUserInfoMenuEntry* entry);
    void hovered(TUserInfoMenuEntry* entry, bool inside);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setTextBright(bool on);

    int tag_;
    bool highlighted_ = false;
    bool selected_ = false;
    QLabel* icon_ = nullptr;
    QLabel* caption_ = nullptr;
    QPixmap normal_;
    QPixmap bright_;
};

class TUserInfoFrm : public FramelessDialog {
    Q_OBJECT
public:
    // `session` is the signed-in user the window shows and changes; it
    // outlives the window.
    TUserInfoFrm(TSession& session, TUserInfoOpener opener, QWidget* parent = nullptr);
    ~TUserInfoFrm() override;

    // The page the opener asks for: 0 account, 1 general, 2 docking, 3
    // about, 4 hotkeys; -1 none.
    int iPage_tab = -1;
    // Set by the opener; never called here.
    std::function<void()> EventRunQQ;
    // Tag of the selected menu entry; -1 before the first.
    int iSelBtn = -1;
    // False until ShowData has filled the controls once: the handlers of
    // the radio buttons and boxes do nothing before.
    bool isshowdatafinished = false;

    // Fills every page from the session, the habit row and the computer's
    // own switches.
    void ShowData();
    // Shows the page of a menu entry's tag (1..5).
    void ShowPage(int tag);
    // Selects the menu entry of a tag: highlighted, its page shown.
    void selectEntry(int tag);
    // The show steps: fill, account page, the requested page 100 ms later.
    void runShowSequence();

    // --- Menu ---
    QList<TUserInfoMenuEntry*> menuEntries;
    QStackedWidget* pages = nullptr;
    QWidget* tab_UserSet = nullptr;
    QWidget* tab_GeneralSet = nullptr;
    QWidget* tab_ApplSet = nullptr;
    QWidget* tab_About = nullptr;
    QWidget* tab_hotkeys = nullptr;
    QTimer* pageTimer = nullptr;

    // --- Account page ---
    QWidget* pnlMyaccount = nullptr;
    QLineEdit* editUserNo = nullptr;
    QPushButton* btnEditUserNo = nullptr; // "更多>>" / "更多<<"
    QWidget* rowModifyAccount = nullptr;
    QPushButton* btnmodifyAccountId = nullptr;
    QWidget* rowCancelAccount = nullptr;
    QPushButton* btnCancelAccount = nullptr;
    QLineEdit* editMobile = nullptr;
    QPushButton* btnBindPhone = nullptr;
    QPushButton* btnSetPassword = nullptr;
    QLabel* lblWeChat = nullptr;
    QPushButton* btnWeChat = nullptr;
    QLabel* lblQQ = nullptr;
    QPushButton* btnQQ = nullptr;
    QPushButton* btnConsole = nullptr;
    QPushButton* btnManual = nullptr;
    QPushButton* btnSignOut = nullptr;
    bool accountExpanded = false;
    bool modifyAccountIdVisible = false;

    void btnEditUserNoClick();
    void btnmodifyAccountIdClick();
    void btnCancelAccountClick();
    void btnBindPhoneClick();
    void btnSetPasswordClick();
    void bindButtonClick(bool weChat);
    void btnManualClick();
    void btnConsoleClick();
    void btnSignOutClick();

    // --- About page ---
    QLabel* lblSite = nullptr;
    QLabel* lblVersion = nullptr;
    QPushButton* btnCheckUpdate = nullptr;
    QLabel* lblTel = nullptr;
    QPushButton* btnkefu1 = nullptr;
    QPushButton* btnkefu2 = nullptr;
    QLabel* Image9 = nullptr;
    QWidget* pnlTip = nullptr;
    QLabel* lblTipCaption = nullptr;
    QProgressBar* pbDownLoad = nullptr;
    QLabel* lblDownLoad = nullptr;

    void kefuClick();
    void lblSiteClick();
    void btnCheckUpdateClick();

    // --- General page ---
    QWidget* rowRememberMe = nullptr;
    QWidget* rowAutoLogin = nullptr;
    TSwitchButton* btnAutoRunOn = nullptr;
    TSwitchButton* btnRememberMe = nullptr;
    TSwitchButton* btnAutoLogin = nullptr;
    QLineEdit* editFontSize = nullptr;
    QToolButton* btnFontUp = nullptr;
    QToolButton* btnFontDown = nullptr;
    TSwitchButton* sImage2 = nullptr;
    QRadioButton* rbWXWay1 = nullptr;
    QRadioButton* rbWXWay2 = nullptr;
    QRadioButton* rbWXWorkWay1 = nullptr;
    QRadioButton* rbWXWorkWay2 = nullptr;
    QRadioButton* rbDblClickToInput = nullptr;
    QRadioButton* rbDblClickSend = nullptr;
    QPushButton* btnAddSysContent = nullptr;
    QPushButton* btnOpenAppDir = nullptr;
    QLabel* lblVolume = nullptr;
    QPushButton* btnRestoreDefaults = nullptr;

    void fontSizeClick(bool increase);
    void autoRunClick();
    void credentialSwitchClick(bool rememberMe);
    void multiOpenClick(InstanceKind kind);
    void btnAddSysContentClick();
    void btnOpenAppDirClick();
    // Asks for the storage use on a worker; the label takes a non-empty answer.
    void refreshVolume();
    void btnRestoreDefaultsClick();

    // --- Docking page ---
    TSwitchButton* btnSearchTool = nullptr;
    TSwitchButton* btnVelquoraAutoHide = nullptr;
    QRadioButton* rbPositionRight = nullptr;
    QRadioButton* rbPositionLeft = nullptr;
    QTableView* DBGrid1 = nullptr;
    QMenu* pmSendKey = nullptr;

    // A double-click on the docking page: the grid shows with Ctrl held.
    void dockingPageDoubleClick(Qt::KeyboardModifiers modifiers);
    // The send-key menu's item for the current grid row.
    void setSendKey(const QString& caption);

    // --- Hotkey page ---
    TSwitchButton* HotkeySwitch = nullptr;
    QRadioButton* rbHotkeySend = nullptr;
    QRadioButton* rbHotkeyPaste = nullptr;

    void hotkeySwitchClick();
    void hotkeyModeClick(int mode);

    // A control of the binding table was clicked.
    void habitControlClick(QAbstractButton* control);

    // Test seam: stands in for the updater's interactive run; its result
    // is the updater's (0: the program must end). The program never sets it.
    std::function<int()> updaterStandIn;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenu(QWidget* host);
    QWidget* buildAccountPage();
    QWidget* buildGeneralPage();
    QWidget* buildDockingPage();
    QWidget* buildAboutPage();
    QWidget* buildHotkeyPage();
    void fillAccount();
    void fillAbout();
    void fillPreferences();
    void refreshAccountBlock();
    void refreshMobileRow();
    void refreshBindingRows();
    void afterAccountChange();
    void endFromWindow();
    bool save(const QString& key, const QString& value);
    void setHotkeyMode(int mode);
    QAbstractButton* control(const QString& name) const;

    TSession& session_;
    TUserInfoOpener opener_;
    bool shownOnce_ = false;
    // The cell under the pointer on the grid.
    QPoint coords{-1, -1};
};
