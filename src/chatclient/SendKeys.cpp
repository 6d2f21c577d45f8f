#include "chatclient/SendKeys.h"

#include "core/Gcommon.h"
#include "core/Logger.h"
#include "core/MessageSink.h"
#include "data/JsonTables.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include <atomic>
#include <optional>

MemTable cdsSendMessageHotKey;

namespace {

const QString kSendHotKeyValue = QStringLiteral("SendMessageHotKey");

// The table the settings window edits holds one short row per client, a
// couple of kilobytes as JSON. A stored value far beyond that was not
// written by us and is not parsed.
constexpr qsizetype kMaxStoredLength = 64 * 1024;

struct BuiltInRow {
    const char* name; // UTF-8
    const char* code;
    const char* hotKey;
    const char* sendDelay;
};

const BuiltInRow kBuiltInRows[] = {
    {"Version", kSendHotKeyVersion, "", ""},
    {"阿里旺旺", "11", "Alt+S", "10"},
    {"千牛", "12", "Alt+S", "10"},
    {"钉钉", "13", "Enter", "10"},
    {"1688", "15", "Enter", "10"},
    {"新版阿里旺旺", "14", "Enter", "10"},
    {"腾讯企点", "20", "Alt+S", "10"},
    {"QQ", "21", "Alt+S", "10"},
    {"微信客服助手", "22", "Enter", "10"},
    {"企业微信", "28", "Alt+S", "10"},
    {"微信", "29", "Alt+S", "100"},
    {"拼多多", "30", "Enter", "10"},
    {"Knock", "32", "Enter", "10"},
    {"咚咚", "40", "Enter", "10"},
    {"京麦", "41", "Enter", "10"},
    {"飞书", "50", "Enter", "10"},
    {"飞鸽客服工作台", "60", "Enter", "10"},
    {"招财猫", "70", "Enter", "10"},
    {"Boss直聘", "80", "Enter", "10"},
};

MemTable BuiltInTable()
{
    MemTable t;
    DefineFieldsFromSpec(t, QString::fromLatin1(kSendHotKeySpec));
    for (const BuiltInRow& row : kBuiltInRows) {
        t.Append();
        t.FieldByName(QStringLiteral("Name")).SetString(QString::fromUtf8(row.name));
        t.FieldByName(QStringLiteral("Code")).SetString(QString::fromUtf8(row.code));
        t.FieldByName(QStringLiteral("HotKey")).SetString(QString::fromUtf8(row.hotKey));
        t.FieldByName(QStringLiteral("Senddelay")).SetString(QString::fromUtf8(row.sendDelay));
        t.Post();
    }
    t.First();
    return t;
}

// The first row named "Version" decides; a table without one is of an
// unknown layout.
bool HasCurrentVersion(const MemTable& t)
{
    const int nameCol = t.FieldIndex(QStringLiteral("Name"));
    const int codeCol = t.FieldIndex(QStringLiteral("Code"));
    if (nameCol < 0 || codeCol < 0)
        return false;
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const MemRow row = t.VisibleRow(pos);
        if (row.text(nameCol) == QLatin1String("Version"))
            return row.text(codeCol) == QLatin1String(kSendHotKeyVersion);
    }
    return false;
}

// The row of a client kind, read without moving the table's cursor (the
// settings grid shows the same table).
std::optional<MemRow> RowOfKind(const MemTable& t, ClientKind kind)
{
    const int codeCol = t.FieldIndex(QStringLiteral("Code"));
    if (codeCol < 0)
        return std::nullopt;
    const QString code = ClientKindText(kind);
    for (int pos = 0; pos < t.RecordCount(); ++pos) {
        const MemRow row = t.VisibleRow(pos);
        if (row.text(codeCol) == code)
            return row;
    }
    return std::nullopt;
}

platform::Input& input()
{
    return platform::current().input();
}

// Shows the blank cursor while the pointer visits the chat client, and
// always puts pointer and cursor back.
class PointerVisit {
public:
    PointerVisit() : home_(input().cursorPos())
    {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    }
    ~PointerVisit()
    {
        input().mouseMove(home_);
        QGuiApplication::restoreOverrideCursor();
        QCoreApplication::processEvents();
    }
    PointerVisit(const PointerVisit&) = delete;
    PointerVisit& operator=(const PointerVisit&) = delete;

private:
    QPoint home_;
};

