// End to end under Xvfb and openbox: the signed-in panel docks beside the
// fake chat client, and a click on a reply's send icon (or on a quick
// phrase, or an attachment sent) delivers the client's clipboard format and
// send key to it.

#include "PanelX11Test.h"

#include "chatclient/ClipboardPayloads.h"
#include "core/Gcommon.h"
#include "mainwindow/LibraryRecords.h"
#include "mainwindow/QuickReplyBar.h"
#include "mainwindow/ReplyTree.h"
#include "platform/Input.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QJsonArray>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <tuple>

namespace {

// A one-pixel PNG.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Its own small library (one reply with a picture, one quick phrase), clients
// at 640x520 of any kind, the real pointer on rows and phrases.
struct SendX11Test : PanelX11Test {
    // The window's library selection.
    LibrarySelection& sel() { return window->selection(); }
    // Path of the PNG written in SetUp; the reply's HTML points at it as a file URL, so the sent
    // reply carries a local picture.
    QString picture;

    // Builds a fresh library on the dev server for store "demo": one plate holding one folder
    // holding one reply, plus one quick phrase. Each test then starts the panel and a chat client
    // itself.
    void SetUp() override
    {
        // The base fixture has to succeed first, because TmpPath and server are used below.
        ASSERT_NO_FATAL_FAILURE(PanelX11Test::SetUp());

        // One reply: a line of text and a picture kept with the program.
        picture = TmpPath + QStringLiteral("/hello.png");
        WriteTestFile(picture, kPng);
        const QString store = QStringLiteral("demo");
        // Clearing first means replyRow finds only the reply added here, whatever the store held
        // before.
        devserver::LibraryStore::clearLibrary(server, store);
        // The numbers link the records: folder 7101 names plate 7001 as its parent, and content
        // 7201 names folder 7101 through folderNo.
        ASSERT_TRUE(devserver::LibraryStore::addPlate(server, store, QStringLiteral("7001"), QStringLiteral("常用"), 1));
        ASSERT_TRUE(devserver::LibraryStore::addFolder(server, store, QStringLiteral("7101"), QStringLiteral("7001"),
                                                       QStringLiteral("问候"), 1));
        devserver::LibraryContent reply;
        reply.contentNo = QStringLiteral("7201");
        reply.folderNo = QStringLiteral("7101");
        reply.sort = 1;
        reply.content = QStringLiteral("hello");
        // The img src is a file URL for the picture, so the send has to resolve a local file and
        // not only text.
        reply.contentHtml = QStringLiteral("<p>hello</p><p><img src=\"%1\"></p>").arg(QUrl::fromLocalFile(picture).toString());
        ASSERT_TRUE(devserver::LibraryStore::addContent(server, store, reply));
        ASSERT_TRUE(devserver::LibraryStore::addFastReply(server, store, QStringLiteral("7301"), kPhrase));
    }

    // The phrase mixes CJK text, an emoji and ASCII, so the quick-phrase test compares the exact
    // UTF-8 bytes the client receives.
    static inline const QString kPhrase = QStringLiteral("您好，请稍等 😀 #1");

    void startChat(const QString& cls, const QString& title, const QString& exe)
    {
        vqtest::FakeChatOptions options;
        options.className = cls;
        options.title = title;
        options.executableName = exe;
        startChat(options);
    }

    void startChat(vqtest::FakeChatOptions options)
    {
        // The geometry is forced here, overriding any the caller set, so every client sits at
        // 120,100 with size 640x520 and the expected click points stay predictable.
        options.geometry = QRect(120, 100, 640, 520);
        // dockChat starts the client and waits until the panel reports it is docked to it. settle
        // then lets the layout and the saved target point catch up.
        ASSERT_NO_FATAL_FAILURE(dockChat(options, [this] { return dockedToChat(); }));
        settle(300);
    }

    // The reply's row in the tree, expanded and visible.
    QModelIndex replyRow()
    {
        // If the reply tree is not a QTreeView, an invalid index comes back and the callers'
        // ASSERT on isValid fails.
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        if (!view)
            return {};
        QModelIndex found;
        // Polls until the model has loaded. Each folder is expanded so its children get fetched,
        // and the first child of the first folder with children is taken.
        waitFor([&] {
            const QAbstractItemModel* model = view->model();
            for (int f = 0; f < model->rowCount() && !found.isValid(); ++f) {
                const QModelIndex folder = model->index(f, 0);
                view->expand(folder);
                // Folders without children are skipped; the loop condition stops at the first
                // match.
                if (model->rowCount(folder) > 0)
                    found = model->index(0, 0, folder);
            }
            return found.isValid();
        });
        // scrollTo brings the row into view, so visualRect gives on-screen coordinates that the
        // real pointer can hit.
        if (found.isValid())
            view->scrollTo(found);
        settle();
        return found;
    }

