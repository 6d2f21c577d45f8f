#include "data/ZipArchive.h"

#include "core/TextHelpers.h"
#include "platform/PosixFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

namespace {

namespace files = platform::files;
using files::Kind;

// Mode bits never given to a file or folder: setuid, setgid, sticky, and
// write for group and others.
constexpr unsigned kNeverSet = 07022;
// The file type in a Unix mode as zip stores it (high half of the external
// attributes).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeFile = 0100000;
constexpr unsigned kTypeFolder = 0040000;
constexpr int kMaxNameBytes = 1024;
constexpr int kMaxDepth = 32;
constexpr std::int64_t kRatioFloor = 1024 * 1024;

// An entry name as a relative path ("\" taken as a separator), or empty
// when the name is unsafe.
QString safeEntryPath(const char* rawName, bool* isFolder)
{
    if (!rawName)
        return {};
    QString name = QString::fromUtf8(rawName);
    if (name.isEmpty() || name.toUtf8().size() > kMaxNameBytes)
        return {};
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Absolute paths and drive letters; a colon has no place in a package
    // name at all.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':')))
        return {};
    *isFolder = name.endsWith(QLatin1Char('/'));
    if (*isFolder)
        name.chop(1);
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > kMaxDepth)
        return {};
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
        for (const QChar c : part) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter)
                return {};
        }
    }
    return name;
}

struct Entry {
    zip_uint64_t index = 0;
    ZipEntryInfo info;
};

struct ZipCloser {
    zip_t* zip;
    ~ZipCloser()
    {
        if (zip)
            zip_discard(zip);
    }
};