bool IsHexDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Friendly spellings of a shortcut part (already in upper case).
QString KeyAlias(const QString& upper)
{
    static const struct {
        const char* alias; // UTF-8
        const char* name;
    } aliases[] = {
        {"←", "VK_LEFT"},         {"↑", "VK_UP"},          {"→", "VK_RIGHT"},
        {"↓", "VK_DOWN"},         {"ENTER", "VK_RETURN"},  {"CTRL", "VK_CONTROL"},
        {"ALT", "VK_MENU"},       {"CAPSLOCK", "VK_CAPITAL"}, {"ESC", "VK_ESCAPE"},
        {"PRTSC", "VK_SNAPSHOT"}, {"PRTSCN", "VK_SNAPSHOT"}, {"PRINTSCREEN", "VK_SNAPSHOT"},
        {"INS", "VK_INSERT"},     {"DEL", "VK_DELETE"},    {"PAGEUP", "VK_PRIOR"},
        {"PAGEDOWN", "VK_NEXT"},  {"WINDOWS", "VK_LWIN"},  {"WIN", "VK_LWIN"},
        {"SHIFT", "VK_SHIFT"},    {"BACK", "VK_BACK"},
    };
    for (const auto& a : aliases)
        if (upper == QString::fromUtf8(a.alias))
            return QString::fromLatin1(a.name);
    return upper;
}

} // namespace

// --- Send-key table ---------------------------------------------------------

QString BuiltInSendHotKeyJson()
{
    return QString::fromUtf8(TJSONDB::ClientDataSetToJSON3(BuiltInTable(), true));
}

void LoadSendHotKeyTable()
{
    const QString stored = ReadRegString(kRegKeyProgram, kSendHotKeyValue, QString()).trimmed();
    MemTable loaded;
    const bool usable = !stored.isEmpty() && stored != QLatin1String("[]") && stored.size() <= kMaxStoredLength
        && TJSONDB::JsonToClientDataSet(stored, loaded, QString::fromLatin1(kSendHotKeySpec))
        && HasCurrentVersion(loaded);
    cdsSendMessageHotKey.AssignData(usable ? loaded : BuiltInTable());
}

void SaveSendHotKeyTable()
{
    if (cdsSendMessageHotKey.FieldCount() == 0)
        return;
    if (cdsSendMessageHotKey.state() != MemTable::State::Browse)
        cdsSendMessageHotKey.Post();
    WriteRegString(kRegKeyProgram, kSendHotKeyValue,
                   QString::fromUtf8(TJSONDB::ClientDataSetToJSON3(cdsSendMessageHotKey, true)));
}

SendKeyCodes SendKeyCodesOf(const QString& hotKey)
{
    SendKeyCodes codes;
    const QStringList parts = hotKey.split(QLatin1Char('+'));
    if (!parts.isEmpty()) {
        const QString& p = parts.at(0);
        if (p == QLatin1String("Alt"))
            codes.first = 18;
        else if (p == QLatin1String("Ctrl"))
            codes.first = 17;
        else if (p == QLatin1String("Enter"))
            codes.first = 13;
    }
    if (parts.size() > 1) {
        const QString& p = parts.at(1);
        if (p == QLatin1String("Enter"))
            codes.second = 13;
        else if (p == QLatin1String("S"))
            codes.second = 83;
    }
    return codes;
}

SendKeyCodes GetSendKeyCodes(ClientKind kind)
{
    const std::optional<MemRow> row = RowOfKind(cdsSendMessageHotKey, kind);
    const int col = cdsSendMessageHotKey.FieldIndex(QStringLiteral("HotKey"));
    if (!row || col < 0)
        return {};
    return SendKeyCodesOf(row->text(col));
}

int SendDelayOf(ClientKind kind)
{
    const std::optional<MemRow> row = RowOfKind(cdsSendMessageHotKey, kind);
    const int col = cdsSendMessageHotKey.FieldIndex(QStringLiteral("Senddelay"));
    if (!row || col < 0)
        return 10;
    bool ok = false;
    const int ms = row->text(col).trimmed().toInt(&ok);
    return ok && ms >= 0 ? ms : 10;
}

