// The channel to the browser program: its frames, who may speak on it, and
// what the views do when the program misbehaves, dies or outlives them.
// A stand-in program (tests/fixtures/fakebrowser) plays the browser.

#include "TestEnv.h"
#include "dialogs/ChildQrView.h"
#include "webchannel/WebViewChannel.h"

#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using webchannel::FrameReader;
using webchannel::Kind;
using webchannel::Message;

namespace {

// Checks the framed channel between a view and the out-of-process browser. FrameReader is fed raw
// bytes: it must give each whole frame back intact, answer NeedMore while a frame is partial, and
// refuse everything after a bad frame. The fixture points ChildQrView at the fake browser program,
// whose behaviour comes from the VQ_FAKE_BROWSER mode and delay variables. The fixture owns the
// views, so erasing them shows when the program ends. kEmptyPage is the answer a view without a
// browser gives.
const QString kEmptyPage = QStringLiteral("<html><head></head><body></body></html>");

// Every field gets a fixed, non-default value, so the reader tests can check that each one
// survives the round trip.
QByteArray Frame(Kind kind, const QString& text = {}, quint32 view = 7)
{
    Message message{kind, view, 42, webchannel::kFinished};
    message.value = 1.25;
    message.text = text;
    return webchannel::Encode(message);
}

TEST(BrowserChannelFrames, WholeFramesAreTakenAndBadOnesEndTheReading)
{
    // A frame read back has what was sent, whichever way its bytes come.
    {
        // Non-ASCII text in the host puts multi-byte characters into the text field.
        const QByteArray frame = Frame(Kind::State, QStringLiteral("https://例子.test/a?b=c"));
        // A reader built with true takes only kinds the browser side sends; the false reader below
        // takes Load and Fetch.
        FrameReader reader(true);
        Message out;
        // Fed one byte at a time, every prefix short of the whole frame must give NeedMore, and
        // the loop index is printed on failure.
        for (int i = 0; i < frame.size() - 1; ++i) {
            reader.append(frame.mid(i, 1));
            ASSERT_EQ(reader.next(&out), FrameReader::Result::NeedMore) << i;
        }
        reader.append(frame.right(1));
        ASSERT_EQ(reader.next(&out), FrameReader::Result::Message);
        EXPECT_EQ(out.kind, Kind::State);
        EXPECT_EQ(out.view, 7u);
        EXPECT_EQ(out.number, 42u);
        EXPECT_EQ(out.flags, webchannel::kFinished);
        EXPECT_DOUBLE_EQ(out.value, 1.25);
        EXPECT_EQ(out.text, QStringLiteral("https://例子.test/a?b=c"));
        // Once the frame is taken the reader holds nothing more and asks for bytes again.
        EXPECT_EQ(reader.next(&out), FrameReader::Result::NeedMore);
    }
    // Two frames at once: both, in order.
    {
        FrameReader reader(false);
        reader.append(Frame(Kind::Load, QStringLiteral("a")) + Frame(Kind::Fetch));
        Message out;
        ASSERT_EQ(reader.next(&out), FrameReader::Result::Message);
        EXPECT_EQ(out.text, QStringLiteral("a"));
        ASSERT_EQ(reader.next(&out), FrameReader::Result::Message);
        EXPECT_EQ(out.kind, Kind::Fetch);
    }

    // Only a 4-byte big-endian length of kMaxFrame + 1 and no body, so the reader must refuse on
    // the prefix rather than wait for the rest.
    QByteArray tooLong(4, '\0');
    qToBigEndian<quint32>(webchannel::kMaxFrame + 1, tooLong.data());
    QByteArray unknownKind = Frame(Kind::Log);
    // Overwrites byte 4, just past the length prefix, so that the frame carries a kind the reader
    // does not know, as the case's name says.
    unknownKind[4] = char(99);
    QByteArray textBeyondFrame = Frame(Kind::Log, QStringLiteral("abc"));
    // The length prefix is set 2 bytes short of the real body (size − 4 − 3 + 1), so part of "abc"
    // lies past the declared end. The declared frame is then fully buffered, and the reader must
    // answer Bad, not NeedMore.
    qToBigEndian<quint32>(quint32(textBeyondFrame.size() - 4 - 3 + 1), textBeyondFrame.data());
    textBeyondFrame.append('x');
    // A complete 3-byte body, too small for the fixed fields.
    QByteArray shortFrame(4, '\0');
    qToBigEndian<quint32>(3, shortFrame.data());
    shortFrame.append("abc");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fromBrowser;
    } cases[] = {
        {"longer than allowed, refused on its length alone", tooLong, true},
        {"unknown kind", unknownKind, true},
        {"the program's kind on the program's side", Frame(Kind::Load), true},
        {"the browser program's kind on its own side", Frame(Kind::Hello), false},
        {"text longer than its frame says", textBeyondFrame, true},
        {"frame shorter than its fields", shortFrame, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader(c.fromBrowser);
        reader.append(c.bytes);
        Message out;
        EXPECT_EQ(reader.next(&out), FrameReader::Result::Bad);
        // Nothing after a bad frame is read.
        reader.append(Frame(c.fromBrowser ? Kind::Log : Kind::Fetch));
        EXPECT_EQ(reader.next(&out), FrameReader::Result::Bad);
    }
}

// Each test runs the fake program in "pages" mode with no answer delay. TearDown destroys the
// views first, so the program goes with them before the program path and the fetch limit are
// reset.
struct BrowserChannelTest : ::testing::Test {
    void SetUp() override
    {
        SetBrowserProgram(QStringLiteral(VQ_FAKE_BROWSER_PATH));
        mode("pages");
        qputenv("VQ_FAKE_BROWSER_DELAY", "0");
    }
    void TearDown() override
    {
        views.clear();
        SetBrowserProgram(QString());
        SetQrFetchLimit(0);
    }

