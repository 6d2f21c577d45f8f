#pragma once

#include <QString>
#include <optional>

namespace platform {

// Where remembered passwords live: the user's keyring. A secret is stored
// under a key of free text ("RememberMe/张三") and never falls back to a
// plain file: without a keyring nothing is stored.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether a keyring answers.
    virtual bool available() = 0;

    // The secret under `key`; nothing when there is none or no keyring answers.
    virtual std::optional<QString> read(const QString& key) = 0;

    // Stores the secret. False when it was not stored (no keyring, refused).
    virtual bool write(const QString& key, const QString& secret) = 0;

    // Removes the secret. True when it is gone afterwards (one that was not
    // there counts); false when no keyring answers.
    virtual bool remove(const QString& key) = 0;
};

} // namespace platform