bool inside(const QString& canonicalRoot, const QString& canonicalPath)
{
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

// --- The directory, before libzip reads it ---------------------------------------

constexpr std::int64_t kEndBytes = 22;     // end of central directory record
constexpr std::int64_t kLocatorBytes = 20; // zip64 end record locator
constexpr std::int64_t kEnd64Bytes = 56;   // zip64 end record
constexpr std::int64_t kCentralBytes = 46; // central header without its name, extra fields and comment
constexpr std::int64_t kLocalBytes = 30;   // local header without its name and extra fields
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Where libzip looks for end records: the file's last bytes, as many as a
// record with the longest comment and a zip64 locator take; it starts
// past the first 20, which leaves room for a locator.
constexpr std::int64_t kTailBytes = 0xFFFF + kEndBytes + kLocatorBytes;
constexpr int kMaxExtraFields = 32;
constexpr std::uint64_t kZip64Mark = 0xFFFFFFFF; // a size or offset given in the zip64 field
constexpr std::uint64_t kZip64Disk = 0xFFFF;     // the disk number given there
// What libzip 1.7 holds for a zip it reads, measured with glibc's
// allocator (chunk sizes, mallinfo2) and taken a little higher:
// - the archive itself: its records, its source and the stdio stream's
//   buffer, about 4 KiB;
constexpr std::int64_t kArchiveHeld = 8 * 1024;
// - an entry of the directory besides its bytes: its entry, its directory
//   record, its name's string and its place in the table of names, about
//   300 bytes; higher for the string of a comment and the rounding;
constexpr std::int64_t kEntryHeld = 384;
// - an extra field, of either header: its record (32 bytes) and a copy of
//   its data, at least 32 bytes however short the data; what the data
//   takes past that is charged with the header's bytes;
constexpr std::int64_t kFieldHeld = 64;
// - its time: libzip compares each extra field of an entry's local header
//   with each field the entry keeps by then, about 1.3 ns a comparison,
//   where the records it builds take about 1 ns a byte; a comparison is
//   charged as 4 bytes, so that the limit on what libzip holds bounds its
//   time as well (256 MiB: some 67 million comparisons, 0.1 s).
constexpr std::int64_t kComparisonHeld = 4;
// What libzip may hold for a package's directory, for each entry the cap
// allows: ten times what a usual entry costs.
constexpr std::int64_t kPackageHeldPerEntry = 4096;
// libzip files every entry in a table of names, comparing a new name in
// full (strcmp) with each earlier name of the same hash value: more names
// than this of one value are refused. Honest names share a 32-bit value
// by chance, two at a time at most; a directory made to share one makes
// libzip compare every pair (4,091 names of 12,000 bytes: 11 s). Up to
// four, each name is compared at most three times, a few per cent of
// what reading it costs.
constexpr int kMaxNamesOfOneHash = 4;
// The Info-ZIP Unicode Path field: a name in UTF-8 that libzip takes
// instead of the header's when it holds the CRC-32 of the header's name.
constexpr std::uint64_t kUnicodePathId = 0x7075;

std::uint64_t little(const uchar* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Bytes of a file read through a window that moves only when a read
// leaves it, by at least `chunk` bytes at a time.
class FileWindow {
public:
    FileWindow(QFile& file, std::int64_t chunk) : file_(file), chunk_(chunk) {}

    // `n` bytes at `at`, or null when the file ends before them.
    const uchar* at(std::int64_t at, std::int64_t n)
    {
        if (at < start_ || at - start_ + n > bytes_.size()) {
            if (!file_.seek(at))
                return nullptr;
            bytes_ = file_.read(std::max(n, chunk_));
            start_ = at;
            if (bytes_.size() < n)
                return nullptr;
        }
        return reinterpret_cast<const uchar*>(bytes_.constData()) + (at - start_);
    }

private:
    QFile& file_;
    std::int64_t chunk_;
    QByteArray bytes_;
    std::int64_t start_ = 0;
};

// The extra fields of one header.
struct ExtraFields {
    std::int64_t count = 0;
    std::optional<QByteArrayView> zip64;       // the zip64 field's data (id 1)
    std::optional<QByteArrayView> unicodePath; // the Unicode Path field's data
};

// Reads an extra-field block into `fields`; false with the reason when a
// field runs past the block, there are more than kMaxExtraFields, or an id
// comes twice: libzip takes the first field of an id (the zip64 field
// with a local header's offset, a name in UTF-8) where another reader may
// take the last, and no honest writer gives two. A few bytes left at the
// end are libzip's to judge (alignment padding).
bool readExtraFields(const uchar* block, std::int64_t bytes, ExtraFields& fields, QString& why)
{
    std::uint64_t ids[kMaxExtraFields];
    std::int64_t at = 0;
    int count = 0;
    while (bytes - at >= 4) {
        const std::uint64_t id = little(block + at, 2);
        const std::int64_t size = std::int64_t(little(block + at + 2, 2));
        if (size > bytes - at - 4) {
            why = QStringLiteral("an extra field runs past its block");
            return false;
        }
        if (count == kMaxExtraFields) {
            why = QStringLiteral("more than %1 extra fields").arg(kMaxExtraFields);
            return false;
        }
        if (std::find(ids, ids + count, id) != ids + count) {
            why = QStringLiteral("two extra fields of id 0x%1").arg(id, 4, 16, QLatin1Char('0'));
            return false;
        }
        ids[count++] = id;
        if (id == 1)
            fields.zip64 = QByteArrayView(block + at + 4, size);
        else if (id == kUnicodePathId)
            fields.unicodePath = QByteArrayView(block + at + 4, size);
        at += 4 + size;
    }
    fields.count = count;
    return true;
}

// The sizes, offset and disk a header gives; those it sets to 0xFFFFFFFF
// (the disk: 0xFFFF) stand in its zip64 field. A local header has neither
// offset nor disk (0).
struct HeaderValues {
    std::uint64_t unpacked = 0, packed = 0, offset = 0, disk = 0;
};

// libzip reads a header's zip64 field when a size, or a central header's
// offset, is 0xFFFFFFFF, and refuses the entry when it has none.
bool wantsZip64(const HeaderValues& v)
{
    return v.unpacked == kZip64Mark || v.packed == kZip64Mark || v.offset == kZip64Mark;
}

// Reads the zip64 field of a header that wants it into `v`, as libzip 1.7
// does: in order, the values the header marks (a local header keeps the
// unpacked size's place in any case), and nothing after them; or, in 24
// bytes (28 with the disk), all of them in their places when they agree
// with what that read gave. False where libzip refuses the field.
bool readZip64(QByteArrayView field, bool local, HeaderValues& v)
{
    const auto* p = reinterpret_cast<const uchar*>(field.data());
    std::int64_t at = 0;
    bool ok = true;
    const auto take = [&](std::int64_t bytes) -> std::uint64_t {
        if (!ok || field.size() - at < bytes) {
            ok = false;
            return 0;
        }
        at += bytes;
        return little(p + at - bytes, int(bytes));
    };
    if (v.unpacked == kZip64Mark)
        v.unpacked = take(8);
    else if (local)
        take(8);
    if (v.packed == kZip64Mark)
        v.packed = take(8);
    if (!local) {
        if (v.offset == kZip64Mark)
            v.offset = take(8);
        if (v.disk == kZip64Disk)
            v.disk = take(4);
    }
    if (ok && at == field.size())
        return true;
    if (field.size() != 24 && field.size() != 28)
        return false;
    return little(p, 8) == v.unpacked && little(p + 8, 8) == v.packed && little(p + 16, 8) == v.offset
        && (field.size() == 24 || little(p + 24, 4) == v.disk);
}

// --- The names libzip files entries under ---

// Bytes 0x80 to 0xFF of code page 437, the encoding libzip takes a name
// to be in when it is neither ASCII nor UTF-8 and not flagged UTF-8.
constexpr char16_t kCodePage437High[] = u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»"
                                        u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                                        u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(std::size(kCodePage437High) == 128 + 1);

// How libzip reads a name's bytes.
enum class NameBytes {
    Control, // NUL (libzip makes it a space), another control character or DEL (code page 437 pictures to libzip)
    Utf8,    // ASCII or UTF-8 by libzip's guess: left as it is
    CodePage // code page 437 by libzip's guess: converted
};

// A name's bytes as libzip's guess of their encoding takes them, a control
// character first: no honest name holds one. The guess: a byte from 0xC0
// starts a sequence of 2, 3 or 4 bytes by its high bits, and the bytes
// after it must be continuation bytes; nothing else is checked (not the
// shortest form, not the range). A byte that starts no such sequence, or a
// sequence that runs past the name's end, makes it code page 437.
NameBytes readNameBytes(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype n = bytes.size();
    bool utf8 = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            if (p[i] < 0x20 || p[i] == 0x7f)
                return NameBytes::Control;
            continue;
        }
        if (!utf8)
            continue;
        const int more = (p[i] & 0xe0) == 0xc0 ? 1 : (p[i] & 0xf0) == 0xe0 ? 2 : (p[i] & 0xf8) == 0xf0 ? 3 : 0;
        if (more == 0 || i + more >= n) {
            utf8 = false;
            continue;
        }
        for (int j = 1; j <= more && utf8; ++j)
            utf8 = (p[i + j] & 0xc0) == 0x80;
        if (utf8)
            i += more;
    }
    return utf8 ? NameBytes::Utf8 : NameBytes::CodePage;
}