    // The mode is read from the environment, so it must be set before the load that starts the
    // program.
    static void mode(const char* m) { qputenv("VQ_FAKE_BROWSER", m); }

    ChildQrView& view()
    {
        // Views live in the vector, so erasing an element destroys that view.
        views.push_back(std::make_unique<ChildQrView>(nullptr, QrViewRole::Page));
        return *views.back();
    }

    // The page's HTML as the view answers it; nothing if no answer came.
    static std::optional<QString> html(ChildQrView& v)
    {
        // The answer is held by a shared pointer that the callback copies, so a reply arriving
        // after the wait gives up writes to live memory.
        auto answer = std::make_shared<std::optional<QString>>();
        v.fetchHtml([answer](const QString& text) { *answer = text; });
        // Waits up to 15 s; without a reply the optional stays empty.
        waitFor([&] { return answer->has_value(); }, 15000);
        return *answer;
    }

    std::vector<std::unique_ptr<ChildQrView>> views;
};

TEST_F(BrowserChannelTest, TheProgramStartsWithTheFirstPageAndEndsWithTheLastView)
{
    ChildQrView& a = view();
    ChildQrView& b = view();
    // about:blank is served without the program: it is finished at once, its page is kEmptyPage,
    // and no program starts.
    a.load(QStringLiteral("about:blank"));
    EXPECT_TRUE(a.loadFinished());
    EXPECT_EQ(html(a), kEmptyPage);
    EXPECT_FALSE(BrowserProgramRunning());

    QStringList begun;
    b.onBeginLoad = [&](const QString& url) { begun << url; };
    // The first real page starts the program. url() already shows the requested address while
    // loadFinished() is still false.
    b.load(QStringLiteral("https://127.0.0.1:9/connect/qrconnect?x=%E4%BD%A0"));
    EXPECT_TRUE(BrowserProgramRunning());
    EXPECT_FALSE(b.loadFinished());
    EXPECT_EQ(b.url(), QStringLiteral("https://127.0.0.1:9/connect/qrconnect?x=%E4%BD%A0"));
    ASSERT_TRUE(waitFor([&] { return b.loadFinished(); }));
    EXPECT_EQ(begun, QStringList{QStringLiteral("https://127.0.0.1:9/connect/qrconnect?x=%E4%BD%A0")});
    EXPECT_TRUE(b.hasBrowser());
    // Only the view that loaded a real page gets a browser.
    EXPECT_FALSE(a.hasBrowser());
    const std::optional<QString> page = html(b);
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->startsWith(QStringLiteral("<html><body>page "))) << qPrintable(*page);

    // Erasing one of two views leaves the program running; clearing the last one ends it.
    views.erase(views.begin());
    EXPECT_TRUE(BrowserProgramRunning());
    views.clear();
    EXPECT_FALSE(BrowserProgramRunning());
}