    // Clicks the row's send icon (or double-clicks the row beside it) with
    // the real pointer.
    void clickRow(const QModelIndex& row, bool twice)
    {
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        const QRect cell = view->visualRect(row);
        // A single click aims at 5 + half the send icon's width, the icon's middle; a double-click
        // aims 40 px past the icon's width, on the row's text. For example, an icon width of 20
        // gives x = 15 or x = 60.
        const int x = twice ? TReplyTree::sendIconWidth() + 40 : 5 + TReplyTree::sendIconWidth() / 2;
        const QPoint inViewport(x, cell.center().y());
        // visualRect is in viewport coordinates, so the point is mapped from the viewport, not
        // from the view.
        const QPoint logical = view->viewport()->mapToGlobal(inViewport);
        const qreal ratio = view->devicePixelRatioF();
        // The platform input works in physical pixels. At ratio 1.5, a logical point of 200,300
        // becomes 300,450.
        const QPoint physical(qRound(logical.x() * ratio), qRound(logical.y() * ratio));
        platform::Input& input = platform::current().input();
        input.mouseMove(physical);
        // The pause lets the pointer move land before the button press.
        input.wait(50);
        // Two press/release pairs 30 ms apart form a double-click; a single click waits 50 ms
        // afterwards instead.
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            input.mouseButton(platform::Input::LeftButton, true);
            input.mouseButton(platform::Input::LeftButton, false);
            input.wait(twice ? 30 : 50);
        }
    }

    // Diagnostic text appended to failure messages only: the current reply HTML, window and cell
    // geometry, foreground and chat window ids, and every message-sink call.
    std::string dump()
    {
        auto* view = qobject_cast<QTreeView*>(window->replyTree());
        // This calls replyRow again, which can expand and scroll the tree while the failure is
        // being reported.
        const QRect cell = view->visualRect(replyRow());
        QString out = sel().CurContent.contentHtml + QLatin1Char('\n')
            + QStringLiteral("window %1 visible %2 cell %3,%4 %5x%6 viewport at %7,%8 fg %9 chat %10\n")
                  .arg(window->geometry().x()).arg(window->isVisible()).arg(cell.x()).arg(cell.y()).arg(cell.width())
                  .arg(cell.height()).arg(view->viewport()->mapToGlobal(QPoint()).x()).arg(view->viewport()->mapToGlobal(QPoint()).y())
                  .arg(platform::current().windows().foreground()).arg(chat.windowId());
        for (const auto& c : sink.calls())
            out += c.function + QLatin1Char(' ') + c.title + QLatin1Char('|') + c.text + QLatin1Char('\n');
        return out.toStdString();
    }

    // The client's view of a send, one line per step: "click x,y", "paste",
    // and the key presses as "Ctrl+A", "Delete", "Alt+S", "Enter" (other
    // keys, and the V of the paste, left out).
    static QStringList steps(const QList<QJsonObject>& events)
    {
        // For example, a Ctrl press on A yields "Ctrl+A", and S pressed with Alt held yields
        // "Alt+S". The bare Alt press itself is dropped because Alt is not among the listed keys.
        QStringList out;
        for (const QJsonObject& e : events) {
            const QString kind = e.value("event").toString();
            if (kind == QLatin1String("click")) {
                out << QStringLiteral("click %1,%2").arg(e.value("x").toInt()).arg(e.value("y").toInt());
            } else if (kind == QLatin1String("paste")) {
                out << QStringLiteral("paste");
            } else if (kind == QLatin1String("key") && e.value("type").toString() == QLatin1String("press")) {
                const int key = e.value("key").toInt();
                const auto mods = Qt::KeyboardModifiers::fromInt(e.value("modifiers").toInt());
                // Ctrl is added before Alt, so a key with both modifiers reads "Ctrl+Alt+…".
                QString prefix;
                if (mods & Qt::ControlModifier)
                    prefix += QStringLiteral("Ctrl+");
                if (mods & Qt::AltModifier)
                    prefix += QStringLiteral("Alt+");
                if (key == Qt::Key_A)
                    out << prefix + QStringLiteral("A");
                else if (key == Qt::Key_S)
                    out << prefix + QStringLiteral("S");
                else if (key == Qt::Key_Delete)
                    out << prefix + QStringLiteral("Delete");
                else if (key == Qt::Key_Return || key == Qt::Key_Enter)
                    out << prefix + QStringLiteral("Enter");
            }
        }
        return out;
    }

