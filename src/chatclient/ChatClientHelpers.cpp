/*
 * Helpers around chat clients built on the platform layer. They read account facts from a client's
 * data files by byte search, start a helper program and wait in the event loop for a value it
 * writes to a shared slot, and fetch an avatar over HTTP into the temp folder. Others capture
 * fixed, DPI-scaled corners of a window and probe colours in them, plus small registry and
 * text-file routines. The slot-wait and avatar settings live in globals behind one mutex, while
 * the wait's busy flag belongs to the main thread. File readers first get an offset from
 * FindTextInFile, then read from it through readUntilSub or ReadFileBytesAnsi.
 */
#include "chatclient/ChatClientHelpers.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "platform/Platform.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QUuid>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <optional>

namespace {

// Read size for searches; FindTextInFile overlaps consecutive blocks by the needle's length.
constexpr qint64 kSearchBlock = 32768;
// An address or nickname longer than this is not what the client stores.
constexpr qint64 kMaxStoredText = 4096;
// Upper bound handed to the capped buffer that receives an avatar body.
constexpr qint64 kMaxAvatarBytes = 10LL * 1024 * 1024;

std::mutex g_settingsMutex;
SlotWait g_slotWait;
// Default limits handed to TWinHttp; SetAvatarDownloadLimits replaces them whole.
HttpTimeLimits g_avatarLimits{10000, 10000, 30000};
// Set during RunAsInteractiveUser's wait, so a second call reached from its processEvents refuses
// instead of sharing the slot.
bool g_slotWaiting = false; // main thread only

QString truncateSystemText(QString text)
{
    // The system's 260-character buffers hold 259 characters and the zero.
    if (text.size() > 259) {
        text.truncate(259);
        // Cutting at 259 can leave half a surrogate pair; dropping the high half keeps valid
        // UTF-16, so the result may hold 258 characters.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// The bytes from `start` up to (not including) the first 0x1A at or after
// `from`; nothing when none follows within kMaxStoredText bytes.
std::optional<QByteArray> readUntilSub(QFile& file, qint64 start, qint64 from)
{
    // `from` lies after `start` when the search must begin past the match; the bytes in between
    // are read again once a 0x1A is found.
    if (start < 0 || from < start || !file.seek(from))
        return std::nullopt;
    QByteArray tail;
    // Collection stops once the tail exceeds kMaxStoredText. Example: start 100, from 101 and a
    // 0x1A at 150 give the 50 bytes from 100 to 149.
    while (!file.atEnd() && tail.size() <= kMaxStoredText) {
        const QByteArray block = file.read(kSearchBlock);
        if (block.isEmpty())
            break;
        const int sub = block.indexOf('\x1a');
        if (sub >= 0) {
            tail += block.left(sub);
            if (from - start + tail.size() > kMaxStoredText)
                return std::nullopt;
            // Seeking back to `start` rereads the skipped lead-in and puts it before the tail.
            if (!file.seek(start))
                return std::nullopt;
            return file.read(from - start) + tail;
        }
        tail += block;
    }
    return std::nullopt;
}

QString avatarPrefix(const QString& scheme)
{
    return scheme + QStringLiteral("://") + AvatarHost() + QStringLiteral("/mmhead/ver_1");
}

// A file name that stays in its folder.
bool isPlainFileName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.\\-]{1,128}$"));
    // The pattern alone admits "." and "..", which name folders, so they are refused separately.
    return plain.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QImage exactCapture(platform::WindowId wnd, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    const QImage part = platform::current().windows().capture(wnd, QRect(0, 0, width, height));
    if (part.isNull())
        return {};
    // When the capture is smaller than asked it is copied into the top-left of a black image; rows
    // and columns beyond the asked size are cut off.
    if (part.width() == width && part.height() == height)
        return part.convertToFormat(QImage::Format_RGB32);
    // The part of the bitmap the window does not cover stays black.
    QImage full(width, height, QImage::Format_RGB32);
    full.fill(Qt::black);
    const QImage rgb = part.convertToFormat(QImage::Format_RGB32);
    // RGB32 has 4 bytes per pixel; only the smaller of both widths and heights is copied.
    for (int y = 0; y < rgb.height() && y < height; ++y)
        std::memcpy(full.scanLine(y), rgb.constScanLine(y), size_t(std::min(rgb.width(), width)) * 4);
    return full;
}

QStringList splitParams(const QString& params)
{
    // Blank parameter text gives no arguments rather than one empty argument; other text is split
    // with quoting as QProcess::splitCommand does.
    return params.trimmed().isEmpty() ? QStringList() : QProcess::splitCommand(params);
}

QStringList subKeysOf(platform::RegRoot root, const QString& key)
{
    return platform::current().registry().subKeys(root, key);
}

bool findUninstallEntry(platform::RegRoot root, const QString& key, const QString& exeName, const QString& namePart,
                        Tsoftnameinfo& info)
{
    platform::Registry& reg = platform::current().registry();
    for (const QString& sub : subKeysOf(root, key)) {
        const QString entry = key + QLatin1Char('\\') + sub;
        const std::optional<QString> name = reg.read(root, entry, QStringLiteral("DisplayName"));
        const std::optional<QString> icon = reg.read(root, entry, QStringLiteral("DisplayIcon"));
        if (!name || !icon)
            continue;
        // Both values must exist; each test is a case-insensitive substring match, and the first
        // subkey in listing order wins.
        if (name->toLower().contains(namePart.toLower()) && icon->toLower().contains(exeName.toLower())) {
            info.DisplayName = *name;
            info.path = *icon;
            return true;
        }
    }
    return false;
}

} // namespace

QString GuidWithoutSeparators()
{
    // Id128 gives 32 hex digits without braces or hyphens, then upper-cased.
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

QString CopyLauncherHelper()
{
    const QString folder = AppPath + QStringLiteral("temp/");
    const QString helper = folder + QStringLiteral("vqrdll.exe");
    if (!QFileInfo(helper).isFile())
        return {};
    const QString name = GuidWithoutSeparators() + QStringLiteral(".exe");
    const QString target = folder + name;
    // QFile::copy does not overwrite, so a file of that name is removed first.
    QFile::remove(target);
    if (!QFile::copy(helper, target))
        return {};
    return name;
}

void SetRunAsInteractiveUserWait(const SlotWait& wait)
{
    std::lock_guard lock(g_settingsMutex);
    g_slotWait = wait;
}

bool RunAsInteractiveUser(const QString& exePath, const QString& params, const QString& workDir, std::int64_t& slotValue)
{
    // Zeroed first so every false return leaves 0 in the caller's value.
    slotValue = 0;
    // The wait processes the caller's events, which only the main thread may do.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return false;
    if (g_slotWaiting) {
        WriteLog(QStringLiteral("RunAsInteractiveUser: another start still waits for its report"));
        return false;
    }
    SlotWait wait;
    {
        std::lock_guard lock(g_settingsMutex);
        wait = g_slotWait;
    }
    platform::Platform& os = platform::current();
    std::unique_ptr<platform::SharedSlot> slot = os.newSharedSlot();
    // The slot needs at least four bytes. It is zeroed before the start, so a nonzero value later
    // comes from the started program.
    if (!slot || !slot->openOrCreate(kWxWorkMapName, 4) || !slot->data() || slot->size() < 4)
        return false;
    std::int32_t zero = 0;
    std::memcpy(slot->data(), &zero, 4);
    if (os.processes().startDetached(exePath, splitParams(params), workDir) == 0) {
        WriteLog(QStringLiteral("RunAsInteractiveUser: cannot start ") + exePath);
        return false;
    }
    g_slotWaiting = true;
    auto read = [&] {
        std::int32_t value = 0;
        std::memcpy(&value, slot->data(), 4);
        return value;
    };
    int sleeps = 0;
    // Polls until the slot turns nonzero or maxSleeps periods pass, e.g. periodMs 100 and
    // maxSleeps 50 wait about five seconds plus event handling. A run-out wait still returns true,
    // with slotValue then 0.
    while (read() == 0 && sleeps < wait.maxSleeps) {
        QThread::msleep(std::max(0, wait.periodMs));
        ++sleeps;
        QCoreApplication::processEvents();
    }
    slotValue = read();
    g_slotWaiting = false;
    slot->close();
    return true;
}

platform::WindowId FindProcessWindow(std::int64_t pid)
{
    if (pid <= 0)
        return 0;
    platform::Windows& windows = platform::current().windows();
    for (platform::WindowId w : windows.topLevel()) {
        // Only unowned, visible top-level windows count; the first in the platform's listing wins.
        if (windows.processId(w) == pid && windows.owner(w) == 0 && windows.isVisible(w))
            return w;
    }
    return 0;
}

QString GetWindowClassName(platform::WindowId wnd)
{
    return wnd == 0 ? QString() : truncateSystemText(platform::current().windows().className(wnd));
}

QString GetWindowTitle(platform::WindowId wnd)
{
    return wnd == 0 ? QString() : truncateSystemText(platform::current().windows().title(wnd));
}

bool IsValidWxid(const QString& wxid)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_\\-]{1,64}$"));
    return valid.match(wxid).hasMatch();
}

