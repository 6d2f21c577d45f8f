#include "chatclient/SendReply.h"

#include "chatclient/ChatTarget.h"
#include "core/FilePaths.h"
#include "net/GBusiness.h"
#include "core/Gcommon.h"
#include "html/HtmlDom.h"
#include "core/Logger.h"
#include "net/ServerConfig.h"
#include "core/TextHelpers.h"
#include "core/WorkerPool.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPair>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <system_error>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kVkEnter = 13;
constexpr int kVkCtrl = 17;
constexpr int kVkEnd = 35;
constexpr int kVkS = 83;
constexpr int kVkV = 86;
// How long after a paste the clipboard keeps its payload for the chat
// client to fetch before it takes the next one.
constexpr int kPasteReadLimitMs = 500;
constexpr int kVkA = 65;
constexpr int kVkDelete = 46;
// Files clicked while a send runs wait for its end; a few are kept.
constexpr std::size_t kMaxQueuedFiles = 16;

platform::Windows& windows()
{
    return platform::current().windows();
}

QString WithBody(const QString& html)
{
    if (html.toUpper().contains(QLatin1String("<BODY>")))
        return html;
    return QStringLiteral("<body>") + html + QStringLiteral("</body>");
}

// `html` without the given source ranges; overlapping ranges (an element
// inside another) are removed once.
QString WithoutRanges(const QString& html, QList<QPair<int, int>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    QList<QPair<int, int>> merged;
    for (const auto& range : ranges) {
        if (!merged.isEmpty() && range.first < merged.last().second)
            merged.last().second = std::max(merged.last().second, range.second);
        else
            merged.append(range);
    }
    QString out = html;
    for (auto it = merged.crbegin(); it != merged.crend(); ++it)
        out.remove(it->first, it->second - it->first);
    return out;
}

// A picture or video of a message: its source as written, the path the
// prompt shows, and its file ("" when it is missing or may not be read).
struct MediaRef {
    QString source;
    QString shown;
    QString file;
};

QList<MediaRef> MediaOf(const QString& html, const QString& tag)
{
    QList<MediaRef> refs;
    const HtmlDom dom(WithBody(html));
    for (int element : dom.elementsByTag(tag)) {
        const QString source = dom.attribute(element, QStringLiteral("src"));
        refs.append({source, FileUrlToLocalPath(source), ResolveReplyMedia(source)});
    }
    return refs;
}

// Runs one picture or video step; an error there is logged and the route
// goes on with the next one.
template <typename Step>
bool MediaStep(Step&& step)
{
    try {
        return step();
    } catch (...) {
        WriteLog(QStringLiteral("ShHtmlParser解析路径出错"));
        return false;
    }
}

QString Suffix(const QString& file)
{
    return QFileInfo(file).suffix().toLower();
}

// The first window of the class inside `parent`, at any depth, children
// before their own children (the order the window system lists them).
platform::WindowId FindDescendant(platform::WindowId parent, const QString& className)
{
    QList<platform::WindowId> level = windows().children(parent);
    // Window trees of chat clients are shallow; the bound only guards
    // against a loop in what the window system reports.
    for (int depth = 0; depth < 32 && !level.isEmpty(); ++depth) {
        QList<platform::WindowId> next;
        for (platform::WindowId w : level) {
            if (windows().className(w) == className)
                return w;
            next += windows().children(w);
        }
        level = next;
    }
    return 0;
}

// Keys this code puts down itself go up when the scope ends, whatever ends
// it.
class HeldKeys {
public:
    HeldKeys() = default;
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
    ~HeldKeys()
    {
        for (auto it = held_.crbegin(); it != held_.crend(); ++it)
            SendKeyEvent(*it, true);
    }
    void down(int key)
    {
        if (SendKeyEvent(key, false))
            held_.append(key);
    }
    void up(int key)
    {
        if (held_.removeOne(key))
            SendKeyEvent(key, true);
    }

private:
    QList<int> held_;
};

// The send-in-progress flag, held from the start of a send to its end.
class SendingFlag {
public:
    explicit SendingFlag(std::atomic<bool>& flag) : flag_(flag)
    {
        bool expected = false;
        held_ = flag_.compare_exchange_strong(expected, true);
    }
    SendingFlag(const SendingFlag&) = delete;
    SendingFlag& operator=(const SendingFlag&) = delete;
    ~SendingFlag() { release(); }
    bool held() const { return held_; }
    void release()
    {
        if (held_)
            flag_.store(false);
        held_ = false;
    }

private:
    std::atomic<bool>& flag_;
    bool held_ = false;
};

// The last paste of any send, so that the next clipboard write waits for
// its read also when it belongs to the next send (a queued file, a quick
// phrase right after a reply). Main thread only.
struct LastPaste {
    bool pending = false;
    platform::WindowId window = 0; // the chat window pasted into
    QElapsedTimer since;
};
LastPaste& lastPaste()
{
    static LastPaste paste;
    return paste;
}

// The clipboard-and-paste side of putting things into one chat window.
//
// A paste happens only when the payload really is on the clipboard and the
// window still exists; otherwise the client would get what the user copied
// before, or the keys would go to whatever window took its place.
//
// X delivers the clipboard to the pasting client later, from our event
// loop: before the clipboard takes the next payload, the previous paste is
// given time to be read.
class PasteSession {
public:
    explicit PasteSession(platform::WindowId wnd) : wnd_(wnd) {}

    platform::WindowId window() const { return wnd_; }