    // Clicks the quick phrase's button with the real pointer.
    void clickPhrase()
    {
        QPushButton* button = nullptr;
        // Waits for a visible button whose "phrase" property matches kPhrase. If several match,
        // the last one in the list wins.
        ASSERT_TRUE(waitFor([&] {
            for (QPushButton* b : window->quickReplyBar().quickReplyButtons())
                if (b->property("phrase").toString() == kPhrase && b->isVisible())
                    button = b;
            return button != nullptr;
        }));
        // The button's centre is turned into physical pixels the same way clickRow does.
        const QPoint logical = button->mapToGlobal(button->rect().center());
        const qreal ratio = button->devicePixelRatioF();
        platform::Input& input = platform::current().input();
        input.mouseMove(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)));
        input.wait(50);
        input.mouseButton(platform::Input::LeftButton, true);
        // No wait follows the release; callers poll the client's events instead.
        input.mouseButton(platform::Input::LeftButton, false);
    }

    // An attachment file kept with the program.
    QString attachment(const QString& name, const QByteArray& bytes)
    {
        // Files go under TmpPath/attachment/img/, which the send code reads from.
        const QString path = TmpPath + QStringLiteral("/attachment/img/") + name;
        WriteTestFile(path, bytes);
        return path;
    }

    // Sends the file through the window's send_file to the docked client, without any pointer
    // input.
    void sendFile(const QString& path, const QString& type)
    {
        Tcontentrecord record;
        // The type code travels in folderNo. The tests pass "01" for the PNG and the GIF and "03"
        // for the PDF.
        record.folderNo = type;
        record.contentpath = path;
        // The record's other fields stay default-constructed; only the type and path are filled.
        window->replySender().send_file(chat.windowId(), record, true);
    }

    // The formats of the client's paste, name -> bytes.
    static QMap<QString, QByteArray> pasteFormats(const QJsonObject& paste)
    {
        // Each format's bytes arrive hex-encoded in the client's JSON. A repeated name keeps only
        // its last entry, because QMap::insert replaces.
        QMap<QString, QByteArray> out;
        for (const QJsonValue& f : paste.value("formats").toArray())
            out.insert(f.toObject().value("name").toString(),
                       QByteArray::fromHex(f.toObject().value("hex").toString().toLatin1()));
        return out;
    }
};

TEST_F(SendX11Test, SendIconPastesWeChatsFormatAfterAClickIntoTheInputBoxThenAltS)
{
    // The panel is started before the client, so docking happens on the client's appearance.
    startPanel();
    startChat(QStringLiteral("WeChatMainWndForPC"), QStringLiteral("微信"), QStringLiteral("WeChat.exe"));
    const targetinfo target = sel().CurTarget.snapshot();
    const QRect frame = platform::current().windows().rect(chat.windowId());
    const int dpi = GetFormDpi(window.get());
    // The saved input-box point is the frame's horizontal centre and 70 px (scaled by dpi/96)
    // above its bottom. For a 640x520 frame at 120,100 at 96 dpi, that is 440,550; at 144 dpi the
    // offset is 105.
    EXPECT_EQ(QPoint(target.btnx, target.btny),
              QPoint(frame.x() + frame.width() / 2, frame.y() + frame.height() - qRound(dpi / 96.0 * 70)));
    const QModelIndex row = replyRow();
    ASSERT_TRUE(row.isValid());

    // Earlier events are dropped so every check below sees only this send.
    chat.forgetEvents();
    clickRow(row, false);
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000, &paste)) << chat.output().toStdString() << dump();
    // The paste alone is not the end of the send; the wait runs until S has been pressed after it.
    ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));

    // The click into the input box came first, at the saved point.
    QJsonObject click;
    // By now the click is already recorded, so 100 ms is enough.
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("click"), 100, &click));
    EXPECT_EQ(QPoint(click.value("x").toInt(), click.value("y").toInt()), QPoint(target.btnx, target.btny));

    QString payload;
    bool stop = false;
    // The expected payload is built from the same current content with the same builder the sender
    // uses. The stop flag is not examined.
    BuildWeChatRichEditPayload(sel().CurContent.contentHtml, payload, stop);
    ASSERT_FALSE(payload.isEmpty());
    const QMap<QString, QByteArray> formats = pasteFormats(paste);
    EXPECT_EQ(formats.keys(), QStringList{QStringLiteral("WeChat_RichEdit_Format")});
    // The clipboard bytes are the UTF-8 payload followed by one NUL byte.
    EXPECT_EQ(formats.value(QStringLiteral("WeChat_RichEdit_Format")), payload.toUtf8() + QByteArray(1, '\0'));
    // Alt+S: Alt held, S pressed.
    const QList<int> keys = pressedAfterPaste(chat.events());
    // Alt must be among the keys pressed after the paste, alongside the S awaited above.
    EXPECT_TRUE(keys.contains(Qt::Key_Alt)) << keys.size();
}