// --- Key primitives ---------------------------------------------------------

namespace {
std::atomic<qint64> g_requestedWaitMs{0};
} // namespace

qint64 RequestedWaitMs()
{
    return g_requestedWaitMs.load();
}

void WaitProcessingMessages(int ms)
{
    g_requestedWaitMs += ms;
    input().wait(ms);
}

namespace {

// True when the keyboard has every key. Otherwise the send stops before its
// first key, and the user is told which key is missing: pressing the others
// alone (Ctrl without its letter) would do something else.
bool KeysOnKeyboard(const QList<int>& keys)
{
    for (int key : keys) {
        if (input().hasKey(key))
            continue;
        QString name = key > 0 && key < 255 ? QString::fromLatin1(TplvkEnum[size_t(key)]) : QString::number(key);
        if (name.startsWith(QLatin1String("vk")))
            name = name.mid(2);
        WriteLog(QStringLiteral("send: the keyboard has no key for virtual key %1 (%2), nothing is pressed").arg(key).arg(name));
        ShowShortMessage(QStringLiteral("发送失败：键盘上没有 %1 键").arg(name), 2000);
        return false;
    }
    return true;
}

// Brings `wnd` to the front; false (logged) when it would not come.
bool BringToFront(platform::WindowId wnd)
{
    if (platform::current().windows().activate(wnd))
        return true;
    WriteLog(QStringLiteral("send: the chat window %1 could not be brought to the front, no key is pressed").arg(wnd));
    return false;
}

} // namespace

void PressKey(int key, int ms)
{
    if (!KeysOnKeyboard({key}))
        return;
    input().keyDown(key);
    WaitProcessingMessages(ms);
    input().keyUp(key);
}

void PressKeyPair(int first, int second, int ms)
{
    if (!KeysOnKeyboard({first, second}))
        return;
    input().keyEvents({{first, true}, {second, true}});
    WaitProcessingMessages(ms);
    input().keyEvents({{second, false}, {first, false}});
}

void PressSendKey(platform::WindowId wnd, const SendKeyCodes& keys, int Default)
{
    if (wnd && !BringToFront(wnd))
        return;
    if (keys.first && keys.second)
        PressKeyPair(keys.first, keys.second, 50);
    else if (keys.first)
        PressKey(keys.first, 50);
    else if (Default == 13)
        PressKey(13, 50);
    else
        PressKeyPair(18, Default, 50);
}

void PressEnter(platform::WindowId wnd)
{
    if (wnd && !BringToFront(wnd))
        return;
    PressKey(13, 50);
}

bool ClickInputPoint(const QPoint& point)
{
    const PointerVisit visit;
    platform::Input& in = input();
    if (!in.mouseMove(point))
        return false;
    if (!in.mouseButton(platform::Input::LeftButton, true))
        return false;
    return in.mouseButton(platform::Input::LeftButton, false);
}

bool IsExtendedKey(int key)
{
    return (key >= 33 && key <= 47) || (key >= 91 && key <= 95) || key == 144 || (key >= 166 && key <= 183);
}

bool SendKeyEvent(int key, bool up)
{
    return up ? input().keyUp(key) : input().keyDown(key);
}

// --- Textual shortcuts -------------------------------------------------------

QList<int> ShortCutToKeys(const QString& text)
{
    QList<int> keys;
    if (text.isEmpty() || text.trimmed().startsWith(QLatin1Char('+')))
        return keys;
    QString s = text;
    s.remove(QLatin1Char(' '));
    s.replace(QLatin1String("[+]"), QLatin1String("VK_ADD"));
    s.replace(QLatin1String("++"), QLatin1String("+VK_ADD"));
    const QStringList parts = s.split(QLatin1Char('+'));
    for (QString part : parts) {
        if (part.size() >= 2 && part.startsWith(QLatin1Char('[')) && part.endsWith(QLatin1Char(']')))
            part = part.mid(1, part.size() - 2);
        QString upper = KeyAlias(part.toUpper());
        if (part.size() > 1 && !part.startsWith(QLatin1Char('$')) && !upper.startsWith(QLatin1String("VK")))
            upper.prepend(QLatin1String("vk"));
        const int code = KeyNameToVirtualKey(upper);
        if (code == 255)
            break;
        keys.append(code);
    }
    return keys;
}