    bool alive()
    {
        if (!refused_ && windows().exists(wnd_))
            return true;
        if (!goneLogged_)
            WriteLog(refused_ ? QStringLiteral("send: the chat window %1 could not be brought to the front or a key was "
                                               "missing, nothing more is pasted or sent")
                                    .arg(wnd_)
                              : QStringLiteral("send: the chat window %1 is gone, nothing more is pasted or sent").arg(wnd_));
        goneLogged_ = true;
        return false;
    }

    // One clipboard write; false (logged) when the payload is not there.
    // Once the window is gone the user's clipboard is left alone.
    template <typename Write>
    bool write(Write&& writeIt, const char* what)
    {
        if (!alive())
            return false;
        awaitRead();
        if (writeIt())
            return true;
        WriteLog(QStringLiteral("send: %1 could not be put on the clipboard, its paste is skipped")
                     .arg(QString::fromUtf8(what)));
        return false;
    }

    // Ctrl+V as a textual shortcut (brings the window to the front first).
    bool paste()
    {
        if (!shortCut(QStringLiteral("Ctrl + V")))
            return false;
        pasted(wnd_);
        return true;
    }

    // A textual shortcut into the window (brought to the front first). When
    // it cannot go (the window would not come, the keyboard lacks a key) the
    // send ends here.
    bool shortCut(const QString& keys)
    {
        if (!alive())
            return false;
        if (SendShortCut(wnd_, keys, 1))
            return true;
        refused_ = windows().exists(wnd_);
        return false;
    }

    // Ctrl+V as a key pair into whatever is in front now.
    bool pastePair()
    {
        if (!alive())
            return false;
        PressKeyPair(kVkCtrl, kVkV, 50);
        pasted(wnd_);
        return true;
    }

    // Ctrl down, V down, Ctrl up, V up, without a pause.
    bool pasteQuick()
    {
        if (!alive())
            return false;
        HeldKeys keys;
        keys.down(kVkCtrl);
        keys.down(kVkV);
        keys.up(kVkCtrl);
        keys.up(kVkV);
        pasted(wnd_);
        return true;
    }

    // Brings the window to the front. When it cannot be (it is hidden), the
    // send ends here: its keys would go to whatever has the focus.
    void front()
    {
        if (!refused_ && !windows().activate(wnd_) && windows().exists(wnd_))
            refused_ = true;
    }

private:
    // Only the chat client's own fetch counts as its paste: a clipboard
    // manager fetches every new clipboard at once.
    static void pasted(platform::WindowId window)
    {
        lastPaste().pending = true;
        lastPaste().window = window;
        lastPaste().since.start();
    }

    static void awaitRead()
    {
        LastPaste& last = lastPaste();
        if (!last.pending)
            return;
        last.pending = false;
        const qint64 left = kPasteReadLimitMs - last.since.elapsed();
        if (left > 0)
            platform::current().clipboard().waitForRead(last.window, int(left));
    }

    platform::WindowId wnd_ = 0;
    bool goneLogged_ = false;
    bool refused_ = false; // the window would not come to the front, or a key was missing
};

// The pictures of a message, each read and decoded on a thread of its own
// one turn ahead: while the items before it are put on the clipboard and
// pasted, and the waits between them run.
class PicturesAhead {
public:
    explicit PicturesAhead(QStringList files) : files_(std::move(files)) { start(); }

    // The picture of `file`, read ahead when it is the next of the list (or
    // a later one: those before it are skipped), else read now.
    QImage take(const QString& file)
    {
        const qsizetype at = files_.indexOf(file, next_);
        if (at < 0)
            return ReadPictureFile(file);
        QImage image;
        if (at == next_ && pending_.valid())
            image = pending_.get();
        else
            image = ReadPictureFile(file);
        pending_ = {};
        next_ = at + 1;
        start();
        return image;
    }

private:
    void start()
    {
        if (next_ >= files_.size())
            return;
        const QString file = files_[next_];
        auto read = [file] { return ReadPictureFile(file); };
        try {
            pending_ = std::async(std::launch::async, read);
        } catch (const std::system_error&) {
            pending_ = std::async(std::launch::deferred, read);
        }
    }

    QStringList files_;
    qsizetype next_ = 0;
    std::future<QImage> pending_;
};

bool PasteCommaListIn(PasteSession& session, const QString& text)
{
    bool pasted = false;
    for (const QString& part : text.split(u',')) {
        const qsizetype open = part.indexOf(u'<');
        if (open >= 0 && part.indexOf(u'>', open + 1) > open) {
            const QString source = part.mid(1, part.size() - 2);
            const QString file = ResolveReplyMedia(source);
            if (file.isEmpty()) {
                WriteLog(QStringLiteral("send: comma list picture not usable: ") + source);
                continue;
            }
            if (!session.write([&] { return CopyPictureToClipboard(file); }, "a comma-list picture"))
                continue;
        } else if (!session.write([&] { return PutClipboardText(part); }, "a comma-list text")) {
            continue;
        }
        session.front();
        pasted = session.pastePair() || pasted;
    }
    return pasted;
}

// One run of SendString: the request, and what it read of the attached
// target once at its start (the docking job may change the target while
// the send waits).
class SendRun {
public:
    SendRun(const SendRequest& request, const targetinfo& target)
        : session_(request.myhandle), kind_(request.mykind), post_(request.Bool_post),
          requestPoint_(request.x1, request.y1), target_(target), keys_(GetSendKeyCodes(target.kind))
    {
    }

