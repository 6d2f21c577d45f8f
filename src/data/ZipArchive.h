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

#include <QByteArray>
#include <QByteArrayView>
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

class QFile;
struct zip;

// What a zip's directory holds, read from the file before libzip reads
// it: libzip builds a record of a few hundred bytes for every entry of the
// directory, and keeps every extra field of the central and the local
// headers, comparing each local one with those it keeps, and files every
// name in a table of names, comparing it with the names filed before it in
// its slot, before anything can count them.
struct ZipDirectory {
    std::int64_t entries = 0;
    // What libzip holds while the zip is open, never less than it holds
    // (figures measured with libzip 1.7 and taken higher): the archive's
    // own records, a figure per entry, the directory's bytes, the local
    // headers' extra fields, a record for each extra field of either
    // header, a name read as code page 437 again, in UTF-8; and libzip's time,
    // charged as bytes: a figure for each comparison of a local field with
    // the fields its entry keeps, and for each step past an earlier name in
    // a slot of its table of names.
    std::int64_t heldBytes = 0;
    bool tooLarge = false; // refused for its entry count or what it would hold; else as damaged
    QString why;           // English, when refused
};

// Reads the end records of the zip open in `file` (a zip64 one through its
// locator) from the last 64 KiB of the file, as libzip looks for them,
// walks the central headers the end record names and the local header of
// each, and refuses the file, before libzip has read any of it, when:
// - an end record there counts more than `maxEntries` entries (libzip takes
//   a record for each as soon as it has read the count);
// - no end record, or more than one, closes the file (libzip, checking
//   consistency, reads the directory of every one that does);
// - the directory does not lie before its end record, is smaller than
//   46 bytes an entry, or is not exactly its count of headers: a header
//   out of the directory or without its signature, or bytes left after
//   the count (libzip would go on reading entries there);
// - a header's extra fields run past their block, are more than 32 (libzip
//   compares each local field with each one the entry keeps) or hold two
//   of one id (libzip takes the first, another reader may take the last);
// - a header whose sizes or (central) offset are 0xFFFFFFFF has no zip64
//   field as libzip reads it: the values those call for, or all of them,
//   in their places, agreeing;
// - an entry's local header is not a signed local header before the
//   directory with the same name length;
// - the name libzip files an entry under (LibzipEntryName) could be read
//   otherwise, or more than four of them share one hash value in libzip's
//   table of names (libzip compares every two of those in full; honest
//   names almost never share one);
// - what libzip would hold passes `maxHeldBytes`.
// The reads are bounded: the tail, then one header at a time. Give libzip
// the same open file (OpenCheckedZip), never the path again: a file put in
// its place meanwhile would be read unchecked.
bool CheckZipDirectory(QFile& file, std::int64_t maxEntries, std::int64_t maxHeldBytes, ZipDirectory& directory);

// The name libzip 1.7 files an entry under in its table of names, the one
// zip_get_name(zip, i, 0) returns, from the entry's central header: its
// name's bytes, whether it is flagged UTF-8, and its extra fields. That is
// the Info-ZIP Unicode Path field's (0x7075) name when the field is of
// version 1 and holds the CRC-32 of the header's name; else the header's
// name, as it is when it is ASCII or reads as UTF-8 (libzip's loose
// guess), converted from code page 437 to UTF-8 otherwise. False with the
// reason where the check refuses the entry: libzip refuses a name flagged
// UTF-8 that is not; a name holding a control character or DEL (libzip
// makes NUL a space, most others code page 437's pictures; no honest name
// holds one), or a Unicode Path field of the header's CRC that libzip
// passes over (empty, a control character, not UTF-8), could be named
// otherwise by another reader.
bool LibzipEntryName(QByteArrayView rawName, bool flaggedUtf8, QByteArrayView extraFields, QByteArray& name,
                     QString& why);

// The hash value libzip 1.7 files a name under: djb2 over 32 bits
// (5381, times 33 plus each byte). Names of one value are compared in full.
std::uint32_t LibzipNameHash(QByteArrayView name);

// libzip's read-only handle (ZIP_CHECKCONS) on the zip open in `file`,
// once CheckZipDirectory has passed it: libzip reads through a duplicate
// of the file's descriptor, closed on exec, so it reads the very file that
// was checked. `file` may be closed afterwards; zip_discard() closes the
// duplicate. Null with libzip's error code in `zerr`.
struct zip* OpenCheckedZip(QFile& file, int& zerr);

// Unpacks the zip open in `package` into `folder`, which must exist. Its
// directory is checked first (CheckZipDirectory, with the entry cap, and up
// to 4 KiB for each entry the cap allows for what libzip holds), and libzip
// reads that same open file. Everything is checked before anything is
// written. Existing files of the same name are replaced. False with the
// reason in `why` when the package is refused or cannot be unpacked; what
// was written by then stays (callers unpack into a folder of their own and
// remove it). `keepExec`: files marked executable get the executable bit.
// `package` stays open.
bool UnpackZip(QFile& package, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entries = nullptr, bool keepExec = false);
// The same for the package at the path `package`, opened once through
// platform::files::openRegularFile (links followed): anything but a regular
// file there is refused at once, never waited on.
bool UnpackZip(const QString& package, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entries = nullptr, bool keepExec = false);

// Packs the files below `folder` (regular files and folders only; links
// are left out) into the zip `package`, deflated, with paths relative to
// `folder`. The zip is written beside `package` under a temporary name and
// renamed over it only when complete. False with the reason in `why`.
bool PackFolderZip(const QString& folder, const QString& package, QString& why);
