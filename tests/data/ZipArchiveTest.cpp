// Unpacking hostile packages into a folder and packing a folder.

#include "data/ZipArchive.h"
#include "UpdatePackages.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>

namespace {

// Lists every entry below root, hidden and system ones included, as paths relative to root, sorted
// so that two trees compare as plain lists whatever order the iterator walks in. A link is listed
// by its own name but not descended into, since FollowSymlinks is not given.
QStringList treeBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// One row of the hostile table: a label for SCOPED_TRACE, a writer that builds the package at the
// given path and reports whether it managed to, and the limits UnpackZip gets for that package.
struct HostileCase {
    const char* what;
    std::function<bool(const QString& path)> write;
    ZipLimits limits;
};

// Each row's package must be refused with a reason. Afterwards the sandbox may hold only p.zip and
// work, nothing under work may be a link, and the root path /abs must not exist.
TEST(ZipArchive, HostilePackagesWriteNothingOutsideTheFolder)
{
    // Rows are sized just past these caps: 30000 entries against 2000, one entry of 65 KiB against
    // 64 KiB, and five of 60 KiB (307200 bytes) against a total of 262144.
    ZipLimits small;
    small.maxEntries = 2000;
    small.maxEntryBytes = 64 * 1024;
    small.maxTotalBytes = 256 * 1024;
    // Builds a writer for a package of a single entry. The data defaults to "x" and the mode is
    // passed only when a row gives one. Name, data and mode are captured by value, so the writer
    // outlives the call that made it.
    auto one = [](const QString& name, const QByteArray& data = "x", std::optional<std::uint32_t> mode = {}) {
        return [=](const QString& path) { return WriteUpdatePackage(path, {{name, data, false, mode}}); };
    };
    // The link row stores its target text as data with S_IFLNK in the mode, and the device row
    // uses S_IFCHR. Only the zip bomb row runs with the default ZipLimits rather than the small
    // ones.
    const QList<HostileCase> cases{
        {"parent segment", one(QStringLiteral("../evil")), small},
        {"absolute", one(QStringLiteral("/abs")), small},
        {"drive letter", one(QStringLiteral("C:\\x")), small},
        {"backslash climb", one(QStringLiteral("a\\..\\..\\x")), small},
        {"symbolic link", one(QStringLiteral("link"), "/etc/passwd", S_IFLNK | 0777), small},
        {"device", one(QStringLiteral("dev"), "", S_IFCHR | 0666), small},
        {"too many entries",
         [](const QString& path) {
             QList<PackageEntry> entries;
             // 30000 entries is fifteen times the cap of 2000.
             for (int i = 0; i < 30000; ++i)
                 entries.append({QStringLiteral("f%1").arg(i), "x"});
             return WriteUpdatePackage(path, entries);
         },
         small},
        {"entry past the cap", one(QStringLiteral("big"), QByteArray(65 * 1024, 'a')), small},
        {"total past the cap",
         [](const QString& path) {
             QList<PackageEntry> entries;
             // Each entry of 61440 bytes is under the per-entry cap of 65536, but together they
             // come to 307200 bytes, so only the total cap can refuse them.
             for (int i = 0; i < 5; ++i)
                 entries.append({QStringLiteral("f%1").arg(i), QByteArray(60 * 1024, char('a' + i))});
             return WriteUpdatePackage(path, entries);
         },
         small},
        {"size lies",
         [](const QString& path) {
             // The && makes the row fail outright if the package can't be patched, instead of
             // testing an unpatched package.
             return WriteUpdatePackage(path, {{QStringLiteral("a"), QByteArray(4000, 'a')}})
                 && PatchEntrySize(path, QStringLiteral("a"), 10);
         },
         small},
        {"zip bomb", one(QStringLiteral("bomb"), QByteArray(8 * 1024 * 1024, '\0')), ZipLimits{}},
        {"duplicate entry",
         [](const QString& path) {
             // The two names differ only in their separator. The next test shows a backslash is
             // read as '/', so both land on pic/a.png.
             return WriteUpdatePackage(path, {{QStringLiteral("pic/a.png"), "1"}, {QStringLiteral("pic\\a.png"), "2"}});
         },
         small},
        {"truncated",
         [](const QString& path) {
             // Halving the file drops its tail, where a zip keeps its central directory.
             if (!WriteUpdatePackage(path, {{QStringLiteral("a"), QByteArray(5000, 'q')}}))
                 return false;
             QFile f(path);
             return f.resize(f.size() / 2);
         },
         small},
        {"not a zip",
         [](const QString& path) {
             QFile f(path);
             // Only the local header signature comes before the junk; write returns the count of
             // bytes written, so > 0 means something reached the file.
             return f.open(QIODevice::WriteOnly) && f.write("PK\x03\x04 garbage") > 0;
         },
         small},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own temporary folder, removed when the loop body ends, so leftovers
        // from one row can't hide or cause a failure in the next.
        QTemporaryDir sandbox;
        const QString work = sandbox.path() + QStringLiteral("/work");
        ASSERT_TRUE(QDir().mkpath(work));
        const QString package = sandbox.path() + QStringLiteral("/p.zip");
        // ASSERT, so a row whose writer failed stops the test instead of unpacking a missing file.
        ASSERT_TRUE(c.write(package));
        QString why;
        EXPECT_FALSE(UnpackZip(package, work, c.limits, why));
        // A refusal must always explain itself.
        EXPECT_FALSE(why.isEmpty());
        // Only the folder and the package itself next to it; inside the
        // folder no link and nothing of the refused entries' names.
        QStringList outside = QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Sorting makes the comparison independent of the order entryList returns.
        outside.sort();
        EXPECT_EQ(outside, (QStringList{QStringLiteral("p.zip"), QStringLiteral("work")}));
        for (const QString& rel : treeBelow(work))
            EXPECT_FALSE(QFileInfo(work + QLatin1Char('/') + rel).isSymLink()) << qPrintable(rel);
        // The absolute row names /abs, so this checks the real root and not just the sandbox.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
    }
}

// An entry named with a backslash replaces an existing file at the slash path. No mode bits from
// the package's entries, which include setuid and exec, reach the files on disk.
TEST(ZipArchive, BackslashesAreSeparatorsAndNoModeComesFromThePackage)
{
    QTemporaryDir sandbox;
    const QString work = sandbox.path() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/pic")));
    // Writes "old" first, so the check below can tell the file was replaced and not left alone.
    QFile old(work + QStringLiteral("/pic/a.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const QString package = sandbox.path() + QStringLiteral("/p.zip");
    // 06777 is setuid, setgid and rwx for everyone, and 0755 adds exec.
    ASSERT_TRUE(WriteUpdatePackage(package, {{QStringLiteral("pic\\a.png"), "new", false, S_IFREG | 06777},
                                             {QStringLiteral("Plate.dat"), "plate", false, S_IFREG | 0755}}));
    QString why;
    ASSERT_TRUE(UnpackZip(package, work, ZipLimits{}, why)) << qPrintable(why);
    // The tree holds no name containing a backslash, so pic\a.png went to the existing pic/a.png.
    EXPECT_EQ(treeBelow(work), (QStringList{QStringLiteral("Plate.dat"), QStringLiteral("pic"),
                                            QStringLiteral("pic/a.png")}));
    QFile replaced(work + QStringLiteral("/pic/a.png"));
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("new"));
    // With the package's 06777, mode & 07133 would be 06133. Requiring 0 for both files shows
    // their modes were chosen by the unpacker.
    for (const char* name : {"/pic/a.png", "/Plate.dat"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(work + QLatin1String(name)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07133, 0u) << name; // no exec, setuid, setgid, sticky, group/other write
    }
}

// work/pic is a link to a sibling folder, so writing pic/a.png would land outside work. The unpack
// must fail and leave that folder empty.
TEST(ZipArchive, AFolderInsideThePackageThatIsALinkOnDiskIsRefused)
{
    QTemporaryDir sandbox;
    const QString work = sandbox.path() + QStringLiteral("/work");
    const QString elsewhere = sandbox.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // QFile::link makes a symbolic link at work/pic pointing to elsewhere.
    ASSERT_TRUE(QFile::link(elsewhere, work + QStringLiteral("/pic")));
    const QString package = sandbox.path() + QStringLiteral("/p.zip");
    ASSERT_TRUE(WriteUpdatePackage(package, {{QStringLiteral("pic/a.png"), "x"}}));
    QString why;
    EXPECT_FALSE(UnpackZip(package, work, ZipLimits{}, why));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// A folder packed and unpacked again gives back its regular files byte for byte, while a link in
// it is not packed. Packing over an existing file leaves only the finished package beside it, with
// no side files.
TEST(ZipArchive, APackedFolderUnpacksToTheSameFilesAndReplacesTheTargetWhole)
{
    QTemporaryDir sandbox;
    const QString src = sandbox.path() + QStringLiteral("/src");
    ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/pic")));
    // One file of 10000 bytes and one whose name has non-ASCII characters and a space inside a
    // subfolder.
    const QList<QPair<QString, QByteArray>> files{{QStringLiteral("Plate.dat"), QByteArray(10000, 'p')},
                                                  {QStringLiteral("pic/图 1.png"), "png"}};
    for (const auto& [name, data] : files) {
        QFile f(src + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // The link is absent from the expected tree below, so the pack must pass it over rather than
    // store it or its target.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), src + QStringLiteral("/pic/link")));
    const QString package = sandbox.path() + QStringLiteral("/out.data");
    QFile old(package);
    // The target already exists with "old", so the pack has to replace it.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QString why;
    ASSERT_TRUE(PackFolderZip(src, package, why)) << qPrintable(why);
    // Hidden is included so that a leftover hidden temporary file would also show.
    EXPECT_EQ(QDir(sandbox.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.data")});
    const QString back = sandbox.path() + QStringLiteral("/back");
    ASSERT_TRUE(QDir().mkpath(back));
    ASSERT_TRUE(UnpackZip(package, back, ZipLimits{}, why)) << qPrintable(why);
    EXPECT_EQ(treeBelow(back), (QStringList{QStringLiteral("Plate.dat"), QStringLiteral("pic"),
                                            QStringLiteral("pic/图 1.png")}));
    for (const auto& [name, data] : files) {
        QFile f(back + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), data);
    }
}

// A package of 2,000 names of 1,000 bytes that libzip files under one hash
// value (it would compare every two in full) is refused from its directory
// at once, in less than twice the time the same entries under names that
// share no value take to unpack, in one run.
TEST(ZipArchive, NamesOfOneHashValueAreRefusedAtOnce)
{
    // Both runs use the same cap, so the control's 2000 entries just fit.
    ZipLimits limits;
    limits.maxEntries = 2000; // an imported package's cap
    QTemporaryDir sandbox;
    const QString package = sandbox.path() + QStringLiteral("/p.zip");
    // Indexed by the bool: took[true] is the control run, took[false] the run with names of one
    // value.
    qint64 took[2] = {};
    // The control runs first; the second run overwrites the same package path.
    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "names of no one value" : "names of one value");
        HandZip zip;
        zip.entries = limits.maxEntries;
        zip.name = [control](std::int64_t i) { return NameOfOneHashValue(i, 1000, control); };
        ASSERT_TRUE(WriteHandZip(package, zip));
        // Each run unpacks into its own folder, so the second doesn't find the control's files.
        const QString work = sandbox.path() + (control ? QStringLiteral("/control") : QStringLiteral("/work"));
        ASSERT_TRUE(QDir().mkpath(work));
        QString why;
        QElapsedTimer clock;
        clock.start();
        const bool unpacked = UnpackZip(package, work, limits, why);
        took[control] = clock.elapsed();
        // Only the control unpacks; why is printed if either run goes the other way.
        EXPECT_EQ(unpacked, control) << qPrintable(why);
    }
    // The refusal must take less than twice the control's full unpack, in milliseconds from the
    // same run.
    EXPECT_LT(took[false], 2 * took[true]);
}

// --- The directory check against libzip ------------------------------------------

// A zip of two stored entries whose headers `header` changes.
HandZip twoEntries(std::function<void(HandHeader&)> header)
{
    // a.txt holds "x" and b/c.txt holds "yyyy", so every zip in the table below has one entry at
    // the root and one in a folder. header is applied to the headers WriteHandZip writes; the
    // central and local wrappers below choose which ones it changes.
    HandZip zip;
    zip.entries = 2;
    zip.name = [](std::int64_t i) { return i == 0 ? QByteArray("a.txt") : QByteArray("b/c.txt"); };
    zip.data = [](std::int64_t i) { return i == 0 ? QByteArray("x") : QByteArray("yyyy"); };
    zip.header = std::move(header);
    return zip;
}

// Extra fields and zip64 fields the check must read as libzip 1.7 reads
// them, or refuse: where a zip64 field names a local header, the check
// and libzip must take the same one. Each case is asked of libzip itself
// too, so that a libzip that reads otherwise shows here.
TEST(ZipArchive, ExtraFieldsAreReadAsLibzipReadsThemOrRefused)
{
    // In the zip format, a 32-bit field of all ones says the real value is in the zip64 extra
    // field. 0xFFFF does the same for the 16-bit disk number.
    constexpr std::uint32_t kMark = 0xFFFFFFFF;
    // Wraps a change so that it touches only central directory headers (h.local false); local
    // below does the reverse.
    const auto central = [](std::function<void(HandHeader&)> change) {
        return [change](HandHeader& h) {
            if (!h.local)
                change(h);
        };
    };
    const auto local = [](std::function<void(HandHeader&)> change) {
        return [change](HandHeader& h) {
            if (h.local)
                change(h);
        };
    };
    // Gives the low n bytes of v, least significant first. For example, bytesOf(0x1234, 4) is 34
    // 12 00 00.
    const auto bytesOf = [](std::uint64_t v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    // Each row says whether libzip opens the zip under ZIP_CHECKCONS and whether CheckZipDirectory
    // passes it. The two differ only in the last three rows.
    const struct {
        const char* what;
        std::function<void(HandHeader&)> header;
        bool libzipReads;
        bool checkPasses;
    } cases[] = {
        {"the offset in a zip64 field of 8 bytes", central([](HandHeader& h) {
             h.offset = kMark;
             h.extra += Zip64Field({h.localAt});
         }),
         true, true},
        {"the offset in one of 16 bytes", central([](HandHeader& h) {
             h.offset = kMark;
             // Only the offset is marked, yet the field holds two values; both readers refuse.
             h.extra += Zip64Field({h.localAt, 0});
         }),
         false, false},
        {"the offset in one of 4 bytes", central([&](HandHeader& h) {
             h.offset = kMark;
             h.extra += ExtraField(1, bytesOf(h.localAt, 4));
         }),
         false, false},
        {"the offset marked, no zip64 field", central([](HandHeader& h) { h.offset = kMark; }), false, false},
        {"the offset and the disk in 12 bytes", central([&](HandHeader& h) {
             h.offset = kMark;
             h.disk = 0xFFFF;
             // Twelve bytes are the 8-byte offset and then the 4-byte disk number, both marked, so
             // the field holds exactly what is marked.
             h.extra += ExtraField(1, bytesOf(h.localAt, 8) + bytesOf(0, 4));
         }),
         true, true},
        {"the disk marked too, the offset alone in 8 bytes", central([](HandHeader& h) {
             h.offset = kMark;
             h.disk = 0xFFFF;
             // The disk is marked but the field stops after the offset, so the disk number is
             // missing.
             h.extra += Zip64Field({h.localAt});
         }),
         false, false},
        {"the disk marked alone, no zip64 field", central([](HandHeader& h) { h.disk = 0xFFFF; }), true, true},
        {"sizes marked, all three values in 24 bytes", central([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.packed = h.unpacked = kMark;
             // Sizes, then offset, in the field's order; the entries are stored, so the packed and
             // unpacked sizes are equal.
             h.extra += Zip64Field({size, size, h.localAt});
         }),
         true, true},
        {"the same with another offset than the header's", central([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.packed = h.unpacked = kMark;
             // The offset points one byte past the real local header, so the zip64 field names
             // another header than the one written.
             h.extra += Zip64Field({size, size, h.localAt + 1});
         }),
         false, false},
        {"the offset marked, all three values in 24 bytes", central([](HandHeader& h) {
             h.offset = kMark;
             h.extra += Zip64Field({h.unpacked, h.packed, h.localAt});
         }),
         false, false},
        {"a local header's sizes in 16 bytes", local([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.packed = h.unpacked = kMark;
             h.extra += Zip64Field({size, size});
         }),
         true, true},
        {"a local header's sizes and a zero offset in 24 bytes", local([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.packed = h.unpacked = kMark;
             // A zero third value in a local header passes while 1 is refused; the check must draw
             // the same line as libzip.
             h.extra += Zip64Field({size, size, 0});
         }),
         true, true},
        {"a local header's sizes and an offset of 1 in 24 bytes", local([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.packed = h.unpacked = kMark;
             h.extra += Zip64Field({size, size, 1});
         }),
         false, false},
        {"a local header's unpacked size marked alone, in 8 bytes", local([](HandHeader& h) {
             const std::uint64_t size = h.unpacked;
             h.unpacked = kMark;
             h.extra += Zip64Field({size});
         }),
         true, true},
        {"a local header's packed size marked alone, in 8 bytes", local([](HandHeader& h) {
             const std::uint64_t size = h.packed;
             h.packed = kMark;
             // Paired with the row above: the unpacked size marked alone passes, the packed size
             // marked alone is refused by both.
             h.extra += Zip64Field({size});
         }),
         false, false},
        {"a local header's sizes marked, no zip64 field", local([](HandHeader& h) { h.packed = h.unpacked = kMark; }),
         false, false},
        {"zip64 fields of odd sizes where nothing is marked",
         [](HandHeader& h) { h.extra += ExtraField(1, h.local ? "abcde" : "abc"); }, true, true},
        // libzip reads these, taking the first field of an id; the check
        // cannot tell which one another reader takes.
        {"two zip64 fields, both naming the local header", central([](HandHeader& h) {
             h.offset = kMark;
             h.extra += Zip64Field({h.localAt}) + Zip64Field({h.localAt});
         }),
         true, false},
        {"an id twice in a central header",
         central([](HandHeader& h) { h.extra += ExtraField(0x7875, "a") + ExtraField(0x7875, "b"); }), true, false},
        {"an id twice in a local header",
         local([](HandHeader& h) { h.extra += ExtraField(0x7875, "a") + ExtraField(0x7875, "a"); }), true, false},
    };
    QTemporaryDir sandbox;
    const QString path = sandbox.path() + QStringLiteral("/z.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row rewrites the same path, so no file from a former row is read.
        ASSERT_TRUE(WriteHandZip(path, twoEntries(c.header)));
        int zerr = 0;
        // ZIP_CHECKCONS makes libzip run its consistency checks, so libzipReads reflects those
        // too.
        zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
        EXPECT_EQ(zip != nullptr, c.libzipReads);
        if (zip)
            zip_discard(zip);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ZipDirectory directory;
        // The check reads through a file opened unbuffered, not through libzip.
        EXPECT_EQ(CheckZipDirectory(file, 100, 1 << 30, directory), c.checkPasses) << qPrintable(directory.why);
        // No row may be refused for size, so every refusal comes from the headers' fields.
        EXPECT_FALSE(directory.tooLarge);
    }
}

// The name the check takes libzip to file an entry under is the one
// libzip gives (zip_get_name with no flags returns the string it hashes),
// for the names honest writers give and the odd ones libzip reads in its
// own way; where another reader could name the entry otherwise, the check
// refuses it, and each such row says whether libzip reads the zip.
TEST(ZipArchive, EntriesAreNamedAsLibzipNamesThemOrRefused)
{
    // Bit 11 of the general purpose flags is the zip format's flag for a name in UTF-8.
    constexpr std::uint16_t kUtf8 = 0x800;
    const QByteArray gbk("\xbb\xb0\xca\xf5.xls"); // 话术.xls, not UTF-8: code page 437 to libzip
    // All 128 bytes from 0x80 to 0xFF in one name.
    const QByteArray everyHighByte = [] {
        QByteArray b;
        for (int c = 0x80; c <= 0xff; ++c)
            b.append(char(c));
        return b;
    }();
    const struct {
        const char* what;
        QByteArray raw;
        std::uint16_t flags;
        QByteArray extra; // in both headers
        // named also says whether CheckZipDirectory passes, since the check refuses what
        // LibzipEntryName can't name.
        bool named;       // else the check refuses it
        bool libzipReads;
    } cases[] = {
        {"ASCII", "xl/worksheets/sheet1.xml", 0, {}, true, true},
        {"UTF-8, flagged", "图片/话术 1.png", kUtf8, {}, true, true},
        {"UTF-8, not flagged (Info-ZIP on Linux)", "图片/话术 1.png", 0, {}, true, true},
        {"GBK, not flagged (a Chinese Windows zip): code page 437", gbk, 0, {}, true, true},
        {"GBK that reads as UTF-8 (图.png), not flagged: as it is", "\xcd\xbc.png", 0, {}, true, true},
        {"every byte from 0x80 to 0xFF, not flagged", everyHighByte, 0, {}, true, true},
        {"a UTF-8 sequence cut by the name's end", "ab\xe4\xbd", 0, {}, true, true},
        {"a four-byte sequence, not flagged", "\xf0\x9f\x98\x80.png", 0, {}, true, true},
        {"an overlong sequence, not flagged: UTF-8 to libzip", "a\xc0\xaf", 0, {}, true, true},
        {"a Unicode Path field of the name's CRC (Info-ZIP on Windows)", gbk, 0,
         UnicodePathField(gbk, "话术.xls"), true, true},
        {"the same on a name flagged UTF-8", "a.xls", kUtf8, UnicodePathField("a.xls", "话术.xls"), true, true},
        {"a Unicode Path field of another name's CRC: passed over", gbk, 0, UnicodePathField("other", "话术.xls"),
         true, true},
        {"a Unicode Path field of version 2: passed over", gbk, 0, UnicodePathField(gbk, "话术.xls", 2), true, true},
        {"a Unicode Path field of 4 bytes: passed over", gbk, 0, ExtraField(0x7075, "\x01" "abc"), true, true},
        {"a control character (a picture in code page 437 to libzip)", "a\x01.txt", 0, {}, false, true},
        {"a NUL (a space to libzip)", QByteArray("a\0.txt", 6), 0, {}, false, true},
        {"a tab", "a\t.txt", 0, {}, false, true},
        {"DEL", "a\x7f.txt", 0, {}, false, true},
        {"GBK flagged UTF-8", gbk, kUtf8, {}, false, false},
        {"a Unicode Path field of the name's CRC that is not UTF-8", gbk, 0, UnicodePathField(gbk, gbk), false, true},
        {"a Unicode Path field of the name's CRC that is empty", gbk, 0, UnicodePathField(gbk, ""), false, true},
        {"a Unicode Path field of the name's CRC holding a control character", gbk, 0,
         UnicodePathField(gbk, "a\x01.xls"), false, true},
    };
    QTemporaryDir sandbox;
    const QString path = sandbox.path() + QStringLiteral("/z.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandZip one;
        one.entries = 1;
        // The lambdas capture the row by reference. It lives through the whole iteration, and
        // WriteHandZip runs within it.
        one.name = [&c](std::int64_t) { return c.raw; };
        one.data = [](std::int64_t) { return QByteArray("x"); };
        // Flags and extra are set on every header, local and central alike.
        one.header = [&c](HandHeader& h) {
            h.flags = c.flags;
            h.extra = c.extra;
        };
        ASSERT_TRUE(WriteHandZip(path, one));
        QByteArray name;
        QString why;
        // The bool argument is whether the UTF-8 flag is set; name receives the bytes the check
        // expects libzip to give.
        EXPECT_EQ(LibzipEntryName(c.raw, c.flags & kUtf8, c.extra, name, why), c.named) << qPrintable(why);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ZipDirectory directory;
        // The directory check must accept exactly the rows LibzipEntryName can name.
        EXPECT_EQ(CheckZipDirectory(file, 100, 1 << 30, directory), c.named) << qPrintable(directory.why);
        int zerr = 0;
        zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
        EXPECT_EQ(zip != nullptr, c.libzipReads) << zerr;
        // When libzip can't open the zip, there is no name of its own to compare.
        if (!zip)
            continue;
        if (c.named) {
            // For accepted names, the check's prediction must equal libzip's own name for the
            // entry.
            EXPECT_EQ(name, QByteArray(zip_get_name(zip, 0, 0)));
        }
        zip_discard(zip);
    }
}

// Zips of honest writers pass the check and libzip reads them: Info-ZIP
// zip (names as the file system holds them, unflagged: UTF-8, and GBK
// bytes) and Python's zipfile (UTF-8 names flagged), over names that
// include two of one hash value ("Ab", "BA"), and 300 of a workbook's.
TEST(ZipArchive, HonestWritersZipsPassTheCheck)
{
    QTemporaryDir sandbox;
    // Run with the sandbox as sys.argv[1]. It makes 305 files of 100 bytes, zips them with
    // Info-ZIP under a UTF-8 locale, deletes the tree and writes a deflated zip with zipfile. The
    // GBK name is left out there because it can't be decoded as a str.
    const QString script = QStringLiteral(R"(
import os, shutil, subprocess, sys, zipfile
os.chdir(sys.argv[1])
names = [b'plain.txt', '图片/话术 1.png'.encode(), b'\xbb\xb0\xca\xf5.txt', b'Ab.txt', b'BA.txt']
names += [b'xl/worksheets/sheet%d.xml' % i for i in range(300)]
for name in names:
    os.makedirs(os.path.join(b'tree', os.path.dirname(name)), exist_ok=True)
    with open(os.path.join(b'tree', name), 'wb') as f:
        f.write(b'x' * 100)
subprocess.run(['/usr/bin/zip', '-q', '-r', '../infozip.zip', '.'], cwd='tree', check=True,
               env=dict(os.environ, LC_ALL='C.UTF-8'))
shutil.rmtree(b'tree')  # a name that is not UTF-8 is beyond QTemporaryDir
with zipfile.ZipFile('python.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for name in names:
        if name != b'\xbb\xb0\xca\xf5.txt':
            z.writestr(name.decode(), b'x' * 100)
)");
    QProcess writers;
    writers.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, sandbox.path()});
    // Allows the writers up to a minute; the exit code and stderr show why they failed.
    ASSERT_TRUE(writers.waitForFinished(60000));
    ASSERT_EQ(writers.exitCode(), 0) << writers.readAllStandardError().constData();
    for (const char* zipName : {"infozip.zip", "python.zip"}) {
        SCOPED_TRACE(zipName);
        QFile file(sandbox.path() + QLatin1Char('/') + QLatin1String(zipName));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ZipDirectory directory;
        EXPECT_TRUE(CheckZipDirectory(file, 4096, 256 << 20, directory)) << qPrintable(directory.why);
        int zerr = 0;
        // Opens through the file the check read, as the last test below shows.
        zip_t* zip = OpenCheckedZip(file, zerr);
        ASSERT_NE(zip, nullptr) << zerr;
        // libzip must count the same entries as the check.
        EXPECT_EQ(zip_get_num_entries(zip, 0), directory.entries);
        // python.zip has 304 files, every name but the GBK one; infozip.zip has 305 files plus its
        // folders.
        EXPECT_GE(directory.entries, 304);
        zip_discard(zip);
    }
}

// Bytes the heap holds in use, in the arenas and in mapped chunks.
std::int64_t heapInUse()
{
    // A difference taken around a call shows what it allocated and kept; anything freed in between
    // lowers the figure.
    const struct mallinfo2 m = mallinfo2();
    return std::int64_t(m.uordblks + m.hblkhd);
}

// What libzip holds once it has opened a zip the check passed, measured
// around its opening, is never more than the check's estimate, for
// directories that cost libzip most per byte of the file.
TEST(ZipArchive, WhatLibzipHoldsForADirectoryStaysWithinTheEstimate)
{
    QTemporaryDir sandbox;
    const QString path = sandbox.path() + QStringLiteral("/z.zip");
    // Costly directories plus a one-entry zip, which gives the smallest case.
    QList<CostlyZipCase> cases = CostlyZipDirectories();
    HandZip oneEntry;
    oneEntry.entries = 1;
    oneEntry.name = [](std::int64_t) { return QByteArray("a"); };
    cases.append({"one entry", oneEntry});
    for (const CostlyZipCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteHandZip(path, c.zip));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ZipDirectory directory;
        ASSERT_TRUE(CheckZipDirectory(file, 4096, 256 << 20, directory)) << qPrintable(directory.why);
        int zerr = 0;
        // Measured only around the opening, so what the check itself allocated is not counted.
        const std::int64_t before = heapInUse();
        zip_t* zip = OpenCheckedZip(file, zerr);
        const std::int64_t held = heapInUse() - before;
        ASSERT_NE(zip, nullptr) << zerr;
        EXPECT_EQ(zip_get_num_entries(zip, 0), c.zip.entries);
        zip_discard(zip);
        // The check's estimate, heldBytes, must never fall short of what libzip actually keeps.
        EXPECT_LE(held, directory.heldBytes);
        // One entry must show at least 256 bytes, so a figure of zero can't pass the upper bound.
        EXPECT_GE(held, c.zip.entries * 256); // the measure sees libzip's record of each entry
    }
}

// The descriptors of this process, each with what it refers to.
QMap<int, QString> openDescriptors()
{
    // Each entry of /proc/self/fd is a link named by a descriptor number; its target shows what
    // the descriptor refers to.
    QMap<int, QString> open;
    const QString folder = QStringLiteral("/proc/self/fd/");
    for (const QString& fd : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        open.insert(fd.toInt(), QFile::symLinkTarget(folder + fd));
    return open;
}

// libzip reads the zip that was checked, through the file opened for the
// check, even when another file has taken its name meanwhile, and holds
// it through a descriptor that a started program does not inherit.
TEST(ZipArchive, LibzipReadsTheOpenFileThatWasCheckedNotItsPath)
{
    QTemporaryDir sandbox;
    const QString path = sandbox.path() + QStringLiteral("/p.zip");
    const QString other = sandbox.path() + QStringLiteral("/other.zip");
    // Two packages that differ in their single entry's name, so a read shows which one it came
    // from.
    ASSERT_TRUE(WriteUpdatePackage(path, {{QStringLiteral("checked.txt"), "checked"}}));
    ASSERT_TRUE(WriteUpdatePackage(other, {{QStringLiteral("swapped.txt"), "swapped"}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ZipDirectory directory;
    // The check reads the original p.zip through file.
    ASSERT_TRUE(CheckZipDirectory(file, 100, 1 << 20, directory)) << qPrintable(directory.why);
    // rename replaces the name p.zip with the other package, while file's descriptor still refers
    // to the checked one.
    ASSERT_EQ(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    // Taken after the swap and before libzip opens, so only descriptors libzip adds will differ.
    const QMap<int, QString> before = openDescriptors();
    int zerr = 0;
    zip_t* zip = OpenCheckedZip(file, zerr);
    // Closing the QFile shows libzip holds its own descriptor, not the one the check used.
    file.close();
    ASSERT_NE(zip, nullptr) << zerr;
    EXPECT_EQ(zip_get_num_entries(zip, 0), 1);
    // The name proves libzip read the checked contents, not the swapped file now at the path.
    EXPECT_STREQ(zip_get_name(zip, 0, 0), "checked.txt");
    const QMap<int, QString> after = openDescriptors();
    QList<int> added;
    // New or changed descriptors whose target contains /p.zip. The checked file, replaced by the
    // rename, may show with a " (deleted)" suffix, which contains still matches.
    for (auto it = after.begin(); it != after.end(); ++it)
        if (before.value(it.key()) != it.value() && it.value().contains(QStringLiteral("/p.zip")))
            added << it.key();
    // Exactly one such descriptor must be libzip's; the message lists every target on failure.
    ASSERT_EQ(added.size(), 1) << qPrintable(QStringList(after.values()).join(QLatin1Char(' ')));
    // FD_CLOEXEC closes the descriptor on exec, so a started program doesn't inherit the package.
    const int flags = ::fcntl(added[0], F_GETFD);
    EXPECT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    zip_discard(zip);
}

} // namespace