    void route(const QString& message, int index);

private:
    // ---- Steps ----
    platform::WindowId wnd() const { return session_.window(); }
    void sleep(int ms) { WaitProcessingMessages(ms); }
    static void processMessages() { QCoreApplication::processEvents(); }
    void click()
    {
        if (session_.alive())
            ClickInputPoint(QPoint(target_.btnx, target_.btny));
    }
    // The send key of the attached client, or `fallback` when the table
    // has none (83: Alt+S, 13: Enter).
    void sendKey(int fallback)
    {
        if (session_.alive())
            PressSendKey(wnd(), keys_, fallback);
    }
    void enter()
    {
        if (session_.alive())
            PressEnter(wnd());
    }
    void shortcut(const char* keys) { session_.shortCut(QString::fromLatin1(keys)); }
    // True on 确定: the rest of the message is not sent.
    static bool promptStops(const QString& message) { return ShowMissingFilePrompt(message); }

    // ---- Routes ----
    void textAndMedia(const QString& m);
    bool pictures(const QString& m, bool bmpAsFile, int afterPaste);
    void videos(const QString& m, int before, int enterAfter);
    void lineTextAndMedia(const QString& m);
    void stf(const QString& m);
    void richXmlOrPdd(const QString& m, int index);
    void cfHtml(const QString& m, int index);
    void knockOrKuaishou(const QString& m, int index);
    void universal(const QString& m);
    void commaList(const QString& m);

    bool sendtxtbyClipboard(const QString& html, int index);
    bool sendtxtbyclipboard_wx(const QString& html);

    PasteSession session_;
    ClientKind kind_;
    bool post_;
    QPoint requestPoint_;
    targetinfo target_;
    SendKeyCodes keys_;
};

void SendRun::route(const QString& message, int index)
{
    switch (kind_) {
    case ClientKind::AliWangWang:
    case ClientKind::AliWangWangQt:
    case ClientKind::Feishu:
    case ClientKind::Doudian:
    case ClientKind::Zhaocaimao:
    case ClientKind::BossZhipin:
        textAndMedia(message);
        break;
    case ClientKind::Qianniu:
        stf(message);
        break;
    case ClientKind::DingTalk:
    case ClientKind::Ali1688:
    case ClientKind::DongDong:
    case ClientKind::Jingmai:
        lineTextAndMedia(message);
        break;
    case ClientKind::QiDian:
    case ClientKind::QQ:
    case ClientKind::WeChat:
    case ClientKind::Pinduoduo:
        richXmlOrPdd(message, index);
        break;
    case ClientKind::WeChatAssistant:
        if (sendtxtbyclipboard_wx(message) && post_)
            sendKey(kVkS);
        break;
    case ClientKind::CfHtml23:
    case ClientKind::CfHtml24:
    case ClientKind::CfHtml25:
    case ClientKind::CfHtml26:
    case ClientKind::CfHtml27:
    case ClientKind::WeCom:
    case ClientKind::WeComConsult:
    case ClientKind::WeComConsult2:
        cfHtml(message, index);
        break;
    case ClientKind::CommaList:
        commaList(message);
        break;
    case ClientKind::Knock:
    case ClientKind::Kuaishou:
        knockOrKuaishou(message, index);
        break;
    case ClientKind::Chrome:
    case ClientKind::Universal:
        universal(message);
        break;
    default:
        // The program's own containers and unknown kinds get
        // nothing pasted.
        break;
    }
}

// AliWangWang (both), Feishu, Doudian (text, then each picture and video,
// Enter after each) and Zhaocaimao, Boss Zhipin (the text alone).
void SendRun::textAndMedia(const QString& m)
{
    session_.front();
    click();
    if (session_.write([&] { return PutClipboardText(HtmlToPlainText(m)); }, "the text") && session_.paste()
        && post_) {
        sleep(50);
        enter();
    }
    if (kind_ == ClientKind::Zhaocaimao || kind_ == ClientKind::BossZhipin)
        return;

    const bool feishu = kind_ == ClientKind::Feishu;
    const int afterPaste = feishu ? 2000 : 25;
    if (!pictures(m, true, afterPaste))
        return;
    if (kind_ == ClientKind::Doudian)
        return;
    videos(m, feishu ? 2000 : 50, afterPaste);
}

// Each picture of the message on its own: a click into the input box, the
// paste, and when sending Enter `afterPaste` ms later. GIFs (and BMPs with
// `bmpAsFile`) go as files, the rest as images. False when the missing-file
// prompt stopped the message.
bool SendRun::pictures(const QString& m, bool bmpAsFile, int afterPaste)
{
    const QList<MediaRef> media = MediaOf(m, QStringLiteral("IMG"));
    auto asFile = [bmpAsFile](const QString& file) {
        const QString suffix = Suffix(file);
        return suffix == QLatin1String("gif") || (bmpAsFile && suffix == QLatin1String("bmp"));
    };
    QStringList images;
    for (const MediaRef& picture : media)
        if (!picture.file.isEmpty() && !asFile(picture.file))
            images.append(picture.file);
    PicturesAhead ahead(images);
    for (const MediaRef& picture : media) {
        if (picture.file.isEmpty()) {
            if (promptStops(MissingPictureMessage(picture.shown)))
                return false;
            continue;
        }
        MediaStep([&] {
            sleep(50);
            const bool written = session_.write(
                [&] {
                    return asFile(picture.file) ? CopyFileToClipboard(picture.file) == 31
                                                : CopyPictureImageToClipboard(ahead.take(picture.file));
                },
                "a picture");
            if (!written)
                return false;
            click();
            if (session_.paste() && post_) {
                sleep(afterPaste);
                enter();
            }
            return true;
        });
    }
    return true;
}

