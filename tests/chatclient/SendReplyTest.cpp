// Sending a reply into a chat window of the sim desktop: what each client
// kind's route does (the journal of activations, clicks, clipboard writes,
// key chords and waits), the cut into messages, the send guard, and the
// sends that must stop before a key: a failed paste, a vanished window.

#include "chatclient/SendReply.h"

#include "chatclient/ChatTarget.h"
#include "core/Gcommon.h"
#include "PayloadFixture.h"
#include "chatclient/SendKeys.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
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
// A list is joined with newlines, so a mismatch shows as a line diff with one entry per line; an
// empty list and a list holding one empty string both become an empty string.
std::string Text(const QStringList& l)
{
    return l.join(u'\n').toStdString();
}

// Names the key codes the transcript prints. Letters A to Z print as themselves, so 86 becomes "V"
// and 65 becomes "A". Any other unnamed code prints as its decimal number, so an unexpected key
// still shows up in a diff.
QString KeyName(int vk)
{
    switch (vk) {
    case 8: return QStringLiteral("Back");
    case 13: return QStringLiteral("Enter");
    case 16: return QStringLiteral("Shift");
    case 17: return QStringLiteral("Ctrl");
    case 18: return QStringLiteral("Alt");
    case 35: return QStringLiteral("End");
    case 46: return QStringLiteral("Delete");
    default:
        if (vk >= 'A' && vk <= 'Z')
            return QString(QChar(vk));
        return QString::number(vk);
    }
}

