// Sending a reply into a chat window of the sim desktop: what each client
// kind's route does (the journal of activations, clicks, clipboard writes,
// key chords and waits), the cut into messages, the send guard, and the
// sends that must stop before a key: a failed paste, a vanished window.

#include "chatclient/SendReply.h"

#include "chatclient/ChatTarget.h"
#include "core/Gcommon.h"
#include "PayloadFixture.h"
#include "chatclient/SendKeys.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace {

using Sim = platform::sim::SimPlatform;
using SimEvent = Sim::SimEvent;

const QPoint kHome{5, 5};
const QPoint kInputPoint{300, 400};

// Texts compared as std::string: gtest prints those readably (with a line
// diff for several lines), whatever printers other test files instantiate
// for the Qt types.
std::string Text(const QString& s)
{
    return s.toStdString();
}
std::string Text(const QStringList& l)
{
    return l.join(u'\n').toStdString();
}

QString KeyName(int vk)
{
    switch (vk) {
    case 8: return QStringLiteral("Back");
    case 13: return QStringLiteral("Enter");
    case 16: return QStringLiteral("Shift");
    case 17: return QStringLiteral("Ctrl");
    case 18: return QStringLiteral("Alt");
    case 35: return QStringLiteral("End");
    default:
        if (vk >= 'A' && vk <= 'Z')
            return QString(QChar(vk));
        return QString::number(vk);
    }
}

QString Visible(QString text)
{
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return text;
}

class SendReplyTest : public PayloadTest {
protected:
    void SetUp() override
    {
        PayloadTest::SetUp();
        savedDpi = ScreenDpi;
        ScreenDpi = 96;
        LoadSendHotKeyTable();
        chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        platform::current().windows().activate(chat);
        sim.cursor = kHome;
        attach(29);
        env.sending = &sending;
        env.postAfterSend = [this](std::int64_t delay) { jobs.append(delay); };
        reply = QStringLiteral("<p>hello</p><p><img src=\"%1\"></p><p><video src=\"%2\"></video></p>")
                    .arg(Url(png), Url(video1));
        forget();
    }

    void TearDown() override
    {
        sim.onWait = nullptr;
        CurTarget.set(targetinfo());
        ScreenDpi = savedDpi;
    }

    void attach(int kind, platform::WindowId window = 0, QPoint point = kInputPoint)
    {
        CurTarget.set({kind, 0, window ? window : chat, QString(), point.x(), point.y()});
    }

    // The journal and the pastes so far are not part of what is tested.
    void forget()
    {
        sim.journal.clear();
        sim.pastes.clear();
    }

    void send(int kind, const QString& html, bool post)
    {
        SendString({chat, kind, kInputPoint.x(), kInputPoint.y(), html, post}, env);
    }

    QString windowName(platform::WindowId w) const
    {
        if (w == chat)
            return QStringLiteral("chat");
        if (w && w == editor)
            return QStringLiteral("editor");
        return w ? QString::number(w) : QStringLiteral("nothing");
    }

    static QString payloadText(const platform::ClipboardPayload& p)
    {
        QStringList parts;
        for (const auto& n : p.named)
            parts << n.format;
        if (p.hasText)
            parts << QStringLiteral("text(%1)").arg(Visible(p.text));
        if (!p.image.isNull())
            parts << QStringLiteral("image");
        for (const QString& f : p.files)
            parts << QStringLiteral("file(%1)").arg(QFileInfo(f).fileName());
        return parts.join(QStringLiteral(", "));
    }