// A name read as code page 437, in UTF-8, into `out`.
void codePage437ToUtf8(QByteArrayView bytes, QByteArray& out)
{
    out.clear();
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const uchar b = uchar(c);
        if (b < 0x80) {
            out.append(char(b));
            continue;
        }
        const char16_t u = kCodePage437High[b - 0x80];
        if (u < 0x800) {
            out.append(char(0xc0 | (u >> 6)));
        } else {
            out.append(char(0xe0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3f)));
        }
        out.append(char(0x80 | (u & 0x3f)));
    }
}

// The name libzip 1.7 files an entry under (see LibzipEntryName): a view
// of `raw`, of the Unicode Path field or, read as code page 437, of
// `converted` (which is then not empty; else it is). Null with the reason
// where libzip refuses the name or another reader could read it otherwise.
std::optional<QByteArrayView> libzipName(QByteArrayView raw, bool flaggedUtf8,
                                         std::optional<QByteArrayView> unicodePath, QByteArray& converted,
                                         QString& why)
{
    converted.clear();
    const NameBytes bytes = readNameBytes(raw);
    if (bytes == NameBytes::Control) {
        why = QStringLiteral("its name holds a control character");
        return std::nullopt;
    }
    if (flaggedUtf8 && bytes == NameBytes::CodePage) {
        why = QStringLiteral("its name is flagged UTF-8 and is not"); // libzip refuses the zip
        return std::nullopt;
    }
    // A Unicode Path field of version 1 holding the CRC-32 of the header's
    // name replaces it, when libzip takes what follows for UTF-8; where it
    // would not (empty, a control character, not UTF-8), other readers may
    // still take the field.
    if (unicodePath && unicodePath->size() >= 5 && unicodePath->front() == 1) {
        const auto* p = reinterpret_cast<const uchar*>(unicodePath->data());
        const auto crc = std::uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()),
                                             uInt(raw.size())));
        if (little(p + 1, 4) == crc) {
            const QByteArrayView path = unicodePath->sliced(5);
            if (path.isEmpty() || readNameBytes(path) != NameBytes::Utf8) {
                why = QStringLiteral("its Unicode Path field holds no name libzip takes");
                return std::nullopt;
            }
            return path;
        }
    }
    if (bytes == NameBytes::Utf8)
        return raw;
    codePage437ToUtf8(raw, converted);
    return QByteArrayView(converted);
}