// Escapes carriage returns, line feeds and NUL characters so that a clipboard text fits on one
// transcript line, and so that expected steps can spell them as \r, \n and \0. For example,
// "hello" followed by CR LF reads hello\r\n.
QString Visible(QString text)
{
    text.replace(QLatin1String("\r"), QLatin1String("\\r"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    text.replace(QChar(0), QLatin1String("\\0"));
    return text;
}

// Fixture that drives SendString, SendFile, SendFast and PasteTextIntoWindow against the simulated
// platform, with a chat window in front. It records each posted after-send job instead of running
// it, and it turns the simulator's journal into a readable transcript that the tests compare with
// expected steps.
class SendReplyTest : public PayloadTest {
protected:
    // Pins the DPI, loads the send-key table that the routes look up, creates the chat window at
    // 100,200 with size 800x600, brings it to the front and homes the cursor. The default
    // attachment is kind 29 at the input point.
    void SetUp() override
    {
        PayloadTest::SetUp();
        // ScreenDpi is a global, so the value it had before is kept here and restored in TearDown.
        // Pinning it to 96 keeps the pixel positions in the expected steps independent of the
        // machine running the tests.
        savedDpi = ScreenDpi;
        ScreenDpi = 96;
        LoadSendHotKeyTable();
        chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        platform::current().windows().activate(chat);
        sim.cursor = kHome;
        attach(29);
        env.sending = &sending;
        env.target = &target;
        // Each after-send job is recorded only by its delay. The clean-end macros expect exactly
        // one such delay per finished send.
        env.postAfterSend = [this](std::int64_t delay) { jobs.append(delay); };
        // The standard reply is one line of text, one picture and one video, each in its own
        // paragraph. The case table shows how each kind splits these three parts into pastes or
        // merges them.
        reply = QStringLiteral("<p>hello</p><p><img src=\"%1\"></p><p><video src=\"%2\"></video></p>")
                    .arg(Url(png), Url(video1));
        // Setup's own activation is cleared here, so every transcript starts with the send under
        // test.
        forget();
    }

    void TearDown() override
    {
        // The wait hook a test installs captures this fixture, so it is cleared before the fixture
        // goes away.
        sim.onWait = nullptr;
        ScreenDpi = savedDpi;
    }

    // Sets the attached target that the sends see: the kind from its number, the given window (or
    // the chat window when 0 is passed) and the click point, which defaults to kInputPoint.
    void attach(int kind, platform::WindowId window = 0, QPoint point = kInputPoint)
    {
        target.set({ClientKindFromNumber(kind), 0, window ? window : chat, QString(), point.x(), point.y()});
    }

    // The journal and the pastes so far are not part of what is tested.
    void forget()
    {
        sim.journal.clear();
        sim.pastes.clear();
    }

    // Sends html as one reply to the chat window at the input point; post chooses between sending
    // and pasting only. env supplies the busy flag, the attached target and the after-send job
    // hook.
    void send(int kind, const QString& html, bool post)
    {
        SendString({chat, ClientKindFromNumber(kind), kInputPoint.x(), kInputPoint.y(), html, post}, env);
    }

    // Maps window ids to the names used in expected steps; a zero id prints as "nothing" and any
    // other unknown window as its number. The w test is needed because editor is 0 when no
    // rich-edit child exists, and without it a zero id would print as "editor".
    QString windowName(platform::WindowId w) const
    {
        if (w == chat)
            return QStringLiteral("chat");
        if (w && w == editor)
            return QStringLiteral("editor");
        return w ? QString::number(w) : QStringLiteral("nothing");
    }

    // Describes a payload in a fixed order: named formats by name, then escaped text, then
    // "image", then each file by its base name, all comma separated. A payload holding only v1.mp4
    // reads file(v1.mp4). Bytes of named formats are left out, so tests check their contents
    // separately.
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
        // The journal and the pastes are read under the simulator's mutex; the target-change test
        // takes the same lock when it moves the foreground.
        std::lock_guard lock(sim.mutex);
        QStringList out;
        // Index into sim.pastes. Each Ctrl+V chord takes the next recorded paste, so chords and
        // paste records must pair up in order.
        int paste = 0;
        const QList<SimEvent>& j = sim.journal;
        for (qsizetype i = 0; i < j.size(); ++i) {
            const SimEvent& e = j[i];
            switch (e.kind) {
            case SimEvent::Kind::Activate:
                // A refused activation stays in the transcript, marked "refused"; this is how a
                // vanished window shows up in the expected steps.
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
                // A down followed by an up at the same point, with only pointer moves between
                // them, collapses into one click. A wait between them, or a different point,
                // leaves separate lines, as with the comma list's held button: down 423,623 | wait
                // 25 | up 423,623.
                qsizetype next = i + 1;
                while (next < j.size() && j[next].kind == SimEvent::Kind::MouseMove)
                    ++next;
                if (e.kind == SimEvent::Kind::MouseDown && next < j.size() && j[next].kind == SimEvent::Kind::MouseUp
                    && j[next].point == e.point) {
                    out << QStringLiteral("click ") + at;
                    // Jumps to the up so that it is not printed a second time.
                    i = next;
                } else {
                    out << (e.kind == SimEvent::Kind::MouseDown ? QStringLiteral("down ") : QStringLiteral("up ")) + at;
                }
                break;
            }
            // Notes are not steps and are left out.
            case SimEvent::Kind::Note:
                break;
            case SimEvent::Kind::KeyDown:
            case SimEvent::Kind::KeyUp: {
                // Gathers one chord, from this event until every key pressed so far is released.
                // downs keeps the press order, ups the release order, and held the keys still
                // down. Waits inside the chord are summed, so Enter held across a 50 ms wait reads
                // "Enter ~50".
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
                        // Any other kind of event ends the chord early; keys still held are then
                        // reported as "(left down)".
                        break;
                    }
                    // The check runs after each event, so the chord ends at the first event that
                    // leaves nothing held. A key-up with no matching down makes a chord of one
                    // event.
                    if (held.isEmpty())
                        break;
                }
                QStringList names;
                for (int vk : downs)
                    names << KeyName(vk);
                QString chord = names.join(u'+');
                if (waited)
                    chord += QStringLiteral(" ~%1").arg(waited);
                // The expected release order is the reverse of the press order. Ctrl down, V down,
                // V up, Ctrl up prints as plain Ctrl+V, while Ctrl up before V up prints "(ups
                // Ctrl,V)".
                QList<int> reversed(downs.rbegin(), downs.rend());
                if (!held.isEmpty()) {
                    chord += QStringLiteral(" (left down)");
                } else if (ups != reversed) {
                    QStringList upNames;
                    for (int vk : ups)
                        upNames << KeyName(vk);
                    chord += QStringLiteral(" (ups ") + upNames.join(u',') + u')';
                }
                // A chord holding Ctrl (17) and V (86) is a paste. It is matched with the next
                // paste record to show which window received it and what the clipboard held. A
                // paste chord with no record left shows no arrow.
                if (downs.contains(17) && downs.contains(86) && paste < sim.pastes.size()) {
                    const auto& p = sim.pastes[paste++];
                    chord += QStringLiteral(" => ") + windowName(p.window) + QStringLiteral(": ") + payloadText(p.clipboard);
                }
                out << chord;
                // Resumes after the chord's last event. k equals the journal size when the journal
                // ran out mid-chord, so it is clamped to the last index before the loop's
                // increment.
                i = std::min(k, j.size() - 1);
                break;
            }
            }
        }
        return out;
    }

    // DPI before SetUp, restored in TearDown.
    int savedDpi = 96;
    platform::WindowId chat = 0;
    platform::WindowId editor = 0;
    // Busy flag shared with the send code through env. Tests check that it is down after each
    // send, and set it up to simulate a send already running.
    std::atomic<bool> sending{false};
    // The attached chat window the sends are given.
    TTargetHolder target;
    // Delays of the after-send jobs posted so far, in posting order.
    QList<std::int64_t> jobs;
    SendEnvironment env;
    QString reply;
};