    // The journal, one readable step a line: "activate chat", "clip <what
    // was written>", "click x,y" (pointer moves left out), "wait n", and
    // each key chord as "Ctrl+V" (down order; " ~n" for the waits while
    // held; the release order when it is not the reverse; a paste shows
    // where it went and what it took).
    QStringList transcript()
    {
        std::lock_guard lock(sim.mutex);
        QStringList out;
        int paste = 0;
        const QList<SimEvent>& j = sim.journal;
        for (qsizetype i = 0; i < j.size(); ++i) {
            const SimEvent& e = j[i];
            switch (e.kind) {
            case SimEvent::Kind::Activate:
                out << QStringLiteral("activate ") + windowName(e.window) + (e.accepted ? "" : " refused");
                break;
            case SimEvent::Kind::ClipboardWrite:
                out << QStringLiteral("clip ") + payloadText(e.payload);
                break;
            case SimEvent::Kind::Wait:
                out << QStringLiteral("wait %1").arg(e.ms);
                break;
            case SimEvent::Kind::MouseMove:
                break;
            case SimEvent::Kind::MouseDown:
            case SimEvent::Kind::MouseUp: {
                const QString at = QStringLiteral("%1,%2").arg(e.point.x()).arg(e.point.y());
                qsizetype next = i + 1;
                while (next < j.size() && j[next].kind == SimEvent::Kind::MouseMove)
                    ++next;
                if (e.kind == SimEvent::Kind::MouseDown && next < j.size() && j[next].kind == SimEvent::Kind::MouseUp
                    && j[next].point == e.point) {
                    out << QStringLiteral("click ") + at;
                    i = next;
                } else {
                    out << (e.kind == SimEvent::Kind::MouseDown ? QStringLiteral("down ") : QStringLiteral("up ")) + at;
                }
                break;
            }
            case SimEvent::Kind::Note:
                break;
            case SimEvent::Kind::KeyDown:
            case SimEvent::Kind::KeyUp: {
                QList<int> downs, ups, held;
                int waited = 0;
                qsizetype k = i;
                for (; k < j.size(); ++k) {
                    const SimEvent& c = j[k];
                    if (c.kind == SimEvent::Kind::KeyDown) {
                        downs << c.vk;
                        held << c.vk;
                    } else if (c.kind == SimEvent::Kind::KeyUp) {
                        ups << c.vk;
                        held.removeOne(c.vk);
                    } else if (c.kind == SimEvent::Kind::Wait) {
                        waited += c.ms;
                    } else {
                        break;
                    }
                    if (held.isEmpty())
                        break;
                }
                QStringList names;
                for (int vk : downs)
                    names << KeyName(vk);
                QString chord = names.join(u'+');
                if (waited)
                    chord += QStringLiteral(" ~%1").arg(waited);
                QList<int> reversed(downs.rbegin(), downs.rend());
                if (!held.isEmpty()) {
                    chord += QStringLiteral(" (left down)");
                } else if (ups != reversed) {
                    QStringList upNames;
                    for (int vk : ups)
                        upNames << KeyName(vk);
                    chord += QStringLiteral(" (ups ") + upNames.join(u',') + u')';
                }
                if (downs.contains(17) && downs.contains(86) && paste < sim.pastes.size()) {
                    const auto& p = sim.pastes[paste++];
                    chord += QStringLiteral(" => ") + windowName(p.window) + QStringLiteral(": ") + payloadText(p.clipboard);
                }
                out << chord;
                i = std::min(k, j.size() - 1);
                break;
            }
            }
        }
        return out;
    }

    int savedDpi = 96;
    platform::WindowId chat = 0;
    platform::WindowId editor = 0;
    std::atomic<bool> sending{false};
    QList<std::int64_t> jobs;
    SendEnvironment env;
    QString reply;
};

// Steps written a line at a time, several on one line separated by " | ".
QStringList Steps(const char* text)
{
    QStringList steps;
    for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
        for (const QString& step : line.split(QStringLiteral(" | "))) {
            if (!step.trimmed().isEmpty())
                steps << step.trimmed();
        }
    }
    return steps;
}

// What every send leaves behind: the flag down, one after-send job, no key
// or button held, the pointer back home.
#define EXPECT_SEND_ENDED_CLEANLY()                                                                                    \
    do {                                                                                                               \
        EXPECT_FALSE(sending.load());                                                                                  \
        EXPECT_EQ(jobs, QList<std::int64_t>({30000}));                                                                 \
        EXPECT_TRUE(sim.keysDown.isEmpty());                                                                           \
        EXPECT_TRUE(sim.buttonsDown.isEmpty());                                                                        \
        EXPECT_EQ(sim.cursor, kHome);                                                                                  \
    } while (false)