wxaccpathArry ListWeChatAccounts(const QString& dataDir)
{
    wxaccpathArry result;
    if (dataDir.isEmpty() || !QFileInfo(dataDir).isDir())
        return result;
    const QString root = QDir(dataDir).absolutePath() + QLatin1Char('/');
    // Symbolic links are not followed: the walk stays inside the data folder.
    QDirIterator it(dataDir, {QStringLiteral("AccInfo.dat")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        // dataDir/<wxid>/config/AccInfo.dat; a file nearer the top would
        // name a folder outside dataDir.
        const QString accountDir = QFileInfo(info.absolutePath()).absolutePath();
        // root ends in '/', so a sibling folder whose name merely begins with dataDir's name is
        // not taken for it.
        if (!accountDir.startsWith(root))
            continue;
        const QString wxid = QFileInfo(accountDir).fileName();
        if (!IsValidWxid(wxid))
            continue;
        Twxaccpath acc;
        acc.wxid = wxid;
        acc.fullpath = file;
        acc.EditTime = info.lastModified();
        acc.wxUserImgUrl = ReadAvatarUrl(file);
        acc.wxUserNo = ReadWxUserNo(file, wxid);
        acc.wxUserName = ReadNickName(file, wxid);
        result.append(acc);
    }
    return result;
}

qint64 FindTextInFile(const QString& fileName, const QByteArray& text, bool caseSensitive)
{
    // A text as long as a block would never move the search forward.
    if (text.isEmpty() || fileName.isEmpty() || text.size() >= kSearchBlock || text.contains('\0'))
        return -1;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A case-insensitive search upper-cases both the needle and every block read.
    const QByteArray needle = caseSensitive ? text : text.toUpper();
    qint64 pos = 0;
    for (;;) {
        if (!file.seek(pos))
            return -1;
        QByteArray block = file.read(kSearchBlock);
        // A block shorter than the needle means the rest of the file cannot hold it.
        if (block.size() < needle.size())
            return -1;
        if (!caseSensitive)
            block = block.toUpper();
        // The needle holds no zero byte, so no match spans one.
        const qsizetype hit = block.indexOf(needle);
        if (hit >= 0)
            return pos + hit;
        if (block.size() < kSearchBlock)
            return -1;
        // The next block starts needle-size bytes before this one ended, so a match across the
        // border is found; a 10-byte needle reads from 0, 32758, 65516.
        pos += kSearchBlock - needle.size();
    }
}

QByteArray ReadFileBytesAnsi(QIODevice& stream, qint64 offset, qint64 count)
{
    // A negative offset, a count of zero or less, or a failed seek gives an empty array; a short
    // read returns what was there.
    if (offset < 0 || count <= 0 || !stream.seek(offset))
        return {};
    return stream.read(count);
}

QString ReadFileBytesUtf8(QIODevice& stream, qint64 offset, qint64 count)
{
    return QString::fromUtf8(ReadFileBytesAnsi(stream, offset, count));
}

QString AvatarHost()
{
    const QString host = ReadIniString(SettingsIniPath, QStringLiteral("Main"), QStringLiteral("AvatarHost"), QString()).trimmed();
    // A setting of blanks alone counts as unset.
    return host.isEmpty() ? QStringLiteral("wx.qlogo.cn") : host;
}

QString ReadAvatarUrl(const QString& accInfoPath)
{
    // https is tried before http. A missing prefix or an address with unprintable bytes moves on
    // to the next scheme, but an unopenable file ends the search.
    for (const QString& scheme : {QStringLiteral("https"), QStringLiteral("http")}) {
        const qint64 offset = FindTextInFile(accInfoPath, avatarPrefix(scheme).toLatin1(), true);
        if (offset < 0)
            continue;
        QFile file(accInfoPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Passing offset + 1 only starts the 0x1A search past the match; the returned bytes still
        // begin with the prefix.
        const std::optional<QByteArray> url = readUntilSub(file, offset, offset + 1);
        // Bytes outside printable ASCII (a zero, another field) make no address.
        if (url && !url->isEmpty()
            && std::all_of(url->cbegin(), url->cend(), [](char c) { return c > ' ' && c < 0x7f; }))
            return QString::fromLatin1(*url);
    }
    return {};
}

QString ReadWxidFromDataFile(const QString& fileName)
{
    const qint64 a = FindTextInFile(fileName, QByteArrayLiteral("\\WeChat Files\\"), true);
    const qint64 b = FindTextInFile(fileName, QByteArrayLiteral("\\config\\AccInfo.dat"), true);
    // 14 is the byte length of "\WeChat Files\", and the id lies between its end and the config
    // path. Both searches find the first occurrence from the file's start.
    if (a < 0 || b < 0 || b < a + 14)
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString wxid = QString::fromLatin1(ReadFileBytesAnsi(file, a + 14, b - a - 14));
    return IsValidWxid(wxid) ? wxid : QString();
}

QString ReadNickName(const QString& accInfoPath, const QString& wxid)
{
    const QByteArray id = wxid.toUtf8();
    const qint64 offset = FindTextInFile(accInfoPath, id, true);
    if (offset < 0)
        return {};
    QFile file(accInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The nickname starts six bytes past the end of the id's first occurrence and runs to the next
    // 0x1A, within kMaxStoredText bytes.
    const qint64 start = offset + id.size() + 6;
    const std::optional<QByteArray> name = readUntilSub(file, start, start);
    return name ? QString::fromUtf8(*name) : QString();
}

QString ReadWxUserNo(const QString&, const QString&)
{
    return {};
}

void SetAvatarDownloadLimits(const HttpTimeLimits& limits)
{
    std::lock_guard lock(g_settingsMutex);
    g_avatarLimits = limits;
}

HttpTimeLimits AvatarDownloadLimits()
{
    std::lock_guard lock(g_settingsMutex);
    return g_avatarLimits;
}

QString DownloadAvatar(const QString& url, const QString& name)
{
    // Any exception inside ends in an empty result, like the other failures.
    try {
        if (!isPlainFileName(name))
            return {};
        const QString folder = TmpPath + QStringLiteral("/AllUsers");
        if (!QDir().mkpath(folder))
            return {};
        const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".jpg");
        // The old picture of this name goes before the download, so a failed download leaves none
        // behind.
        QFile::remove(target);
        if (url.isEmpty())
            return {};

        TWinHttp http;
        http.Limits = AvatarDownloadLimits();
        CappedBuffer body(kMaxAvatarBytes);
        body.open(QIODevice::WriteOnly);
        QString error;
        if (!http.Get(url, body, &error)) {
            WriteLog(QStringLiteral("avatar download failed: ") + error);
            return {};
        }
        const QByteArray bytes = body.data();
        // Only 2xx replies of at least two bytes are kept, since the picture type is told by the
        // first two bytes.
        if (http.Status() < 200 || http.Status() > 299 || bytes.size() < 2)
            return {};

        QString path;
        // Only a reply starting FF D8 is written as name.jpg. The other recognised types get a
        // fresh random name with their own extension, and name.jpg then stays absent.
        if (bytes.startsWith("BM"))
            path = folder + QLatin1Char('/') + GuidWithoutSeparators() + QStringLiteral(".BMP");
        else if (bytes.startsWith("\x89\x50"))
            path = folder + QLatin1Char('/') + GuidWithoutSeparators() + QStringLiteral(".PNG");
        else if (bytes.startsWith("GI"))
            path = folder + QLatin1Char('/') + GuidWithoutSeparators() + QStringLiteral(".GIF");
        else if (bytes.startsWith("\xFF\xD8"))
            path = target;
        else
            return {}; // not a picture

        // QSaveFile replaces the target only at commit, so a failed write leaves no partial file.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            return {};
        return path;
    } catch (...) {
    }
    return {};
}

// Example: a scale of 1.25 turns 100 into 125, and a scale of 2.5 turns 1 into 2, since halves
// round to even.
int ScaleByDpi(int n)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return int(std::nearbyint(double(DpiScale) * n));
}

bool CaptureWindowTopLeft(platform::WindowId wnd, QImage& bitmap)
{
    QImage capture = exactCapture(wnd, ScaleByDpi(100), ScaleByDpi(200));
    if (capture.isNull())
        return false;
    bitmap = capture;
    return true;
}

bool CaptureWindowRect(platform::WindowId wnd, const QRect& r, QImage& bitmap)
{
    // The capture is 200 by 200 scaled, and r is cut from it in capture pixels; parts of r beyond
    // it come out black.
    const QImage capture = exactCapture(wnd, ScaleByDpi(200), ScaleByDpi(200));
    if (capture.isNull())
        return false;
    CopyBitmapRect(capture, bitmap, r.x(), r.y(), r.width(), r.height());
    return true;
}

bool CaptureWindowRectIfDrawn(platform::WindowId wnd, const QRect& r, QImage& bitmap)
{
    const QImage capture = exactCapture(wnd, ScaleByDpi(100), ScaleByDpi(200));
    if (capture.isNull())
        return false;
    // The bytes the check has always looked at: the first and the one at
    // index width - 1 of the top and the bottom scan line.
    const int last = capture.width() - 1;
    const uchar* top = capture.constScanLine(0);
    const uchar* bottom = capture.constScanLine(capture.height() - 1);
    // When all four bytes are equal the capture counts as not drawn, and bitmap is left untouched.
    if (top[0] == top[last] && top[0] == bottom[0] && top[0] == bottom[last])
        return false;
    CopyBitmapRect(capture, bitmap, r.x(), r.y(), r.width(), r.height());
    return true;
}

void CopyBitmapRect(const QImage& source, QImage& dest, int x, int y, int width, int height)
{
    // An empty size clears dest rather than leaving an older picture in it.
    if (width <= 0 || height <= 0) {
        dest = QImage();
        return;
    }
    // QImage::copy fills what lies outside the source with zero: black.
    dest = source.copy(x, y, width, height);
}

int ProbeUnreadBadge(platform::WindowId wnd)
{
    const QImage capture = exactCapture(wnd, ScaleByDpi(50), ScaleByDpi(110));
    if (capture.isNull())
        return 0;
    return ProbeUnreadBadgeImage(capture);
}

int ProbeUnreadBadgeImage(const QImage& capture)
{
    if (capture.isNull())
        return 0;
    const QImage image = capture.convertToFormat(QImage::Format_RGB32);
    const QRgb green = qRgb(7, 193, 96);
    const QRgb red = qRgb(250, 81, 81);
    bool greenSeen = false;
    const int lowest = image.height() - 1;
    // Scans at most the 20 lowest rows, bottom up and left to right, with alpha forced opaque
    // before each exact comparison.
    for (int y = lowest; y >= 0 && y > lowest - 20; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] | 0xff000000u;
            // The first exact red pixel decides: 2 when an exact green one came before it in scan
            // order, else 0. Without red the result is 1 if green was seen.
            if (pixel == green)
                greenSeen = true;
            else if (pixel == red)
                return greenSeen ? 2 : 0;
        }
    }
    return greenSeen ? 1 : 0;
}