// Steps written a line at a time, several on one line separated by " | ".
QStringList Steps(const char* text)
{
    // Splits on newlines and on " | ", trims each step and drops empty ones. The raw strings'
    // indentation and their blank first and last lines vanish, and an empty text gives no steps.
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
    // Each case gives the client kind, whether to send or only paste, and the expected transcript.
    // A case may also carry a reply of its own, whose %1 becomes the PNG's URL. The counts of \r\n
    // after "hello" differ by kind because each route turns the paragraphs into line breaks its
    // own way.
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
    // The rich-edit child lies inside the chat window's rectangle and stays for every case. Only
    // some routes paste into it, such as Qianniu's STF paste, which shows as "editor".
    editor = sim.addWindow({.className = "RichEditComponent", .rect = {120, 500, 700, 100}, .parent = chat});
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1, %2").arg(c.kind).arg(c.post ? "sending" : "pasting").toStdString());
        attach(c.kind);
        // Each case starts with the chat window in front again, because a route may have activated
        // the editor.
        platform::current().windows().activate(chat);
        forget();
        // Cleared so that the clean-end check sees only this send's job.
        jobs.clear();

        // Only the comma-list cases carry their own reply, hi,<%1>, with the PNG's URL put in.
        send(c.kind, c.reply.isEmpty() ? reply : c.reply.arg(Url(png)), c.post);

        // Whole transcripts are compared as text, so a failing case prints a line diff of its
        // steps.
        EXPECT_EQ(Text(transcript()), Text(Steps(c.steps)));
        EXPECT_SEND_ENDED_CLEANLY();
    }
    // None of the cases may raise a prompt: the standard reply names only files inside the media
    // folders.
    EXPECT_EQ(sink.callCount(), 0);
}

TEST_F(SendReplyTest, RepliesAreCutAtLowerCaseRules)
{
    QStringList parts;
    // A lower-case <hr> cuts, and so does <HR> followed by <BR>, but a lone <HR> stays in the
    // text. A <br> right after a rule goes with the rule, empty pieces vanish, and a body wrapper
    // is dropped: "a<hr><br>b<HR><BR>c" gives a, b and c.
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
        // Cleared each case so that earlier results do not mix in.
        parts.clear();
        SplitAtHr(QString::fromUtf8(c.html), parts);
        EXPECT_EQ(Text(parts), Text(c.messages));
    }
}

// Three messages: only the first clicks into the input box, each gets its
// own send key.
TEST_F(SendReplyTest, EveryMessageIsSentAndOnlyTheFirstClicks)
{
    // Kinds 28 and 29 send with Alt+S and kind 30 with Enter. Each message must arrive as its own
    // paste in the kind's named format.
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

        // Three messages; the last one follows <hr><br>, which cuts like a plain rule.
        send(c.kind, QStringLiteral("<p>one</p><hr><p>two</p><hr><br><p>three</p>"), true);

        const QStringList steps = transcript();
        // Exactly one click in the whole transcript, at the input point.
        EXPECT_EQ(Text(steps.filter(QStringLiteral("click "))), "click 300,400");
        const QStringList pastes = steps.filter(QRegularExpression("^Ctrl\\+V =>"));
        ASSERT_EQ(pastes.size(), 3);
        // The click comes before the first paste, so it is the first message that clicks.
        EXPECT_LT(steps.indexOf(QStringLiteral("click 300,400")), steps.indexOf(pastes.first()));
        // The filter matches substrings, so "Enter ~50" counts only the held Enter. Pinduoduo's
        // extra Ctrl+Enter and Shift+Enter chords have no hold wait and stay out of the count.
        EXPECT_EQ(steps.filter(QString::fromUtf8(c.key)).size(), 3);
        ASSERT_EQ(sim.pastes.size(), 3);
        const QStringList texts = {"one", "two", "three"};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(sim.pastes[i].clipboard.named.size(), 1);
            EXPECT_EQ(Text(sim.pastes[i].clipboard.named[0].format), c.format);
            // Each paste carries its own message's text, in message order.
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
    // Counts DPI refreshes; the single refresh must come from the outer send.
    env.refreshDpi = [&dpiRefreshes] { ++dpiRefreshes; };
    int nestedSteps = -1;
    // At the first wait of the outer send, a second send is started from inside it. nestedSteps
    // records how many journal events that send added, and it must be zero.
    sim.onWait = [&](int) {
        // Once nestedSteps is set, later waits, including any inside the nested send, do not start
        // another send.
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
    // The only paste is the outer message.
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
    // A second window beside the chat window. At every wait, the hook attaches it as WeChat with
    // its own point and puts it in front.
    const platform::WindowId other = sim.addWindow({.className = "Other", .rect = {900, 0, 300, 300}});
    platform::current().windows().activate(chat);
    attach(81);
    forget();
    sim.onWait = [&](int) {
        target.set({ClientKind::WeChat, 0, other, QString(), 950, 50});
        // The user clicks another window meanwhile.
        std::lock_guard lock(sim.mutex);
        sim.foregroundWindow = other;
    };

    send(81, QStringLiteral("<p>x</p><hr><p>y</p>"), true);

    // The transcript still activates and pastes into chat, clicks 300,400 and sends with Enter,
    // kind 81's key, although the target now says WeChat, which would use Alt+S. The added
    // "activate chat" after each click or wait is the send bringing chat back in front, and the
    // second message has no click.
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
    // In every case no send key follows a paste that did not happen. The first case loses its text
    // and that text's Enter but still sends the picture and the next message. Four cases produce
    // no steps at all. The vanished-window cases stop at the refused activation or at the released
    // button.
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
             // Removes the chat window while Enter (13) is held after the text. The next
             // activation, for the picture, is refused, and nothing of the reply follows it.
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
             // Removes the chat window while a button is held for the first of the comma list's
             // two clicks. The transcript ends with that button's up, and the second click never
             // comes.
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
        // An earlier case may have removed the chat window; a new one gets the same class, title
        // and rectangle, so the click points stay the same.
        if (!platform::current().windows().exists(chat))
            chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        platform::current().windows().activate(chat);
        attach(c.kind);
        // Each case sets its own clipboard state and wait hook; both are reset after the checks.
        sim.clipboardWritable = c.writable;
        sim.onWait = c.onWait;
        forget();
        jobs.clear();

        // Only some cases hold a %1; QString::arg warns when the string has no place marker.
        const QString html = c.html.contains(QLatin1String("%1")) ? c.html.arg(Url(png)) : c.html;
        SendString({chat, ClientKindFromNumber(c.kind), kInputPoint.x(), kInputPoint.y(), html, true}, env);

        EXPECT_EQ(Text(transcript()), Text(Steps(c.steps)));
        EXPECT_SEND_ENDED_CLEANLY();
        // Reset so that the next case starts from a writable clipboard with no hook.
        sim.onWait = nullptr;
        sim.clipboardWritable = true;
    }
}