TEST_F(SendX11Test, WeComGetsCfHtmlAndADoubleClickOnlyPastes)
{
    startPanel();
    startChat(QStringLiteral("WeWorkWindow"), QStringLiteral("企业微信"), QStringLiteral("WXWork.exe"));
    // The class name has to make the panel treat the window as WeCom before the format check means
    // anything.
    ASSERT_EQ(sel().CurTarget.snapshot().kind, ClientKind::WeCom);
    const QModelIndex row = replyRow();
    ASSERT_TRUE(row.isValid());

    chat.forgetEvents();
    clickRow(row, false);
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000, &paste)) << chat.output().toStdString();
    ASSERT_TRUE(waitFor([this] { return pressedAfterPaste(chat.events()).contains(Qt::Key_S); }, 15000));
    const QMap<QString, QByteArray> formats = pasteFormats(paste);
    ASSERT_TRUE(formats.contains(QStringLiteral("HTML Format"))) << formats.keys().join(',').toStdString();
    // Expected bytes are the CF_HTML wrapping of the current reply's HTML plus a trailing NUL,
    // compared as strings so a mismatch prints readably.
    EXPECT_EQ(formats.value(QStringLiteral("HTML Format")).toStdString(), (BuildCfHtml(sel().CurContent.contentHtml).toUtf8() + QByteArray(1, 0)).toStdString());

    // A double-click pastes and presses no send key.
    settle(600);
    chat.forgetEvents();
    clickRow(row, true);
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 15000)) << chat.output().toStdString();
    // A generous pause, so a send key pressed late would still be caught by the check below.
    settle(800);
    EXPECT_FALSE(pressedAfterPaste(chat.events()).contains(Qt::Key_S));
}

// A click on a quick phrase: the click into the input box, the phrase as
// UTF-8 text, and the client's send key (Alt+S for both, WeChat after its
// Senddelay of 100 ms, WeCom after 10). One client after the other beside
// the same panel.
TEST_F(SendX11Test, AQuickPhraseGoesToWeChatAndWeComWithAltS)
{
    startPanel();
    // The number in each tuple goes through ClientKindFromNumber and must equal the kind the panel
    // assigns on docking.
    for (const auto& [cls, title, exe, kind] :
         {std::tuple{QStringLiteral("WeChatMainWndForPC"), QStringLiteral("微信"), QStringLiteral("WeChat.exe"), 29},
          std::tuple{QStringLiteral("WeWorkWindow"), QStringLiteral("企业微信"), QStringLiteral("WXWork.exe"), 28}}) {
        SCOPED_TRACE(exe.toStdString());
        // On the first pass no client runs yet (window id 0), so there is nothing to stop.
        if (chat.windowId() != 0) {
            // The client before goes, and the panel lets go of it.
            chat.stop();
            // Waiting for hwnd 0 makes sure the panel has dropped the old target before the next
            // client docks.
            ASSERT_TRUE(waitFor([this] { return sel().CurTarget.snapshot().hwnd == 0; }));
        }
        ASSERT_NO_FATAL_FAILURE(startChat(cls, title, exe));
        const targetinfo target = sel().CurTarget.snapshot();
        ASSERT_EQ(target.kind, ClientKindFromNumber(kind));

        chat.forgetEvents();
        clickPhrase();
        ASSERT_TRUE(waitFor([this] { return steps(chat.events()).contains(QStringLiteral("Alt+S")); }, 15000))
            << chat.output().toStdString();
        // The whole sequence is pinned: a phrase gets no Ctrl+A and Delete first, unlike an
        // attachment.
        EXPECT_EQ(steps(chat.events()).join(u' ').toStdString(),
                  QStringLiteral("click %1,%2 paste Alt+S").arg(target.btnx).arg(target.btny).toStdString());
        QJsonObject paste;
        ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 100, &paste));
        const QMap<QString, QByteArray> formats = pasteFormats(paste);
        // Either the charset-qualified text format or plain text/plain is accepted, whichever the
        // client recorded.
        EXPECT_EQ(formats.value(QStringLiteral("text/plain;charset=utf-8"), formats.value(QStringLiteral("text/plain")))
                      .toStdString(),
                  kPhrase.toUtf8().toStdString())
            << formats.keys().join(',').toStdString();
        // The send flag must be cleared again once the phrase has gone out.
        EXPECT_FALSE(window->replySender().IsVQRSend.load());
    }
}

