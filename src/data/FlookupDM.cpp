/*
 * Holds the process-wide data module pointer, a thread-safe map from local picture copies to their
 * server addresses, and the built-in list of chat clients. The constructor gives cdsupdate and
 * HotkeyContentData their column layouts and fills ChatAppTable by writing the static kChatApps
 * rows as a JSON array, then reading it back through TJSONDB::JsonToClientDataSet with
 * kChatAppTableSpec. A step that fails is only logged, and construction goes on with whatever that
 * table holds.
 */
#include "data/FlookupDM.h"

#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "core/Logger.h"

TFlookupDM* FlookupDM = nullptr;

void TPictureOrigins::record(const QString& fileName, const QString& address)
{
    // An empty name or address records nothing, so that addressOf can keep using "" to mean that
    // no address is known.
    if (fileName.isEmpty() || address.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // insert replaces an earlier address for the same file name, so the last record wins.
    addresses_.insert(fileName, address);
}

QString TPictureOrigins::addressOf(const QString& fileName) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // value() gives a default QString for an unknown name, which is the "" the header promises;
    // the copy is taken while the lock is held.
    return addresses_.value(fileName);
}

namespace {

// One built-in chat client. Class and executable names are those of the
// Windows programs; the window recognition maps desktop windows onto them.
// Several class names, captions to skip and so on are comma lists.
struct ChatAppRow {
    const char* appName;
    // Kept as text because the Kind column is a string of at most 3 characters, which is why "100"
    // still fits.
    const char* kind;
    const char* className;
    const char* exeName;
    const char* tileName;       // caption pattern ("%" stands for any text)
    const char* removeTileName; // captions that are not chat windows
};

const char kQqSkippedCaptions[] = "电脑管家,腾讯网迷你版,查找,微云,我的资料,图片查看,,腾讯电脑管家";

// Kinds repeat across rows: 21 has three rows and 81 has four, so a lookup by kind can match more
// than one row.
const ChatAppRow kChatApps[] = {
    {"阿里旺旺", "11", "StandardFrame", "", "%阿里旺旺 -%", ""},
    {"千牛", "12", "StandardFrame", "", "%- 接待中心%", ""},
    {"钉钉", "13", "StandardFrame_DingTalk", "DingTalk.exe", "", ""},
    {"QT版阿里旺旺", "14", "Qt5152QWindowIcon", "AliIM.exe", "", ""},
    {"QT版1688", "15", "Qt5QWindowIcon,Qt5152QWindowIcon", "AliWorkbench.exe", "", ""},
    {"企点", "20", "TXGuiFoundation", "QiDian.exe", "", kQqSkippedCaptions},
    {"QQ", "21", "TXGuiFoundation", "QQ.exe", "", kQqSkippedCaptions},
    {"TIM", "21", "TXGuiFoundation", "TIM.exe", "", kQqSkippedCaptions},
    {"微信小程序，客服小助手", "22", "Chrome_WidgetWin_0", "", "客服小助手", ""},
    {"企业微信", "28", "CrmCustomerGroupWindow,WeWorkWindow,WwStandaloneConversationWnd", "WXWork.exe", "", ""},
    {"微信", "29", "WeChatMainWndForStore,WeChatMainWndForPC,ChatWnd", "WeChat.exe", "", ""},
    {"微信", "29", "Qt51514QWindowIcon", "Weixin.exe", "微信", ""},
    {"拼多多工作台", "30", "g_wszPDDWindowClass%", "PddWorkbench.exe", "", ""},
    {"Knock", "32", "Chrome_WidgetWin_1", "Knock.exe", "", ""},
    {"京东咚咚", "40", "Qt5QWindowIcon", "pop_dd_workbench.exe", "%咚咚工作台%", ""},
    {"京东京麦", "41", "DD_JM_Workbench_DLG,Qt5QWindowIcon,Qt5156QWindowIcon", "", "%融合工作台%", ""},
    {"飞书", "50", "Chrome_WidgetWin_0", "Feishu.exe", "", ""},
    {"抖店(飞鸽)", "60", "Chrome_WidgetWin_1", "抖店工作台.exe", "%[商家]%", "抖店工作台"},
    {"抖店(飞鸽)", "60", "Chrome_WidgetWin_1", "doudian.exe", "%[商家]%", "抖店工作台"},
    {"58招财猫", "70", "%HwndWrapper[zcm.exe%", "zcm.exe", "", ""},
    {"Boss直聘", "80", "Chrome_WidgetWin_0", "boss-zhipin.exe", "", ""},
    {"快手小店", "81", "Chrome_WidgetWin_1", "快手小店商家工作台.exe", "%快手小店商家工作台%", ""},
    {"快手小店", "81", "Chrome_WidgetWin_1", "快手小店商家工作台.exe", "%客服工作台客户端%", ""},
    {"快手小店", "81", "Chrome_WidgetWin_1", "快手小店商家工作台.exe", "%快语客服工作台%", ""},
    {"快手小店", "81", "Chrome_WidgetWin_1", "快语客服工作台.exe", "%快语客服工作台%", ""},
    {"QQ", "21", "Chrome_WidgetWin_1", "QQ.exe", "", kQqSkippedCaptions},
    {"谷歌浏览器", "90", "Chrome_WidgetWin_1", "chrome.exe", "", ""},
    {"微信多开", "99", "TFrmWxCon", "", "微信管理(Velquora)", ""},
    {"企业微信多开", "98", "TFrmWxCon", "", "企业微信管理(Velquora)", ""},
    {"企业微信-客户咨询", "96", "CrmCustomerGroupWindow", "", "客户咨询", ""},
    {"企业微信-客户咨询2", "97", "CRMCustomerStandaloneWindow", "", "客户咨询", ""},
    {"万能吸附", "100", "", "", "", ""},
};

// Each object's member names are exactly the column names of kChatAppTableSpec, so every member
// lands in its own column.
QByteArray ChatAppRowsJson()
{
    JsonWriter w;
    w.beginArray();
    for (const ChatAppRow& row : kChatApps) {
        w.beginObject();
        w.member("AppName", row.appName);
        w.member("Kind", row.kind);
        w.member("ClassName", row.className);
        w.member("EXEName", row.exeName);
        w.member("TileName", row.tileName);
        w.member("RemoveTileName", row.removeTileName);
        w.endObject();
    }
    w.endArray();
    return w.take();
}

} // namespace

TFlookupDM::TFlookupDM()
{
    if (!RebuildDataSet(cdsupdate, kUpdateCheckSpec))
        WriteLog(QStringLiteral("TFlookupDM: cdsupdate layout rejected"));
    // Going through the JSON reader applies the spec's columns and sizes, for example AppName with
    // at most 100 characters, the same way they are applied to server replies.
    if (!TJSONDB::JsonToClientDataSet(ChatAppRowsJson(), ChatAppTable, kChatAppTableSpec))
        WriteLog(QStringLiteral("TFlookupDM: ChatAppTable rows rejected"));
    if (!RebuildDataSet(HotkeyContentData, kHotkeyContentSpec))
        WriteLog(QStringLiteral("TFlookupDM: HotkeyContentData layout rejected"));
}

TFlookupDM::~TFlookupDM() = default;