// The routes that paste a message's pictures one by one (kinds 90 and 11
// here): each one pasted is the picture of its own file, in the order of the
// message, also where the same file comes twice and where pictures before
// it could not be read.
TEST_F(SendReplyTest, EachPictureOfAMessageIsPastedInItsTurn)
{
    // Three PNGs of different sizes (2x3, 3x2 and 4x1) and colours, each with its own first pixel,
    // so that any two pasted images can be told apart.
    QList<QImage> images;
    QStringList files;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        QImage image(i + 2, 3 - i, QImage::Format_RGB32);
        image.fill(colours[i]);
        image.setPixel(0, 0, qRgb(i, 2 * i, 3 * i));
        files << media + QStringLiteral("/p%1.png").arg(i);
        ASSERT_TRUE(image.save(files.last(), "PNG"));
        images << image;
    }
    auto img = [](const QString& file) { return QStringLiteral("<p><img src=\"%1\"></p>").arg(Url(file)); };
    // Seven pictures follow the text: file 0, an empty file, file 1, a GIF, file 0 again, a file
    // outside the folders, and file 2. Only the four readable PNGs, 0, 1, 0 and 2 in that order,
    // may arrive as images.
    const QString html = QStringLiteral("<p>看图</p>") + img(files[0]) + img(emptyFile) + img(files[1]) + img(gif)
                         + img(files[0]) + img(outside) + img(files[2]);
    for (const int kind : {90, 11}) {
        SCOPED_TRACE(kind);
        attach(kind);
        forget();
        jobs.clear();
        // Pasting only, so no send key is involved.
        send(kind, html, false);

        QList<QImage> pasted;
        // Images are converted to RGB32, the format the originals were made in, before comparing,
        // so a format change on the clipboard does not fail the equality.
        for (const auto& p : sim.pastes)
            if (!p.clipboard.image.isNull())
                pasted << p.clipboard.image.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(pasted.size(), 4);
        EXPECT_EQ(pasted[0], images[0]);
        EXPECT_EQ(pasted[1], images[1]);
        EXPECT_EQ(pasted[2], images[0]);
        EXPECT_EQ(pasted[3], images[2]);
        EXPECT_SEND_ENDED_CLEANLY();
    }
}

