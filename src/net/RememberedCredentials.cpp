/*
 * Keeps remembered sign-in names in a registry value and their passwords in the platform's secret
 * store. Reads, writes and forgets all begin with ReadEntry, which decodes the Base64 JSON value
 * into a one-row table. Because of that, the name stored before a change is known when its secret
 * must be removed.
 */
#include "net/RememberedCredentials.h"

#include "core/Gcommon.h"
#include "data/JsonTables.h"
#include "data/JsonWriter.h"
#include "data/MemTable.h"
#include "core/TextHelpers.h"
#include "platform/Platform.h"

#include <optional>

namespace {

const QString kFields = QStringLiteral("UserName;Password");

struct StoredEntry {
    QString userName;
    bool holdsPassword = false; // written by an older version
};

// The value name and user name are joined, so each user under each value has its own secret:
// "RememberMe" and "u1" give "RememberMe/u1".
QString SecretKey(const QString& valueName, const QString& userName)
{
    return valueName + QLatin1Char('/') + userName;
}

QString EncodeEntry(const QString& userName)
{
    // Password is always written empty, so the registry value never holds a secret.
    const QByteArray json = JsonWriter::flatObject({{QStringLiteral("UserName"), userName}, {QStringLiteral("Password"), QString()}});
    return EncodeBase64Text(QString::fromUtf8(json));
}

// The first entry of the registry value; nothing when it holds none.
std::optional<StoredEntry> ReadEntry(const QString& valueName)
{
    const QString stored = ReadRegString(kRegKeyProgram, valueName, QString()).trimmed();
    if (stored.isEmpty())
        return std::nullopt;
    MemTable table;
    // A value that is not JSON, or one with no rows, counts as nothing stored.
    if (!TJSONDB::JsonToClientDataSet(DecodeBase64Text(stored), table, kFields) || table.IsEmpty())
        return std::nullopt;
    table.First();
    StoredEntry entry;
    entry.userName = table.FieldByName(QStringLiteral("UserName")).AsString();
    entry.holdsPassword = !table.FieldByName(QStringLiteral("Password")).AsString().isEmpty();
    return entry;
}

bool ReadRemembered(const QString& valueName, QString& userName, QString& password)
{
    const auto entry = ReadEntry(valueName);
    if (!entry)
        return false;
    // The stored password is dropped by writing the entry back with the name alone; the password
    // returned comes only from the secret store.
    if (entry->holdsPassword)
        WriteRegString(kRegKeyProgram, valueName, EncodeEntry(entry->userName));
    userName = entry->userName;
    // An empty name skips the secret store and still gives true; a store with no answer gives an
    // empty password.
    password = userName.isEmpty()
        ? QString()
        : platform::current().secretStore().read(SecretKey(valueName, userName)).value_or(QString());
    return true;
}

} // namespace

bool ReadRememberMe(QString& userName, QString& password)
{
    userName.clear();
    password.clear();
    return ReadRemembered(QStringLiteral("RememberMe"), userName, password);
}

bool ReadAutoLogin(QString& userName, QString& password)
{
    return ReadRemembered(QStringLiteral("AutoLogin"), userName, password);
}

bool WriteRememberedCredentials(const QString& valueName, const QString& userName, const QString& password)
{
    if (userName.isEmpty()) {
        ForgetRememberedCredentials(valueName);
        return true;
    }
    platform::SecretStore& secrets = platform::current().secretStore();
    // This read must come before the registry is overwritten, or the earlier user's name, and with
    // it the key of their secret, would be lost.
    const auto previous = ReadEntry(valueName);
    WriteRegString(kRegKeyProgram, valueName, EncodeEntry(userName));
    if (previous && !previous->userName.isEmpty() && previous->userName != userName)
        secrets.remove(SecretKey(valueName, previous->userName));
    if (password.isEmpty()) {
        secrets.remove(SecretKey(valueName, userName));
        return true;
    }
    return secrets.write(SecretKey(valueName, userName), password);
}

void ForgetRememberedCredentials(const QString& valueName)
{
    // Read first for the same reason: the name is needed to find the secret before the value is
    // emptied.
    const auto entry = ReadEntry(valueName);
    if (entry && !entry->userName.isEmpty())
        platform::current().secretStore().remove(SecretKey(valueName, entry->userName));
    WriteRegString(kRegKeyProgram, valueName, QString());
}
