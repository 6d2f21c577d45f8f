/*
 * Reads and edits INI settings files line by line: load turns a file into a list of lines,
 * sectionOf and keyLine parse each line when asked, and store writes the list back, so comments,
 * blank lines and unknown entries come back as they were. read scans the whole file for the first
 * matching key. write and remove first bound the section body with findSection and change only
 * lines inside it. Each call loads and stores the file on its own; no state is kept between calls.
 */
#include "core/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace IniFile {

namespace {

// The file as lines without their endings, plus the ending to write them back with.
struct Lines {
    QStringList lines;
    bool crlf = false;
};

std::optional<Lines> load(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    Lines out;
    // One CR LF anywhere makes the whole file be written back with CR LF.
    out.crlf = bytes.contains("\r\n");
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.lines = text.split(QLatin1Char('\n'));
    // A file ending in a newline splits into a final empty entry; dropping it keeps store, which
    // ends every line, from adding a blank line on each write.
    if (!out.lines.isEmpty() && out.lines.last().isEmpty())
        out.lines.removeLast();
    return out;
}

// The section name of a "[Name]" line, or a null string.
QString sectionOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')))
        return {};
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

bool isComment(const QString& line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'));
}

// Splits "key = value"; false for lines that are no key line.
bool keyLine(const QString& line, QString* key, QString* value)
{
    if (isComment(line))
        return false;
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    *key = line.left(eq).trimmed();
    if (key->isEmpty())
        return false;
    QString v = line.mid(eq + 1).trimmed();
    // Quotes go only when both ends carry the same one: a value in double quotes loses them, while
    // one starting with ' and ending with " is kept whole.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    *value = v;
    return true;
}

bool store(const QString& fileName, const Lines& content)
{
    // QSaveFile writes to a temporary file and commit() puts it in place, so a failed write leaves
    // the old file unchanged.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString eol = content.crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    for (const QString& l : content.lines)
        text += l + eol;
    out.write(text.toUtf8());
    return out.commit();
}

// Index range [begin, end) of the section's body, or begin = -1.
std::pair<int, int> findSection(const QStringList& lines, const QString& section)
{
    // Headers before the wanted one are skipped; once it is found, the next header of any name
    // ends the body. Example: for "[A]", "x=1", "[B]", "y=2" and section "b" the result is {3, 4}.
    int begin = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString s = sectionOf(lines[i]);
        if (s.isNull())
            continue;
        if (begin >= 0)
            return {begin, i};
        if (s.compare(section, Qt::CaseInsensitive) == 0)
            begin = i + 1;
    }
    return {begin, int(lines.size())};
}

} // namespace

std::optional<QString> read(const QString& fileName, const QString& section, const QString& key)
{
    const auto content = load(fileName);
    if (!content)
        return std::nullopt;
    bool inSection = false;
    for (const QString& line : content->lines) {
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            inSection = s.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString k, v;
        if (inSection && keyLine(line, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

bool write(const QString& fileName, const QString& section, const QString& key, const QString& value)
{
    // A missing or unreadable file starts as an empty list, so the file is created.
    Lines content = load(fileName).value_or(Lines{});
    const QString newLine = key + QLatin1Char('=') + value;
    auto [begin, end] = findSection(content.lines, section);
    if (begin < 0) {
        if (!content.lines.isEmpty() && !content.lines.last().trimmed().isEmpty())
            content.lines.append(QString());
        content.lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        content.lines.append(newLine);
        return store(fileName, content);
    }
    // Starting one before begin puts a new key right under the header when the section has no key
    // lines; otherwise it goes after the last key line, ahead of trailing comments and blanks.
    // Example: body "a=1", ";c" becomes "a=1", "k=v", ";c".
    int lastKeyLine = begin - 1;
    for (int i = begin; i < end; ++i) {
        QString k, v;
        if (!keyLine(content.lines[i], &k, &v))
            continue;
        lastKeyLine = i;
        if (k.compare(key, Qt::CaseInsensitive) == 0) {
            content.lines[i] = newLine;
            return store(fileName, content);
        }
    }
    content.lines.insert(lastKeyLine + 1, newLine);
    return store(fileName, content);
}

bool remove(const QString& fileName, const QString& section, const QString& key)
{
    auto content = load(fileName);
    if (!content)
        return true;
    auto [begin, end] = findSection(content->lines, section);
    if (begin < 0)
        return true;
    bool changed = false;
    // Walking backwards keeps removeAt from shifting lines not yet visited; every duplicate of the
    // key is removed.
    for (int i = end - 1; i >= begin; --i) {
        QString k, v;
        if (keyLine(content->lines[i], &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
            content->lines.removeAt(i);
            changed = true;
        }
    }
    // The file is rewritten only when a line went.
    return !changed || store(fileName, *content);
}

} // namespace IniFile