// Media the routes read themselves obey the same folders as the payloads:
// anything else is a missing file, never pasted.
TEST_F(SendReplyTest, MediaOutsideTheFoldersAreNeverPasted)
{
    const QString outsideUrl = Url(outside);
    // Kind 11 prompts once per missing medium, kind 28 once for all its missing files, kind 32 for
    // the video and then the picture, and the comma list not at all. In every case something is
    // still pasted.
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
        // Prompts from earlier cases are dropped, so each case compares only its own.
        sink.clear();

        send(c.kind, c.html, true);

        QStringList prompts;
        for (const auto& call : sink.calls())
            prompts << call.text;
        EXPECT_EQ(Text(prompts), Text(c.prompts));
        // At least one paste must exist, so the checks that follow test something.
        ASSERT_FALSE(sim.pastes.isEmpty());
        for (const auto& p : sim.pastes) {
            EXPECT_TRUE(p.clipboard.image.isNull());
            EXPECT_FALSE(p.clipboard.files.contains(outside));
            // No named format's bytes may contain the word "outside", so the outside file's path
            // does not travel under a format name.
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
    // One reply points at the outside file through many references besides img src: srcset, an
    // inline style, picture sources, iframe, object, an unquoted embed, a video poster and a style
    // block. The last img has a remote srcset that must survive.
    const QString reply =
        QStringLiteral("<p>a<img src=\"%1\" srcset=\"%2 2x\"></p><p style=\"background:url('%2')\">b</p>"
                       "<picture><source srcset=\"%2\"><source src=\"%2\"></picture><iframe src=\"%2\"></iframe>"
                       "<object data=\"%2\"></object><embed src=%2><video poster=\"%2\" src=\"%3\"></video>"
                       "<style>p{background:url(%2)}</style><img src=\"%1\" srcset=\"https://h.invalid/r.png 1x\">")
            .arg(Url(png), Url(outside), Url(video1));
    // The six kinds checked here each put the reply on the clipboard under HTML Format.
    for (int kind : {23, 28, 96, 97, 32, 81}) {
        SCOPED_TRACE(kind);
        attach(kind);
        forget();
        sink.clear();

        send(kind, reply, true);

        // The outside references are removed without raising a prompt.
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
        // Exactly one HTML Format paste per send, so the checks inside the loop did run.
        EXPECT_EQ(html, 1);
    }
}

TEST_F(SendReplyTest, SplitOutVideosTakesOutTheVideosThatCanBeSent)
{
    // Three videos: one inside the folders, one outside the folders in a paragraph, and a second
    // one inside the folders written with upper-case tags.
    const QString html = QStringLiteral("<p>a</p><video src=\"%1\"></video><p>b<video src=\"%2\"></video></p>"
                                        "<VIDEO src=\"%3\"></VIDEO>")
                             .arg(Url(video1), Url(outside), Url(video2));
    // 取消: the missing one stays, the others go.
    QString cancelled = html;
    // Before answer is set, the sendable videos come back in order and are taken out of the reply.
    // The missing one stays in place and is named by one prompt.
    EXPECT_EQ(Text(SplitOutVideos(cancelled, Recording())), Text({video1, video2}));
    EXPECT_EQ(Text(cancelled), Text(QStringLiteral("<p>a</p><p>b<video src=\"%1\"></video></p>").arg(Url(outside))));
    EXPECT_EQ(Text(prompts), Text(MissingVideoMessage(outside)));

    // 确定: the list so far, the reply untouched.
    answer = true;
    QString edited = html;
    // The scan stops at the missing video, so video2, which comes after it, is not listed.
    EXPECT_EQ(Text(SplitOutVideos(edited, Recording())), Text(video1));
    EXPECT_EQ(Text(edited), Text(html));
}


// ---- Attachments ----

class SendFileTest : public SendReplyTest {
protected:
    // Adds to the media folder a PDF whose name has spaces, CJK characters and a percent sign, a
    // PNG cut to half its bytes, a file named .png with other content, a link pointing at the
    // outside file, and a directory named like a PNG.
    void SetUp() override
    {
        SendReplyTest::SetUp();
        pdf = media + QStringLiteral("/报价 单 100%.pdf");
        WriteTestFile(pdf, "%PDF-1.4 not really a document");
        truncatedPng = media + QStringLiteral("/truncated.png");
        WriteTestFile(truncatedPng, kPng1x1.left(kPng1x1.size() / 2));
        jpegNamedPng = media + QStringLiteral("/jpeg.png");
        WriteTestFile(jpegNamedPng, QByteArray::fromHex("FFD8FFE000104A464946000101"));
        linkOut = media + QStringLiteral("/link.pdf");
        ASSERT_TRUE(QFile::link(outside, linkOut));
        folder = media + QStringLiteral("/folder.png");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // In the cases, a PNG with type "01" is pasted as an image, while type "02", type "03" and a
    // GIF go as a file list.
    void sendFile(const QString& path, const QString& type, bool post)
    {
        SendFile({chat, path, type, post}, env);
    }

    // Texts of the prompts raised through the sink, in the order they were raised.
    QStringList messages() const
    {
        QStringList texts;
        for (const auto& call : sink.calls())
            texts << call.text;
        return texts;
    }

    QString pdf, truncatedPng, jpegNamedPng, linkOut, folder;
};

// What every file send or quick phrase leaves behind: the flag down, one
// after-send job of 1 s, no key or button held, the pointer back home.
#define EXPECT_SHORT_SEND_ENDED_CLEANLY()                                                                              \
    do {                                                                                                               \
        EXPECT_FALSE(sending.load());                                                                                  \
        EXPECT_EQ(jobs, QList<std::int64_t>({10000}));                                                                 \
        EXPECT_TRUE(sim.keysDown.isEmpty());                                                                           \
        EXPECT_TRUE(sim.buttonsDown.isEmpty());                                                                        \
        EXPECT_EQ(sim.cursor, kHome);                                                                                  \
    } while (false)

// The input box is emptied and the attachment pasted in its place, as a
// picture or as a file list; when it cannot be, nothing touches the box.
TEST_F(SendFileTest, EachCaseGetsItsSequence)
{
    // WeChat pasting a PNG only: select all, wait 100, Delete, click, then the image paste, with
    // no send key.
    const char* const kPngToWeChat = R"x(
        clip image | activate chat | Ctrl+A ~50 | wait 100 | Delete | click 300,400 | wait 10
        activate chat | wait 10 | Ctrl+V ~50 => chat: image | wait 10
    )x";
    // Each case names what it covers; writable and onWait default to a writable clipboard and no
    // hook. Cases with empty steps must leave the input box untouched, and only the unreadable
    // pictures raise a prompt.
    const struct {
        const char* name;
        int kind;
        QString path;
        const char* type;
        bool post;
        const char* steps;
        QStringList messages;
        bool writable = true;
        std::function<void(int)> onWait = nullptr;
    } cases[] = {
        {"WeChat, a PNG picture, sending", 29, png, "01", true, R"x(
            clip image | activate chat | Ctrl+A ~50 | wait 100 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: image | wait 10
            activate chat | Alt+S ~50 | activate chat | wait 100
        )x", {}},
        {"WeChat, a PNG picture, pasting", 29, png, "01", false, kPngToWeChat, {}},
        {"WeCom waits 10 ms after Ctrl+A", 28, png, "01", true, R"x(
            clip image | activate chat | Ctrl+A ~50 | wait 10 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: image | wait 10
            activate chat | Alt+S ~50 | activate chat | wait 100
        )x", {}},
        {"DingTalk: its table row says Enter", 13, png, "01", true, R"x(
            clip image | activate chat | Ctrl+A ~50 | wait 10 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: image | wait 10
            activate chat | Enter ~50 | activate chat | wait 100
        )x", {}},
        {"a GIF picture goes as a file", 29, gif, "01", false, R"x(
            clip file(c.gif) | activate chat | Ctrl+A ~50 | wait 100 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: file(c.gif) | wait 10
        )x", {}},
        {"a document goes as a file", 28, pdf, "03", false, R"x(
            clip file(报价 单 100%.pdf) | activate chat | Ctrl+A ~50 | wait 10 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: file(报价 单 100%.pdf) | wait 10
        )x", {}},
        {"a PNG of another type goes as a file", 29, png, "02", false, R"x(
            clip file(a.png) | activate chat | Ctrl+A ~50 | wait 100 | Delete | click 300,400 | wait 10
            activate chat | wait 10 | Ctrl+V ~50 => chat: file(a.png) | wait 10
        )x", {}},
        {"kind 22 has no sequence", 22, png, "01", true, "", {}},
        {"kind 80 has no sequence", 80, png, "01", true, "", {}},
        {"kind 81 has no sequence", 81, png, "01", true, "", {}},
        {"kind 90 has no sequence", 90, png, "01", true, "", {}},
        {"kind 100 has no sequence", 100, png, "01", true, "", {}},
        {"a missing file", 29, media + QStringLiteral("/gone.png"), "01", true, "", {}},
        {"a link out of the media folders", 29, linkOut, "03", true, "", {}},
        {"a file outside the media folders", 29, outside, "01", true, "", {}},
        {"a directory", 29, folder, "01", true, "", {}},
        {"an empty path", 29, QString(), "01", true, "", {}},
        {"a truncated PNG", 29, truncatedPng, "01", true, "", {"图片格式不正确 或 文件损坏！"}},
        {"a JPEG named .png", 29, jpegNamedPng, "01", true, "", {"图片格式不正确 或 文件损坏！"}},
        {"an empty picture", 29, emptyFile, "01", true, "", {"图片格式不正确 或 文件损坏！"}},
        {"the clipboard refuses the file: the draft stays", 29, pdf, "03", true, "", {}, false},
        {"the window goes while Ctrl+A is down", 29, png, "01", true, R"x(
            clip image | activate chat | Ctrl+A ~50 | wait 100
        )x", {}, true, [this](int) {
            // Removes the chat window while the A of Ctrl+A (65) is held. The transcript ends with
            // the wait after it, so Delete and the paste never happen.
            if (sim.keysDown.contains(65))
                sim.removeWindow(chat);
        }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case before may have removed the chat window; it is recreated at the same rectangle.
        if (!platform::current().windows().exists(chat))
            chat = sim.addWindow({.className = "FakeChat", .title = "Chat", .rect = {100, 200, 800, 600}});
        attach(c.kind);
        platform::current().windows().activate(chat);
        sim.clipboardWritable = c.writable;
        sim.onWait = c.onWait;
        forget();
        jobs.clear();
        // Prompts from earlier cases are dropped before the call.
        sink.clear();

        // type is passed as Latin-1, since the codes in the table are plain digits.
        sendFile(c.path, QString::fromLatin1(c.type), c.post);

        EXPECT_EQ(Text(transcript()), Text(Steps(c.steps)));
        EXPECT_EQ(Text(messages()), Text(c.messages));
        // Unlike a reply, a file send posts the 10000 job.
        EXPECT_SHORT_SEND_ENDED_CLEANLY();
        sim.onWait = nullptr;
        sim.clipboardWritable = true;
    }
}