// An end record as libzip reads it, with the zip64 record when its
// locator comes before it.
struct EndRecord {
    std::int64_t at = 0;
    std::int64_t directoryEnd = 0; // the directory lies before this: the zip64 record, else the end record
    std::uint64_t entries = 0;
    std::uint64_t directoryBytes = 0;
    std::uint64_t directoryAt = 0;
    std::int64_t commentBytes = 0;
    bool usable = false; // libzip goes as far as taking a record for each entry it counts
};

EndRecord readEndRecord(const uchar* tail, std::int64_t tailStart, std::int64_t at, FileWindow& records)
{
    const uchar* r = tail + (at - tailStart);
    EndRecord end;
    end.at = at;
    end.directoryEnd = at;
    end.commentBytes = std::int64_t(little(r + 20, 2));
    const std::int64_t locatorAt = at - kLocatorBytes;
    if (locatorAt >= tailStart && little(tail + (locatorAt - tailStart), 4) == kLocatorSignature) {
        const std::uint64_t at64 = little(tail + (locatorAt - tailStart) + 8, 8);
        if (locatorAt < kEnd64Bytes || at64 > std::uint64_t(locatorAt - kEnd64Bytes))
            return end;
        const uchar* r64 = records.at(std::int64_t(at64), kEnd64Bytes);
        if (!r64 || little(r64, 4) != kEnd64Signature)
            return end;
        end.directoryEnd = std::int64_t(at64);
        end.entries = little(r64 + 32, 8);
        end.directoryBytes = little(r64 + 40, 8);
        end.directoryAt = little(r64 + 48, 8);
        end.usable = little(r64 + 24, 8) == end.entries;
    } else {
        end.entries = little(r + 10, 2);
        end.directoryBytes = little(r + 12, 4);
        end.directoryAt = little(r + 16, 4);
        end.usable = little(r + 4, 4) == 0 && little(r + 8, 2) == end.entries
            && end.directoryAt <= std::uint64_t(at) && end.directoryBytes <= std::uint64_t(at) - end.directoryAt;
    }
    return end;
}

} // namespace

bool LibzipEntryName(QByteArrayView rawName, bool flaggedUtf8, QByteArrayView extraFields, QByteArray& name,
                     QString& why)
{
    name.clear();
    ExtraFields fields;
    if (!readExtraFields(reinterpret_cast<const uchar*>(extraFields.data()), extraFields.size(), fields, why))
        return false;
    QByteArray converted;
    const std::optional<QByteArrayView> filed = libzipName(rawName, flaggedUtf8, fields.unicodePath, converted, why);
    if (!filed)
        return false;
    name = filed->toByteArray();
    return true;
}

std::uint32_t LibzipNameHash(QByteArrayView name)
{
    // Four bytes a step, h·33⁴ + (a·33³ + b·33² + c·33 + d), which is the
    // same modulo 2³²: the step's bytes do not wait for h.
    constexpr std::uint32_t k2 = 33 * 33, k3 = k2 * 33, k4 = k3 * 33;
    const auto* p = reinterpret_cast<const uchar*>(name.data());
    const qsizetype n = name.size();
    std::uint32_t h = 5381;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4)
        h = h * k4 + (p[i] * k3 + p[i + 1] * k2 + p[i + 2] * 33u + p[i + 3]);
    for (; i < n; ++i)
        h = h * 33 + p[i];
    return h;
}

