/*
 * Keeps one process-wide Platform behind a mutex, creating the simulated or X11 backend on request
 * or, on first use, from the environment. Also holds the shared helpers: registry key paths
 * normalised and their direct children listed, autostart program paths quoted, and logical
 * rectangles scaled to physical pixels.
 */
#include "platform/Platform.h"
#include "platform/Screen.h"
#include "platform/sim/SimPlatform.h"
#include "platform/x11/X11Platform.h"

#include <QStringList>

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
// Replacing it destroys the previous backend object.
std::unique_ptr<Platform> g_platform;
} // namespace

Backend backendFromEnvironment()
{
    const QString chosen = qEnvironmentVariable("VELQUORA_PLATFORM").trimmed().toLower();
    if (chosen == QLatin1String("sim"))
        return Backend::Sim;
    if (chosen == QLatin1String("x11"))
        return Backend::X11;
    // Any other value, empty included, falls back to whether DISPLAY is set.
    return qEnvironmentVariableIsEmpty("DISPLAY") ? Backend::Sim : Backend::X11;
}

Platform& initPlatform(Backend backend)
{
    std::lock_guard lock(g_mutex);
    if (backend == Backend::Sim)
        g_platform = std::make_unique<sim::SimPlatform>();
    else
        g_platform = std::make_unique<x11::X11Platform>();
    return *g_platform;
}

Platform& current()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_platform)
            return *g_platform;
    }
    // The lock is released first because initPlatform takes the same non-recursive mutex itself.
    return initPlatform(backendFromEnvironment());
}

QString Registry::normalizeKey(const QString& key)
{
    QString k = key.toLower();
    k.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Lower-cases, treats '\' as '/', and drops empty parts: "HKCU\\Software//App\\" gives
    // "hkcu/software/app".
    return k.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QStringList Registry::subKeysAmong(const QStringList& keyPaths, const QString& key)
{
    const QString base = normalizeKey(key);
    // An empty key makes the prefix empty, so the first part of every path is listed.
    const QString prefix = base.isEmpty() ? QString() : base + QLatin1Char('/');
    QStringList names;
    for (const QString& path : keyPaths) {
        // The paths are compared as given, so they must already be normalised; the key itself is
        // skipped. Paths "a/b/c", "a/d" and "a" under key "A" give "b" and "d".
        if (!path.startsWith(prefix) || path.size() == prefix.size())
            continue;
        const QString name = path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    names.sort();
    return names;
}

QString AutoStart::quoteProgram(const QString& path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty path is quoted too and becomes "".
    bool needsQuotes = path.isEmpty();
    for (QChar c : path)
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    if (!needsQuotes)
        return path;
    QString out = QStringLiteral("\"");
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QRect PhysicalScreenRect(const QRect& logical, const QPoint& screenOrigin, double ratio)
{
    // Only the offset from the screen origin is scaled: logical (110,20) 50x30, origin (100,0),
    // ratio 1.5 gives (115,30) 75x45.
    const QPoint from = logical.topLeft() - screenOrigin;
    return QRect(screenOrigin.x() + qRound(from.x() * ratio), screenOrigin.y() + qRound(from.y() * ratio),
                 qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

} // namespace platform