int KeyNameToVirtualKey(const QString& name)
{
    if (name.size() == 1) {
        int vk = 0;
        bool shift = false;
        if (!input().vkForChar(name.at(0), &vk, &shift))
            return 255;
        return vk & 0xFF;
    }
    if (name.startsWith(QLatin1Char('$'))) {
        const QStringView digits = QStringView(name).mid(1);
        if (!IsHexDigits(digits) || digits.size() > 8)
            return 255;
        const uint code = digits.toUInt(nullptr, 16);
        return code < 255 ? int(code) : 255;
    }
    QString n = name;
    n.remove(QLatin1Char('_'));
    n.replace(QLatin1String("vkHangul"), QLatin1String("vkKana"), Qt::CaseInsensitive);
    n.replace(QLatin1String("vkHanja"), QLatin1String("vkKanji"), Qt::CaseInsensitive);
    for (int code = 1; code < 255; ++code)
        if (n.compare(QLatin1String(TplvkEnum[size_t(code)]), Qt::CaseInsensitive) == 0)
            return code;
    return 255;
}

bool PressShortCutKeys(const QList<int>& keys, int count)
{
    if (keys.isEmpty())
        return true;
    if (!KeysOnKeyboard(keys))
        return false;
    const qsizetype held = keys.size() - 1;
    QList<platform::Input::KeyEvent> events;
    for (qsizetype i = 0; i < held; ++i)
        events.append({keys.at(i), true});
    for (int n = 0; n < count; ++n) {
        events.append({keys.last(), true});
        events.append({keys.last(), false});
    }
    for (qsizetype i = held - 1; i >= 0; --i)
        events.append({keys.at(i), false});
    input().keyEvents(events);
    WaitProcessingMessages(10);
    return true;
}

bool PressShortCutInWindow(platform::WindowId wnd, const QList<int>& keys, int count)
{
    if (!wnd)
        return false;
    if (platform::current().windows().foreground() != wnd) {
        if (!BringToFront(wnd))
            return false;
        WaitProcessingMessages(100);
    }
    return PressShortCutKeys(keys, count);
}

bool SendShortCut(platform::WindowId wnd, const QString& shortCut, int count)
{
    return PressShortCutInWindow(wnd, ShortCutToKeys(shortCut), count);
}