bool CheckZipDirectory(QFile& file, std::int64_t maxEntries, std::int64_t maxHeldBytes, ZipDirectory& directory)
{
    directory = ZipDirectory();
    const auto refuse = [&directory](const QString& why, bool tooLarge = false) {
        directory.why = why;
        directory.tooLarge = tooLarge;
        return false;
    };
    const std::int64_t size = file.size();
    const std::int64_t tailStart = std::max<std::int64_t>(0, size - kTailBytes);
    if (!file.isReadable() || !file.seek(tailStart))
        return refuse(QStringLiteral("cannot read the zip"));
    const QByteArray tailBytes = file.read(size - tailStart);
    if (tailBytes.size() != size - tailStart)
        return refuse(QStringLiteral("cannot read the zip"));
    const uchar* tail = reinterpret_cast<const uchar*>(tailBytes.constData());

    // Every end record libzip would read, and the one that closes the file.
    FileWindow records(file, kEnd64Bytes);
    EndRecord end;
    int closing = 0;
    const QByteArray signature("PK\x05\x06", 4);
    qsizetype from = size >= kTailBytes ? kLocatorBytes : 0;
    for (qsizetype i; (i = tailBytes.indexOf(signature, from)) >= 0; from = i + 1) {
        const std::int64_t at = tailStart + i;
        if (at + kEndBytes > size)
            break;
        const EndRecord record = readEndRecord(tail, tailStart, at, records);
        const bool closes = at + kEndBytes + record.commentBytes == size;
        if (record.usable && record.entries > std::uint64_t(maxEntries))
            return refuse(QStringLiteral("an end record counts %1 entries, more than %2")
                              .arg(record.entries)
                              .arg(maxEntries),
                          true);
        if (closes) {
            ++closing;
            end = record;
        }
    }
    if (closing == 0)
        return refuse(QStringLiteral("no end record closes the zip"));
    if (closing > 1)
        return refuse(QStringLiteral("%1 end records close the zip").arg(closing));
    if (!end.usable || end.directoryAt > std::uint64_t(end.directoryEnd)
        || end.directoryBytes > std::uint64_t(end.directoryEnd) - end.directoryAt)
        return refuse(QStringLiteral("the end record is damaged or its directory overlaps it"));

    // The directory: its count of headers, exactly, and the local header of each.
    const std::int64_t count = std::int64_t(end.entries);
    const std::int64_t directoryAt = std::int64_t(end.directoryAt);
    const std::int64_t directoryEnd = directoryAt + std::int64_t(end.directoryBytes);
    if (std::int64_t(end.directoryBytes) < count * kCentralBytes)
        return refuse(
            QStringLiteral("a directory of %1 bytes cannot hold %2 entries").arg(end.directoryBytes).arg(count));
    std::int64_t held = kArchiveHeld + count * kEntryHeld + std::int64_t(end.directoryBytes) + end.commentBytes;
    if (held > maxHeldBytes)
        return refuse(QStringLiteral("the directory would hold more than %1 bytes").arg(maxHeldBytes), true);
    FileWindow central(file, 64 * 1024), local(file, 4 * 1024);
    QByteArray converted;
    std::vector<std::uint32_t> hashes;
    hashes.reserve(size_t(count));
    std::int64_t at = directoryAt;
    for (std::int64_t i = 0; i < count; ++i) {
        const uchar* h = at + kCentralBytes <= directoryEnd ? central.at(at, kCentralBytes) : nullptr;
        if (!h || little(h, 4) != kCentralSignature)
            return refuse(QStringLiteral("entry %1 of %2 has no central header").arg(i).arg(count));
        const bool utf8 = little(h + 8, 2) & 0x800;
        HeaderValues values;
        values.packed = little(h + 20, 4);
        values.unpacked = little(h + 24, 4);
        values.disk = little(h + 34, 2);
        values.offset = little(h + 42, 4);
        const std::int64_t nameBytes = std::int64_t(little(h + 28, 2));
        const std::int64_t extraBytes = std::int64_t(little(h + 30, 2));
        const std::int64_t headerBytes = kCentralBytes + nameBytes + extraBytes + std::int64_t(little(h + 32, 2));
        if (at + headerBytes > directoryEnd)
            return refuse(QStringLiteral("entry %1 runs past the directory").arg(i));
        const uchar* name = central.at(at + kCentralBytes, nameBytes + extraBytes);
        if (!name)
            return refuse(QStringLiteral("cannot read the zip"));
        ExtraFields centralFields;
        QString why;
        if (!readExtraFields(name + nameBytes, extraBytes, centralFields, why))
            return refuse(QStringLiteral("entry %1: %2 in its central header").arg(i).arg(why));
        // The name libzip files the entry under, and its hash value there.
        const QByteArrayView rawName(name, nameBytes);
        const std::optional<QByteArrayView> filed =
            libzipName(rawName, utf8, centralFields.unicodePath, converted, why);
        if (!filed)
            return refuse(QStringLiteral("entry %1: %2").arg(i).arg(why));
        hashes.push_back(LibzipNameHash(*filed));
        // libzip keeps a name it reads as code page 437 in UTF-8 besides,
        // up to three bytes a byte.
        held += converted.size();
        if (wantsZip64(values) && (!centralFields.zip64 || !readZip64(*centralFields.zip64, false, values)))
            return refuse(QStringLiteral("entry %1 has no zip64 field of the values its central header marks").arg(i));
        // Its local header, which libzip reads for every entry, keeping its
        // extra fields with the entry's.
        const std::uint64_t localAt = values.offset;
        const uchar* l = nullptr;
        if (localAt < std::uint64_t(directoryAt) && std::uint64_t(directoryAt) - localAt >= kLocalBytes)
            l = local.at(std::int64_t(localAt), kLocalBytes);
        if (!l || little(l, 4) != kLocalSignature || std::int64_t(little(l + 26, 2)) != nameBytes)
            return refuse(QStringLiteral("entry %1 has no local header of its name").arg(i));
        HeaderValues localValues;
        localValues.packed = little(l + 18, 4);
        localValues.unpacked = little(l + 22, 4);
        const std::int64_t localExtraAt = std::int64_t(localAt) + kLocalBytes + nameBytes;
        const std::int64_t localExtraBytes = std::int64_t(little(l + 28, 2));
        const uchar* localExtra = nullptr;
        if (localExtraAt + localExtraBytes <= directoryAt)
            localExtra = localExtraBytes == 0 ? l : local.at(localExtraAt, localExtraBytes);
        if (!localExtra)
            return refuse(QStringLiteral("entry %1 has a damaged local header").arg(i));
        ExtraFields localFields;
        if (!readExtraFields(localExtra, localExtraBytes, localFields, why))
            return refuse(QStringLiteral("entry %1: %2 in its local header").arg(i).arg(why));
        if (wantsZip64(localValues) && (!localFields.zip64 || !readZip64(*localFields.zip64, true, localValues)))
            return refuse(QStringLiteral("entry %1 has no zip64 field of the values its local header marks").arg(i));
        const std::int64_t fields = centralFields.count + localFields.count;
        held += localExtraBytes + fields * kFieldHeld + localFields.count * fields * kComparisonHeld;
        if (held > maxHeldBytes)
            return refuse(QStringLiteral("the directory would hold more than %1 bytes").arg(maxHeldBytes), true);
        at += headerBytes;
    }
    if (at != directoryEnd)
        return refuse(
            QStringLiteral("the directory holds %1 bytes past its %2 entries").arg(directoryEnd - at).arg(count));

    // libzip's table of names: a power of two of slots, never fewer than
    // the largest power of two within 4/3 of the entries (it reserves the
    // next one up), a slot by a hash value's low bits. Adding a name, it
    // steps through every earlier name in its slot, comparing hash values,
    // and compares names in full where these are equal.
    std::uint64_t slots = 1;
    while (slots * 2 <= std::uint64_t(count) * 4 / 3)
        slots *= 2;
    std::vector<std::uint64_t> keys;
    keys.reserve(hashes.size());
    for (const std::uint32_t h : hashes)
        keys.push_back(((h & (slots - 1)) << 32) | h);
    std::sort(keys.begin(), keys.end());
    std::int64_t steps = 0;
    for (size_t i = 0; i < keys.size();) {
        size_t slotEnd = i;
        while (slotEnd < keys.size() && keys[slotEnd] >> 32 == keys[i] >> 32)
            ++slotEnd;
        const std::int64_t inSlot = std::int64_t(slotEnd - i);
        steps += inSlot * (inSlot - 1) / 2;
        for (size_t j = i; j < slotEnd;) {
            size_t same = j;
            while (same < slotEnd && keys[same] == keys[j])
                ++same;
            if (same - j > size_t(kMaxNamesOfOneHash))
                return refuse(QStringLiteral("%1 entry names share one hash value in libzip's table of names")
                                  .arg(same - j));
            j = same;
        }
        i = slotEnd;
    }
    held += steps * kComparisonHeld;
    if (held > maxHeldBytes)
        return refuse(QStringLiteral("the directory would hold more than %1 bytes").arg(maxHeldBytes), true);
    directory.entries = count;
    directory.heldBytes = held;
    return true;
}