// Each video of the message as a file, `before` ms after the previous
// step: a click into the input box and the paste, and when sending (and
// `enterAfter` is not negative) Enter that many ms later.
void SendRun::videos(const QString& m, int before, int enterAfter)
{
    for (const MediaRef& video : MediaOf(m, QStringLiteral("VIDEO"))) {
        if (video.file.isEmpty()) {
            if (promptStops(MissingVideoMessage(video.shown)))
                return;
            continue;
        }
        MediaStep([&] {
            sleep(before);
            if (!session_.write([&] { return CopyFileToClipboard(video.file) == 31; }, "a video"))
                return false;
            click();
            if (session_.paste() && post_ && enterAfter >= 0) {
                sleep(enterAfter);
                enter();
            }
            return true;
        });
    }
}

// DingTalk, 1688, DongDong, Jingmai: the text as lines, then the pictures (Enter after
// each) and the videos (no key).
void SendRun::lineTextAndMedia(const QString& m)
{
    const HtmlDom dom(WithBody(m));
    const QList<int> bodies = dom.elementsByTag(QStringLiteral("BODY"));
    QString text = dom.text(bodies.isEmpty() ? -1 : bodies.first());
    text.remove(QString(QChar(0xEF)) + QChar(0xBB) + QChar(0xBF));
    text = TrimControls(text);
    if (!text.isEmpty()) {
        // The plain-text paste reads HTML: the text goes in escaped, so that
        // it comes out as it is.
        QString escaped = text;
        escaped.replace(u'&', QLatin1String("&amp;"));
        escaped.replace(u'<', QLatin1String("&lt;"));
        escaped.replace(u'>', QLatin1String("&gt;"));
        session_.front();
        click();
        if (sendtxtbyclipboard_wx(escaped) && post_) {
            sleep(50);
            enter();
        }
    }

    if (!pictures(m, false, 25))
        return;
    videos(m, 50, -1);
}

// Qianniu: the STF text goes straight into the client's rich-edit child;
// videos follow as files.
void SendRun::stf(const QString& m)
{
    QString message = m;
    QStringList videos;
    const QString upper = message.toUpper();
    if (upper.contains(QLatin1String("<VIDEO")) && upper.contains(QLatin1String("</VIDEO>")))
        videos = SplitOutVideos(message);

    bool pasted = false;
    const platform::WindowId editor = FindDescendant(wnd(), QStringLiteral("RichEditComponent"));
    if (!editor) {
        // Pressing the send key now would send the user's own draft.
        WriteLog(QStringLiteral("send: no RichEditComponent in the chat window, the text is not pasted"));
    } else {
        QString payload;
        htmltowwformat(message, payload);
        if (payload.isEmpty()) {
            WriteLog(QStringLiteral("send: the message gave no STF text"));
        } else if (session_.write([&] { return SetAsWW_Format(payload); }, "the STF text")) {
            windows().activate(editor);
            sleep(10);
            pasted = session_.pastePair();
        }
    }
    if (post_ && pasted)
        sendKey(kVkS);

    for (const QString& video : videos) {
        if (session_.write([&] { return CopyFileToClipboard(video) == 31; }, "a video"))
            session_.paste();
    }
}

// QiDian, QQ (QQ rich-edit XML), WeChat (WeChat rich-edit XML) and
// Pinduoduo (its JSON, videos as files).
void SendRun::richXmlOrPdd(const QString& m, int index)
{
    QString payload;
    QStringList videos;
    bool stop = false;
    const char* what = "the rich-edit text";
    std::function<bool()> writeIt;
    if (kind_ == ClientKind::WeChat) {
        BuildWeChatRichEditPayload(m, payload, stop);
        writeIt = [&payload] { return SetWeChat_RichEdit_Format(payload); };
    } else if (kind_ == ClientKind::Pinduoduo) {
        BuildPddJsonPayload(m, payload, videos, stop);
        writeIt = [&payload] { return SetAsPddJsonFormat(payload); };
        what = "the Pinduoduo JSON";
    } else {
        BuildQQRichEditPayload(m, payload, stop);
        writeIt = [&payload] { return SetAsQQUnicodeRichEditFormat(payload); };
    }
    if (stop)
        return;

    bool pasted = false;
    if (payload.isEmpty()) {
        WriteLog(QStringLiteral("send: the message gave nothing to paste"));
    } else if (session_.write(writeIt, what)) {
        if (index == 0)
            click();
        if (kind_ == ClientKind::WeChat) {
            sleep(100);
            pasted = session_.paste();
            if (pasted)
                sleep(200);
        } else {
            pasted = session_.paste();
        }
    }
    for (const QString& video : videos) {
        if (!session_.write([&] { return CopyFileToClipboard(video) == 31; }, "a video"))
            continue;
        sleep(50);
        pasted = session_.paste() || pasted;
    }

    if (!post_ || !pasted)
        return;
    if (kind_ == ClientKind::Pinduoduo) {
        // Whichever of Enter and Ctrl+Enter the workbench sends with does
        // it; the line break of Shift+Enter is taken back.
        sendKey(kVkEnter);
        shortcut("Ctrl + ENTER");
        shortcut("SHIFT + ENTER");
        shortcut("BACK");
        shortcut("BACK");
    } else {
        sendKey(kVkS);
    }
}

