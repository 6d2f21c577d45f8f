#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };

// A per-user key/value store shaped like the Windows registry: string values
// under keys below a root. Key paths are compared without regard to case and
// to leading, trailing or doubled separators ("\" or "/"), so
// "SOFTWARE\Tolvane\velquora\" and "Software\Tolvane\velquora" are one key.
// Value names are compared without case as well.
class Registry {
public:
    virtual ~Registry() = default;

    // The value, or nothing when the key or the value does not exist or the
    // store cannot be read.
    virtual std::optional<QString> read(RegRoot root, const QString& key, const QString& name) = 0;

    // Writes the value, creating the key. False when the store cannot be written.
    virtual bool write(RegRoot root, const QString& key, const QString& name, const QString& value) = 0;

    // Removes the value. True when it is gone afterwards.
    virtual bool remove(RegRoot root, const QString& key, const QString& name) = 0;

    // The normalised form of a key path: lower case, "/" separators, no
    // leading, trailing or empty segments.
    // Names of the direct subkeys of `key` (lower case, as keys are
    // compared), sorted; empty when there are none.
    virtual QStringList subKeys(RegRoot root, const QString& key) = 0;

    static QString normalizeKey(const QString& key);

    // The direct subkey names under `key` among normalised key paths.
    static QStringList subKeysAmong(const QStringList& keyPaths, const QString& key);
};

} // namespace platform
