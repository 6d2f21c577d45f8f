#include "platform/x11/X11Parts.h"
#include "platform/x11/X11Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

// The registry of one user, one JSON file per root:
//   { "software/tolvane/velquora": { "LinkServerType": "2", ... }, ... }
// Keys are stored normalised; value names keep the spelling of their last
// write and are matched without case. Writers hold a lock file, so several
// processes of the user can write at once; files are replaced atomically and
// readable by the user only. A file that cannot be parsed reads as empty and
// is replaced by the next write.

namespace platform::x11 {

namespace {

QString rootFileName(RegRoot root)
{
    return root == RegRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE.json")
                                         : QStringLiteral("HKEY_CURRENT_USER.json");
}

QJsonObject loadRoot(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString findName(const QJsonObject& values, const QString& name)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.key();
    return {};
}

} // namespace

FileRegistry::FileRegistry() = default;

QString FileRegistry::pathFor(RegRoot root) const
{
    return userConfigDir() + QStringLiteral("/registry/") + rootFileName(root);
}

std::optional<QString> FileRegistry::read(RegRoot root, const QString& key, const QString& name)
{
    const QJsonObject all = loadRoot(pathFor(root));
    const QJsonValue k = all.value(normalizeKey(key));
    if (!k.isObject())
        return std::nullopt;
    const QJsonObject values = k.toObject();
    const QString stored = findName(values, name);
    if (stored.isNull() || !values.value(stored).isString())
        return std::nullopt;
    return values.value(stored).toString();
}

QStringList FileRegistry::subKeys(RegRoot root, const QString& key)
{
    return subKeysAmong(loadRoot(pathFor(root)).keys(), key);
}

bool FileRegistry::change(RegRoot root, const std::function<void(QJsonObject&)>& edit)
{
    const QString path = pathFor(root);
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000))
        return false;

    QJsonObject all = loadRoot(path);
    edit(all);

    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(all).toJson(QJsonDocument::Indented));
    if (!out.commit())
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool FileRegistry::write(RegRoot root, const QString& key, const QString& name, const QString& value)
{
    const QString k = normalizeKey(key);
    return change(root, [&](QJsonObject& all) {
        QJsonObject values = all.value(k).toObject();
        const QString stored = findName(values, name);
        if (!stored.isNull())
            values.remove(stored);
        values.insert(name, value);
        all.insert(k, values);
    });
}

bool FileRegistry::remove(RegRoot root, const QString& key, const QString& name)
{
    const QString k = normalizeKey(key);
    {
        const QJsonObject all = loadRoot(pathFor(root));
        if (findName(all.value(k).toObject(), name).isNull())
            return true;
    }
    return change(root, [&](QJsonObject& all) {
        QJsonObject values = all.value(k).toObject();
        const QString stored = findName(values, name);
        if (!stored.isNull())
            values.remove(stored);
        all.insert(k, values);
    });
}

} // namespace platform::x11