TEST_F(BrowserChannelTest, APeerWithoutTheTokenIsRefused)
{
    // The stand-in never connects: only the test's peers do.
    mode("silent");
    ChildQrView& v = view();
    v.load(QStringLiteral("https://127.0.0.1:9/a"));
    // The channel name is only available while the program runs; it is empty again once the last
    // view is gone.
    const QString channel = BrowserProgramChannel();
    ASSERT_FALSE(channel.isEmpty());

    Message guess{Kind::Hello};
    guess.text = QStringLiteral("guessed-token");
    Message state{Kind::State, 1, 1, webchannel::kFinished};
    state.text = QStringLiteral("https://example.com/homePage");
    // Three wrong openings: a hello with a wrong token, a state notice instead of a hello, and a
    // hello cut after 10 bytes followed by 0xff bytes.
    const QByteArray first[] = {
        webchannel::Encode(guess),
        // A notice in place of the hello.
        webchannel::Encode(state),
        Frame(Kind::Hello).left(10) + QByteArray(1, '\xff').repeated(10),
    };
    for (const QByteArray& bytes : first) {
        QLocalSocket peer;
        peer.connectToServer(channel);
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        // After the wrong opening, a state notice claiming a finished load of a home page must not
        // reach the view.
        peer.write(webchannel::Encode(state));
        peer.flush();
        // The channel drops each such peer.
        EXPECT_TRUE(waitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    }
    // The refused notices changed nothing: the view keeps its address and is still loading.
    EXPECT_EQ(v.url(), QStringLiteral("https://127.0.0.1:9/a"));
    EXPECT_FALSE(v.loadFinished());
    EXPECT_TRUE(BrowserProgramRunning());
    views.clear();
    EXPECT_FALSE(BrowserProgramRunning());
    EXPECT_TRUE(BrowserProgramChannel().isEmpty());
}

TEST_F(BrowserChannelTest, AProgramThatMisbehavesOrDiesLeavesTheViewsEmptyAndTheNextPageStartsAnother)
{
    // In each mode the fake program misbehaves or dies, and the program must then end on its own.
    for (const char* bad : {"oversize", "unknown", "die-on-load"}) {
        SCOPED_TRACE(bad);
        mode(bad);
        ChildQrView& v = view();
        v.load(QStringLiteral("https://127.0.0.1:9/a"));
        ASSERT_TRUE(BrowserProgramRunning());
        ASSERT_TRUE(waitFor([&] { return !BrowserProgramRunning(); }));
        // A view whose program went is finished, keeps its address, answers kEmptyPage and has no
        // browser.
        EXPECT_TRUE(v.loadFinished());
        EXPECT_EQ(v.url(), QStringLiteral("https://127.0.0.1:9/a"));
        EXPECT_EQ(html(v), kEmptyPage);
        EXPECT_FALSE(v.hasBrowser());

        // The next page starts a program again, for a new view and this one.
        mode("pages");
        ChildQrView& next = view();
        next.load(QStringLiteral("https://127.0.0.1:9/b"));
        EXPECT_TRUE(BrowserProgramRunning());
        // The view the old program left can load again on the new program and gets a browser.
        v.load(QStringLiteral("https://127.0.0.1:9/c"));
        ASSERT_TRUE(waitFor([&] { return next.loadFinished() && v.loadFinished(); }));
        EXPECT_TRUE(v.hasBrowser());
        EXPECT_EQ(v.url(), QStringLiteral("https://127.0.0.1:9/c"));
        const std::optional<QString> page = html(v);
        ASSERT_TRUE(page.has_value());
        EXPECT_NE(*page, kEmptyPage);
        views.clear();
        EXPECT_FALSE(BrowserProgramRunning());
    }
}

// The sign-in window asks for the page again only once it has its answer:
// a page that keeps the answer must not leave it waiting for good.
TEST_F(BrowserChannelTest, APageThatDoesNotAnswerInTimeIsAnsweredAsAnEmptyPage)
{
    // An hour's delay means the fake program never answers within the test.
    qputenv("VQ_FAKE_BROWSER_DELAY", "3600000");
    // With this limit set, a fetch that gets no reply is answered with kEmptyPage.
    SetQrFetchLimit(200);
    ChildQrView& v = view();
    v.load(QStringLiteral("https://127.0.0.1:9/a"));
    ASSERT_TRUE(waitFor([&] { return v.loadFinished(); }));
    // A second ask shows that a timed-out fetch does not block the next one.
    for (int ask = 0; ask < 2; ++ask) {
        SCOPED_TRACE(ask);
        const std::optional<QString> page = html(v);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(*page, kEmptyPage);
    }
}

TEST_F(BrowserChannelTest, HtmlNeverComesAfterItsViewWent)
{
    // Answers are delayed so that a's fetch is still pending when a is destroyed.
    qputenv("VQ_FAKE_BROWSER_DELAY", "300");
    ChildQrView& a = view();
    ChildQrView& b = view();
    a.load(QStringLiteral("https://127.0.0.1:9/a"));
    b.load(QStringLiteral("https://127.0.0.1:9/b"));
    ASSERT_TRUE(waitFor([&] { return a.loadFinished() && b.loadFinished(); }));
    bool gone = false;
    a.fetchHtml([&](const QString&) { gone = true; });
    views.erase(views.begin());
    // b's answer comes after the one a would have had.
    const std::optional<QString> page = html(b);
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(*page, kEmptyPage);
    // Waits past the time a's answer would have come; its callback must never run.
    settle(300);
    EXPECT_FALSE(gone);
    // Nor after the program went with the last view.
    bool late = false;
    b.fetchHtml([&](const QString&) { late = true; });
    views.clear();
    // The program ends with the last view, so b's pending callback must not run either.
    settle(600);
    EXPECT_FALSE(late);
}

} // namespace
