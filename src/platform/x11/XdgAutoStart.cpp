/*
 * Reads, writes and removes per-user XDG autostart entries, one .desktop file per name under the
 * generic config location. entryPath maps a name to its file. setCommand writes a fresh entry with
 * the command line escaped by escapeValue. command reads the Exec line back through unescapeValue
 * and treats a hidden or disabled entry as having no command.
 */
#include "platform/x11/X11Parts.h"
#include "platform/x11/X11Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// An autostart entry is $XDG_CONFIG_HOME/autostart/<name>.desktop. Its Exec
// line is the command line, with the desktop-entry string escapes (\\, \s,
// \n, \t, \r) applied on top of the command line's own quoting.

namespace platform::x11 {

namespace {

// Doubles backslashes and writes newline, tab and carriage return as two-character escapes, so the
// Exec value stays on one line; for example a\b becomes a\\b. Spaces are left as they are.
QString escapeValue(const QString& value)
{
    QString out;
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

// A backslash that ends the value is kept as is. After any other backslash the next character is
// decoded: s, n, t and r become their characters, and anything else stands for itself, so \x gives
// x.
QString unescapeValue(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        default: out += n;
        }
    }
    return out;
}

} // namespace

QString XdgAutoStart::entryPath(const QString& name)
{
    // Slashes become underscores so the file stays directly inside autostart; for example a/b maps
    // to a_b.desktop.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/") + safe + QStringLiteral(".desktop");
}

std::optional<QString> XdgAutoStart::command(const QString& name)
{
    QFile f(entryPath(name));
    // A missing or unreadable file counts as no entry.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    bool inEntry = false;
    std::optional<QString> exec;
    bool off = false;
    // An entry file is small; a longer one is not ours to follow.
    for (int lines = 0; !f.atEnd() && lines < 10000; ++lines) {
        // Each readLine takes at most 64 KiB, so a longer line is read in pieces.
        const QString line = QString::fromUtf8(f.readLine(64 * 1024)).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        // The first Exec line in the [Desktop Entry] group wins; lines in other groups are
        // skipped.
        if (line.startsWith(QLatin1String("Exec=")) && !exec)
            exec = unescapeValue(line.mid(5));
        else if (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false"))
            off = true;
    }
    // Hidden=true or X-GNOME-Autostart-enabled=false hides the command even when an Exec line was
    // found.
    return off ? std::nullopt : exec;
}

bool XdgAutoStart::setCommand(const QString& name, const QString& commandLine)
{
    const QString path = entryPath(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any old entry whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + escapeValue(commandLine) + QLatin1Char('\n');
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    out.write(text.toUtf8());
    return out.commit();
}

bool XdgAutoStart::remove(const QString& name)
{
    const QString path = entryPath(name);
    // Succeeds when there was nothing to remove.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace platform::x11
