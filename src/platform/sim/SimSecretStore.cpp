/*
 * Exposes SimPlatform's secrets map and keyringAvailable flag through the SecretStore interface,
 * under the platform's mutex.
 */
#include "platform/sim/SimPlatform.h"

namespace platform::sim {

namespace {

class SimSecretStore final : public SecretStore {
public:
    explicit SimSecretStore(SimPlatform& p) : p_(p) {}

    bool available() override
    {
        std::lock_guard lock(p_.mutex);
        return p_.keyringAvailable;
    }

    std::optional<QString> read(const QString& key) override
    {
        std::lock_guard lock(p_.mutex);
        // The journal entry comes before the availability check, so every attempt is recorded even
        // when no keyring answers.
        p_.secretJournal.append({QStringLiteral("read"), key});
        if (!p_.keyringAvailable)
            return std::nullopt;
        auto it = p_.secrets.find(key);
        if (it == p_.secrets.end())
            return std::nullopt;
        return it->second;
    }

    bool write(const QString& key, const QString& secret) override
    {
        std::lock_guard lock(p_.mutex);
        p_.secretJournal.append({QStringLiteral("write"), key});
        if (!p_.keyringAvailable)
            return false;
        // Replaces any earlier secret stored under this key.
        p_.secrets[key] = secret;
        return true;
    }

    bool remove(const QString& key) override
    {
        std::lock_guard lock(p_.mutex);
        p_.secretJournal.append({QStringLiteral("remove"), key});
        if (!p_.keyringAvailable)
            return false;
        // Removing a key that is not stored still succeeds.
        p_.secrets.erase(key);
        return true;
    }

private:
    SimPlatform& p_;
};

} // namespace

std::unique_ptr<SecretStore> newSimSecretStore(SimPlatform& p)
{
    return std::make_unique<SimSecretStore>(p);
}

} // namespace platform::sim
