#pragma once

// Small pieces of display configuration read from the server, and the
// operation log of what the user does.

#include <QList>
#include <QString>

class MemTable;

// GET "show/config/list?type=" + `type` on the calling thread (on the main
// thread in a local wait). False for an empty reply or success false; true
// otherwise, also when nothing was delivered. Types 2 and 7 deliver their
// content text as rows of the one field `content`; 4 (url), 6 (hturl) and
// 1087 (mobile;qqTip;workWxPng;workWxQrCodePng;qqUrl) the content read as a
// table; other types nothing. `table` changes only when something is
// delivered.
bool GetShowConfig(const QString& type, MemTable& table);
// The introduction page address (type 4), "" when none.
void GetConfigUrl(QString& url);
// The content text of type 7, "" when none.
void GetConfigContent(QString& text);

// GET "show/config/list?type=99" on the calling thread. Clears both, then
// hands out each template that was read; true only when the reply succeeded
// and both are non-empty.
bool GetScanLoginUrls(QString& wxScanUrl, QString& qqScanUrl);

// Blocking POST "/ad/getTargetAd": the picture address and link of the
// sign-in window's advertisement; both empty on any failure.
void GetTargetAd(QString& img, QString& link);

// Operation-log codes and names used by the sign-in window.
namespace oplog {
inline constexpr const char* kWechatWay = "110001";       // "微信登录"
inline constexpr const char* kQqWay = "110002";           // "QQ登录"
inline constexpr const char* kPasswordSignedIn = "110003"; // "账号登陆成功"
inline constexpr const char* kWechatSignedIn = "110004";   // "微信扫码登陆成功"
inline constexpr const char* kQqSignedIn = "110005";       // "QQ扫码登陆成功"
inline constexpr const char* kSignInPressed = "120001";    // "账号登录"
} // namespace oplog

// Records one user action; returns at once (the work runs on a worker).
void WriteOperationLog(const QString& relationId, const QString& relationNo, const QString& code,
                       const QString& name);

// What WriteOperationLog recorded in this run, oldest first.
struct OperationLogEntry {
    QString relationId;
    QString relationNo;
    QString code;
    QString name;
};
QList<OperationLogEntry> RecordedOperationLog();
void ClearRecordedOperationLog();

// The chat-operation log: POST "chat/operateLog" with {"type","content"},
// sent by a worker; the reply is not read. Always true.
bool addChatLog(const QString& type, const QString& content);

// Records that the user accepted the multi-open risk tip: POST
// "parameter/addUserParam" by a worker; when the server answers data
// "true", the session's multiToolRemind is cleared on the main thread.
void UpdateWxwxworkRiskTip();
