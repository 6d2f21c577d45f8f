#pragma once

// One page of the multi-instance container: starts a WeChat or WeCom
// instance through the helper launcher, waits for its login window and then
// its main window, pulls each into its own native window, keeps it fitted,
// closes the client's shadow windows and stray dialogs, and tells the
// container when the client is gone.

#include "platform/Windows.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

// True when a pixel of `bitmap` in rows 0, 2, 4 ... has the colour (RGB).
bool BitmapHasColor(const QImage& bitmap, QRgb colour);

class TVelquoraTab : public QWidget {
    Q_OBJECT
public:
    // States of the embedding.
    enum : int { StateIdle = 0, StateWaitLogin = 1, StateWaitMain = 2, StateSteady = 99 };

    // kind 1 WeChat, 2 WeCom.
    TVelquoraTab(QWidget* container, unsigned tabId, int kind);
    // Stops the timer and ends the embedded client.
    ~TVelquoraTab() override;

    // Starts the instance through the launcher (queued behind other starts).
    void DoOpenWx(const QString& exeAppStr, const QString& savefilepath, const QString& wxCode, const QString& logopath,
                  const QString& nickName);
    void DoOpenWorkWx(const QString& exeAppStr, const QString& savefilepath, const QString& wxCode,
                      const QString& logopath, const QString& nickName);

    // Takes the process the launcher reported when it is alive, this user's
    // and runs the executable the kind expects; state 1 then. False (state
    // 0, logged) otherwise.
    bool adoptProcess(std::int64_t pid);

    // Ends the adopted client while it still runs the client's executable.
    void endClient();

    // One tick of the embedding timer.
    void TimertabTimer();
    // One adjust step (dialogs, re-embedding, shadows, fit, unread check).
    void adjustWxWindow(bool withUnreadCheck);

    int state() const { return state_; }
    QTimer* timer() { return &timer_; }
    unsigned TabID() const { return tabId_; }
    int DuoKaiTypeInt() const { return kind_; }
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
    bool isOwnClientProcess(std::int64_t pid) const;

    unsigned tabId_;
    int kind_;
    int state_ = StateIdle;
    QTimer timer_;
    std::int64_t pid_ = 0;
    platform::WindowId wxWindow_ = 0;
    QString windowClass_;
    QString loginClass_;
    QString mainClass_;
    QStringList allpid_;
    QString wxCode_;
    bool closedSent_ = false;
    bool slowed_ = false;
};