// An attachment replaces what the input box holds: a PNG as a picture, a
// GIF and a document as a file list.
TEST_F(SendX11Test, AnAttachmentReplacesTheInputBoxContent)
{
    // A 3x2 image with one differing pixel, so the comparison would notice scaling, flipping or a
    // colour change.
    QImage pixels(3, 2, QImage::Format_ARGB32);
    pixels.fill(QColor(10, 200, 30));
    pixels.setPixel(1, 1, qRgb(250, 0, 5));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // The image is encoded in memory; the buffer is closed by the end of the block, before png
        // is used.
        ASSERT_TRUE(pixels.save(&buffer, "PNG"));
    }
    const QString pngFile = attachment(QStringLiteral("p.png"), png);
    const QString gifFile = attachment(QStringLiteral("g.gif"), QByteArray::fromBase64(
        "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
    const QString pdfFile = attachment(QStringLiteral("报价 单.pdf"), "%PDF-1.4 not really a document");

    startPanel();
    startChat(QStringLiteral("WeChatMainWndForPC"), QStringLiteral("微信"), QStringLiteral("WeChat.exe"));
    const targetinfo target = sel().CurTarget.snapshot();
    // Every attachment send follows this exact sequence: clear the box with Ctrl+A and Delete,
    // click the input point, paste, then Alt+S.
    const QString expected = QStringLiteral("Ctrl+A Delete click %1,%2 paste Alt+S").arg(target.btnx).arg(target.btny);

    // The picture.
    chat.forgetEvents();
    sendFile(pngFile, QStringLiteral("01"));
    ASSERT_TRUE(waitFor([this] { return steps(chat.events()).contains(QStringLiteral("Alt+S")); }, 15000))
        << chat.output().toStdString();
    EXPECT_EQ(steps(chat.events()).join(u' ').toStdString(), expected.toStdString());
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 100, &paste));
    QMap<QString, QByteArray> formats = pasteFormats(paste);
    ASSERT_TRUE(formats.contains(QStringLiteral("image/png"))) << formats.keys().join(',').toStdString();
    const QImage pasted = QImage::fromData(formats.value(QStringLiteral("image/png")), "PNG");
    // The decoded picture may come back in another pixel format, so it is converted before
    // comparing.
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_ARGB32), pixels);
    // A picture is offered as image data only, without a file list.
    EXPECT_FALSE(formats.contains(QStringLiteral("text/uri-list")));

    // The GIF and the document: file lists, no picture.
    for (const auto& [file, type, uri] :
         {std::tuple{gifFile, "01", QUrl::fromLocalFile(gifFile).toEncoded()},
          std::tuple{pdfFile, "03", QUrl::fromLocalFile(pdfFile).toEncoded()}}) {
        SCOPED_TRACE(file.toStdString());
        // The pause separates this send from the previous one.
        settle(300);
        chat.forgetEvents();
        sendFile(file, QString::fromLatin1(type));
        ASSERT_TRUE(waitFor([this] { return steps(chat.events()).contains(QStringLiteral("Alt+S")); }, 15000))
            << chat.output().toStdString();
        EXPECT_EQ(steps(chat.events()).join(u' ').toStdString(), expected.toStdString());
        ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 100, &paste));
        formats = pasteFormats(paste);
        // trimmed drops the line terminator that ends each text/uri-list line.
        EXPECT_EQ(formats.value(QStringLiteral("text/uri-list")).trimmed().toStdString(), uri.toStdString());
        for (const QString& name : formats.keys())
            EXPECT_FALSE(name.startsWith(QLatin1String("image/"))) << name.toStdString();
    }
    // Pins the percent-encoded form of the name with the space and non-ASCII characters, the same
    // encoding the uri-list comparison above relied on.
    EXPECT_TRUE(QUrl::fromLocalFile(pdfFile).toEncoded().endsWith("/%E6%8A%A5%E4%BB%B7%20%E5%8D%95.pdf"));
    EXPECT_FALSE(window->replySender().IsVQRSend.load());
}

