#pragma once

// One sign-in: who is signed in, the token the server issued for it and the
// library the user works in (personal or team). The program makes one at
// start-up and lends it to the HTTP layer and to the windows that read or
// change it; tests make their own. Main thread only: a worker that needs a
// value takes a copy before it starts.

#include <QString>
#include <QStringList>

// The signed-in user.
struct Tusrinfo {
    QString userId;
    QString userNo;          // account code ("userCode" of the sign-in reply)
    QString userNo_Login;    // the account name typed at sign-in
    QString userNo_mobile;
    QString userName;
    QString userpw;          // typed password, kept in memory for the settings window
    QString roleCode;
    bool bTeam = false;
    bool bTeam_Edit = false;
    bool bIsNewUser = false;
    int changeAccountCount = 0;
    QStringList allPermissions;
    bool bBindQQ = false;
    QString sBindQQNickName;
    QString QqOauthInfoId;
    bool bBindWeChat = false;
    QString sBindWeChatNickName;
    QString WechatOauthInfoId;
    QString multiToolRemind;
};

struct TSession {
    Tusrinfo user;
    // "fst" of the session cookie; empty while nobody is signed in.
    QString token;
    // The team library is the one shown and written (else the personal one).
    bool teamLibrary = false;
    // What the sign-in reply asks of the program: offer binding a mobile
    // number, re-encode the stored replies, refresh their pinyin.
    bool popupBindMobile = false;
    bool refreshContentEncode = false;
    bool refreshContentPinyin = false;
};