// A file clicked while a reply is being sent waits for the reply's end and
// then goes whole; meanwhile the flag stays up, so a quick phrase is
// dropped.
TEST_F(SendFileTest, AFileClickedDuringASendFollowsIt)
{
    // The reply alone and the file alone are recorded first, as reference transcripts for the
    // combined run.
    attach(29);
    const QString first = QStringLiteral("<p>first</p>");
    send(29, first, true);
    const QStringList replyAlone = transcript();
    ASSERT_FALSE(replyAlone.isEmpty());
    forget();
    jobs.clear();
    sendFile(pdf, QStringLiteral("03"), true);
    const QStringList fileAlone = transcript();
    ASSERT_FALSE(fileAlone.isEmpty());
    forget();
    jobs.clear();

    int waits = 0;
    int flagDownDuringWaits = 0;
    int phrasesTried = 0;
    // At the first wait of the reply, the file is clicked. At every wait a quick phrase is tried,
    // and it must add nothing to the journal. The hook also counts waits where the flag was down,
    // which must be none.
    sim.onWait = [&](int) {
        ++waits;
        if (!sending.load())
            ++flagDownDuringWaits;
        // Only the first wait clicks the file, so exactly one file send follows the reply.
        if (waits == 1)
            sendFile(pdf, QStringLiteral("03"), true);
        // A quick phrase clicked at every wait of both sends.
        const qsizetype before = sim.journal.size();
        SendFast(chat, QStringLiteral("phrase"), env);
        ++phrasesTried;
        EXPECT_EQ(sim.journal.size(), before);
    };
    send(29, first, true);
    sim.onWait = nullptr;

    // The combined transcript is the reply's steps followed by the file's, with nothing
    // interleaved.
    EXPECT_EQ(Text(transcript()), Text(replyAlone + fileAlone));
    EXPECT_EQ(flagDownDuringWaits, 0);
    EXPECT_GT(phrasesTried, 0);
    // The file's job is posted before the reply's, in the order shown.
    EXPECT_EQ(jobs, QList<std::int64_t>({10000, 30000}));
    EXPECT_FALSE(sending.load());
    EXPECT_TRUE(sim.keysDown.isEmpty());

    // Nothing is left waiting: the next send is the next send alone.
    forget();
    jobs.clear();
    // With the hook gone, a new reply gives the reply's steps alone; no file is left waiting.
    send(29, first, true);
    EXPECT_EQ(Text(transcript()), Text(replyAlone));
}

