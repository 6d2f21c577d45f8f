#pragma once

// Zip packages: unpacking a package into a folder without letting it reach
// anywhere else, and packing a folder's contents into a package.
//
// Packages come from others and are treated as hostile. An entry name is
// refused when it is absolute, names a drive ("C:"), holds an empty, "." or
// ".." segment or a control character; "\" counts as a separator like "/".
// Links, devices and other special entries are refused, as are encrypted
// and duplicate entries. The caps below hold for what the directory claims
// and again for what actually inflates, so a lying size cannot get past
// them. No permission bits are taken from a package except, when asked,
// the executable bit; every file is made with the umask default and
// without group/other write, setuid, setgid or sticky bits. Before a file
// is written, the canonical path of its folder must lie inside the target
// folder.

#include <QList>
#include <QString>

#include <cstdint>

struct ZipLimits {
    std::int64_t maxEntries = 10000;                   // files and folders
    std::int64_t maxEntryBytes = 512LL * 1024 * 1024;  // one file, unpacked
    std::int64_t maxTotalBytes = 2048LL * 1024 * 1024; // all files, unpacked
    // Unpacked size against packed size of one entry; entries smaller than
    // 1 MiB unpacked are not held to it; 0: no ratio check.
    std::int64_t maxRatio = 200;
};

struct ZipEntryInfo {
    QString rel;        // path below the target folder, "/" separated
    bool folder = false;
    bool exec = false;  // the package marks the file executable (Unix)
    std::int64_t size = 0;
};

// Unpacks the zip `package` into `folder`, which must exist. Everything is
// checked before anything is written. Existing files of the same name are
// replaced. False with the reason in `why` when the package is refused or
// cannot be unpacked; what was written by then stays (callers unpack into a
// folder of their own and remove it). `keepExec`: files marked executable
// get the executable bit.
bool UnpackZip(const QString& package, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entries = nullptr, bool keepExec = false);

// Packs the files below `folder` (regular files and folders only; links
// are left out) into the zip `package`, deflated, with paths relative to
// `folder`. The zip is written beside `package` under a temporary name and
// renamed over it only when complete. False with the reason in `why`.
bool PackFolderZip(const QString& folder, const QString& package, QString& why);
