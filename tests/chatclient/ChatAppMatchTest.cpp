/*
 * Tests how chat-client windows are recognised: MatchAppPattern's "%" rules, IdentifyChatApp over
 * the built-in client rows of a TFlookupDM, the per-client docking switches read from the
 * user-habit table, and window and process look-ups on the sim desktop. The identify and switch
 * fixtures set their own TFlookupDM as the global FlookupDM in SetUp and clear it in TearDown, so
 * the functions under test read that test's tables only. The look-up tests start from a fresh sim
 * platform holding two processes, pids 42 and 43, and add windows on top of it.
 */
#include "chatclient/ChatAppMatch.h"

#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "TestEnv.h"
#include "data/UserHabits.h"

#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using platform::WindowId;
using platform::WindowType;

namespace {

// Test: "%" is a wildcard only as the first or last character, matching is case-sensitive, and a
// pattern whose core is empty ("%" or "%%") matches nothing.
TEST(MatchAppPatternTest, PercentSignsAnchorOnlyAtTheEnds)
{
    struct Case {
        const char* subject;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        // "%a%": contains
        {"xabcx", "%abc%", true},
        {"abc", "%abc%", true},
        {"xaBcx", "%abc%", false},
        // "%a": ends with; a subject shorter than the core fails
        {"/opt/WeChat.exe", "%WeChat.exe", true},
        {"/opt/wechat.exe", "%WeChat.exe", false},
        {"WeChat.exe.bak", "%WeChat.exe", false},
        {"at.exe", "%WeChat.exe", false},
        // "a%": begins with
        {"g_wszPDDWindowClass42", "g_wszPDDWindowClass%", true},
        {"x_wszPDDWindowClass", "g_wszPDDWindowClass%", false},
        {"g_wsz", "g_wszPDDWindowClass%", false},
        // "a": the whole subject
        {"TXGuiFoundation", "TXGuiFoundation", true},
        {"TXGuiFoundation2", "TXGuiFoundation", false},
        {"txguifoundation", "TXGuiFoundation", false},
        // "%" and "%%": an empty core matches nothing, not even ""
        {"", "%", false},
        {"anything", "%", false},
        {"", "%%", false},
        {"anything", "%%", false},
        // "": only the empty subject
        {"", "", true},
        {"a", "", false},
        // a "%" inside is an ordinary character
        {"a%b", "a%b", true},
        {"axb", "a%b", false},
        {"ab", "a%b", false},
    };
    for (const Case& c : cases) {
        // The message quotes both strings, so an empty subject or pattern shows up as "".
        EXPECT_EQ(MatchAppPattern(QString::fromUtf8(c.subject), QString::fromUtf8(c.pattern)), c.match)
            << "subject \"" << c.subject << "\" pattern \"" << c.pattern << "\"";
    }
}

// Fixture for IdentifyChatApp over the rows a freshly built TFlookupDM carries.
class IdentifyChatAppTest : public ::testing::Test {
protected:
    void SetUp() override { FlookupDM = &dm; }
    void TearDown() override { FlookupDM = nullptr; }

    // Starts from ClientKindFromNumber(-1), checks that the returned bool agrees with the kind
    // being other than None, and gives back the kind's number, 0 when nothing was recognised.
    static int kindOf(const ChatWindowFacts& w, bool universal)
    {
        ClientKind kind = ClientKindFromNumber(-1);
        const bool found = IdentifyChatApp(w, universal, kind);
        EXPECT_EQ(found, kind != ClientKind::None) << "result and kind disagree";
        return ClientKindNumber(kind);
    }