// CfHtml23 to 27, WeCom and its consult windows: CF_HTML with pictures as file addresses; videos
// also follow as files.
void SendRun::cfHtml(const QString& m, int index)
{
    QStringList missing, videos;
    QList<QPair<int, int>> missingRanges;
    const HtmlDom dom(m);
    const QList<HtmlDom::Element>& elements = dom.elements();
    for (int i = 0; i < elements.size(); ++i) {
        const bool picture = elements[i].tag == QLatin1String("IMG");
        const bool video = elements[i].tag == QLatin1String("VIDEO");
        if (!picture && !video)
            continue;
        MediaStep([&] {
            const QString source = dom.attribute(i, QStringLiteral("src"));
            const QString file = ResolveReplyMedia(source);
            if (file.isEmpty()) {
                missing.append(FileUrlToLocalPath(source));
                missingRanges.append({elements[i].start, elements[i].end});
            } else if (video) {
                videos.append(file);
            }
            return true;
        });
    }
    QString fragment = m;
    if (!missing.isEmpty()) {
        if (promptStops(MissingFilesMessage(missing)))
            return;
        // Sent without them: the client must not be handed a file it would
        // read from outside the media folders.
        fragment = WithoutRanges(m, missingRanges);
    }

    bool pasted = false;
    if (session_.write([&] { return SetAsHtmlFormat(BuildCfHtml(fragment)); }, "the HTML")) {
        processMessages();
        if (index == 0)
            click();
        processMessages();
        pasted = session_.paste();
        if (pasted)
            sleep(10);
    }
    for (const QString& video : videos) {
        if (!session_.write([&] { return CopyFileToClipboard(video) == 31; }, "a video"))
            continue;
        sleep(25);
        pasted = session_.paste() || pasted;
    }
    if (post_ && pasted) {
        sleep(50);
        sendKey(kVkS);
    }
}

// Knock (videos first, as files) and Kuaishou: CF_HTML with
// the pictures embedded.
void SendRun::knockOrKuaishou(const QString& m, int index)
{
    QString message = m;
    const QString upper = message.toUpper();
    if (kind_ == ClientKind::Knock && upper.contains(QLatin1String("<VIDEO"))
        && upper.contains(QLatin1String("</VIDEO>"))) {
        bool pastedVideo = false;
        for (const QString& video : SplitOutVideos(message)) {
            if (session_.write([&] { return CopyFileToClipboard(video) == 31; }, "a video"))
                pastedVideo = session_.paste() || pastedVideo;
        }
        if (pastedVideo && post_) {
            sleep(1000);
            sendKey(kVkEnter);
        }
    }
    const bool pasted = sendtxtbyClipboard(message, index);
    if (post_ && pasted) {
        if (kind_ == ClientKind::Kuaishou)
            sleep(100);
        sendKey(kVkEnter);
    }
}

// Chrome and any window: each item pasted on its own; Enter after each line of
// pictures and videos, also when only pasting.
void SendRun::universal(const QString& m)
{
    QList<UniversalItem> items;
    bool stop = false;
    BuildUniversalItems(m, items, stop);
    if (stop)
        return;
    auto isGif = [](const UniversalItem& item) { return Suffix(item.value) == QLatin1String("gif"); };
    QStringList pictureFiles;
    for (const UniversalItem& item : items)
        if (item.kind == UniversalItem::Kind::Picture && !isGif(item))
            pictureFiles.append(item.value);
    PicturesAhead ahead(pictureFiles);
    bool pasted = false;
    for (const UniversalItem& item : items) {
        bool written = false;
        switch (item.kind) {
        case UniversalItem::Kind::Picture:
            written = session_.write(
                [&] {
                    return isGif(item) ? CopyFileToClipboard(item.value) == 31
                                       : CopyPictureImageToClipboard(ahead.take(item.value));
                },
                "a picture");
            break;
        case UniversalItem::Kind::Video:
            written = session_.write([&] { return CopyFileToClipboard(item.value) == 31; }, "a video");
            break;
        case UniversalItem::Kind::Text:
            written = !item.value.isEmpty()
                && session_.write([&] { return PutClipboardText(item.value); }, "a text");
            break;
        case UniversalItem::Kind::LineBreak:
            sendKey(kVkEnter);
            break;
        }
        if (written) {
            sleep(25);
            pasted = session_.paste() || pasted;
        }
    }
    if (post_ && pasted) {
        sleep(25);
        sendKey(kVkEnter);
        shortcut("Ctrl + ENTER");
        shortcut("SHIFT + ENTER");
        shortcut("BACK");
        shortcut("BACK");
    }
}

void SendRun::commaList(const QString& m)
{
    if (PasteCommaListIn(session_, m) && post_)
        ClickCommaListSend(wnd(), requestPoint_.x(), requestPoint_.y());
}