// The main oracle: one reply (a line of text, a picture, a video) sent to
// every kind of client, pasting only and sending. The chat window is in
// front at the start; its input point is 300,400.
TEST_F(SendReplyTest, EachClientKindGetsItsOwnSequence)
{
    const struct {
        int kind;
        bool post;
        const char* steps;
        QString reply; // empty: the standard reply
    } cases[] = {
        // AliWangWang: text, picture and video pasted one by one, Enter
        // after each when sending.
        {11, true, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10 | wait 50 | activate chat | Enter ~50
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 25 | activate chat | Enter ~50
            wait 50 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
            wait 25 | activate chat | Enter ~50
        )x", {}},
        {11, false, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 50 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // Qianniu: STF into the rich-edit child, key S, then the video as a
        // file.
        {12, true, R"x(
            clip STF_TEXT | activate editor | wait 10 | Ctrl+V ~50 => editor: STF_TEXT
            activate chat | Alt+S ~50
            clip file(v1.mp4) | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        {12, false, R"x(
            clip STF_TEXT | activate editor | wait 10 | Ctrl+V ~50 => editor: STF_TEXT
            clip file(v1.mp4) | activate chat | wait 100 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // DingTalk: the text lines, pictures with Enter, videos without.
        {13, true, R"x(
            activate chat | click 300,400
            clip text(hello) | activate chat | click 300,400 | wait 10 | Ctrl+V => chat: text(hello) | wait 10 | wait 10
            wait 50 | activate chat | Enter ~50
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 25 | activate chat | Enter ~50
            wait 50 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        {13, false, R"x(
            activate chat | click 300,400
            clip text(hello) | activate chat | click 300,400 | wait 10 | Ctrl+V => chat: text(hello) | wait 10 | wait 10
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 50 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // QiDian: QQ rich-edit XML, Alt+S.
        {20, true, R"x(
            clip QQ_Unicode_RichEdit_Format | click 300,400 | Ctrl+V => chat: QQ_Unicode_RichEdit_Format | wait 10
            activate chat | Alt+S ~50
        )x", {}},
        {20, false, R"x(
            clip QQ_Unicode_RichEdit_Format | click 300,400 | Ctrl+V => chat: QQ_Unicode_RichEdit_Format | wait 10
        )x", {}},
        // WeChat customer-service assistant: the text lines; its table row
        // says Enter.
        {22, true, R"x(
            clip text(hello\r\n\r\n\r\n\r\n\r\n) | activate chat | click 300,400 | wait 10
            Ctrl+V => chat: text(hello\r\n\r\n\r\n\r\n\r\n) | wait 10 | wait 10
            activate chat | Enter ~50
        )x", {}},
        {22, false, R"x(
            clip text(hello\r\n\r\n\r\n\r\n\r\n) | activate chat | click 300,400 | wait 10
            Ctrl+V => chat: text(hello\r\n\r\n\r\n\r\n\r\n) | wait 10 | wait 10
        )x", {}},
        // A kind without a row in the send-key table falls back to Alt+S.
        {25, true, R"x(
            clip HTML Format | click 300,400 | Ctrl+V => chat: HTML Format | wait 10 | wait 10
            clip file(v1.mp4) | wait 25 | Ctrl+V => chat: file(v1.mp4) | wait 10
            wait 50 | activate chat | Alt+S ~50
        )x", {}},
        // WeCom: CF_HTML, the video again as a file.
        {28, true, R"x(
            clip HTML Format | click 300,400 | Ctrl+V => chat: HTML Format | wait 10 | wait 10
            clip file(v1.mp4) | wait 25 | Ctrl+V => chat: file(v1.mp4) | wait 10
            wait 50 | activate chat | Alt+S ~50
        )x", {}},
        {28, false, R"x(
            clip HTML Format | click 300,400 | Ctrl+V => chat: HTML Format | wait 10 | wait 10
            clip file(v1.mp4) | wait 25 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // WeChat: 100 ms before and 200 ms after the paste.
        {29, true, R"x(
            clip WeChat_RichEdit_Format | click 300,400 | wait 100
            Ctrl+V => chat: WeChat_RichEdit_Format | wait 10 | wait 200
            activate chat | Alt+S ~50
        )x", {}},
        {29, false, R"x(
            clip WeChat_RichEdit_Format | click 300,400 | wait 100
            Ctrl+V => chat: WeChat_RichEdit_Format | wait 10 | wait 200
        )x", {}},
        // Pinduoduo: JSON, the video as a file, then every key that might
        // send, and the line break taken back.
        {30, true, R"x(
            clip Pdd Json Format | click 300,400 | Ctrl+V => chat: Pdd Json Format | wait 10
            clip file(v1.mp4) | wait 50 | Ctrl+V => chat: file(v1.mp4) | wait 10
            activate chat | Enter ~50 | Ctrl+Enter | wait 10 | Shift+Enter | wait 10
            Back | wait 10 | Back | wait 10
        )x", {}},
        {30, false, R"x(
            clip Pdd Json Format | click 300,400 | Ctrl+V => chat: Pdd Json Format | wait 10
            clip file(v1.mp4) | wait 50 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // The comma list: parts one by one, then the two clicks 23 pixels
        // off the input point, counted from the window's corner (100,200).
        {31, true, R"x(
            clip text(hi) | activate chat | Ctrl+V ~50 => chat: text(hi)
            clip image | activate chat | Ctrl+V ~50 => chat: image
            activate chat | down 423,623 | wait 25 | up 423,623 | down 423,600 | wait 25 | up 423,600
        )x", QStringLiteral("hi,<%1>")},
        {31, false, R"x(
            clip text(hi) | activate chat | Ctrl+V ~50 => chat: text(hi)
            clip image | activate chat | Ctrl+V ~50 => chat: image
        )x", QStringLiteral("hi,<%1>")},
        // Knock: videos first; the HTML pasted with Ctrl and V released in
        // the order they went down; pasting only goes to the end first.
        {32, true, R"x(
            clip file(v1.mp4) | Ctrl+V => chat: file(v1.mp4) | wait 10 | wait 1000 | activate chat | Enter ~50
            clip HTML Format | activate chat | wait 100 | click 300,400
            Ctrl+V (ups Ctrl,V) => chat: HTML Format
            activate chat | Enter ~50
        )x", {}},
        {32, false, R"x(
            clip file(v1.mp4) | Ctrl+V => chat: file(v1.mp4) | wait 10
            clip HTML Format | activate chat | wait 100 | click 300,400
            End | Ctrl+V (ups Ctrl,V) => chat: HTML Format
        )x", {}},
        // Feishu: like AliWangWang with long waits.
        {50, true, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10 | wait 50 | activate chat | Enter ~50
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 2000 | activate chat | Enter ~50
            wait 2000 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
            wait 2000 | activate chat | Enter ~50
        )x", {}},
        {50, false, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10
            wait 2000 | clip file(v1.mp4) | click 300,400 | Ctrl+V => chat: file(v1.mp4) | wait 10
        )x", {}},
        // 58 招财猫: the text only.
        {70, true, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10 | wait 50 | activate chat | Enter ~50
        )x", {}},
        {70, false, R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n\r\n)
            Ctrl+V => chat: text(hello\r\n\r\n\r\n) | wait 10
        )x", {}},
        // Kuaishou: CF_HTML with the pictures embedded, Enter 100 ms later.
        {81, true, R"x(
            clip HTML Format | activate chat | wait 100 | click 300,400
            Ctrl+V (ups Ctrl,V) => chat: HTML Format
            wait 100 | activate chat | Enter ~50
        )x", {}},
        {81, false, R"x(
            clip HTML Format | activate chat | wait 100 | click 300,400
            End | Ctrl+V (ups Ctrl,V) => chat: HTML Format
        )x", {}},
        // Chrome: item by item, Enter after each line of media even when
        // only pasting, no click.
        {90, true, R"x(
            clip text(hello\r\n) | wait 25 | Ctrl+V => chat: text(hello\r\n) | wait 10
            clip image | wait 25 | Ctrl+V => chat: image | wait 10 | activate chat | Enter ~50
            clip file(v1.mp4) | wait 25 | Ctrl+V => chat: file(v1.mp4) | wait 10 | activate chat | Enter ~50
            wait 25 | activate chat | Enter ~50 | Ctrl+Enter | wait 10 | Shift+Enter | wait 10
            Back | wait 10 | Back | wait 10
        )x", {}},
        {90, false, R"x(
            clip text(hello\r\n) | wait 25 | Ctrl+V => chat: text(hello\r\n) | wait 10
            clip image | wait 25 | Ctrl+V => chat: image | wait 10 | activate chat | Enter ~50
            clip file(v1.mp4) | wait 25 | Ctrl+V => chat: file(v1.mp4) | wait 10 | activate chat | Enter ~50
        )x", {}},
        // The program's own container: nothing.
        {98, true, "", {}},
        {98, false, "", {}},
    };
    editor = sim.addWindow({.className = "RichEditComponent", .rect = {120, 500, 700, 100}, .parent = chat});
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1, %2").arg(c.kind).arg(c.post ? "sending" : "pasting").toStdString());
        attach(c.kind);
        platform::current().windows().activate(chat);
        forget();
        jobs.clear();

        send(c.kind, c.reply.isEmpty() ? reply : c.reply.arg(Url(png)), c.post);

        EXPECT_EQ(Text(transcript()), Text(Steps(c.steps)));
        EXPECT_SEND_ENDED_CLEANLY();
    }
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(SendReplyTest, RepliesAreCutAtLowerCaseRules)
{
    QStringList parts;
    const struct {
        const char* html;
        QStringList messages;
    } cases[] = {
        {"<p>a</p><hr><p>b</p>", {"<p>a</p>", "<p>b</p>"}},
        {"a<hr><br>b<HR><BR>c", {"a", "b", "c"}},
        {"a<HR>b", {"a<HR>b"}},
        {"<hr>", {}},
        {"<hr><hr>a<hr>", {"a"}},
        {"<body>x<hr>y</body>", {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        parts.clear();
        SplitAtHr(QString::fromUtf8(c.html), parts);
        EXPECT_EQ(Text(parts), Text(c.messages));
    }
}

// Three messages: only the first clicks into the input box, each gets its
// own send key.
TEST_F(SendReplyTest, EveryMessageIsSentAndOnlyTheFirstClicks)
{
    const struct {
        int kind;
        const char* format;
        const char* key;
    } cases[] = {
        {28, "HTML Format", "Alt+S ~50"},
        {29, "WeChat_RichEdit_Format", "Alt+S ~50"},
        {30, "Pdd Json Format", "Enter ~50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        attach(c.kind);
        forget();
        jobs.clear();

        send(c.kind, QStringLiteral("<p>one</p><hr><p>two</p><hr><br><p>three</p>"), true);

        const QStringList steps = transcript();
        EXPECT_EQ(Text(steps.filter(QStringLiteral("click "))), "click 300,400");
        const QStringList pastes = steps.filter(QRegularExpression("^Ctrl\\+V =>"));
        ASSERT_EQ(pastes.size(), 3);
        EXPECT_LT(steps.indexOf(QStringLiteral("click 300,400")), steps.indexOf(pastes.first()));
        EXPECT_EQ(steps.filter(QString::fromUtf8(c.key)).size(), 3);
        ASSERT_EQ(sim.pastes.size(), 3);
        const QStringList texts = {"one", "two", "three"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(sim.pastes[i].clipboard.named.size(), 1);
            EXPECT_EQ(Text(sim.pastes[i].clipboard.named[0].format), c.format);
            EXPECT_TRUE(sim.pastes[i].clipboard.named[0].bytes.contains(texts[i].toUtf8())) << i;
        }
        EXPECT_SEND_ENDED_CLEANLY();
    }

    // A reply that is only a rule has no message; an upper-case rule cuts
    // nothing.
    for (const auto& [html, pastes] : {std::pair{"<hr>", 0}, std::pair{"<p>a</p><HR><p>b</p>", 1}}) {
        SCOPED_TRACE(html);
        attach(29);
        forget();
        jobs.clear();
        send(29, QString::fromUtf8(html), true);
        EXPECT_EQ(sim.pastes.size(), pastes);
        EXPECT_EQ(transcript().filter(QStringLiteral("Alt+S")).size(), pastes);
        EXPECT_SEND_ENDED_CLEANLY();
    }
}

TEST_F(SendReplyTest, ASendWhileAnotherRunsDoesNothing)
{
    attach(29);
    int dpiRefreshes = 0;
    env.refreshDpi = [&dpiRefreshes] { ++dpiRefreshes; };
    int nestedSteps = -1;
    sim.onWait = [&](int) {
        if (nestedSteps >= 0)
            return;
        const qsizetype before = sim.journal.size();
        send(29, QStringLiteral("<p>second</p>"), true);
        nestedSteps = int(sim.journal.size() - before);
    };
    send(29, QStringLiteral("<p>first</p>"), true);

    EXPECT_EQ(nestedSteps, 0);
    EXPECT_EQ(dpiRefreshes, 1);
    ASSERT_EQ(sim.pastes.size(), 1);
    EXPECT_TRUE(sim.pastes[0].clipboard.named[0].bytes.contains("first"));
    EXPECT_SEND_ENDED_CLEANLY(); // one job: the refused send posted none

    // Once it has ended, the next one goes.
    sim.onWait = nullptr;
    jobs.clear();
    send(29, QStringLiteral("<p>third</p>"), true);
    EXPECT_EQ(sim.pastes.size(), 2);
    EXPECT_EQ(jobs.size(), 1);
}

// The docking job may attach another window while a send waits: the send
// keeps the click point, the window it brings back to the front and the
// send key it started with.
TEST_F(SendReplyTest, ATargetChangeDuringTheSendChangesNothingOfIt)
{
    const platform::WindowId other = sim.addWindow({.className = "Other", .rect = {900, 0, 300, 300}});
    platform::current().windows().activate(chat);
    attach(81);
    forget();
    sim.onWait = [&](int) {
        CurTarget.set({29, 0, other, QString(), 950, 50});
        // The user clicks another window meanwhile.
        std::lock_guard lock(sim.mutex);
        sim.foregroundWindow = other;
    };

    send(81, QStringLiteral("<p>x</p><hr><p>y</p>"), true);

    EXPECT_EQ(Text(transcript()), Text(Steps(R"x(
        clip HTML Format | activate chat | wait 100 | click 300,400 | activate chat
        Ctrl+V (ups Ctrl,V) => chat: HTML Format | wait 100 | activate chat | Enter ~50
        clip HTML Format | activate chat | wait 100 | activate chat
        Ctrl+V (ups Ctrl,V) => chat: HTML Format | wait 100 | activate chat | Enter ~50
    )x")));
    EXPECT_SEND_ENDED_CLEANLY();
}

// A paste that cannot happen takes its send key with it; the rest of the
// reply still goes.
TEST_F(SendReplyTest, NoKeyFollowsAPasteThatDidNotHappen)
{
    const struct {
        const char* name;
        int kind;
        QString html;
        bool writable;                   // the clipboard at the start
        std::function<void(int)> onWait; // what happens during the waits
        const char* steps;
    } cases[] = {
        {"the clipboard refuses the text, then takes the picture and the next message", 11,
         QStringLiteral("<p>hello</p><p><img src=\"%1\"></p><hr><p>bye</p>"), false,
         [this](int) { sim.clipboardWritable = true; }, R"x(
            activate chat | click 300,400
            wait 50 | clip image | click 300,400 | Ctrl+V => chat: image | wait 10 | wait 25 | activate chat | Enter ~50
            activate chat | click 300,400 | clip text(bye\r\n) | Ctrl+V => chat: text(bye\r\n) | wait 10
            wait 50 | activate chat | Enter ~50
        )x"},
        {"the clipboard refuses everything", 29, QStringLiteral("<p>a</p><hr><p>b</p>"), false, nullptr, ""},
        {"no rich-edit child: the draft is not sent", 12, QStringLiteral("<p>a</p>"), true, nullptr, ""},
        {"nothing to build", 29, QStringLiteral("<p></p>"), true, nullptr, ""},
        {"the window goes while Enter is down", 11, QStringLiteral("<p>hello</p><p><img src=\"%1\"></p><hr><p>bye</p>"),
         true,
         [this](int) {
             if (sim.keysDown.contains(13))
                 sim.removeWindow(chat);
         },
         R"x(
            activate chat | click 300,400 | clip text(hello\r\n\r\n) | Ctrl+V => chat: text(hello\r\n\r\n) | wait 10
            wait 50 | activate chat | Enter ~50
            wait 50 | activate chat refused
        )x"},
        {"the window goes while the comma list's button is down", 31, QStringLiteral("a"), true,
         [this](int) {
             if (sim.buttonsDown.contains(1))
                 sim.removeWindow(chat);
         },
         R"x(
            clip text(a) | activate chat | Ctrl+V ~50 => chat: text(a)
            activate chat | down 423,623 | wait 25 | up 423,623
        )x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!platform::current().windows().exists(chat))
            chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        platform::current().windows().activate(chat);
        attach(c.kind);
        sim.clipboardWritable = c.writable;
        sim.onWait = c.onWait;
        forget();
        jobs.clear();

        const QString html = c.html.contains(QLatin1String("%1")) ? c.html.arg(Url(png)) : c.html;
        SendString({chat, c.kind, kInputPoint.x(), kInputPoint.y(), html, true}, env);

        EXPECT_EQ(Text(transcript()), Text(Steps(c.steps)));
        EXPECT_SEND_ENDED_CLEANLY();
        sim.onWait = nullptr;
        sim.clipboardWritable = true;
    }
}

// Media the routes read themselves obey the same folders as the payloads:
// anything else is a missing file, never pasted.
TEST_F(SendReplyTest, MediaOutsideTheFoldersAreNeverPasted)
{
    const QString outsideUrl = Url(outside);
    const struct {
        int kind;
        QString html;
        QStringList prompts;
    } cases[] = {
        {11, QStringLiteral("<p>a</p><p><img src=\"%1\"></p><p><video src=\"%1\"></video></p>").arg(outsideUrl),
         {MissingPictureMessage(outside), MissingVideoMessage(outside)}},
        {28, QStringLiteral("<p>a</p><p><img src=\"%1\"><video src=\"%2\"></video></p>").arg(outsideUrl, Url(video1)),
         {MissingFilesMessage({outside})}},
        {32, QStringLiteral("<p>a</p><video src=\"%1\"></video>").arg(outsideUrl), {MissingVideoMessage(outside),
                                                                                      MissingPictureMessage(outside)}},
        {31, QStringLiteral("a,<%1>").arg(outsideUrl), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        attach(c.kind);
        forget();
        sink.clear();

        send(c.kind, c.html, true);

        QStringList prompts;
        for (const auto& call : sink.calls())
            prompts << call.text;
        EXPECT_EQ(Text(prompts), Text(c.prompts));
        ASSERT_FALSE(sim.pastes.isEmpty());
        for (const auto& p : sim.pastes) {
            EXPECT_TRUE(p.clipboard.image.isNull());
            EXPECT_FALSE(p.clipboard.files.contains(outside));
            for (const auto& n : p.clipboard.named)
                EXPECT_FALSE(n.bytes.contains("outside")) << n.format.toStdString();
        }
    }
}

// The CF_HTML routes hand the client every reference of the reply, not only
// picture sources: none of them may name a file outside the media folders,
// while remote addresses stay.
TEST_F(SendReplyTest, CfHtmlCarriesNoOtherLocalReference)
{
    const QString reply =
        QStringLiteral("<p>a<img src=\"%1\" srcset=\"%2 2x\"></p><p style=\"background:url('%2')\">b</p>"
                       "<picture><source srcset=\"%2\"><source src=\"%2\"></picture><iframe src=\"%2\"></iframe>"
                       "<object data=\"%2\"></object><embed src=%2><video poster=\"%2\" src=\"%3\"></video>"
                       "<style>p{background:url(%2)}</style><img src=\"%1\" srcset=\"https://h.invalid/r.png 1x\">")
            .arg(Url(png), Url(outside), Url(video1));
    for (int kind : {23, 28, 96, 97, 32, 81}) {
        SCOPED_TRACE(kind);
        attach(kind);
        forget();
        sink.clear();

        send(kind, reply, true);

        EXPECT_TRUE(sink.calls().isEmpty());
        int html = 0;
        for (const auto& p : sim.pastes) {
            EXPECT_FALSE(p.clipboard.files.contains(outside));
            for (const auto& n : p.clipboard.named) {
                if (n.format != QLatin1String("HTML Format"))
                    continue;
                ++html;
                EXPECT_FALSE(n.bytes.contains("outside")) << n.bytes.toStdString();
                EXPECT_TRUE(n.bytes.contains("https://h.invalid/r.png 1x")) << n.bytes.toStdString();
            }
        }
        EXPECT_EQ(html, 1);
    }
}

TEST_F(SendReplyTest, SplitOutVideosTakesOutTheVideosThatCanBeSent)
{
    const QString html = QStringLiteral("<p>a</p><video src=\"%1\"></video><p>b<video src=\"%2\"></video></p>"
                                        "<VIDEO src=\"%3\"></VIDEO>")
                             .arg(Url(video1), Url(outside), Url(video2));
    // 取消: the missing one stays, the others go.
    QString cancelled = html;
    EXPECT_EQ(Text(SplitOutVideos(cancelled, Recording())), Text({video1, video2}));
    EXPECT_EQ(Text(cancelled), Text(QStringLiteral("<p>a</p><p>b<video src=\"%1\"></video></p>").arg(Url(outside))));
    EXPECT_EQ(Text(prompts), Text(MissingVideoMessage(outside)));

    // 确定: the list so far, the reply untouched.
    answer = true;
    QString edited = html;
    EXPECT_EQ(Text(SplitOutVideos(edited, Recording())), Text(video1));
    EXPECT_EQ(Text(edited), Text(html));
}


} // namespace