    // Each test has its own, so emptying its table in one test cannot affect another.
    TFlookupDM dm; // the built-in client rows
};

// Builds window facts in the order class name, executable path, title, window type and own-process
// flag; type defaults to Normal and the flag to false.
ChatWindowFacts Facts(const char* className, const char* exePath, const char* title,
                      WindowType type = WindowType::Normal, bool own = false)
{
    return {QString::fromUtf8(className), QString::fromUtf8(exePath), QString::fromUtf8(title), type, own};
}

// Test: with attaching-to-all off. The cases show executable names compared exactly for some rows
// but in any letter case for Chrome, titles that must be whole, a list of QQ titles that are
// skipped, an earlier row winning where two fit, and 0 for any other window.
TEST_F(IdentifyChatAppTest, BuiltInRowsRecogniseTheirClients)
{
    struct Case {
        const char* what;
        ChatWindowFacts window;
        int kind; // 0: not recognised
    };
    const std::vector<Case> cases = {
        {"WeChat main window", Facts("WeChatMainWndForPC", "/opt/wechat/WeChat.exe", "微信"), 29},
        {"WeChat, executable in lower case", Facts("WeChatMainWndForPC", "/opt/wechat/wechat.exe", "微信"), 0},
        {"WeChat 4 (Qt)", Facts("Qt51514QWindowIcon", "/opt/weixin/Weixin.exe", "微信"), 29},
        {"WeChat 4, another title", Facts("Qt51514QWindowIcon", "/opt/weixin/Weixin.exe", "微信 - 设置"), 0},
        {"QQ chat", Facts("TXGuiFoundation", "/opt/qq/QQ.exe", "张三"), 21},
        {"QQ, empty title", Facts("TXGuiFoundation", "/opt/qq/QQ.exe", ""), 0},
        {"QQ search window", Facts("TXGuiFoundation", "/opt/qq/QQ.exe", "查找"), 0},
        {"QQ, other item of the skip list", Facts("TXGuiFoundation", "/opt/qq/QQ.exe", "腾讯电脑管家"), 0},
        {"QQ NT (Chromium)", Facts("Chrome_WidgetWin_1", "/opt/qq/QQ.exe", "张三"), 21},
        {"QQ NT, empty title", Facts("Chrome_WidgetWin_1", "/opt/qq/QQ.exe", ""), 0},
        {"TIM", Facts("TXGuiFoundation", "/opt/tim/TIM.exe", "张三"), 21},
        {"QiDian", Facts("TXGuiFoundation", "/opt/qidian/QiDian.exe", "客户"), 20},
        {"Aliwangwang, title pattern, no executable needed", Facts("StandardFrame", "", "客户 - 阿里旺旺 - 聊天"), 11},
        {"Qianniu", Facts("StandardFrame", "", "店铺- 接待中心"), 12},
        {"Aliwangwang class, no title match", Facts("StandardFrame", "", "阿里旺旺"), 0},
        {"Qt Aliwangwang", Facts("Qt5152QWindowIcon", "/opt/AliIM.exe", "x"), 14},
        {"1688 under its second class", Facts("Qt5152QWindowIcon", "/opt/AliWorkbench.exe", "x"), 15},
        {"Pinduoduo by its title alone", Facts("Anything", "/usr/bin/anything", "拼多多工作台"), 30},
        {"Pinduoduo class without the title", Facts("g_wszPDDWindowClass1", "/opt/PddWorkbench.exe", "消息"), 0},
        {"Chrome, any letter case", Facts("Anything", "/opt/CHROME.EXE", "页面"), 90},
        {"Chrome for Linux", Facts("Chrome_WidgetWin_1", "/opt/google/chrome/chrome", "页面"), 0},
        {"Dongdong before Jingmai", Facts("Qt5QWindowIcon", "/opt/pop_dd_workbench.exe", "咚咚工作台"), 40},
        {"Jingmai with an unreadable executable", Facts("Qt5QWindowIcon", "", "融合工作台"), 41},
        {"58 by a contained class", Facts("HwndWrapper[zcm.exe;;1f2e]", "/opt/zcm.exe", "招财猫"), 70},
        {"Doudian", Facts("Chrome_WidgetWin_1", "/opt/doudian.exe", "[商家]小店"), 60},
        {"Kuaishou, fourth row", Facts("Chrome_WidgetWin_1", "/opt/快语客服工作台.exe", "快语客服工作台"), 81},
        {"WeCom main window", Facts("WeWorkWindow", "/opt/WXWork.exe", "企业微信"), 28},
        {"WeCom consultation before its own row", Facts("CrmCustomerGroupWindow", "/opt/WXWork.exe", "客户咨询"), 28},
        {"WeCom consultation elsewhere", Facts("CrmCustomerGroupWindow", "/opt/other", "客户咨询"), 96},
        {"WeChat container", Facts("TFrmWxCon", "", "微信管理(Velquora)"), 99},
        {"WeCom container (title must be whole)", Facts("TFrmWxCon", "", "企业微信管理(Velquora)"), 98},
        {"Any other window, attaching to all off", Facts("gedit", "/usr/bin/gedit", "无标题"), 0},
    };
    // Each case's description goes into the failure message, since many rows look alike.
    for (const Case& c : cases)
        EXPECT_EQ(kindOf(c.window, false), c.kind) << c.what;
}

// Test: with attaching-to-all on, an unrecognised window gets 100 instead of 0 and a known client
// keeps its kind, while desktop, dock, shell, Explorer, login and this program's own windows still
// get 0; a TFrmWxCon of another process counts as any other window.
TEST_F(IdentifyChatAppTest, AttachingToAllSkipsTheDesktopAndLoginWindows)
{
    struct Case {
        const char* what;
        ChatWindowFacts window;
        int kind;
    };
    const std::vector<Case> cases = {
        {"an editor", Facts("gedit", "/usr/bin/gedit", "无标题"), 100},
        {"a window without class or title", Facts("", "", ""), 100},
        {"a known client still wins", Facts("WeChatMainWndForPC", "/opt/WeChat.exe", "微信"), 29},
        {"X11 desktop", Facts("xfdesktop", "/usr/bin/xfdesktop", "桌面", WindowType::Desktop), 0},
        {"X11 panel", Facts("Xfce4-panel", "/usr/bin/xfce4-panel", "面板", WindowType::Dock), 0},
        {"Progman", Facts("Progman", "", ""), 0},
        {"WorkerW", Facts("WorkerW", "", ""), 0},
        {"taskbar", Facts("Shell_TrayWnd", "", ""), 0},
        {"Explorer", Facts("CabinetWClass", "", "文档"), 0},
        {"WeChat login", Facts("WeChatLoginWndForPC", "/opt/WeChat.exe", "微信"), 0},
        {"WeChat 4 login", Facts("WeChatLogin", "/opt/Weixin.exe", "微信"), 0},
        {"our hotkey call-out", Facts("TFhotKeyResult", "", ""), 0},
        {"our own container, other title", Facts("TFrmWxCon", "", "x", WindowType::Normal, true), 0},
        {"someone else's window of that class", Facts("TFrmWxCon", "/opt/x", "x"), 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindOf(c.window, true), c.kind) << c.what;
}

// Test: once the client table is emptied nothing is recognised, not even the catch-all 100 of
// attaching to all.
TEST_F(IdentifyChatAppTest, EmptyTableRecognisesNothing)
{
    {
        // The lock's scope ends before kindOf runs, so IdentifyChatApp never runs while this test
        // holds ChatAppTableLock.
        std::lock_guard lock(dm.ChatAppTableLock);
        dm.ChatAppTable.EmptyDataSet();
    }
    EXPECT_EQ(kindOf(Facts("gedit", "/usr/bin/gedit", "x"), true), 0);
    EXPECT_EQ(kindOf(Facts("WeChatMainWndForPC", "/opt/WeChat.exe", "微信"), true), 0);
}

// ---- Docking switches ----

class AttachSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { FlookupDM = &dm; }
    void TearDown() override { FlookupDM = nullptr; }

    // Rebuilds UserHabitData from kPcUserHabitsSpec under UserHabitLock, appends a single row and
    // sets each named field from its text; fields not named keep what Append gives them.
    void setHabits(const std::map<QString, QString>& values)
    {
        std::lock_guard lock(dm.UserHabitLock);
        MemTable& t = dm.UserHabitData;
        RebuildDataSet(t, QString::fromLatin1(kPcUserHabitsSpec));
        t.Append();
        for (const auto& [name, value] : values)
            t.FieldByName(name).SetText(value);
        t.Post();
    }

    TFlookupDM dm;
};

// Test: several kinds share one habit key, as WeChat and its container do with SorptionApp_29. The
// cases show "0" and "2" switching docking off, while "1", an empty value, a non-number and a
// missing key leave it on.
TEST_F(AttachSwitchTest, SharedSwitchesAndDefaults)
{
    EXPECT_EQ(SorptionHabitKey(ClientKind::AliWangWangQt), "SorptionApp_11");
    EXPECT_EQ(SorptionHabitKey(ClientKind::WeComContainer), "SorptionApp_28");
    EXPECT_EQ(SorptionHabitKey(ClientKind::WeChatContainer), "SorptionApp_29");
    EXPECT_EQ(SorptionHabitKey(ClientKind::WeChat), "SorptionApp_29");

    // No habit row yet: everything docks.
    for (int kind : {11, 14, 29, 99, 100})
        EXPECT_FALSE(IsAttachSwitchedOff(ClientKindFromNumber(kind))) << kind;

    setHabits({{"SorptionApp_11", "0"},
               {"SorptionApp_29", "0"},
               {"SorptionApp_28", "2"},
               {"SorptionApp_21", "abc"},
               {"SorptionApp_12", ""},
               {"SorptionApp_13", "1"}});
    struct Case {
        int kind;
        bool off;
    };
    const Case cases[] = {
        {11, true},  {14, true},  // kind 14 has no key of its own
        {29, true},  {99, true},  {28, true}, {98, true},
        {21, false}, // not a number: on
        {12, false}, // empty: on
        {13, false}, {100, false},
        {33, false}, // no such key
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAttachSwitchedOff(ClientKindFromNumber(c.kind)), c.off) << c.kind;
}

// ---- Process look-ups on the sim desktop ----

class ProcessLookupTest : public ::testing::Test {
protected:
    // Under the sim's mutex the process list gets two processes whose executable names differ in
    // letter case and in the "Web" part, so IsPddWebWorkbench has to tell them apart.
    void SetUp() override
    {
        sim = &FreshSimPlatform();
        std::lock_guard lock(sim->mutex);
        sim->processList = {
            {42, "PddWebWorkbench.exe", "/opt/pdd/PddWebWorkbench.exe", 1000, 1},
            {43, "pddworkbench.exe", "/opt/pdd/pddworkbench.exe", 1000, 1},
        };
    }