zip_t* OpenCheckedZip(QFile& file, int& zerr)
{
    std::FILE* stream = files::readStream(file.handle());
    if (!stream) {
        zerr = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_t* zip = nullptr;
    // The source owns the stream from here, and the archive the source.
    if (zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error)) {
        zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!zip)
            zip_source_free(source);
    } else {
        std::fclose(stream);
    }
    zerr = zip ? ZIP_ER_OK : zip_error_code_zip(&error);
    zip_error_fini(&error);
    return zip;
}

bool UnpackZip(const QString& package, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entriesOut, bool keepExec)
{
    QFile file;
    switch (files::openRegularFile(package, file, QIODevice::ReadOnly | QIODevice::Unbuffered, why)) {
    case files::FileCheck::Regular:
        return UnpackZip(file, folder, limits, why, entriesOut, keepExec);
    case files::FileCheck::Missing:
        why = QStringLiteral("no package file");
        return false;
    case files::FileCheck::NotRegular:
        why = QStringLiteral("the package is ") + why;
        return false;
    default:
        return false;
    }
}

bool UnpackZip(QFile& file, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entriesOut, bool keepExec)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || files::look(root).kind != Kind::Folder) {
        why = QStringLiteral("no target folder");
        return false;
    }
    if (!file.isOpen()) {
        why = QStringLiteral("the package is not open");
        return false;
    }
    // libzip reads the file that was checked, through its descriptor.
    ZipDirectory directory;
    if (!CheckZipDirectory(file, limits.maxEntries, limits.maxEntries * kPackageHeldPerEntry, directory)) {
        why = directory.why;
        return false;
    }
    int zerr = 0;
    zip_t* zip = OpenCheckedZip(file, zerr);
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, zerr);
        why = QStringLiteral("not a readable zip: ") + QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    ZipCloser closer{zip};
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count <= 0) {
        why = QStringLiteral("no entries");
        return false;
    }
    if (count > limits.maxEntries) {
        why = QStringLiteral("%1 entries, more than %2").arg(count).arg(limits.maxEntries);
        return false;
    }

    // Everything is checked before anything is written.
    QList<Entry> entries;
    QSet<QString> seen;
    std::int64_t claimedTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE)) {
            why = QStringLiteral("entry %1 unreadable").arg(i);
            return false;
        }
        Entry entry;
        entry.index = zip_uint64_t(i);
        entry.info.rel = safeEntryPath(st.name, &entry.info.folder);
        if (entry.info.rel.isEmpty()) {
            // Up to 64 KiB of the package: only its start is decoded.
            why = QStringLiteral("unsafe entry name: ") + QuoteForLog(QByteArrayView(st.name ? st.name : ""));
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            why = QStringLiteral("encrypted entry: ") + QuoteForLog(entry.info.rel);
            return false;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, entry.index, 0, &opsys, &attributes) == 0
            && opsys == ZIP_OPSYS_UNIX) {
            const unsigned mode = attributes >> 16;
            const unsigned type = mode & kTypeMask;
            if (type == kTypeFolder)
                entry.info.folder = true;
            else if (type != 0 && type != kTypeFile) {
                why = QStringLiteral("entry is not a plain file (a link?): ") + QuoteForLog(entry.info.rel);
                return false;
            }
            entry.info.exec = (mode & 0111) != 0;
        }
        if (entry.info.folder && st.size != 0) {
            why = QStringLiteral("folder entry with data: ") + QuoteForLog(entry.info.rel);
            return false;
        }
        if (st.size > zip_uint64_t(limits.maxEntryBytes)) {
            why = QStringLiteral("entry %1 claims %2 bytes, more than %3")
                      .arg(QuoteForLog(entry.info.rel))
                      .arg(st.size)
                      .arg(limits.maxEntryBytes);
            return false;
        }
        if (limits.maxRatio > 0 && (st.valid & ZIP_STAT_COMP_SIZE) && std::int64_t(st.size) > kRatioFloor
            && std::int64_t(st.size) / std::max<std::int64_t>(1, std::int64_t(st.comp_size)) > limits.maxRatio) {
            why = QStringLiteral("entry %1 packs too tightly").arg(QuoteForLog(entry.info.rel));
            return false;
        }
        claimedTotal += std::int64_t(st.size);
        if (claimedTotal > limits.maxTotalBytes) {
            why = QStringLiteral("entries claim more than %1 bytes").arg(limits.maxTotalBytes);
            return false;
        }
        const QString& key = entry.info.rel;
        if (!entry.info.folder && seen.contains(key)) {
            why = QStringLiteral("entry twice: ") + QuoteForLog(entry.info.rel);
            return false;
        }
        seen.insert(key);
        entry.info.size = std::int64_t(st.size);
        entries.append(entry);
    }

    std::int64_t written = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (const Entry& entry : std::as_const(entries)) {
        const QString& rel = entry.info.rel;
        const QString parent = entry.info.folder ? rel : QFileInfo(rel).path();
        if (parent != QLatin1String(".") && !files::makeFolders(root, parent, kNeverSet)) {
            why = QStringLiteral("cannot make folder %1").arg(QuoteForLog(parent));
            return false;
        }
        if (entry.info.folder)
            continue;
        // The name checks keep the file inside the folder; its folder's real
        // place must agree.
        const QString parentPath = parent == QLatin1String(".") ? root : root + QLatin1Char('/') + parent;
        if (!inside(root, QFileInfo(parentPath).canonicalFilePath())) {
            why = QStringLiteral("entry outside the folder: ") + QuoteForLog(rel);
            return false;
        }
        const QString target = root + QLatin1Char('/') + rel;
        const Kind existing = files::look(target).kind;
        if (existing == Kind::Folder || (existing != Kind::Missing && !files::removeFile(target))) {
            why = QStringLiteral("cannot replace %1").arg(QuoteForLog(rel));
            return false;
        }
        files::NewFile out;
        if (!out.create(target, keepExec && entry.info.exec)) {
            why = QStringLiteral("cannot write %1: %2").arg(QuoteForLog(rel), files::errorText());
            return false;
        }
        zip_file_t* file = zip_fopen_index(zip, entry.index, 0);
        if (!file) {
            why = QStringLiteral("cannot read entry %1: %2").arg(QuoteForLog(rel), QString::fromUtf8(zip_strerror(zip)));
            return false;
        }
        zip_uint64_t got = 0;
        bool readOk = true;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                why = QStringLiteral("entry %1 is damaged: %2").arg(QuoteForLog(rel), QString::fromUtf8(zip_file_strerror(file)));
                readOk = false;
                break;
            }
            if (n == 0)
                break;
            got += zip_uint64_t(n);
            written += n;
            if (got > zip_uint64_t(entry.info.size) || got > zip_uint64_t(limits.maxEntryBytes)
                || written > limits.maxTotalBytes) {
                why = QStringLiteral("entry %1 inflates past its size or the caps").arg(QuoteForLog(rel));
                readOk = false;
                break;
            }
            if (!out.write(buffer.constData(), n)) {
                why = QStringLiteral("cannot write %1: %2").arg(QuoteForLog(rel), files::errorText());
                readOk = false;
                break;
            }
        }
        zip_fclose(file);
        if (!readOk)
            return false;
        if (got != zip_uint64_t(entry.info.size)) {
            why = QStringLiteral("entry %1 is short").arg(QuoteForLog(rel));
            return false;
        }
        if (!out.finish(kNeverSet)) {
            why = QStringLiteral("cannot write %1: %2").arg(QuoteForLog(rel), files::errorText());
            return false;
        }
    }
    if (entriesOut) {
        entriesOut->clear();
        for (const Entry& entry : std::as_const(entries))
            entriesOut->append(entry.info);
    }
    return true;
}

