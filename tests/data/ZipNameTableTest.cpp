// The names libzip compares in full as it opens a zip are the ones the
// directory check takes it to compare: those it files under one hash
// value. Seen through strcmp, which this program defines for libzip.

#include "data/ZipArchive.h"
#include "StrcmpWatch.h"
#include "UpdatePackages.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

namespace {

struct NamedEntry {
    QByteArray raw;
    std::uint16_t flags = 0;
    QByteArray extra; // in both headers
};

// Two names, in either order, shown with their bytes past ASCII escaped.
QString pairOf(const QByteArray& a, const QByteArray& b)
{
    const QString x = QString::fromLatin1(a.toPercentEncoding("/.")), y = QString::fromLatin1(b.toPercentEncoding("/."));
    return x < y ? x + QStringLiteral(" ~ ") + y : y + QStringLiteral(" ~ ") + x;
}

// Pairs of names of one hash value, each pair apart only as libzip names
// its entries: ASCII, a name read as code page 437 and one flagged UTF-8,
// a Unicode Path field taken and one passed over, names that share a value
// only before conversion, and a GBK name libzip leaves as it is.
TEST(ZipNameTable, LibzipComparesInFullTheNamesTheCheckTakesToShareAHashValue)
{
    constexpr std::uint16_t kUtf8 = 0x800;
    // 33 × 'E' + 'z' = 33 × 'F' + 'Y', and so for any two bytes a, b and
    // a + 1, b - 33.
    const QList<NamedEntry> entries{
        {"docs/Ez.txt"},
        {"docs/FY.txt"},
        {"\x82" "abc.txt"},            // é in code page 437: C3 A9 in UTF-8
        {"\xc4\x88" "abc.txt", kUtf8}, // Ĉ: C4 88
        {"zz/p.txt", 0, UnicodePathField("zz/p.txt", "Ez/p.txt")},
        {"FY/p.txt"},
        {"qq/r.txt", 0, UnicodePathField("other", "Ez/r.txt")},
        {"FY/r.txt"},
        {"\x90\x81.txt"}, // one value as bytes, none once read as code page 437
        {"\x91\x60.txt"},
        {"\xcd\xbc.png"}, // 图 in GBK, UTF-8 (U+037C) to libzip
        {"\xce\x9b.png"},
        {"plain.txt"},
    };
    QSet<QByteArray> names;
    QSet<QString> expected;
    QList<QPair<QByteArray, std::uint32_t>> hashed;
    for (const NamedEntry& e : entries) {
        QByteArray name;
        QString why;
        ASSERT_TRUE(LibzipEntryName(e.raw, e.flags & kUtf8, e.extra, name, why)) << qPrintable(why);
        const std::uint32_t hash = LibzipNameHash(name);
        for (const auto& [other, otherHash] : std::as_const(hashed))
            if (otherHash == hash)
                expected.insert(pairOf(name, other));
        hashed.append({name, hash});
        names.insert(name);
    }
    EXPECT_EQ(expected.size(), 4);

    QTemporaryDir sandbox;
    const QString path = sandbox.path() + QStringLiteral("/z.zip");
    HandZip zip;
    zip.entries = entries.size();
    zip.name = [&](std::int64_t i) { return entries[i].raw; };
    zip.data = [](std::int64_t) { return QByteArray("x"); };
    zip.header = [&](HandHeader& h) {
        h.flags = entries[h.entry].flags;
        h.extra = entries[h.entry].extra;
    };
    ASSERT_TRUE(WriteHandZip(path, zip));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ZipDirectory directory;
    ASSERT_TRUE(CheckZipDirectory(file, 100, 1 << 20, directory)) << qPrintable(directory.why);

    int zerr = 0;
    strcmpwatch::start();
    zip_t* opened = OpenCheckedZip(file, zerr);
    const std::vector<strcmpwatch::Call> calls = strcmpwatch::stop();
    ASSERT_NE(opened, nullptr) << zerr;
    zip_discard(opened);
    QSet<QString> compared;
    for (const strcmpwatch::Call& call : calls) {
        const QByteArray a = QByteArray::fromStdString(call.a), b = QByteArray::fromStdString(call.b);
        if (names.contains(a) && names.contains(b))
            compared.insert(pairOf(a, b));
    }
    QStringList comparedList(compared.begin(), compared.end()), expectedList(expected.begin(), expected.end());
    comparedList.sort();
    expectedList.sort();
    EXPECT_EQ(comparedList, expectedList);
}

} // namespace
