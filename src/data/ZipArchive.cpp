#include "data/ZipArchive.h"

#include "platform/PosixFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <zip.h>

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

} // namespace

bool UnpackZip(const QString& package, const QString& folder, const ZipLimits& limits, QString& why,
               QList<ZipEntryInfo>* entriesOut, bool keepExec)
{
    if (files::look(package).kind != Kind::File) {
        why = QStringLiteral("no package file");
        return false;
    }
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || files::look(root).kind != Kind::Folder) {
        why = QStringLiteral("no target folder");
        return false;
    }
    int zerr = 0;
    zip_t* zip = zip_open(QFile::encodeName(package).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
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
            why = QStringLiteral("unsafe entry name: ") + QString::fromUtf8(st.name ? st.name : "");
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            why = QStringLiteral("encrypted entry: ") + entry.info.rel;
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
                why = QStringLiteral("entry is not a plain file (a link?): ") + entry.info.rel;
                return false;
            }
            entry.info.exec = (mode & 0111) != 0;
        }
        if (entry.info.folder && st.size != 0) {
            why = QStringLiteral("folder entry with data: ") + entry.info.rel;
            return false;
        }
        if (st.size > zip_uint64_t(limits.maxEntryBytes)) {
            why = QStringLiteral("entry %1 claims %2 bytes, more than %3")
                      .arg(entry.info.rel)
                      .arg(st.size)
                      .arg(limits.maxEntryBytes);
            return false;
        }
        if (limits.maxRatio > 0 && (st.valid & ZIP_STAT_COMP_SIZE) && std::int64_t(st.size) > kRatioFloor
            && std::int64_t(st.size) / std::max<std::int64_t>(1, std::int64_t(st.comp_size)) > limits.maxRatio) {
            why = QStringLiteral("entry %1 packs too tightly").arg(entry.info.rel);
            return false;
        }
        claimedTotal += std::int64_t(st.size);
        if (claimedTotal > limits.maxTotalBytes) {
            why = QStringLiteral("entries claim more than %1 bytes").arg(limits.maxTotalBytes);
            return false;
        }
        const QString& key = entry.info.rel;
        if (!entry.info.folder && seen.contains(key)) {
            why = QStringLiteral("entry twice: ") + entry.info.rel;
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
            why = QStringLiteral("cannot make folder %1").arg(parent);
            return false;
        }
        if (entry.info.folder)
            continue;
        // The name checks keep the file inside the folder; its folder's real
        // place must agree.
        const QString parentPath = parent == QLatin1String(".") ? root : root + QLatin1Char('/') + parent;
        if (!inside(root, QFileInfo(parentPath).canonicalFilePath())) {
            why = QStringLiteral("entry outside the folder: ") + rel;
            return false;
        }
        const QString target = root + QLatin1Char('/') + rel;
        const Kind existing = files::look(target).kind;
        if (existing == Kind::Folder || (existing != Kind::Missing && !files::removeFile(target))) {
            why = QStringLiteral("cannot replace %1").arg(rel);
            return false;
        }
        files::NewFile out;
        if (!out.create(target, keepExec && entry.info.exec)) {
            why = QStringLiteral("cannot write %1: %2").arg(rel, files::errorText());
            return false;
        }
        zip_file_t* file = zip_fopen_index(zip, entry.index, 0);
        if (!file) {
            why = QStringLiteral("cannot read entry %1: %2").arg(rel, QString::fromUtf8(zip_strerror(zip)));
            return false;
        }
        zip_uint64_t got = 0;
        bool readOk = true;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) {
                why = QStringLiteral("entry %1 is damaged: %2").arg(rel, QString::fromUtf8(zip_file_strerror(file)));
                readOk = false;
                break;
            }
            if (n == 0)
                break;
            got += zip_uint64_t(n);
            written += n;
            if (got > zip_uint64_t(entry.info.size) || got > zip_uint64_t(limits.maxEntryBytes)
                || written > limits.maxTotalBytes) {
                why = QStringLiteral("entry %1 inflates past its size or the caps").arg(rel);
                readOk = false;
                break;
            }
            if (!out.write(buffer.constData(), n)) {
                why = QStringLiteral("cannot write %1: %2").arg(rel, files::errorText());
                readOk = false;
                break;
            }
        }
        zip_fclose(file);
        if (!readOk)
            return false;
        if (got != zip_uint64_t(entry.info.size)) {
            why = QStringLiteral("entry %1 is short").arg(rel);
            return false;
        }
        if (!out.finish(kNeverSet)) {
            why = QStringLiteral("cannot write %1: %2").arg(rel, files::errorText());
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