bool PackFolderZip(const QString& folder, const QString& package, QString& why)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) {
        why = QStringLiteral("no folder to pack");
        return false;
    }
    const QFileInfo target(package);
    const QString temp = target.absolutePath() + QStringLiteral("/.")
        + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    int zerr = 0;
    zip_t* zip = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_EXCL, &zerr);
    if (!zip) {
        why = QStringLiteral("cannot write %1").arg(package);
        return false;
    }
    bool ok = true;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (const QString& path : std::as_const(paths)) {
        const QString rel = QDir(root).relativeFilePath(path);
        const Kind kind = files::look(path).kind;
        const QByteArray name = rel.toUtf8();
        if (kind == Kind::Folder) {
            if (zip_dir_add(zip, name.constData(), ZIP_FL_ENC_UTF_8) < 0)
                ok = false;
            continue;
        }
        if (kind != Kind::File)
            continue;
        zip_source_t* source = zip_source_file(zip, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            ok = false;
            break;
        }
        const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    }
    if (!ok) {
        why = QString::fromUtf8(zip_strerror(zip));
        zip_discard(zip);
        QFile::remove(temp);
        return false;
    }
    if (zip_close(zip) != 0) {
        why = QString::fromUtf8(zip_strerror(zip));
        zip_discard(zip);
        QFile::remove(temp);
        return false;
    }
    QFile::remove(package);
    if (!QFile::rename(temp, package)) {
        why = QStringLiteral("cannot write %1").arg(package);
        QFile::remove(temp);
        return false;
    }
    return true;
}