// ---- Quick phrases ----

TEST_F(SendFileTest, QuickPhrasesGoTheirClientsWay)
{
    // The phrase mixes a CRLF, CJK text, an emoji and a right-to-left mark, and it must reach the
    // clipboard unchanged.
    const QString phrase = QStringLiteral("您好\r\n请稍等 😀 \u200f");
    // withEditor adds a rich-edit child to the chat window, and busy sets the flag up before the
    // call to simulate a running send.
    const struct {
        const char* name;
        int kind;
        bool withEditor;
        const char* steps;
        bool writable = true;
        bool busy = false;
    } cases[] = {
        {"AliWangWang into its rich-edit child", 11, true, R"x(
            clip text(P) | activate editor | wait 1 | Ctrl+V ~50 => editor: text(P)
            activate chat | Alt+S ~50
        )x"},
        {"Qianniu into its rich-edit child", 12, true, R"x(
            clip text(P) | activate editor | wait 1 | Ctrl+V ~50 => editor: text(P)
            activate chat | Alt+S ~50
        )x"},
        {"AliWangWang without one: the draft is not sent", 11, false, ""},
        {"DingTalk", 13, false, R"x(
            clip text(P) | activate chat | click 300,400 | wait 10 | Ctrl+V ~50 => chat: text(P) | wait 1
            activate chat | Enter ~50
        )x"},
        {"QiDian", 20, false, R"x(
            clip text(P) | activate chat | click 300,400 | wait 10 | Ctrl+V ~50 => chat: text(P) | wait 10
            activate chat | Alt+S ~50
        )x"},
        {"WeChat waits its Senddelay around the paste", 29, false, R"x(
            clip text(P) | activate chat | click 300,400 | wait 100 | Ctrl+V ~50 => chat: text(P) | wait 100
            activate chat | Alt+S ~50
        )x"},
        {"WeChat customer-service assistant: its row says Enter", 22, false, R"x(
            clip text(P) | activate chat | click 300,400 | wait 10 | Ctrl+V ~50 => chat: text(P) | wait 10
            activate chat | Enter ~50
        )x"},
        {"JD DongDong", 40, false, R"x(
            clip text(P) | activate chat | click 300,400 | wait 10 | Ctrl+V ~50 => chat: text(P) | wait 1
            activate chat | Enter ~50
        )x"},
        {"Chrome: no click, every key that might send", 90, false, R"x(
            clip text(P) | activate chat | wait 10 | Ctrl+V ~50 => chat: text(P) | wait 1 | activate chat
            Enter | wait 10 | Ctrl+Enter | wait 10 | Back | wait 10
        )x"},
        {"comma list and its two clicks", 31, false, R"x(
            clip text(P) | activate chat | Ctrl+V ~50 => chat: text(P)
            activate chat | down 423,623 | wait 25 | up 423,623 | down 423,600 | wait 25 | up 423,600
        )x"},
        {"the program's own container", 98, false, ""},
        {"the clipboard refuses the phrase", 29, false, "", false},
        {"a send runs", 29, false, "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor exists only for the cases that ask for it and is removed after each case.
        editor = c.withEditor
            ? sim.addWindow({.className = "RichEditComponent", .rect = {120, 500, 700, 100}, .parent = chat})
            : 0;
        attach(c.kind);
        platform::current().windows().activate(chat);
        sim.clipboardWritable = c.writable;
        // With the flag up, SendFast must not start: no steps and no job.
        sending = c.busy;
        forget();
        jobs.clear();

        SendFast(chat, phrase, env);

        QStringList expected = Steps(c.steps);
        // "text(P)" in the expected steps stands for the phrase in its escaped form.
        expected.replaceInStrings(QStringLiteral("text(P)"), QStringLiteral("text(%1)").arg(Visible(phrase)));
        EXPECT_EQ(Text(transcript()), Text(expected));
        // Every paste carries the exact phrase.
        for (const auto& paste : sim.pastes)
            EXPECT_EQ(Text(paste.clipboard.text), Text(phrase));
        // A refused phrase leaves the flag as it found it and posts no job. The flag is lowered
        // here for the next case.
        if (c.busy) {
            EXPECT_TRUE(sending.load());
            EXPECT_TRUE(jobs.isEmpty());
            sending = false;
        } else {
            EXPECT_SHORT_SEND_ENDED_CLEANLY();
        }
        if (editor)
            sim.removeWindow(editor);
        editor = 0;
        sim.clipboardWritable = true;
    }
}

TEST_F(SendFileTest, PasteTextIntoWindowPastesNothingItCouldNotWrite)
{
    // A NUL in the middle and a CRLF, to check that the clipboard text is neither cut short nor
    // rewritten.
    const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b\r\nc");
    EXPECT_TRUE(PasteTextIntoWindow(chat, text));
    sim.clipboardWritable = false;
    // With the clipboard refusing, the call returns false and, as the transcript shows, adds no
    // steps.
    EXPECT_FALSE(PasteTextIntoWindow(chat, QStringLiteral("other")));
    sim.clipboardWritable = true;
    EXPECT_EQ(Text(transcript()), Text(Steps(R"x(
        clip text(a\0b\r\nc) | activate chat | wait 1 | Ctrl+V ~50 => chat: text(a\0b\r\nc)
    )x")));
    ASSERT_EQ(sim.pastes.size(), 1);
    // The paste holds the whole text, including the NUL.
    EXPECT_EQ(sim.pastes[0].clipboard.text, text);
}

} // namespace