bool SendRun::sendtxtbyClipboard(const QString& html, int index)
{
    try {
        QString payload;
        if (!htmltoHtmlformat(html, true, payload) || payload.isEmpty()) {
            WriteLog(QStringLiteral("send: the message gave no HTML to paste"));
            return false;
        }
        if (!session_.write([&] { return SetAsHtmlFormat(payload); }, "the HTML"))
            return false;
        session_.front();
        sleep(100);
        if (index == 0)
            click();
        const platform::WindowId attached = target_.hwnd ? target_.hwnd : wnd();
        const auto refront = [attached] {
            processMessages();
            if (windows().foreground() != attached) {
                windows().activate(attached);
                processMessages();
            }
        };
        refront();
        if (!post_ && session_.alive()) {
            // The reply goes after what the user has typed.
            HeldKeys keys;
            keys.down(kVkEnd);
            keys.up(kVkEnd);
        }
        refront();
        return session_.pasteQuick();
    } catch (...) {
        WriteLog(QStringLiteral("sendtxtbyClipboard异常"));
        return false;
    }
}

bool SendRun::sendtxtbyclipboard_wx(const QString& html)
{
    try {
        const QString text = HtmlToLineText(html);
        if (text.isEmpty())
            return false;
        if (!session_.write([&] { return PutClipboardText(text); }, "the text"))
            return false;
        session_.front();
        click();
        sleep(10);
        const bool pasted = session_.paste();
        if (pasted)
            sleep(10);
        return pasted;
    } catch (...) {
        WriteLog(QStringLiteral("sendtxtbyclipboard_wx Error"));
        return false;
    }
}

// ---- Files and quick phrases ----

std::atomic<bool>& FlagOf(const SendEnvironment& env)
{
    static std::atomic<bool> unshared{false};
    return env.sending ? *env.sending : unshared;
}

targetinfo TargetOf(const SendEnvironment& env)
{
    return env.target ? env.target->snapshot() : targetinfo();
}

// A file clicked while a send ran: it goes when that send ends, to the
// window and input point of the moment it was clicked.
struct QueuedFile {
    SendFileRequest request;
    targetinfo target;
    SendEnvironment env;
};

std::deque<QueuedFile>& FileQueue()
{
    static std::deque<QueuedFile> queue;
    return queue;
}

bool IsFileSequenceKind(ClientKind kind)
{
    switch (kind) {
    case ClientKind::AliWangWang:
    case ClientKind::Qianniu:
    case ClientKind::DingTalk:
    case ClientKind::AliWangWangQt:
    case ClientKind::Ali1688:
    case ClientKind::QiDian:
    case ClientKind::QQ:
    case ClientKind::WeCom:
    case ClientKind::WeChat:
    case ClientKind::Pinduoduo:
    case ClientKind::Knock:
    case ClientKind::DongDong:
    case ClientKind::Jingmai:
    case ClientKind::Feishu:
    case ClientKind::Doudian:
    case ClientKind::Zhaocaimao:
        return true;
    default:
        return false;
    }
}

// The attachment's file when it may be sent: a regular file inside the
// media folders (links resolved); "" otherwise. The name is taken as it is
// ("%" and blanks are part of it).
QString AttachmentFile(const QString& path)
{
    if (path.isEmpty() || !storedReferenceAllowed(LocalPathToFileUrl(path)))
        return QString();
    return path;
}

// Everything of one file send between the flag and the after-send job.
void RunFile(const SendFileRequest& request, const targetinfo& target, const SendEnvironment& env)
{
    if (env.refreshDpi)
        env.refreshDpi();
    const SendKeyCodes keys = GetSendKeyCodes(target.kind);
    const QString file = AttachmentFile(request.path);
    if (file.isEmpty()) {
        WriteLog(QStringLiteral("send_file: not a file that may be sent: ") + request.path);
        return;
    }
    if (!IsFileSequenceKind(target.kind))
        return;

    PasteSession session(request.myhandle);
    const bool picture = request.folderNo == QLatin1String("01")
        && file.right(4).toUpper() != QLatin1String(".GIF");
    const bool written = picture
        ? session.write([&] { return CopyImageToClipboard(file, true) == 31; }, "the picture")
        : session.write([&] { return CopyFileToClipboard(file) == 31; }, "the file");
    // The input box is emptied only for something that can take its place.
    if (!written)
        return;

    session.front();
    if (!session.alive())
        return;
    PressKeyPair(kVkCtrl, kVkA, 50);
    WaitProcessingMessages(target.kind == ClientKind::WeChat ? 100 : 10);
    if (!session.alive())
        return;
    {
        HeldKeys keysDown;
        keysDown.down(kVkDelete);
        keysDown.up(kVkDelete);
    }
    if (!session.alive())
        return;
    ClickInputPoint(QPoint(target.btnx, target.btny));
    WaitProcessingMessages(10);
    session.front();
    WaitProcessingMessages(10);
    if (!session.pastePair())
        return;
    WaitProcessingMessages(10);
    if (!request.Bool_post || !session.alive())
        return;
    PressSendKey(session.window(), keys, kVkS);
    session.front();
    WaitProcessingMessages(100);
}

// Runs the files queued while the holder of `flag` sent, in order; the
// flag stays held meanwhile. Each posts its own after-send job.
void RunQueuedFiles(std::atomic<bool>& flag)
{
    std::deque<QueuedFile>& queue = FileQueue();
    for (;;) {
        const auto it = std::find_if(queue.begin(), queue.end(),
                                     [&flag](const QueuedFile& f) { return &FlagOf(f.env) == &flag; });
        if (it == queue.end())
            return;
        const QueuedFile next = *it;
        queue.erase(it);
        try {
            RunFile(next.request, next.target, next.env);
        } catch (...) {
            WriteLog(QStringLiteral("send_file failed"));
        }
        if (next.env.postAfterSend)
            next.env.postAfterSend(10000);
    }
}

