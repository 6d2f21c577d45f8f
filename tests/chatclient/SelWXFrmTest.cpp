// The WeChat account picker and the WeChat container's round trip through
// it, offscreen, with avatars from the local API server.

#include "AvatarApi.h"
#include "DevServer.h"
#include "LocalApiTest.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "chatclient/ChatClientHelpers.h"
#include "chatclient/ClientInstances.h"
#include "chatclient/FrmWxCon.h"
#include "chatclient/SelWXFrm.h"
#include "chatclient/VelquoraTab.h"
#include "core/Gcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using devserver::AvatarReply;
using devserver::AvatarStore;

namespace {

struct SelWXFrmTest : LocalApiTest {
    QWidget host;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        AvatarStore::install(server);
        WxConfigPath = TmpPath + "/WXconfig";
        WriteIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("AvatarHost"),
                       QStringLiteral("127.0.0.1:%1").arg(server.port()));
        WeChatFilesPath = home.root() + QStringLiteral("/WeChat Files");
        host.resize(900, 700);
    }
    void TearDown() override
    {
        AvatarStore::releaseWaits(server);
        WxConfigPath.clear();
        WeChatFilesPath.clear();
        WeChatExePath.clear();
        LocalApiTest::TearDown();
    }

    // An account folder with its AccInfo.dat; the avatar answers `reply`.
    QString addAccount(const QString& wxid, const QString& nick, AvatarReply::Kind reply)
    {
        const QString url = AvatarStore::setAvatar(server, wxid + QStringLiteral("/132"), AvatarReply{reply});
        WriteTestFile(WeChatFilesPath + "/" + wxid + "/config/AccInfo.dat",
                      "\x12" + QByteArray(1, char(wxid.size())) + wxid.toLatin1() + QByteArray(6, '\x01')
                          + nick.toUtf8() + "\x1a\x22" + url.toLatin1() + "\x1a\x05");
        return url;
    }
    static QStringList numbers(const TSelWXFrm& picker, const QStringList& wxids)
    {
        QStringList out;
        for (const QString& wxid : wxids)
            out.append(picker.numberOf(wxid));
        return out;
    }
};

TEST_F(SelWXFrmTest, ListsRememberedAccountsLessHiddenOnesAndHandsOverTheChoice)
{
    addAccount("wxid_a", "Alice", AvatarReply::Kind::Png);
    const QString failedUrl = addAccount("wxid_b", "Bob", AvatarReply::Kind::NotFound);
    addAccount("wxid_hidden", "Hidden", AvatarReply::Kind::Png);
    WriteTestFile(WxConfigPath + "/ClearWXNo.txt", "WXID_HIDDEN\r\n");

    TSelWXFrm picker(&host);
    picker.ShowPicker();
    QStringList shown = picker.LabList;
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"wxid_a", "wxid_b"}));
    EXPECT_EQ(picker.cards().size(), 2);
    // The same wxid again gives no second card.
    picker.addCard(QString(), "Bob again", "wxid_b");
    EXPECT_EQ(picker.cards().size(), 2);

    QSignalSpy closed(&picker, &TSelWXFrm::closed);
    picker.chooseAccount("wxid_b");
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(picker.isshowing, 2);
    EXPECT_EQ(picker.iType, 2);
    EXPECT_EQ(picker.sWXCode, "wxid_b");
    EXPECT_EQ(picker.WxNickName, "Bob");
    // No picture was downloaded: its address goes on.
    EXPECT_EQ(picker.WxImgpath, failedUrl);
    EXPECT_FALSE(picker.isVisible());
    // Closed once: a later click changes nothing.
    picker.cancel();
    EXPECT_EQ(picker.isshowing, 2);
    EXPECT_EQ(closed.size(), 1);

    TSelWXFrm second(&host);
    second.ShowPicker();
    second.chooseAccount("wxid_a");
    EXPECT_TRUE(QFileInfo(second.WxImgpath).isFile()) << qPrintable(second.WxImgpath);
    EXPECT_TRUE(second.WxImgpath.startsWith(TmpPath + "/AllUsers/"));
}

TEST_F(SelWXFrmTest, RemovingAnAccountRenumbersAndHidesItUntilItSignsInAgain)
{
    TSelWXFrm picker(&host);
    picker.show();
    for (const char* wxid : {"wxid_1", "wxid_2", "wxid_3"})
        picker.addCard(QString(), QString::fromLatin1(wxid).toUpper(), QString::fromLatin1(wxid));
    EXPECT_EQ(numbers(picker, {"wxid_1", "wxid_2", "wxid_3"}), (QStringList{"1", "2", "3"}));

    picker.removeAccount("wxid_2");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker.cards().size(), 2);
    EXPECT_EQ(numbers(picker, {"wxid_1", "wxid_3"}), (QStringList{"1", "2"}));
    EXPECT_EQ(ReadUtf8TextFile(WxConfigPath + "/ClearWXNo.txt").split("\r\n", Qt::SkipEmptyParts),
              QStringList{"wxid_2"});

    // A new picker leaves it out; once removed from the list it is back.
    addAccount("wxid_2", "Two", AvatarReply::Kind::Png);
    TSelWXFrm next(&host);
    next.ShowPicker();
    EXPECT_TRUE(next.LabList.isEmpty());
    UpdateClearWXNoList("wxid_2", WxConfigPath, 0);
    next.ShowPicker();
    EXPECT_EQ(next.LabList, QStringList{"wxid_2"});
    EXPECT_EQ(next.numberOf("wxid_2"), "1");
}