    platform::sim::SimPlatform* sim = nullptr;
};

// Test: a window's path comes from its pid's entry in the process list. A window with no pid gives
// "" although its own executable is set, as do an unknown window and an unknown pid.
// IsPddWebWorkbench sets the flag to 1 only when it returns true.
TEST_F(ProcessLookupTest, PathsAndNamesComeFromTheWindowsProcess)
{
    const WindowId web = sim->addWindow({.className = "Chrome_WidgetWin_1",
                                         .title = "拼多多工作台",
                                         .pid = 42,
                                         .executable = "/opt/pdd/PddWebWorkbench.exe",
                                         .rect = {0, 0, 800, 600}});
    const WindowId native = sim->addWindow(
        {.className = "g_wszPDDWindowClass", .pid = 43, .executable = "/opt/pdd/pddworkbench.exe", .rect = {0, 0, 800, 600}});
    const WindowId noProcess = sim->addWindow({.className = "x", .executable = "/opt/x", .rect = {0, 0, 800, 600}});

    EXPECT_EQ(GetWindowProcessPath(web), "/opt/pdd/PddWebWorkbench.exe");
    EXPECT_EQ(GetWindowProcessPath(noProcess), "");
    EXPECT_EQ(GetWindowProcessPath(0xdead), "");

    EXPECT_EQ(GetProcessExeName(43), "pddworkbench.exe");
    EXPECT_EQ(GetProcessExeName(44), "");

    int flag = 0;
    EXPECT_TRUE(IsPddWebWorkbench(web, flag));
    EXPECT_EQ(flag, 1);
    // Set to 7 so the checks below show that a false result leaves the flag untouched.
    flag = 7;
    EXPECT_FALSE(IsPddWebWorkbench(native, flag));
    EXPECT_FALSE(IsPddWebWorkbench(noProcess, flag));
    EXPECT_EQ(flag, 7);
}

// Test: ReadChatWindowFacts copies class, title, executable and type from the window, and sets
// ownProcess only when the window's pid is this test process's own.
TEST_F(ProcessLookupTest, WindowFactsTellOurOwnWindowsApart)
{
    const WindowId panel = sim->addWindow({.className = "xfce4-panel",
                                           .title = "面板",
                                           .pid = 42,
                                           .executable = "/usr/bin/xfce4-panel",
                                           .rect = {0, 0, 1920, 30},
                                           .type = WindowType::Dock});
    const WindowId container = sim->addWindow({.className = "TFrmWxCon",
                                               .title = "微信管理(Velquora)",
                                               .pid = QCoreApplication::applicationPid(),
                                               .executable = QCoreApplication::applicationFilePath(),
                                               .rect = {0, 0, 800, 600}});

    const ChatWindowFacts dock = ReadChatWindowFacts(panel);
    EXPECT_EQ(dock.className, "xfce4-panel");
    EXPECT_EQ(dock.title, "面板");
    EXPECT_EQ(dock.exePath, "/usr/bin/xfce4-panel");
    EXPECT_EQ(dock.type, WindowType::Dock);
    EXPECT_FALSE(dock.ownProcess);
    EXPECT_TRUE(ReadChatWindowFacts(container).ownProcess);

    // 0xdead names no window added here, so every field stays empty and ownProcess false.
    const ChatWindowFacts gone = ReadChatWindowFacts(0xdead);
    EXPECT_TRUE(gone.className.isEmpty() && gone.title.isEmpty() && gone.exePath.isEmpty());
    EXPECT_FALSE(gone.ownProcess);
}

} // namespace