// One quick phrase into the attached client.
class FastRun {
public:
    FastRun(platform::WindowId wnd, const targetinfo& target)
        : session_(wnd), target_(target), keys_(GetSendKeyCodes(target.kind)), delay_(SendDelayOf(target.kind))
    {
    }

    void send(const QString& text);

private:
    platform::WindowId wnd() const { return session_.window(); }
    void sleep(int ms) { WaitProcessingMessages(ms); }
    void click()
    {
        if (session_.alive())
            ClickInputPoint(QPoint(target_.btnx, target_.btny));
    }
    void sendKey(int fallback)
    {
        if (session_.alive())
            PressSendKey(wnd(), keys_, fallback);
    }
    bool writeText(const QString& text)
    {
        return session_.write([&] { return PutClipboardText(text); }, "the quick phrase");
    }
    // The text, the window to the front, a click into the input box, 10 ms,
    // Ctrl+V, `after` ms.
    bool pasteAndWait(const QString& text, int after)
    {
        if (!writeText(text))
            return false;
        session_.front();
        click();
        sleep(10);
        if (!session_.pastePair())
            return false;
        sleep(after);
        return true;
    }

    PasteSession session_;
    targetinfo target_;
    SendKeyCodes keys_;
    int delay_;
};

bool PasteTextInto(PasteSession& session, platform::WindowId window, const QString& text)
{
    if (!session.write([&] { return PutClipboardText(text); }, "the text"))
        return false;
    windows().activate(window);
    WaitProcessingMessages(1);
    if (!windows().exists(window))
        return false;
    return session.pastePair();
}

void FastRun::send(const QString& text)
{
    switch (target_.kind) {
    case ClientKind::AliWangWang:
    case ClientKind::Qianniu: {
        const platform::WindowId editor = FindDescendant(wnd(), QStringLiteral("RichEditComponent"));
        if (!editor) {
            // The send key alone would send the user's own draft.
            WriteLog(QStringLiteral("send_fast: no RichEditComponent in the chat window, the phrase is not pasted"));
            return;
        }
        if (PasteTextInto(session_, editor, text))
            sendKey(kVkS);
        return;
    }
    case ClientKind::DingTalk:
    case ClientKind::AliWangWangQt:
    case ClientKind::Ali1688:
    case ClientKind::Pinduoduo:
    case ClientKind::Knock:
    case ClientKind::Feishu:
    case ClientKind::Doudian:
    case ClientKind::Zhaocaimao:
    case ClientKind::BossZhipin:
    case ClientKind::Kuaishou:
        if (pasteAndWait(text, 1))
            sendKey(kVkEnter);
        return;
    case ClientKind::QiDian:
        if (pasteAndWait(text, 10))
            sendKey(kVkS);
        return;
    case ClientKind::QQ:
    case ClientKind::WeChatAssistant:
    case ClientKind::CfHtml23:
    case ClientKind::CfHtml24:
    case ClientKind::CfHtml25:
    case ClientKind::CfHtml26:
    case ClientKind::CfHtml27:
    case ClientKind::WeCom:
    case ClientKind::WeChat:
        if (!writeText(text))
            return;
        session_.front();
        click();
        sleep(delay_);
        if (!session_.pastePair())
            return;
        sleep(delay_);
        sendKey(kVkS);
        return;
    case ClientKind::CommaList:
        if (PasteCommaListIn(session_, text))
            ClickCommaListSend(wnd(), target_.btnx, target_.btny);
        return;
    case ClientKind::DongDong:
    case ClientKind::Jingmai:
        if (pasteAndWait(text, 1))
            sendKey(kVkS);
        return;
    case ClientKind::Chrome:
    case ClientKind::Universal:
        if (!writeText(text))
            return;
        session_.front();
        sleep(10);
        if (!session_.pastePair())
            return;
        sleep(1);
        session_.front();
        for (const char* keys : {"ENTER", "Ctrl + ENTER", "BACK"})
            session_.shortCut(QString::fromLatin1(keys));
        return;
    default:
        // The program's own containers and unknown kinds.
        return;
    }
}

} // namespace

void SendString(const SendRequest& request, const SendEnvironment& env)
{
    SendingFlag flag(FlagOf(env));
    if (!flag.held())
        return;
    try {
        if (env.refreshDpi)
            env.refreshDpi();

        QStringList messages;
        if (request.pit.contains(QLatin1String("<hr>")))
            SplitAtHr(request.pit, messages);
        else
            messages.append(request.pit);

        SendRun run(request, TargetOf(env));
        for (int i = 0; i < messages.size(); ++i) {
            try {
                run.route(messages[i], i);
            } catch (const std::exception& e) {
                WriteLog(QStringLiteral("send_string: message %1: %2").arg(i).arg(QString::fromLocal8Bit(e.what())));
            } catch (...) {
                WriteLog(QStringLiteral("send_string: message %1 failed").arg(i));
            }
        }
    } catch (...) {
        WriteLog(QStringLiteral("send_string failed"));
    }
    RunQueuedFiles(FlagOf(env));
    flag.release();
    if (env.postAfterSend)
        env.postAfterSend(30000);
}