// The WeChat container: "启动" and "+" go through the picker.
struct WeChatContainerTest : SelWXFrmTest {
    std::unique_ptr<TFrmWxCon> con;
    QList<TVelquoraTab*> started;
    QString signIn;

    void SetUp() override
    {
        SelWXFrmTest::SetUp();
        WeChatExePath = home.root() + "/wechat/WeChat.exe";
        WriteTestFile(WeChatExePath, "x");
        signIn = WeChatFilesPath + "/All Users/config/config.data";
        con = std::make_unique<TFrmWxCon>(InstanceKind::WeChat);
        con->startTab = [this](TVelquoraTab* tab) { started.append(tab); };
        con->show();
    }
    void TearDown() override
    {
        con.reset();
        SelWXFrmTest::TearDown();
    }
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(WeChatContainerTest, ThePickersChoiceDecidesTheSignInFileAndTheTab)
{
    addAccount("wxid_saved", "Saved", AvatarReply::Kind::Png);
    WriteTestFile(WxConfigPath + "/wxid_saved_config.data", "saved sign-in");
    const struct {
        const char* name;
        std::function<void(TSelWXFrm&)> answer;
        bool tab;
        QString wxid;
        QString nick;
        QByteArray signInAfter; // "" : no file
    } cases[] = {
        {"new account", [](TSelWXFrm& p) { p.chooseNewAccount(); }, true, "", "", ""},
        {"remembered account", [](TSelWXFrm& p) { p.chooseAccount("wxid_saved"); }, true, "wxid_saved", "Saved",
         "saved sign-in"},
        {"cancelled", [](TSelWXFrm& p) { p.cancel(); }, false, "", "", "current sign-in"},
    };
    for (const auto& c : cases) {
        started.clear();
        WriteTestFile(signIn, "current sign-in");
        const int pagesBefore = int(con->pages().size());
        con->AddAccount();
        TSelWXFrm* picker = con->picker();
        ASSERT_NE(picker, nullptr) << c.name;
        EXPECT_EQ(picker->parentWidget(), con.get()) << c.name;
        EXPECT_TRUE(picker->isVisible()) << c.name;
        EXPECT_TRUE(con->pages().size() == pagesBefore) << c.name;
        c.answer(*picker);
        settle();
        EXPECT_EQ(con->picker(), nullptr) << c.name;
        EXPECT_EQ(QFileInfo::exists(signIn) ? ReadTestFile(signIn) : QByteArray(), c.signInAfter) << c.name;
        ASSERT_EQ(started.size(), c.tab ? 1 : 0) << c.name;
        if (c.tab) {
            EXPECT_EQ(started[0]->WXCode(), c.wxid) << c.name;
            EXPECT_EQ(started[0]->nickName, c.nick) << c.name;
            EXPECT_EQ(started[0]->wxlogo.isNull(), c.wxid.isEmpty()) << c.name;
            EXPECT_EQ(con->frontPage(), con->loadingPage()) << c.name;
            EXPECT_FALSE(con->addButton()->isEnabled()) << c.name;
        } else {
            EXPECT_TRUE(con->addButton()->isEnabled()) << c.name;
            EXPECT_NE(con->frontPage(), con->loadingPage()) << c.name;
        }
    }
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(WeChatContainerTest, StartOffersToPickTheExecutableWhenItIsMissing)
{
    const QString picked = home.root() + "/elsewhere/WeChat.exe";
    WriteTestFile(picked, "x");
    const struct {
        const char* name;
        bool yes;
        QString pick;
        bool pickerOpens;
    } cases[] = {
        {"no", false, picked, false},
        {"yes, nothing picked", true, "", false},
        {"yes, picked", true, picked, true},
    };
    for (const auto& c : cases) {
        WeChatExePath = home.root() + "/missing/WeChat.exe";
        WriteUserRegString("SOFTWARE\\Tencent\\WeChat", "InstallPath", "");
        sink.clear();
        sink.queueAnswers({c.yes});
        con->pickExecutable = [&] { return c.pick; };
        con->startButtonClick();
        ASSERT_GE(sink.callCount(), 1) << c.name;
        EXPECT_EQ(sink.calls()[0].text, "微信路径不正确,是否手动选择?") << c.name;
        QString installPath;
        ReadUserRegString("SOFTWARE\\Tencent\\WeChat", "InstallPath", "", installPath);
        if (c.pickerOpens) {
            EXPECT_EQ(WeChatExePath, picked) << c.name;
            EXPECT_EQ(installPath, home.root() + "/elsewhere") << c.name;
            EXPECT_EQ(sink.callCount(), 1) << c.name;
            ASSERT_NE(con->picker(), nullptr) << c.name;
            con->picker()->cancel();
            settle();
        } else {
            EXPECT_EQ(installPath, "") << c.name;
            ASSERT_EQ(sink.callCount(), 2) << c.name;
            EXPECT_EQ(sink.calls()[1].text, "请您安装微信后再使用Velquora打开微信") << c.name;
            EXPECT_EQ(con->picker(), nullptr) << c.name;
        }
    }
}

} // namespace
