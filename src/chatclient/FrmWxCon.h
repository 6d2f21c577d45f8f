#pragma once

// The multi-instance container: a window of its own with a vertical strip of
// instances on the left and the active instance's tab on the right; the
// off-screen holder that keeps the clients while it is minimised.

#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class TSelWXFrm;
class TVelquoraTab;

// The holder far outside the screen: frameless, unmanaged, never focused.
class TFrmContainer : public QWidget {
    Q_OBJECT
public:
    TFrmContainer();
    // Shows it at (width x 10, height x 10), at least `minimum` large.
    void showParked(const QSize& minimum);
};
// The one holder, made on first use.
TFrmContainer* FrmContainer();

class TFrmWxCon : public QWidget {
    Q_OBJECT
public:
    // Item roles of the strip.
    enum Role { RelationIdRole = Qt::UserRole + 1, NumberRole, UnreadRole, ImageRole };
    static constexpr int kMaxItems = 20;

    TFrmWxCon(InstanceKind itype, QWidget* parent = nullptr);
    ~TFrmWxCon() override;

    // "+" and the start page's "启动".
    void AddAccount();
    // The start page's "启动": for WeChat without its executable, first
    // offers to pick it by hand.
    void startButtonClick();
    // The account picker round trip before a WeChat instance starts.
    void SelWX();
    // The open account picker, null when none.
    TSelWXFrm* picker() const;
    void eventWxlogin(unsigned tabid, const QString& wxNickName, int wxpicIndex, bool setActivePage);
    void EventWxExit(unsigned tabid);
    void EventMessage(unsigned tabid, bool ishave);
    void EventRefreshActive(TVelquoraTab* activepnl, platform::WindowId activehandle);
    int AddImgtoImglist(const QImage& bitmap);
    void closewx();
    void Doclose();
    // The docking routine's notice: "99" from the minimised mode, "98".
    void containerActivate(platform::WindowId client, const QString& what);
    // "刷新": the active client draws itself anew.
    void refreshActiveClient();
    // The title bar's minimise and restore.
    void minimiseToHolder();
    void restoreFromHolder();

    platform::WindowId activeWxhandle() const { return activeWxhandle_; }
    QString origincaption() const { return origincaption_; }
    bool minimisedMode() const { return windowTitle().startsWith(QLatin1Char('-')); }
    InstanceKind kind() const { return kind_; }
    QList<TVelquoraTab*> pages() const;
    QStandardItemModel* strip() const { return model_; }
    QListView* stripView() const { return stripView_; }
    QWidget* startPage() const { return startPage_; }
    QWidget* loadingPage() const { return loadingPage_; }
    QWidget* clientArea() const { return pnlclient_; }
    QPushButton* addButton() const { return addButton_; }
    // The page in front.
    QWidget* frontPage() const;

    // What the container lends out; each may stay empty.
    // Hides the main panel's docking (its hideSelfBySetup).
    std::function<void()> hideDockedPanel;
    // Makes a tab for a new instance (tests give scripted tabs).
    std::function<void(TVelquoraTab* tab)> startTab;
    // Flashes the taskbar button (QApplication::alert by default).
    std::function<void(QWidget*)> alert;
    // Picks the WeChat executable by hand ("" when cancelled).
    std::function<QString()> pickExecutable;

    // The timers of the Part's messages, for tests.
    QTimer Timer1, Timer2, tmrstartNew;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showLoading();
    void showStartPage();
    void createPage(const QString& wxid = {}, const QString& picture = {}, const QString& nickName = {});
    void pickerClosed();
    void tabChanged();
    void renumber();
    int rowOf(unsigned tabid) const;
    TVelquoraTab* pageOf(unsigned tabid) const;
    bool endForeignInstances(const QString& exe, const QString& name);
    void layoutPages();
    void closeButtonClick();

    InstanceKind kind_;
    QString origincaption_;
    QString name_;
    platform::WindowId activeWxhandle_ = 0;
    QPointer<TVelquoraTab> activePnl_;
    unsigned currtabid_ = 0;
    QList<QPointer<TVelquoraTab>> pnlList_;
    QList<QImage> images_;
    QStandardItemModel* model_ = nullptr;
    QListView* stripView_ = nullptr;
    QWidget* pnlclient_ = nullptr;
    QWidget* startPage_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QWidget* pnlleft_ = nullptr;
    QWidget* pnlTitle_ = nullptr;
    bool closing_ = false;
    QPointer<TSelWXFrm> picker_;
};
