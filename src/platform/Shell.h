#pragma once

#include <QString>

namespace platform {

// Opens addresses and folders with the user's programs. Only http and https
// addresses and existing local folders are opened; anything else is refused
// (false).
class Shell {
public:
    virtual ~Shell() = default;

    virtual bool openUrl(const QString& url) = 0;
    virtual bool openFolder(const QString& path) = 0;
};

} // namespace platform