// A program that pastes text only: a file goes to it as a file list, never
// as the text of its local path.
bool noLocalPath(const QStringList& texts)
{
    // Any text that contains a temp directory, a file URL, or the .mp4 or .pdf extension counts as
    // a leaked path. An empty list passes.
    for (const QString& t : texts)
        if (t.contains(QLatin1String("tmp/")) || t.contains(QLatin1String("file:")) || t.contains(QLatin1String(".mp4"))
            || t.contains(QLatin1String(".pdf")))
            return false;
    return true;
}

// A plain text editor docked with "万能吸附" (the stand-in pasting text
// only): a reply with a video sends its text, never the video's path.
TEST_F(SendX11Test, ATextOnlyEditorGetsAVideoRepliesTextButNoPath)
{
    const QString video = attachment(QStringLiteral("intro.mp4"), "not really a video");
    startPanel();
    // The flag is set before the editor starts, so the panel docks to a window it would not
    // otherwise recognise and gives it the Universal kind.
    UniversalAttach = true;
    vqtest::FakeChatOptions editor;
    editor.className = QStringLiteral("Mousepad");
    editor.title = QStringLiteral("无标题 - Mousepad");
    editor.textOnly = true;
    startChat(editor);
    const targetinfo target = sel().CurTarget.snapshot();
    ASSERT_EQ(target.kind, ClientKind::Universal);

    // Every text the editor pasted, in order.
    auto pastedTexts = [this] {
        QStringList texts;
        for (const QJsonObject& e : chat.events())
            if (e.value("event").toString() == QLatin1String("paste"))
                texts << e.value("text").toString().trimmed();
        return texts;
    };
    chat.forgetEvents();
    const QString html = QStringLiteral("<p>请看视频</p><p><video src=\"%1\"></video></p><p>谢谢</p>")
                             .arg(QUrl::fromLocalFile(video).toString());
    window->replySender().send_string(chat.windowId(), target.kind, target.btnx, target.btny, html, true);
    // Three pastes are expected: the first paragraph, the video and the last paragraph.
    ASSERT_TRUE(waitFor([&] { return pastedTexts().size() >= 3; }, 15000)) << chat.output().toStdString();
    // The extra time would let any further paste, such as a path, show up before the check.
    settle(500);
    const QStringList texts = pastedTexts();
    EXPECT_TRUE(noLocalPath(texts)) << texts.join(u'|').toStdString();
    // The middle paste, for the video, must carry empty text.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("请看视频"), QString(), QStringLiteral("谢谢")}))
        << "the video's paste brings no text";
}

// An attachment file sent to the stand-in WeChat pasting text only.
TEST_F(SendX11Test, ATextOnlyClientGetsNoPathOfAnAttachmentFile)
{
    const QString document = attachment(QStringLiteral("报价单.pdf"), "%PDF-1.4 not really a document");
    startPanel();
    vqtest::FakeChatOptions wechat;
    wechat.className = QStringLiteral("WeChatMainWndForPC");
    wechat.title = QStringLiteral("微信");
    wechat.executableName = QStringLiteral("WeChat.exe");
    wechat.textOnly = true;
    startChat(wechat);
    chat.forgetEvents();
    sendFile(document, QStringLiteral("03"));
    ASSERT_TRUE(waitFor([this] { return steps(chat.events()).contains(QStringLiteral("Alt+S")); }, 15000))
        << chat.output().toStdString();
    QJsonObject paste;
    ASSERT_TRUE(chat.waitForEvent(QStringLiteral("paste"), 100, &paste));
    // The paste offers no plain text at all, not even the file's path.
    EXPECT_EQ(paste.value("text").toString(), QString());
    QStringList offered;
    for (const QJsonValue& f : paste.value("formats").toArray())
        offered << f.toObject().value("name").toString();
    EXPECT_TRUE(offered.contains(QStringLiteral("text/uri-list"))) << offered.join(u' ').toStdString();
    // A file list is offered, but text/plain is not.
    EXPECT_FALSE(offered.contains(QStringLiteral("text/plain"))) << offered.join(u' ').toStdString();
}

} // namespace
