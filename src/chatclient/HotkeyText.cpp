/*
 * Turns a six-hex-digit hotkey code into display text and into its numeric parts. HotkeyKeyName
 * names one key code. HotkeyCodeToText reads the three bytes leniently through codeByte, while
 * HotkeyCodeParts checks every digit strictly. HotkeyKeyCount builds on the strict reading.
 */
#include "chatclient/HotkeyText.h"

#include <QStringList>

QString HotkeyKeyName(int code)
{
    switch (code) {
    case 0:
        return QString();
    case 33:
        return QStringLiteral("PageUp");
    case 34:
        return QStringLiteral("PageDown");
    case 35:
        return QStringLiteral("End");
    case 36:
        return QStringLiteral("Home");
    case 186:
        return QStringLiteral(";");
    case 187:
        return QStringLiteral("=");
    case 188:
        return QStringLiteral(",");
    case 189:
        return QStringLiteral("-");
    case 190:
        return QStringLiteral(".");
    case 191:
        return QStringLiteral("/");
    case 192:
        return QStringLiteral("`");
    case 219:
        return QStringLiteral("[");
    case 220:
        return QStringLiteral("\\");
    case 221:
        return QStringLiteral("]");
    case 222:
        return QStringLiteral("'");
    default:
        break;
    }
    // Example: 99 gives "Num3" and 116 gives "F5".
    if (code >= 96 && code <= 105)
        return QStringLiteral("Num%1").arg(code - 96);
    if (code >= 112 && code <= 123)
        return QStringLiteral("F%1").arg(code - 111);
    // Any other code is shown as the character with that value, e.g. 65 gives "A".
    return QString(QChar(char16_t(code)));
}

namespace {

// One byte of the code; a part that is not hexadecimal reads as 0.
int codeByte(const QString& code, int index)
{
    // Two characters from index*2 are read as base 16. A failed read gives 0, which HotkeyKeyName
    // turns into "" and so drops from the text.
    bool ok = false;
    const int value = code.mid(index * 2, 2).toInt(&ok, 16);
    return ok ? value : 0;
}

} // namespace

QString HotkeyCodeToText(const QString& code)
{
    if (code.size() != 6 || code == QLatin1String("000000"))
        return QString();
    QStringList parts;
    // Any modifier other than 16 or 17 is left out of the text. Example: "117400" gives Ctrl, F5
    // and an empty part, so "Ctrl+F5".
    const int modifier = codeByte(code, 0);
    if (modifier == 16)
        parts << QStringLiteral("Shift");
    else if (modifier == 17)
        parts << QStringLiteral("Ctrl");
    for (int i = 1; i <= 2; ++i) {
        const QString name = HotkeyKeyName(codeByte(code, i));
        if (!name.isEmpty())
            parts << name;
    }
    return parts.join(QLatin1Char('+'));
}

bool HotkeyCodeParts(const QString& code, HotkeyParts* parts)
{
    if (code.size() != 6 || code == QLatin1String("000000"))
        return false;
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const QString part = code.mid(i * 2, 2);
        // Every character must be a hex digit before the part is converted, so the result of toInt
        // needs no check here.
        for (const QChar c : part) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return false;
        }
        values[i] = part.toInt(nullptr, 16);
    }
    if (parts) {
        parts->modifier = values[0];
        parts->key1 = values[1];
        parts->key2 = values[2];
    }
    return true;
}

int HotkeyKeyCount(const QString& code)
{
    HotkeyParts parts;
    if (!HotkeyCodeParts(code, &parts))
        return 0;
    // An absent key 1 does not lower the count. Example: "117400" gives 3-0-1 = 2, and "007400"
    // gives 1.
    return 3 - (parts.modifier == 0 ? 1 : 0) - (parts.key2 == 0 ? 1 : 0);
}
