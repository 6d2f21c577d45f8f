#pragma once

// One page of the multi-instance container: starts a WeChat or WeCom
// instance through the helper launcher, waits for its login window and then
// its main window, pulls each into its own native window, keeps it fitted,
// closes the client's shadow windows and stray dialogs, and tells the
// container when the client is gone.

#include "data/ClientKind.h"
#include "platform/Windows.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {
class ProcessHandle;
}

// True when a pixel of `bitmap` in rows 0, 2, 4 ... has the colour (RGB).
bool BitmapHasColor(const QImage& bitmap, QRgb colour);

class TVelquoraTab : public QWidget {
    Q_OBJECT
public:
    // States of the embedding.
    enum : int { StateIdle = 0, StateWaitLogin = 1, StateWaitMain = 2, StateSteady = 99 };

    TVelquoraTab(QWidget* container, unsigned tabId, InstanceKind kind);
    // Stops the timer and ends the embedded client.
    ~TVelquoraTab() override;

    // Starts the instance through the launcher (queued behind other starts).
    void DoOpenWx(const QString& exeAppStr, const QString& savefilepath, const QString& wxCode, const QString& logopath,
                  const QString& nickName);
    void DoOpenWorkWx(const QString& exeAppStr, const QString& savefilepath, const QString& wxCode,
                      const QString& logopath, const QString& nickName);

    // The account a WeChat tab is opened for: its wxid, picture file and
    // nickname (each may be empty).
    void takeAccount(const QString& wxCode, const QString& logopath, const QString& nickName);

    // Takes the process the launcher reported when it is alive, this user's
    // and runs the executable the kind expects; state 1 then. False (state
    // 0, logged) otherwise.
    bool adoptProcess(std::int64_t pid);

    // Ends the adopted client through the handle held since its adoption
    // (never a process that got its id later).
    void endClient();

    // One tick of the embedding timer.
    void TimertabTimer();
    // One adjust step (dialogs, re-embedding, shadows, fit, unread check).
    void adjustWxWindow(bool withUnreadCheck);

    // One more capture of the WeCom account picture (a click on the strip);
    // at most two over the tab's life.
    void renewImg();

    // What SaveWeChatLogin learnt.
    struct SavedLogin {
        QString wxid;     // "" when none was found
        QString nickName;
        QImage logo;      // null when no picture came
    };
    // Keeps the signed-in account's "config.data" as
    // configDir/<wxid>_config.data and reads its nickname and picture. The
    // wxid in dataDir's "config.data" wins over `wxid`. Any thread.
    static SavedLogin SaveWeChatLogin(const QString& configDir, const QString& dataDir, const QString& wxid);

    int state() const { return state_; }
    QTimer* timer() { return &timer_; }
    unsigned TabID() const { return tabId_; }
    int DuoKaiTypeInt() const { return static_cast<int>(kind_); }
    std::int64_t Pid() const { return pid_; }
    platform::WindowId wxWindowHandle() const { return wxWindow_; }
    QString windowclass() const { return windowClass_; }
    QString loginClass() const { return loginClass_; }
    QString mainClass() const { return mainClass_; }
    const QStringList& allpid() const { return allpid_; }
    QString WXCode() const { return wxCode_; }

    QString nickName;
    QImage wxlogo;
    int FaddImgReturnId = -1;

    // The native window the client goes into.
    platform::WindowId hostWindow();

    // What the container lends the tab.
    std::function<bool()> containerMinimised;
    std::function<int(const QImage&)> addImage;
    // Another tab holds this window.
    std::function<bool(platform::WindowId)> heldElsewhere;

    // How a tab finds its native window; tests of the sim desktop replace it.
    static std::function<platform::WindowId(QWidget*)>& hostWindowOf();
    // The picture size on the strip, S(36).
    static QImage LoadScaledLogo(const QString& fileName);

Q_SIGNALS:
    void wxLogin(unsigned tabId, const QString& nick, int picIndex, bool activate);
    void refreshActive(TVelquoraTab* tab, platform::WindowId client);
    void tabClosed(unsigned tabId);
    void unread(unsigned tabId, bool has);

private:
    void runTimer();
    void embed(platform::WindowId w);
    bool isChildOfTab(platform::WindowId w, const QString& cls);
    void centre(platform::WindowId w);
    void fit();
    void closeShadows();
    void bringToFront(platform::WindowId w);
    void afterLaunch(std::int64_t pid);
    QString expectedExe() const;
    void postSaveWeChatLogin();
    void postAvatarCapture(bool retry);
    void takeSavedLogin(const SavedLogin& saved, const QString& configDir);
    bool isOwnClientProcess(std::int64_t pid) const;
    // Takes `pid` as the client: holds it, remembers its id.
    bool hold(std::int64_t pid);

    unsigned tabId_;
    InstanceKind kind_;
    int state_ = StateIdle;
    QTimer timer_;
    std::int64_t pid_ = 0;
    std::unique_ptr<platform::ProcessHandle> process_;
    platform::WindowId wxWindow_ = 0;
    QString windowClass_;
    QString loginClass_;
    QString mainClass_;
    QStringList allpid_;
    QString wxCode_;
    bool closedSent_ = false;
    bool slowed_ = false;
    bool loginSaved_ = false;
    int updateimgTimes_ = 3;
    // Cleared when the tab goes: worker jobs of the tab then stop.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
