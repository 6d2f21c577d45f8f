/*
 * Holds the settings window's fixed tables and the rules that need no widget. The tables live in
 * function-local statics built on first use and handed out by reference, so pointers into them,
 * such as those HabitBindingOf returns, stay valid until the program ends. HabitBindings builds
 * its table once through makeBindings, which also reads DockingApps. The remaining functions are
 * pure rules: habit values, font-size steps, the account block's heights, the administrator check
 * and the console and shell address checks.
 */
#include "dialogs/UserInfoPrefs.h"

#include <QUrl>

#include <cmath>

namespace userinfo {

namespace {

// Fixed rows come first, then one "chk"+key row with "1"/"0" for each display box and each docking
// app, in that order; these rows write no operation log.
std::vector<HabitBinding> makeBindings()
{
    std::vector<HabitBinding> out = {
        {"sImage2", "FormMinFlag", "1", "2", "320001", "显示悬浮球 ", true},
        {"rbDblClickToInput", "DblClickContentFlag", "1", nullptr, "320002", "双击话术设置 双击话术至聊天输入框", false},
        {"rbDblClickSend", "DblClickContentFlag", "2", nullptr, "320002", "双击话术设置 双击发送话术", false},
        {"btnSearchTool", "ShowDSearchToolFlag", "1", "0", "330001", "快捷搜索框 ", true},
        {"btnVelquoraAutoHide", "VelquoraAutoHide", "1", "2"},
        {"rbPositionRight", "MainFormShowPosionFlag", "1", nullptr},
        {"rbPositionLeft", "MainFormShowPosionFlag", "2", nullptr},
        {"rbWXWorkWay1", "OpenWXWorkWay", "1", nullptr},
        {"rbWXWay1", "OpenWXWay", "1", nullptr},
    };
    static const char* const boxes[] = {
        "Show_Plate", "Show_gnico", "Show_SearchEdit", "Show_Team", "Show_Fast",
        "Show_gn_Expand", "Show_gn_Refresh", "Show_gn_SplitAddress", "Show_gn_OpenWX", "Show_gn_OpenWXWork",
        "Show_gn_AddFolder", "Show_gn_AddContent", "Show_gn_EditContent", "Show_gn_Del", "Show_gn_Import",
        "Show_gn_FileGL",
    };
    // The boxes are named "chk" + key; their names live as long as the table.
    static std::vector<QByteArray> names;
    static std::vector<QByteArray> keys;
    // The static names and keys own the bytes the table's const char* fields point at; they are
    // filled once, and pointers are taken only after both loops have finished.
    if (names.empty()) {
        for (const char* key : boxes) {
            names.push_back(QByteArray("chk") + key);
            keys.push_back(key);
        }
        for (const DockingApp& app : DockingApps()) {
            const QByteArray key = "SorptionApp_" + QByteArray::number(ClientKindNumber(app.kind));
            names.push_back("chk" + key);
            keys.push_back(key);
        }
    }
    for (size_t i = 0; i < names.size(); ++i)
        out.push_back({names[i].constData(), keys[i].constData(), "1", "0"});
    return out;
}

} // namespace

const std::vector<DockingApp>& DockingApps()
{
    static const std::vector<DockingApp> apps = {
        {"微信", ClientKind::WeChat},
        {"企业微信", ClientKind::WeCom},
        {"QQ", ClientKind::QQ},
        {"腾讯企点", ClientKind::QiDian},
        {"京麦", ClientKind::Jingmai},
        {"咚咚", ClientKind::DongDong},
        {"拼多多", ClientKind::Pinduoduo},
        {"Knock", ClientKind::Knock},
        {"飞书", ClientKind::Feishu},
        {"钉钉", ClientKind::DingTalk},
        {"千牛", ClientKind::Qianniu},
        {"阿里旺旺", ClientKind::AliWangWang},
        {"抖店(飞鸽)", ClientKind::Doudian},
        {"招财猫", ClientKind::Zhaocaimao},
        {"1688(新版千牛)", ClientKind::Ali1688},
        {"微信客服助手", ClientKind::WeChatAssistant},
        {"Boss直聘", ClientKind::BossZhipin},
        {"快手小店", ClientKind::Kuaishou},
        {"谷歌浏览器(发送话术前须先获得输入焦点)", ClientKind::Chrome},
        {"万能吸附(可吸附所有窗体，发送话术前须先获得输入焦点)", ClientKind::Universal},
    };
    return apps;
}

const std::vector<HabitBinding>& HabitBindings()
{
    // Built once on the first call; later calls return the same table.
    static const std::vector<HabitBinding> bindings = makeBindings();
    return bindings;
}

const HabitBinding* HabitBindingOf(const QString& control)
{
    // Linear search; the first row with that object name wins.
    for (const HabitBinding& b : HabitBindings()) {
        if (control == QLatin1String(b.control))
            return &b;
    }
    return nullptr;
}

int HabitShown(const QString& raw)
{
    bool ok = false;
    const int value = raw.trimmed().toInt(&ok);
    // " 12 " gives 12, while "" or "abc" gives 1.
    return ok ? value : 1;
}

int FontSizeStep(const QString& shown, bool increase, bool& save)
{
    bool ok = false;
    const int number = shown.trimmed().toInt(&ok);
    // Increase: "15" or more gives 15 and no save; "10" gives 11 and a save; an unreadable text
    // counts as 7, so 8 is shown and saved.
    if (increase) {
        if (ok && number >= 15) {
            save = false;
            return 15;
        }
        save = true;
        return (ok ? number : 7) + 1;
    }
    // Decrease: "9" gives 8 and a save, while "8" or an unreadable text gives 8 and no save.
    if (!ok || number < 9) {
        save = false;
        return 8;
    }
    save = true;
    return number - 1;
}

int AccountBlockHeight(bool expanded, bool withRenameRow, double scale)
{
    // Expanded with the rename row at scale 1.5 gives lround(195.0) = 195; collapsed at 1.25 gives
    // 38.
    const int logical = !expanded ? 30 : withRenameRow ? 130 : 80;
    return int(std::lround(logical * scale));
}

bool IsAdministrator(bool team, const QString& roleCode)
{
    // "admin" counts on its own; "sys_admin" counts only for a team.
    return (team && roleCode == QLatin1String("sys_admin")) || roleCode == QLatin1String("admin");
}

QString ConsoleAddress(const QString& consoleBase, const QString& apiBase, const QString& testHost,
                       const QString& testWebHost, bool administrator, const QString& token)
{
    QString address;
    // The emptiness check is needed because every string contains "", so without it every API base
    // would count as the test server.
    if (!testHost.isEmpty() && apiBase.contains(testHost)) {
        address = testWebHost + (administrator ? QStringLiteral("/user/index?token=") : QStringLiteral("/homePage?token="))
            + token;
    } else {
        address = consoleBase + (administrator ? QStringLiteral("/memberCenter/index?token=") : QStringLiteral("/homePage?token="))
            + token;
    }
    const QUrl url(address, QUrl::StrictMode);
    // A malformed address, a scheme other than https, or an empty host turns the whole result into
    // "".
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return QString();
    return address;
}

bool IsOpenableAddress(const QString& url)
{
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace userinfo
