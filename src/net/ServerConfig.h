#pragma once

// Small pieces of display configuration read from the server, the
// operation log of what the user does, and the address-splitting service.

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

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

// Operation-log codes, each with the name its caller writes as typeName.
namespace oplog {
// Sign-in window (the first two and kSignInPressed before there is a user).
inline constexpr const char* kWechatWay = "110001";        // "微信登录"
inline constexpr const char* kQqWay = "110002";            // "QQ登录"
inline constexpr const char* kPasswordSignedIn = "110003"; // "账号登陆成功"
inline constexpr const char* kWechatSignedIn = "110004";   // "微信扫码登陆成功"
inline constexpr const char* kQqSignedIn = "110005";       // "QQ扫码登陆成功"
inline constexpr const char* kSignInPressed = "120001";    // "账号登录"
// Main window and settings window.
inline constexpr const char* kContactService = "210001";   // "联系客服"
inline constexpr const char* kSettings = "210002";         // "设置"
inline constexpr const char* kNewPlate = "220001";         // "新建页签"
inline constexpr const char* kExpandCollapse = "230100";   // "展开/收起"
inline constexpr const char* kRefresh = "230200";          // "刷新"
inline constexpr const char* kAddressSplit = "230300";     // "地址智能切分" + the source text
inline constexpr const char* kWechatMultiOpen = "230400";  // "微信多开"
inline constexpr const char* kWecomMultiOpen = "230500";   // "企业微信多开"
inline constexpr const char* kNewFolder = "230600";        // "新建文件夹"
inline constexpr const char* kNewReply = "230700";         // "新建话术"
inline constexpr const char* kEditReply = "230800";        // "编辑话术"
inline constexpr const char* kImportExport = "231000";     // "导入导出"
inline constexpr const char* kSendFile = "231100";         // "发送文件"
inline constexpr const char* kDoubleClickFile = "231101";  // "双击文件"
inline constexpr const char* kSearchBox = "240000";        // "搜索框"
inline constexpr const char* kTreeSendIcon = "250001";     // "话术区一键发送"
inline constexpr const char* kTreeDoubleClick = "250002";  // "话术区双击发送"
inline constexpr const char* kReplySent = "250003";        // "发送话术"
inline constexpr const char* kQuickPhraseAdded = "260001"; // "添加快捷回复"
inline constexpr const char* kQuickPhraseSent = "260002";  // "快捷回复发送"
inline constexpr const char* kNoticeClosed = "270001";     // "关闭公告"
inline constexpr const char* kNoticeNext = "270002";       // "切换公告"
// Quick search bar.
inline constexpr const char* kSearchBar = "280001";           // "快捷搜索框"
inline constexpr const char* kSearchBarSendIcon = "280002";   // "快捷搜索一键发送话术" / "快捷搜索一键发送附件"
inline constexpr const char* kSearchBarDoubleClick = "280003"; // "快捷搜索双击发送"
// Settings window pages and switches.
inline constexpr const char* kAccountPage = "310000";      // "进入账号设置"
inline constexpr const char* kWebConsole = "310001";       // "后台管理"
inline constexpr const char* kSignOut = "310002";          // "退出登录"
inline constexpr const char* kGeneralPage = "320000";      // "进入通用设置"
inline constexpr const char* kFloatingBall = "320001";     // "显示悬浮球 " + "开启" / "关闭"
inline constexpr const char* kDoubleClickSetting = "320002"; // "双击话术设置 双击话术至聊天输入框" / "双击话术设置 双击发送话术"
inline constexpr const char* kDockingPage = "330000";      // "进入吸附设置"
inline constexpr const char* kSearchBarSwitch = "330001";  // "快捷搜索框 " + "开启" / "关闭"
inline constexpr const char* kAboutPage = "340000";        // "进入关于我们"
inline constexpr const char* kCheckUpdate = "340001";      // "检查更新"
inline constexpr const char* kHotkeyPage = "350000";       // "进入快捷键设置"
inline constexpr const char* kHotkeySwitch = "350001";     // "自定义快捷键 " + "开启" / "关闭"
} // namespace oplog

// Records one user action; returns at once. A worker appends the row to
// the data module's OperationLogData (under OperationLogLock); once it holds
// more than 50 rows the worker sends them as one batch to
// "operation/log/add" and empties it. A failed batch, and rows still
// buffered when the program ends, are lost. Relation fields are empty before
// sign-in.
void WriteOperationLog(const QString& relationId, const QString& relationNo, const QString& code,
                       const QString& name);
// The layout of OperationLogData (every field text).
inline constexpr char kOperationLogSpec[] = "relationTable;relationId;relationNo;type;typeName;content;createDate";
// The clock of createDate (local time); tests set one, an empty function
// restores the system clock.
void SetOperationLogClock(std::function<QDateTime()> clock);

// The chat-operation log: POST "chat/operateLog" with {"type","content"},
// sent by a worker; the reply is not read. Always true.
bool addChatLog(const QString& type, const QString& content);

// Records that the user accepted the multi-open risk tip: POST
// "parameter/addUserParam" by a worker; when the server answers data
// "true", the session's multiToolRemind is cleared on the main thread.
void UpdateWxwxworkRiskTip();

// One row of the address service's answer (every field text).
inline constexpr char kSplitAddressSpec[] = "province;phone;city;address;contact;district;mobile;fullAddress";
struct TSplitAddressRow {
    QString province, phone, city, address, contact, district, mobile, fullAddress;
};

// The address service's base address (settings.ini [Main] AddressService,
// else the build's default); "" when none is configured.
QString AddressServiceBase();

// Splits an address text with the address service: blocking POST, empty
// form body, to AddressServiceBase() + "/client/address/splitAddress?
// receiverInfo=" and the text percent-encoded (UTF-8), without the session
// token. False for an empty reply or one that is no JSON object, and for a
// code other than "200" after showing the service's msg at once.
// True otherwise: `table` then holds the rows read with kSplitAddressSpec
// (unchanged when data is empty), less a current row without province,
// city, district and address.
bool SplitAddress(const QString& text, MemTable& table);
