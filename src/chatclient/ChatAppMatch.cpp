/*
 * Recognises a chat client's kind from a window's class name, executable path and title. It walks
 * the rows of FlookupDM->ChatAppTable under the table's lock and splits each row's comma lists
 * into patterns tested through MatchAppPattern. When no row accepts the window and universal
 * docking is on, any window not excluded becomes Universal. ReadChatWindowFacts gathers what is
 * matched and may reuse an earlier read's path for the same process. The docking switches map a
 * kind to its habit key and read that key's number from a habit snapshot.
 */
#include "chatclient/ChatAppMatch.h"

#include "data/FlookupDM.h"
#include "data/UserHabits.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QStringList>

#include <mutex>

namespace {

// A comma list of the client table as its items. Line breaks separate items
// as commas do; a separator at the very end adds no empty item, two in a row
// give one, and an empty text is an empty list.
void SplitPatternList(const QString& text, QStringList& items)
{
    // The caller reuses one list for several columns, so the list is emptied first.
    items.clear();
    QString item;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(',') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            items.append(item);
            item.clear();
            // A CR LF pair is one separator; skipping the LF keeps it from pushing an empty item.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            item.append(c);
        }
    }
    // Only a non-empty last item is appended, so "a,b," gives two items, "a,,b" gives "a", "" and
    // "b", and "" gives none.
    if (!item.isEmpty())
        items.append(item);
}

// The prefix goes before every item. With "%", a plain name "x.exe" becomes "%x.exe" and matches
// any path ending in it, while "x%" becomes "%x%" and turns into a contains test. An empty item
// becomes "%" and matches nothing.
bool AnyItemMatches(const QStringList& items, const QString& subject, const QString& prefix = QString())
{
    for (const QString& item : items) {
        if (MatchAppPattern(subject, prefix + item))
            return true;
    }
    return false;
}

// Everything after the last '/'; a text without one is returned whole, since lastIndexOf gives -1
// and mid starts at 0. Backslashes do not separate here.
QString FileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Windows that are never worth docking beside, whatever program shows them:
// the desktop and the taskbar, file manager windows, the chat clients' login
// windows and our own hotkey call-out.
bool ExcludedFromUniversal(const ChatWindowFacts& w)
{
    // Compared whole and case-sensitively with the window's class name.
    static const QStringList kClasses = {
        QStringLiteral("CabinetWClass"),       QStringLiteral("Shell_TrayWnd"), QStringLiteral("WorkerW"),
        QStringLiteral("Progman"),             QStringLiteral("WeChatLoginWndForPC"),
        QStringLiteral("WeChatLogin"),         QStringLiteral("TFhotKeyResult"),
    };
    // This class is excluded only in our own process; another program's window of that name is not
    // excluded by it.
    if (w.ownProcess && w.className == QLatin1String("TFrmWxCon"))
        return true;
    // The X11 desktop and panels carry no Windows class names; their window
    // types say what they are.
    if (w.type == platform::WindowType::Desktop || w.type == platform::WindowType::Dock)
        return true;
    return kClasses.contains(w.className);
}

// Blanks around the number are ignored: " 3 " gives 3, while "" or "x" gives the fallback.
int NumberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : fallback;
}

} // namespace

// remove() drops every '%', not only the outer ones. "%a%b" therefore tests whether the subject
// ends with "ab", and "%" or "%%" has both flags and an empty core, hence false. Example: "%Chat%"
// matches "WeChatMainWnd" by containment.
bool MatchAppPattern(const QString& subject, const QString& pattern)
{
    const QChar pct = QLatin1Char('%');
    const bool front = pattern.startsWith(pct);
    const bool back = pattern.endsWith(pct);
    if (!front && !back)
        return subject == pattern;
    QString core = pattern;
    core.remove(pct);
    if (front && back)
        return !core.isEmpty() && subject.contains(core, Qt::CaseSensitive);
    if (front)
        return subject.endsWith(core, Qt::CaseSensitive);
    return subject.startsWith(core, Qt::CaseSensitive);
}

ChatWindowFacts ReadChatWindowFacts(platform::WindowId wnd, const ChatWindowFacts* before)
{
    platform::Windows& windows = platform::current().windows();
    ChatWindowFacts facts;
    facts.pid = windows.processId(wnd);
    facts.className = windows.className(wnd);
    // The earlier path is reused only when both reads found the same positive process id; a pid of
    // 0 always reads the path afresh.
    facts.exePath = before && facts.pid > 0 && before->pid == facts.pid ? before->exePath : GetWindowProcessPath(wnd);
    facts.title = windows.title(wnd);
    facts.type = windows.type(wnd);
    facts.ownProcess = facts.pid > 0 && facts.pid == QCoreApplication::applicationPid();
    return facts;
}

