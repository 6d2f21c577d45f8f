#pragma once

// Plain file-system steps on exact paths, for code that must control every
// rename and mode itself (the update install). Links are never followed
// unless said. Each false leaves the reason for errorText().

#include <QString>

#include <cstdint>
#include <functional>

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
// Makes `root`/`rel` and the folders above it (all inside `root`), each with
// the umask default less `clearBits`, telling `made` of each folder it made;
// false when something other than a folder (a link, a file) is in the way.
bool makeFolders(const QString& root, const QString& rel, unsigned clearBits,
                 const std::function<void(const QString&)>& made = {});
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
