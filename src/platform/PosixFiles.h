#pragma once

// Plain file-system steps on exact paths, for code that must control every
// rename and mode itself (the update install). Links are never followed
// unless said. Each false leaves the reason for errorText().

#include <QString>

#include <cstdint>

namespace platform::files {

enum class Kind { Missing, File, Folder, Link, Other, Unreadable };

struct Info {
    Kind kind = Kind::Missing;
    unsigned mode = 0; // permission bits (07777)
};

// What is at `path` (the link itself for a link).
Info look(const QString& path);

bool rename(const QString& from, const QString& to);
// A new folder: `mode` less the umask.
bool makeFolder(const QString& path, unsigned mode);
bool removeEmptyFolder(const QString& path);
bool removeFile(const QString& path);
bool setMode(const QString& path, unsigned mode);

// Whether this process may create and remove entries in the folder.
bool canWriteFolder(const QString& path);
// A regular file (links followed) with an execute bit this process may use.
bool canExecute(const QString& path);

// The reason for the last failure.
QString errorText();

// A file that must not exist yet (nor be a link), created with the umask
// default, or 0777 less the umask when `executable`.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    bool create(const QString& path, bool executable);
    bool write(const char* data, std::int64_t size);
    // Clears `clearBits` from the mode and closes the file.
    bool finish(unsigned clearBits);

private:
    int fd_ = -1;
};

} // namespace platform::files