// Rows are tried in visible order and the first that accepts wins, so the table's order decides
// between overlapping rows.
bool IdentifyChatApp(const ChatWindowFacts& window, bool universalAttach, ClientKind& kind)
{
    kind = ClientKind::None;
    if (!FlookupDM)
        return false;

    // The lock is held for the whole walk and the universal fallback, until the function returns.
    std::lock_guard lock(FlookupDM->ChatAppTableLock);
    const MemTable& table = FlookupDM->ChatAppTable;
    const int rows = table.RecordCount();
    if (rows == 0)
        return false;

    // A missing column gives -1, which the lambda turns into empty text. Without ClassName every
    // ordinary row is skipped; without EXEName or TileName those tests are passed.
    const int colKind = table.FieldIndex(QStringLiteral("Kind"));
    const int colClass = table.FieldIndex(QStringLiteral("ClassName"));
    const int colExe = table.FieldIndex(QStringLiteral("EXEName"));
    const int colTitle = table.FieldIndex(QStringLiteral("TileName"));
    const int colRemove = table.FieldIndex(QStringLiteral("RemoveTileName"));
    auto text = [](const MemRow& row, int col) { return col >= 0 ? row.text(col) : QString(); };

    // Lower-cased once for the Chrome rows; an unknown path gives an empty name, which matches no
    // Chrome row.
    const QString exeFile = FileNamePart(window.exePath).toLower();
    const QString percent = QStringLiteral("%");
    QStringList items; // one list for the whole walk
    for (int pos = 0; pos < rows; ++pos) {
        const MemRow row = table.VisibleRow(pos);
        // Kind text that is not a number counts as 0.
        const ClientKind rowKind = ClientKindFromNumber(NumberOr(text(row, colKind), 0));
        bool match = false;
        if (rowKind == ClientKind::Pinduoduo) {
            // Pinduoduo's workbench changes class and process between
            // versions; its title stays.
            match = window.title == QStringLiteral("拼多多工作台");
        } else if (rowKind == ClientKind::Chrome) {
            match = exeFile == QLatin1String("chrome.exe");
        } else {
            const QString classes = text(row, colClass);
            // A class list of zero or one character skips the row, so a lone one-character pattern
            // is never tried.
            if (classes.size() <= 1)
                continue;
            SplitPatternList(classes, items);
            if (!AnyItemMatches(items, window.className))
                continue;

            const QString exes = text(row, colExe);
            if (!exes.isEmpty()) {
                SplitPatternList(exes, items);
                // A plain name is a suffix of the full path.
                if (!AnyItemMatches(items, window.exePath, percent))
                    continue;
            }

            const QString titles = text(row, colTitle);
            if (!titles.isEmpty()) {
                SplitPatternList(titles, items);
                if (!AnyItemMatches(items, window.title))
                    continue;
            }
            // RemoveTileName acts as a veto: a title matching any of its items rejects the row. An
            // empty list splits to no items and rejects nothing.
            SplitPatternList(text(row, colRemove), items);
            match = !AnyItemMatches(items, window.title);
        }
        if (match) {
            kind = rowKind;
            return true;
        }
    }

    // Reached only when no row accepted; an empty table returned false earlier, so universal
    // docking needs at least one row.
    if (universalAttach && !ExcludedFromUniversal(window)) {
        kind = ClientKind::Universal;
        return true;
    }
    return false;
}

QString SorptionHabitKey(ClientKind kind)
{
    switch (kind) {
    case ClientKind::AliWangWangQt: kind = ClientKind::AliWangWang; break;
    case ClientKind::WeComContainer: kind = ClientKind::WeCom; break;
    case ClientKind::WeChatContainer: kind = ClientKind::WeChat; break;
    default: break;
    }
    return QStringLiteral("SorptionApp_") + ClientKindText(kind);
}

bool IsAttachSwitchedOff(const PcUserHabits& habits, ClientKind kind)
{
    // The key is lowered before lookup, so the habit values are kept under lower-case keys.
    const QString key = SorptionHabitKey(kind).toLower();
    if (!habits.hasRow || !habits.values.contains(key))
        return false;
    // Text that is no number counts as 1. "0" or "2" switches docking off, while "1" or "abc"
    // leaves it on.
    return NumberOr(habits.values.value(key), 1) != 1;
}

bool IsAttachSwitchedOff(ClientKind kind)
{
    return IsAttachSwitchedOff(ReadPcUserHabits(), kind);
}

QString GetWindowProcessPath(platform::WindowId wnd)
{
    if (wnd == 0)
        return QString();
    platform::Windows& windows = platform::current().windows();
    if (windows.processId(wnd) <= 0)
        return QString();
    return windows.executablePath(wnd);
}

QString GetProcessExeName(std::int64_t processId)
{
    if (processId <= 0)
        return QString();
    // The whole process list is fetched on each call and searched linearly for the pid.
    const QList<platform::ProcessInfo> processes = platform::current().processes().list();
    for (const platform::ProcessInfo& p : processes) {
        if (p.pid == processId)
            return p.imageName;
    }
    return QString();
}

bool IsPddWebWorkbench(platform::WindowId wnd, int& flag)
{
    if (wnd == 0)
        return false;
    const QString exe = GetProcessExeName(platform::current().windows().processId(wnd));
    // The name is upper-cased and tested as a substring, so any image name containing it counts.
    if (!exe.toUpper().contains(QLatin1String("PDDWEBWORKBENCH.EXE")))
        return false;
    flag = 1;
    return true;
}