void ReadUserRegString(const QString& key, const QString& name, const QString& defaultValue, QString& value)
{
    const std::optional<QString> stored = platform::current().registry().read(platform::RegRoot::CurrentUser, key, name);
    // Only an absent value gives the default; a stored empty text is kept.
    value = stored ? *stored : defaultValue;
}

void WriteUserRegString(const QString& key, const QString& name, const QString& value)
{
    platform::current().registry().write(platform::RegRoot::CurrentUser, key, name, value);
}

QString GetShellFolderPath(const QString& valueName)
{
    const std::optional<QString> stored = platform::current().registry().read(
        platform::RegRoot::CurrentUser, QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
        valueName);
    if (stored)
        return *stored;
    // Only Personal has a fallback, the Documents location; other names without a stored value
    // give empty text.
    if (valueName.compare(QLatin1String("Personal"), Qt::CaseInsensitive) == 0)
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return {};
}

QString ReadUtf8TextFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    QString text;
    // Every line, the last included, ends in CR LF in the result whatever its ending in the file;
    // an empty file gives empty text.
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        text += QString::fromUtf8(line) + QStringLiteral("\r\n");
    }
    return text;
}

bool WriteTextFile(const QString& fileName, const QString& text, int mode)
{
    // Mode 0 replaces the file and 1 appends; any other mode refuses without opening it.
    if (mode != 0 && mode != 1)
        return false;
    QFile file(fileName);
    const QIODevice::OpenMode how = mode == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::Append;
    if (!file.open(how))
        return false;
    const QByteArray bytes = (text + QStringLiteral("\r\n")).toUtf8();
    return file.write(bytes) == bytes.size();
}