void SendFile(const SendFileRequest& request, const SendEnvironment& env)
{
    std::atomic<bool>& sending = FlagOf(env);
    // The click point and client kind of the moment of the click.
    const targetinfo target = TargetOf(env);
    SendingFlag flag(sending);
    if (!flag.held()) {
        // Another send runs and waits with the event loop running: this file
        // follows it, never in the middle of it.
        if (FileQueue().size() >= kMaxQueuedFiles) {
            WriteLog(QStringLiteral("send_file: too many files waiting, not sent: ") + request.path);
            return;
        }
        FileQueue().push_back({request, target, env});
        return;
    }
    try {
        RunFile(request, target, env);
    } catch (...) {
        WriteLog(QStringLiteral("send_file failed"));
    }
    if (env.postAfterSend)
        env.postAfterSend(10000);
    RunQueuedFiles(sending);
    flag.release();
}

void SendFast(platform::WindowId wnd, const QString& text, const SendEnvironment& env)
{
    std::atomic<bool>& sending = FlagOf(env);
    SendingFlag flag(sending);
    if (!flag.held())
        return;
    try {
        if (env.refreshDpi)
            env.refreshDpi();
        FastRun run(wnd, TargetOf(env));
        run.send(text);
    } catch (...) {
        WriteLog(QStringLiteral("send_fast failed"));
    }
    RunQueuedFiles(sending);
    flag.release();
    if (env.postAfterSend)
        env.postAfterSend(10000);
}

bool PasteTextIntoWindow(platform::WindowId window, const QString& text)
{
    PasteSession session(window);
    return PasteTextInto(session, window, text);
}

void SplitAtHr(const QString& html, QStringList& list)
{
    const QString wrapped = WithBody(html);
    const HtmlDom dom(wrapped);
    QStringList bodies;
    for (int body : dom.elementsByTag(QStringLiteral("BODY")))
        bodies.append(dom.innerHtml(body));
    if (bodies.isEmpty())
        bodies.append(wrapped);
    for (QString body : bodies) {
        body.replace(QStringLiteral("<hr><br>"), QStringLiteral("<hr>"), Qt::CaseInsensitive);
        list += body.split(QStringLiteral("<hr>"), Qt::SkipEmptyParts);
    }
}

QStringList SplitOutVideos(QString& html, const PayloadContext& context)
{
    const auto resolve = context.resolveMedia ? context.resolveMedia : ResolveReplyMedia;
    const auto prompt = context.prompt ? context.prompt : ShowMissingFilePrompt;
    QStringList files;
    QList<QPair<int, int>> ranges;
    const HtmlDom dom(html);
    for (int video : dom.elementsByTag(QStringLiteral("VIDEO"))) {
        bool stop = false;
        MediaStep([&] {
            const QString source = dom.attribute(video, QStringLiteral("src"));
            const QString file = resolve(source);
            if (file.isEmpty()) {
                stop = prompt(MissingVideoMessage(FileUrlToLocalPath(source)));
                return false;
            }
            files.append(file);
            ranges.append({dom.elements()[video].start, dom.elements()[video].end});
            return true;
        });
        if (stop)
            return files;
    }
    html = HtmlDom(WithoutRanges(html, ranges)).bodyInnerHtml();
    return files;
}

bool PasteCommaList(platform::WindowId wnd, const QString& text)
{
    PasteSession session(wnd);
    return PasteCommaListIn(session, text);
}

void ClickCommaListSend(platform::WindowId wnd, int x1, int y1)
{
    platform::Windows& w = windows();
    if (!w.exists(wnd))
        return;
    if (!w.activate(wnd)) {
        WriteLog(QStringLiteral("send: the chat window %1 could not be brought to the front, its send button is not "
                                "clicked")
                     .arg(wnd));
        return;
    }
    // The offset is 23 pixels at 100 %, scaled by the screen's physical DPI
    // (ScreenDpi, 144 at 150 %) as the points are physical; they are
    // relative to the window's outer rectangle.
    const int dpi = ScreenDpi > 0 ? ScreenDpi : 96;
    const int d = qRound(dpi / 96.0 * 23);
    const QPoint origin = w.rect(wnd).topLeft();
    const QPoint points[] = {origin + QPoint(x1 + d, y1 + d), origin + QPoint(x1 + d, y1)};

    platform::Input& input = platform::current().input();
    const QPoint home = input.cursorPos();
    // The button comes up and the pointer goes back also when a wait ends
    // the click early (the window vanished, an error).
    struct Restore {
        platform::Input& input;
        QPoint home;
        bool buttonDown = false;
        ~Restore()
        {
            if (buttonDown)
                input.mouseButton(platform::Input::LeftButton, false);
            input.mouseMove(home);
        }
    } restore{input, home};
    for (const QPoint& point : points) {
        if (!w.exists(wnd))
            return;
        input.mouseMove(point);
        restore.buttonDown = input.mouseButton(platform::Input::LeftButton, true);
        WaitProcessingMessages(25);
        input.mouseButton(platform::Input::LeftButton, false);
        restore.buttonDown = false;
    }
}

void checkCheckMultiHostLogin(const AfterSendEnvironment& env)
{
    WorkerPool* pool = env.pool ? env.pool : &AppWorkers();
    const QString userId = env.userId;
    const QString userNo = env.userNo;
    const std::atomic<bool>* timerRunning = env.dockingTimerRunning;
    const std::function<void()> signedInElsewhere = env.signedInElsewhere;
    pool->post([pool, userId, userNo, timerRunning, signedInElsewhere] {
        WriteOperationLog(userId, userNo, QString::fromLatin1(oplog::kReplySent), QStringLiteral("发送话术"));
        if (!timerRunning || !timerRunning->load())
            return;
        if (ValidateMultiHostLogin() && signedInElsewhere)
            pool->postToMain(signedInElsewhere);
    });
}
