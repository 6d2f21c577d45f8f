#pragma once

#include <QString>
#include <optional>

namespace platform {

// Programs started when the user's desktop session starts. Each entry has a
// name and a command line (program path quoted where it needs to be, then
// the arguments).
class AutoStart {
public:
    virtual ~AutoStart() = default;

    // The command line stored under `name`, or nothing when there is none
    // or the desktop switched the entry off (XDG: Hidden=true, or
    // X-GNOME-Autostart-enabled=false), as desktops read it.
    virtual std::optional<QString> command(const QString& name) = 0;

    // Stores the command line. False when the entry cannot be written.
    virtual bool setCommand(const QString& name, const QString& commandLine) = 0;

    // Removes the entry. True when it is gone afterwards.
    virtual bool remove(const QString& name) = 0;

    // The program path as it stands in a command line: in double quotes,
    // with '"', '`', '$' and '\' escaped, when it holds a blank or any of
    // these; otherwise as it is.
    static QString quoteProgram(const QString& path);
};

} // namespace platform