const std::array<const char*, 256> TplvkEnum = {
    "not_used_x00", "vkLButton", "vkRButton", "vkCancel", // 0
    "vkMButton", "vkXButton1", "vkXButton2", "not_used_x07", // 4
    "vkBack", "vkTab", "vkLineFeed", "not_used_x0B", // 8
    "vkClear", "vkReturn", "not_used_x0E", "not_used_x0F", // 12
    "vkShift", "vkControl", "vkMenu", "vkPause", // 16
    "vkCapital", "vkKana", "not_used_x16", "vkJunja", // 20
    "vkFinal", "vkKanji", "not_used_x1A", "vkEscape", // 24
    "vkConvert", "vkNonConvert", "vkAccept", "vkModeChange", // 28
    "vkSpace", "vkPrior", "vkNext", "vkEnd", // 32
    "vkHome", "vkLeft", "vkUp", "vkRight", // 36
    "vkDown", "vkSelect", "vkPrint", "vkExecute", // 40
    "vkSnapshot", "vkInsert", "vkDelete", "vkHelp", // 44
    "vk0", "vk1", "vk2", "vk3", // 48
    "vk4", "vk5", "vk6", "vk7", // 52
    "vk8", "vk9", "not_used_x3A", "not_used_x3B", // 56
    "not_used_x3C", "not_used_x3D", "not_used_x3E", "not_used_x3F", // 60
    "not_used_x40", "vkA", "vkB", "vkC", // 64
    "vkD", "vkE", "vkF", "vkG", // 68
    "vkH", "vkI", "vkJ", "vkK", // 72
    "vkL", "vkM", "vkN", "vkO", // 76
    "vkP", "vkQ", "vkR", "vkS", // 80
    "vkT", "vkU", "vkV", "vkW", // 84
    "vkX", "vkY", "vkZ", "vkLWin", // 88
    "vkRWin", "vkApps", "not_used_x5E", "vkSleep", // 92
    "vkNumpad0", "vkNumpad1", "vkNumpad2", "vkNumpad3", // 96
    "vkNumpad4", "vkNumpad5", "vkNumpad6", "vkNumpad7", // 100
    "vkNumpad8", "vkNumpad9", "vkMultiply", "vkAdd", // 104
    "vkSeparator", "vkSubtract", "vkDecimal", "vkDivide", // 108
    "vkF1", "vkF2", "vkF3", "vkF4", // 112
    "vkF5", "vkF6", "vkF7", "vkF8", // 116
    "vkF9", "vkF10", "vkF11", "vkF12", // 120
    "vkF13", "vkF14", "vkF15", "vkF16", // 124
    "vkF17", "vkF18", "vkF19", "vkF20", // 128
    "vkF21", "vkF22", "vkF23", "vkF24", // 132
    "vkCamera", "vkHardwareBack", "not_used_x8A", "not_used_x8B", // 136
    "not_used_x8C", "not_used_x8D", "not_used_x8E", "not_used_x8F", // 140
    "vkNumLock", "vkScroll", "not_used_x92", "not_used_x93", // 144
    "not_used_x94", "not_used_x95", "not_used_x96", "not_used_x97", // 148
    "not_used_x98", "not_used_x99", "not_used_x9A", "not_used_x9B", // 152
    "not_used_x9C", "not_used_x9D", "not_used_x9E", "not_used_x9F", // 156
    "vkLShift", "vkRShift", "vkLControl", "vkRControl", // 160
    "vkLMenu", "vkRMenu", "vkBrowserBack", "vkBrowserForward", // 164
    "vkBrowserRefresh", "vkBrowserStop", "vkBrowserSearch", "vkBrowserFavorites", // 168
    "vkBrowserHome", "vkVolumeMute", "vkVolumeDown", "vkVolumeUp", // 172
    "vkMediaNextTrack", "vkMediaPrevTrack", "vkMediaStop", "vkMediaPlayPause", // 176
    "vkLaunchMail", "vkLaunchMediaSelect", "vkLaunchApp1", "vkLaunchApp2", // 180
    "not_used_xB8", "not_used_xB9", "vkSemicolon", "vkEqual", // 184
    "vkComma", "vkMinus", "vkPeriod", "vkSlash", // 188
    "vkTilde", "not_used_xC1", "not_used_xC2", "not_used_xC3", // 192
    "not_used_xC4", "not_used_xC5", "not_used_xC6", "not_used_xC7", // 196
    "not_used_xC8", "not_used_xC9", "not_used_xCA", "not_used_xCB", // 200
    "not_used_xCC", "not_used_xCD", "not_used_xCE", "not_used_xCF", // 204
    "not_used_xD0", "not_used_xD1", "not_used_xD2", "not_used_xD3", // 208
    "not_used_xD4", "not_used_xD5", "not_used_xD6", "not_used_xD7", // 212
    "not_used_xD8", "not_used_xD9", "not_used_xDA", "vkLeftBracket", // 216
    "vkBackslash", "vkRightBracket", "vkQuote", "vkPara", // 220
    "not_used_xE0", "not_used_xE1", "vkOem102", "vkIcoHelp", // 224
    "vkIco00", "vkProcessKey", "vkIcoClear", "vkPacket", // 228
    "not_used_xE8", "not_used_xE9", "not_used_xEA", "not_used_xEB", // 232
    "not_used_xEC", "not_used_xED", "not_used_xEE", "not_used_xEF", // 236
    "not_used_xF0", "not_used_xF1", "not_used_xF2", "not_used_xF3", // 240
    "not_used_xF4", "not_used_xF5", "vkAttn", "vkCrsel", // 244
    "vkExsel", "vkErEof", "vkPlay", "vkZoom", // 248
    "vkNoname", "vkPA1", "vkOemClear", "vkNone", // 252
};