void UpdateClearWXNoList(const QString& wxNo, const QString& dir, int add)
{
    QDir().mkpath(dir);
    const QString fileName = dir + QStringLiteral("/ClearWXNo.txt");
    QString text = ReadUtf8TextFile(fileName);
    // The trailing CR LF from ReadUtf8TextFile is dropped, so split gives no empty last line.
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    QStringList lines = text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
    // Every line equal to wxNo, ignoring case, goes, so after an add the number appears exactly
    // once, at the end.
    lines.removeIf([&](const QString& line) { return line.compare(wxNo, Qt::CaseInsensitive) == 0; });
    if (add == 1)
        lines.append(wxNo);
    // The list's text ends every line with CR LF; the writer adds one more.
    QString out;
    for (const QString& line : lines)
        out += line + QStringLiteral("\r\n");
    // Lines "a", "" and "b" give "a\r\n\r\nb\r\n", which becomes "a\r\nb\r\n": empty lines vanish.
    out.replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n"));
    WriteTextFile(fileName, out, 0);
}

bool FindInstalledSoftware(const QString& exeName, Tsoftnameinfo& info, const QString& displayNamePart)
{
    // Reset first, so a miss leaves info empty.
    info = Tsoftnameinfo();
    const QString uninstall = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    // The user's entries are tried first; the machine's are read under WOW6432Node only when
    // IsWin64 says so.
    if (findUninstallEntry(platform::RegRoot::CurrentUser, uninstall, exeName, displayNamePart, info))
        return true;
    const QString machine = IsWin64() ? QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")
                                      : uninstall;
    return findUninstallEntry(platform::RegRoot::LocalMachine, machine, exeName, displayNamePart, info);
}

bool IsWin64()
{
    return false;
}
