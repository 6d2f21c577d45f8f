// The quick-phrase editor against the local API server: what its clicks and
// keys send, and what the table and the buttons show afterwards.

#include "LocalApiTest.h"
#include "core/Gcommon.h"
#include "core/TextHelpers.h"
#include "data/FlookupDM.h"
#include "data/JsonTables.h"
#include "dialogs/Ufrmfast.h"
#include "net/GCommunication.h"
#include "net/LibraryLoad.h"
#include "RecordingMessageSink.h"
#include "TestEnv.h"
#include "DevServer.h"
#include "LibraryApi.h"
#include "SessionApi.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using devserver::DevServer;
using devserver::Failure;
using devserver::FailureKind;
using devserver::LibraryStore;
using devserver::RecordedRequest;
using devserver::SessionStore;

namespace {

TEST(PhraseText, FilterCounterAndCaption)
{
    FlookupDM = nullptr;
    TSession session;
    Tfrmfast editor(session);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Typing keeps letters, digits and CJK characters and drops punctuation, emoji, tabs, control
    // characters and spaces. Text is cut at 100 characters, even from a 10000-character paste, and
    // the counter shows the kept length out of 100.
    const struct {
        QString typed;
        QString memo;
        QString counter;
    } cases[] = {
        {QStringLiteral("你好，ok!"), QStringLiteral("你好ok"), QStringLiteral("4/100")},
        {QStringLiteral("a") + emoji + QStringLiteral("b\t\x01" "c"), QStringLiteral("abc"), QStringLiteral("3/100")},
        {QString(120, QLatin1Char('x')), QString(100, QLatin1Char('x')), QStringLiteral("100/100")},
        {QString(10000, QChar(0x4E2D)), QString(100, QChar(0x4E2D)), QStringLiteral("100/100")},
        {QStringLiteral("   "), QString(), QStringLiteral("0/100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.typed.left(20)));
        editor.memo_Fast->clear();
        editor.memo_Fast->insertPlainText(c.typed);
        EXPECT_EQ(editor.memo_Fast->toPlainText(), c.memo);
        EXPECT_EQ(editor.labTxtQty->text(), c.counter);
    }
    // Eight characters fit unchanged; a ninth makes the text the first eight plus "...".
    EXPECT_EQ(EllipsizeText(QStringLiteral("一二三四五六七八"), 8), QStringLiteral("一二三四五六七八"));
    EXPECT_EQ(EllipsizeText(QStringLiteral("一二三四五六七八九"), 8), QStringLiteral("一二三四五六七八..."));
}

struct PhraseEditorTest : LocalApiTest {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocalApiTest::SetUp());
        LibraryStore::install(server);
        // Each store gets two replies whose numbers start with the store's first letter, so "demo"
        // gives "dq1" and "dq2".
        for (const QString& store : {QStringLiteral("demo"), LibraryStore::kTeamStore}) {
            LibraryStore::clearLibrary(server, store);
            ASSERT_TRUE(LibraryStore::addFastReply(server, store, store.left(1) + QStringLiteral("q1"),
                                                   QStringLiteral("好的")));
            ASSERT_TRUE(LibraryStore::addFastReply(server, store, store.left(1) + QStringLiteral("q2"),
                                                   QStringLiteral("马上处理")));
        }
        signIn();
        session.user.bTeam = true;
        for (const bool team : {false, true})
            ASSERT_TRUE(GetchatFastContent(team ? dm.cdsfast_Team : dm.cdsfast, team));
        server.clearRequests();
    }

    QStringList tableTexts()
    {
        // Rows come from whichever library session.teamLibrary selects, in table order.
        MemTable t(CurrentPhraseTable(session.teamLibrary));
        QStringList rows;
        for (t.First(); !t.Eof(); t.Next())
            rows << t.FieldByName(QStringLiteral("content")).AsString();
        return rows;
    }
    // Button captions in the same row order as tableTexts; a row without a button is skipped.
    QStringList captions(Tfrmfast& editor)
    {
        QStringList out;
        MemTable t(CurrentPhraseTable(session.teamLibrary));
        for (t.First(); !t.Eof(); t.Next())
            if (QPushButton* b = editor.phraseButton(t.FieldByName(QStringLiteral("contentNo")).AsString()))
                out << b->text();
        return out;
    }
    QStringList paths()
    {
        QStringList out;
        for (const RecordedRequest& r : server.requests())
            out << r.path;
        return out;
    }
};

TEST_F(PhraseEditorTest, AnUnchangedPhraseSendsNothingAChangedOneOneUpdate)
{
    Tfrmfast editor(session);
    ASSERT_EQ(editor.phraseCount(), 2);
    // Clicking a phrase's button loads it into the memo for editing.
    editor.btnAddClick(editor.phraseButton(QStringLiteral("dq1")));
    EXPECT_EQ(editor.memo_Fast->toPlainText(), QStringLiteral("好的"));
    // Saving unchanged text sends no request but still empties the memo.
    editor.btnAddClick(editor.btnAdd);
    EXPECT_TRUE(paths().isEmpty());
    EXPECT_TRUE(editor.memo_Fast->toPlainText().isEmpty());

    editor.btnAddClick(editor.phraseButton(QStringLiteral("dq1")));
    // Typed text is inserted at the cursor, after the loaded "好的", which gives the combined
    // content checked below.
    editor.memo_Fast->insertPlainText(QStringLiteral("收到谢谢你的耐心等待"));
    editor.btnAddClick(editor.btnAdd);
    ASSERT_EQ(paths(), QStringList{QStringLiteral("/api/chat/updateChatContent")});
    const QString body = QString::fromUtf8(server.requests().first().body);
    // The JSON keys are collected in body order, so the expected list also checks the field order.
    QStringList keys;
    for (const auto& m : QRegularExpression(QStringLiteral("\"(\\w+)\":")).globalMatch(body))
        keys << m.captured(1);
    EXPECT_EQ(keys, (QStringList{"labelName", "color", "userNo", "contentNo", "content", "contentPath", "contentHtml",
                                 "cSort", "cFolderNo", "cFolderName", "cPlateNo", "cPlateName", "hotKeys"}));
    // The content travels Base64-encoded, so the raw text is not searched for.
    EXPECT_TRUE(body.contains(EncodeBase64Text(QStringLiteral("好的收到谢谢你的耐心等待"))));
    EXPECT_EQ(tableTexts(), (QStringList{"好的收到谢谢你的耐心等待", "马上处理"}));
    // The new text is 12 characters, so the caption keeps eight of them plus "...".
    EXPECT_EQ(editor.phraseButton(QStringLiteral("dq1"))->text(), QStringLiteral("好的收到谢谢你的..."));
    EXPECT_EQ(editor.phraseCount(), 2);
}

TEST_F(PhraseEditorTest, ANewPhraseIsAddedInEitherLibrary)
{
    for (const bool team : {false, true}) {
        SCOPED_TRACE(team);
        session.teamLibrary = team;
        server.clearRequests();
        Tfrmfast editor(session);
        editor.memo_Fast->insertPlainText(QStringLiteral("稍等"));
        // Return in the memo saves just as the add button does.
        QTest::keyClick(editor.memo_Fast, Qt::Key_Return);
        EXPECT_TRUE(editor.memo_Fast->toPlainText().isEmpty());
        ASSERT_EQ(paths(), QStringList{team ? QStringLiteral("/api/enterprise/chat/addChatContentFast")
                                            : QStringLiteral("/api/chat/addChatContentFast")});
        EXPECT_TRUE(server.requests().first().body.contains(("\"userNo\":\"" + kDemoUserId + "\"").toUtf8()));
        EXPECT_EQ(tableTexts(), (QStringList{"好的", "马上处理", "稍等"}));
        EXPECT_EQ(captions(editor), tableTexts());
        EXPECT_EQ(editor.phraseCount(), 3);
        // Deleting goes to the same library.
        MemTable t(CurrentPhraseTable(session.teamLibrary));
        t.Last();
        editor.DeletePhrase(t.FieldByName(QStringLiteral("contentNo")).AsString());
        EXPECT_EQ(paths().last(), team ? QStringLiteral("/api/enterprise/chat/delChatContent")
                                       : QStringLiteral("/api/chat/delChatContent"));
        EXPECT_EQ(tableTexts(), (QStringList{"好的", "马上处理"}));
    }
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(PhraseEditorTest, TenPhrasesShowTheToastAndSendNothing)
{
    // Eight more replies, dq3 to dq10, bring the personal library to ten.
    for (int i = 3; i <= 10; ++i)
        ASSERT_TRUE(LibraryStore::addFastReply(server, QStringLiteral("demo"), QStringLiteral("dq%1").arg(i),
                                               QStringLiteral("短语%1").arg(i)));
    // The table is reset before reloading, so the ten rows are not added on top of the two already
    // loaded.
    dm.cdsfast = MemTable();
    ASSERT_TRUE(GetchatFastContent(dm.cdsfast, false));
    server.clearRequests();
    Tfrmfast editor(session);
    ASSERT_EQ(editor.phraseCount(), 10);
    // At ten phrases both the add button and Return show the limit toast for 1500 ms, giving two
    // calls in all, and neither sends a request.
    editor.btnAddClick(editor.btnAdd);
    editor.memo_Fast->insertPlainText(QStringLiteral("再来一个"));
    QTest::keyClick(editor.memo_Fast, Qt::Key_Return);
    EXPECT_TRUE(editor.memo_Fast->toPlainText().isEmpty());
    EXPECT_TRUE(paths().isEmpty());
    const auto calls = sink.calls();
    ASSERT_EQ(calls.size(), 2);
    for (const auto& call : calls) {
        EXPECT_EQ(call.function, QStringLiteral("ShowShortMessage"));
        EXPECT_EQ(call.text, QStringLiteral("添加快捷回复已达上限！"));
        EXPECT_EQ(call.ms, 1500);
    }
}

TEST_F(PhraseEditorTest, DeletingThePhraseBeingEditedMakesTheNextSaveAnAdd)
{
    Tfrmfast editor(session);
    editor.btnAddClick(editor.phraseButton(QStringLiteral("dq2")));
    // Deleting the phrase being edited clears the memo and sSelContentNo, so the next save sends
    // an add rather than an update.
    editor.DeletePhrase(QStringLiteral("dq2"));
    EXPECT_TRUE(editor.memo_Fast->toPlainText().isEmpty());
    EXPECT_TRUE(editor.sSelContentNo.isEmpty());
    EXPECT_EQ(editor.phraseButton(QStringLiteral("dq2")), nullptr);
    EXPECT_EQ(editor.phraseCount(), 1);
    editor.memo_Fast->insertPlainText(QStringLiteral("新的"));
    EXPECT_TRUE(editor.SaveMemoPhrase());
    EXPECT_EQ(paths(), (QStringList{"/api/chat/delChatContent", "/api/chat/addChatContentFast"}));
    EXPECT_EQ(tableTexts(), (QStringList{"好的", "新的"}));
}

TEST_F(PhraseEditorTest, ARefusalChangesNeitherTableNorButtons)
{
    // Two failure kinds are used: a success-false reply with a message, and an empty-data reply
    // whose body is "null".
    Failure refused;
    refused.kind = FailureKind::SuccessFalse;
    refused.message = QStringLiteral("不允许");
    Failure nullData;
    nullData.kind = FailureKind::EmptyData;
    nullData.body = "null";
    const struct {
        const char* name;
        const char* route;
        Failure failure;
        std::function<void(Tfrmfast&)> act;
    } cases[] = {
        {"add refused", "/api/chat/addChatContentFast", refused,
         [](Tfrmfast& e) { e.memo_Fast->insertPlainText(QStringLiteral("稍等")); e.SaveMemoPhrase(); }},
        {"add null", "/api/chat/addChatContentFast", nullData,
         [](Tfrmfast& e) { e.memo_Fast->insertPlainText(QStringLiteral("稍等")); e.SaveMemoPhrase(); }},
        {"update refused", "/api/chat/updateChatContent", refused,
         [](Tfrmfast& e) {
             e.btnAddClick(e.phraseButton(QStringLiteral("dq1")));
             e.memo_Fast->insertPlainText(QStringLiteral("啊"));
             e.SaveMemoPhrase();
         }},
        {"delete refused", "/api/chat/delChatContent", refused,
         [](Tfrmfast& e) { e.DeletePhrase(QStringLiteral("dq1")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tfrmfast editor(session);
        // Only the next request on that route fails; each case still expects the table and buttons
        // from SetUp, unchanged.
        server.failNext(QString::fromLatin1(c.route), c.failure);
        c.act(editor);
        EXPECT_EQ(tableTexts(), (QStringList{"好的", "马上处理"}));
        EXPECT_EQ(captions(editor), (QStringList{"好的", "马上处理"}));
        EXPECT_EQ(editor.phraseCount(), 2);
    }
}

} // namespace
