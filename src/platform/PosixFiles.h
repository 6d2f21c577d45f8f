#pragma once

// Plain file-system steps on exact paths, for code that must control every
// rename and mode itself (the update install). Links are never followed
// unless said. Each false leaves the reason for errorText().

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>

class QFile;

namespace platform::files {

enum class Kind { Missing, File, Folder, Link, Other, Unreadable };

struct Info {
    Kind kind = Kind::Missing;
    unsigned mode = 0; // permission bits (07777)
};

// What is at `path` (the link itself for a link).
Info look(const QString& path);

// A new folder: `mode` less the umask.
bool makeFolder(const QString& path, unsigned mode);
// Makes `root`/`rel` and the folders above it (all inside `root`), each with
// the umask default less `clearBits`, telling `made` of each folder it made;
// false when something other than a folder (a link, a file) is in the way.
bool makeFolders(const QString& root, const QString& rel, unsigned clearBits,
                 const std::function<void(const QString&)>& made = {});
bool removeFile(const QString& path);
// Removes `path` as Folder::removeTree does, through its parent folder
// opened without following any link (so the parent's path must hold none:
// give it canonical).
bool removeTree(const QString& path);

// Whether this process may create and remove entries in the folder.
bool canWriteFolder(const QString& path);
// A regular file (links followed) with an execute bit this process may use.
bool canExecute(const QString& path);

// The reason for the last failure.
QString errorText();

// What a path names, for a file to be read.
enum class FileCheck {
    Regular,    // a regular file (opened, for openRegularFile)
    Missing,    // nothing at the path (or a link to nothing)
    NotRegular, // a folder, a FIFO, a device, a socket (or a link, when not followed)
    Failed,     // anything else: no permission, no descriptor left...
};

// What `path` names now, looked at without opening it: for a first answer
// only, as something else may take the name at once; openRegularFile's
// descriptor decides. `why` as for openRegularFile.
FileCheck checkRegularFile(const QString& path, QString& why, bool followLinks = true);

// Opens the file at `path` for reading, once, and gives it to `file`
// (closed first) in `mode` (QIODevice::ReadOnly, Unbuffered or not), which
// then owns the descriptor. Nothing at the path can hold the open up: it
// is made without blocking (a FIFO or a device put in the file's place
// opens at once), closed on exec and never becomes the controlling
// terminal. Then the descriptor itself is looked at, not the path again,
// and kept only for a regular file, back in blocking mode; every later
// read goes through it, so what was judged is what is read. A path that
// names something else already is not opened at all (opening a device can
// act on it). Links are followed, as a user's choice may be one, unless
// `followLinks` is false: then a link at the path is refused as a link.
// `why` gets an English detail for the log: what the path holds ("not a
// regular file (a FIFO)"), or why it could not be opened.
FileCheck openRegularFile(const QString& path, QFile& file, QIODevice::OpenMode mode, QString& why,
                          bool followLinks = true);

// A stdio stream reading the file open at `fd`, through a duplicate of
// the descriptor that is closed on exec, so that a program started
// meanwhile does not inherit it; fclose() closes the duplicate. The two
// share the file's offset: read through one at a time. Null when no
// descriptor is left.
std::FILE* readStream(int fd);

// A folder held open, reached without following any symbolic link: each
// name on its path is opened on its own with O_NOFOLLOW, and so is each name
// below it that a step uses. A link anywhere on the way makes the step fail
// (errno ELOOP) instead of leading elsewhere, and every step acts on the
// folders actually opened, so nothing can be swapped in between a check and
// a use. Names below it ("a/b/c") hold no empty part, "." or "..". The last
// name of a step is never followed either: a link there is moved or looked
// at as the link itself.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Opens the absolute, clean `path`; false when a name on it is missing,
    // a link or not a folder.
    bool open(const QString& path);
    bool isOpen() const { return fd_ >= 0; }

    // Whether the folder belongs to this process's user and neither group
    // nor others may write in it.
    bool isPrivate() const;

    enum class Way {
        Clear,   // every folder on the way is a real folder
        Missing, // one is missing
        Blocked, // one is a link, not a folder, or cannot be opened
    };
    // How the folders on the way to `rel` (each name but the last) are.
    Way wayTo(const QString& rel) const;

    // What is at `rel` (the link itself for a link); Missing when a folder
    // on the way is missing, Unreadable when the way is blocked.
    Info look(const QString& rel) const;

    bool rename(const QString& fromRel, const Folder& to, const QString& toRel) const;
    // As makeFolders above, below this folder; `made` gets each made
    // folder's name below it.
    bool makeFolders(const QString& rel, unsigned clearBits,
                     const std::function<void(const QString&)>& made = {}) const;
    bool removeEmptyFolder(const QString& rel) const;
    // Removes `rel` whatever it is: a file, a link (the link itself, never
    // its target), or a folder with everything below it. Each folder is
    // opened from the one above it without following a link, and each name
    // is removed relative to the folder actually opened, so an entry swapped
    // for a link meanwhile is removed as a link. True when nothing is left
    // at `rel` (nothing there counts). False, leaving what it could not
    // remove, when an entry cannot be removed (EACCES, EPERM, EBUSY...),
    // folders are nested more than kMaxRemoveDepth deep counting `rel`
    // (ENAMETOOLONG; one descriptor is held per level), a folder keeps being
    // refilled (ENOTEMPTY after kMaxRemovePasses reads of it), or more than
    // kMaxRemoveSteps names come up (ENOTEMPTY).
    bool removeTree(const QString& rel) const;
    static constexpr int kMaxRemoveDepth = 64;
    static constexpr int kMaxRemovePasses = 4;
    static constexpr std::int64_t kMaxRemoveSteps = 1000000;
    // The mode of the file or folder `rel` (which this process may read).
    bool setMode(const QString& rel, unsigned mode) const;

    // The regular file `rel` whole into `bytes`; false when it is larger
    // than `maxBytes`.
    bool readFile(const QString& rel, std::int64_t maxBytes, QByteArray& bytes) const;
    // Replaces `rel` whole: written beside it with the umask default less
    // group and other rights, synced, then renamed over it.
    bool writeFile(const QString& rel, const QByteArray& bytes) const;

private:
    int fd_ = -1;
};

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
