/*
 * Serves uploads, attachments and storage accounting over three database tables (stored_files,
 * attachments, storage_limits) and the files under <data>/oss. Each handler takes the db lock,
 * finds the signed-in user through SessionStore, checks any team right, and then reads or changes
 * rows. stored_files holds every file with its size, and quota checks sum that size. An
 * attachments row points at one stored file through stored_name. An upload writes the file to
 * disk, records it in a transaction and then registers a GET route for it. install registers the
 * routes again for files recorded in earlier runs.
 */
#include "AttachmentApi.h"
#include "SessionApi.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUuid>

#include <optional>
#include <stdexcept>

namespace devserver {

namespace {

// Right names passed to SessionStore::hasRight. Uploads and chat-image removal pass only
// kTeamEdit; team reads also pass kTeamQuery, and team attachment removal also passes kTeamRemove.
const QString kTeamEdit = QStringLiteral("/enterprise/chat/operation");
const QString kTeamQuery = QStringLiteral("/enterprise/chat/query");
const QString kTeamRemove = QStringLiteral("/enterprise/attachment/remove");
const QString kFilePrefix = QStringLiteral("/oss/");

// Builds a failed envelope: code goes into the envelope, and errorCode is empty unless a caller
// supplies one.
DevServer::Reply refused(const QString& message, const QString& code = QStringLiteral("500"),
                         const QString& errorCode = {})
{
    return JsonReply(Envelope(code, {}, message, false, errorCode));
}

DevServer::Reply noRight()
{
    return refused(QStringLiteral("没有团队话术的操作权限"), QStringLiteral("403"));
}

// Produces a raw JSON literal for use as envelope data.
QByteArray jsonBool(bool value)
{
    return value ? "true" : "false";
}

// The comparison ignores case, so "True" and "true" both count. Anything else, including an empty
// or missing value, counts as false.
bool isTrue(const QString& text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The team store is kTeamStore, which is an empty string, so the team and personal rows share the
// same tables and differ only by the store key.
QString storeOf(const QString& userName, bool team)
{
    return team ? AttachmentStore::kTeamStore : userName;
}

QString ossDir(DevServer& server)
{
    return server.dataDir() + QStringLiteral("/oss");
}

// A limit of the table, or `fallback` when none is set.
qint64 limitOf(Db& db, const char* column, const QString& store, qint64 fallback)
{
    // column is pasted into the SQL text, so callers pass only the two fixed column names. A
    // missing row or a NULL column gives the fallback.
    Statement s = db.prepare(QByteArray("SELECT ") + column + " FROM storage_limits WHERE store = ?1");
    s.bind(1, store);
    return s.step() && !s.isNull(0) ? s.int64(0) : fallback;
}

void setLimit(Db& db, const char* column, const QString& store, qint64 bytes)
{
    // The INSERT OR IGNORE makes sure the row exists so the UPDATE has something to change. Both
    // statements run under the db lock. A negative value is stored as NULL, which limitOf reads as
    // the default.
    auto lock = db.lock();
    Statement add = db.prepare("INSERT OR IGNORE INTO storage_limits (store) VALUES (?1)");
    add.bind(1, store);
    add.exec();
    Statement s = db.prepare(QByteArray("UPDATE storage_limits SET ") + column + " = ?2 WHERE store = ?1");
    s.bind(1, store);
    if (bytes < 0)
        s.bindNull(2);
    else
        s.bind(2, bytes);
    s.exec();
}

qint64 used(Db& db, const QString& store)
{
    // COALESCE makes a store with no files report 0 instead of NULL.
    Statement s = db.prepare("SELECT COALESCE(SUM(size), 0) FROM stored_files WHERE store = ?1");
    s.bind(1, store);
    return s.step() ? s.int64(0) : 0;
}

// The extension a stored file keeps: letters and digits only, lower case.
QString safeExtension(const QString& fileName)
{
    // Examples: "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz", and "x.b c" gives "". A name with
    // no dot, or with an extension longer than 10 characters, also gives "".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1);
    return plain.match(ext).hasMatch() ? ext.toLower() : QString();
}

QString typeOfExtension(const QString& ext)
{
    // The extension arrives lower-cased from safeExtension, so these lists only need lower-case
    // entries.
    static const QStringList pictures = {"jpg", "jpeg", "png", "bmp", "gif"};
    static const QStringList videos = {"mp4", "avi", "wmv", "flv", "3gp", "mkv", "rmvb"};
    if (pictures.contains(ext))
        return QStringLiteral("01");
    if (videos.contains(ext))
        return QStringLiteral("02");
    return QStringLiteral("03");
}

// A stored name out of an address ("https://host/oss/x.png?v=1") or a
// bare name; "" when the text cannot be one.
QString storedNameOf(const QString& text)
{
    static const QRegularExpression name(QStringLiteral("^[0-9a-f]{32}(\\.[a-z0-9]{1,10})?$"));
    QString rest = text.trimmed();
    rest = rest.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    rest = rest.mid(rest.lastIndexOf(QLatin1Char('/')) + 1);
    return name.match(rest).hasMatch() ? rest : QString();
}

void serveFile(DevServer& server, const QString& storedName)
{
    // The lambda captures server by reference, so the server must outlive the route. The table is
    // checked on every request, so a route left behind after its file is dropped answers 404.
    server.addRoute(QStringLiteral("GET"), kFilePrefix + storedName, [&server, storedName](const RecordedRequest&) {
        const QString path = AttachmentStore::storedFilePath(server, storedName);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return JsonReply(Envelope(QStringLiteral("404"), {}, QStringLiteral("no such file"), false), 404);
        DevServer::Reply reply;
        // The content type comes from the extension alone. An unknown extension gives Qt's
        // default, application/octet-stream.
        reply.contentType = QMimeDatabase().mimeTypeForFile(storedName, QMimeDatabase::MatchExtension).name().toUtf8();
        reply.body = file.readAll();
        return reply;
    });
}

// Removes a stored file with its row (the caller holds the lock).
bool dropStoredFile(DevServer& server, const QString& storedName)
{
    // The row goes first, and a SQL failure throws before the disk file is touched. changes()
    // tells whether any row matched.
    Statement s = server.db().prepare("DELETE FROM stored_files WHERE stored_name = ?1");
    s.bind(1, storedName);
    if (!s.exec())
        throw std::runtime_error(s.error().toStdString());
    QFile::remove(ossDir(server) + QLatin1Char('/') + storedName);
    return server.db().changes() > 0;
}

QByteArray attachmentJson(const StoredAttachment& a)
{
    return "{\"attachmentId\":" + QByteArray::number(a.attachmentId) + ",\"type\":" + JsonString(a.type)
        + ",\"name\":" + JsonString(a.name) + ",\"originalName\":" + JsonString(a.originalName)
        + ",\"pathUrl\":" + JsonString(a.pathUrl) + '}';
}

DevServer::Reply upload(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    // The lock is held for the whole upload, so the quota check and the insert cannot interleave
    // with other handlers that take this lock.
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);

    const FormPart* file = nullptr;
    QHash<QString, QString> fields;
    // The first part named "file" that has a file name becomes the file. Parts without a file name
    // become fields, and the first value of a name wins. Other file parts are ignored.
    for (const FormPart& part : r.parts) {
        if (part.name == QLatin1String("file") && !part.fileName.isEmpty() && !file)
            file = &part;
        else if (part.fileName.isEmpty() && !fields.contains(part.name))
            fields.insert(part.name, QString::fromUtf8(part.data));
    }
    if (!file)
        return JsonReply(Envelope(QStringLiteral("400"), {}, QStringLiteral("file part missing"), false), 400);

    const bool emoticon = fields.value(QStringLiteral("fileType")) == QLatin1String("01E");
    // For the "01E" type the library is chosen by the query's isEnterprise; otherwise it is chosen
    // by the form field.
    const bool team = isTrue(emoticon ? r.queryValue(QStringLiteral("isEnterprise")) : fields.value(QStringLiteral("isEnterprise")));
    const bool attachment = emoticon || isTrue(fields.value(QStringLiteral("attachment")));
    if (team && !SessionStore::hasRight(server, user, {kTeamEdit}))
        return noRight();

    const QString store = storeOf(user, team);
    const qint64 size = file->data.size();
    // The size limit is looked up by user name even for team uploads, while the quota below is
    // looked up by store.
    if (size > limitOf(db, "max_file_bytes", user, AttachmentStore::kDefaultMaxFileBytes))
        return refused(QStringLiteral("file.size.max"), QStringLiteral("500"), QStringLiteral("file.size.max"));
    // Example with the default 1 GiB quota (1,073,741,824 bytes): 1,073,741,000 bytes used plus a
    // 1000-byte file makes 1,073,742,000, which is over the quota, so the upload is refused.
    if (used(db, store) + size > limitOf(db, "quota_bytes", store, AttachmentStore::kDefaultQuotaBytes)) {
        return refused(QStringLiteral("file.upload.oss.capacity.fail"), QStringLiteral("500"),
                       QStringLiteral("file.upload.oss.capacity.fail"));
    }

    const QString ext = safeExtension(file->fileName);
    StoredAttachment row;
    // QUuid::Id128 gives 32 lower-case hex digits without braces, which matches the pattern in
    // storedNameOf.
    row.storedName = QUuid::createUuid().toString(QUuid::Id128) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    row.pathUrl = server.origin() + kFilePrefix + row.storedName;
    row.type = emoticon ? QStringLiteral("01E") : typeOfExtension(ext);
    row.name = fields.value(QStringLiteral("fileName"));
    row.originalName = file->fileName;

    const QString dir = ossDir(server);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + row.storedName;
    QFile out(path);
    // NewOnly refuses to open an existing path, and a short write counts as a failure.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(file->data) != size) {
        out.remove();
        throw std::runtime_error("cannot store the file");
    }
    out.close();
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // If the transaction reports failure, the file already written is deleted so the disk and
    // stored_files stay in step.
    const bool stored = db.transaction([&] {
        Statement s = db.prepare("INSERT INTO stored_files (stored_name, store, size, created_ms) VALUES (?1, ?2, ?3, ?4)");
        s.bind(1, row.storedName).bind(2, store).bind(3, size).bind(4, QDateTime::currentMSecsSinceEpoch());
        if (!s.exec())
            return false;
        if (!attachment)
            return true;
        Statement a = db.prepare("INSERT INTO attachments (store, type, name, original_name, path_url, stored_name)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        a.bind(1, store).bind(2, row.type).bind(3, row.name).bind(4, row.originalName).bind(5, row.pathUrl);
        a.bind(6, row.storedName);
        if (!a.exec())
            return false;
        // The id is read right after the attachments insert, so it is that row's id.
        row.attachmentId = db.lastInsertRowId();
        return true;
    });
    if (!stored) {
        QFile::remove(path);
        throw std::runtime_error("cannot record the file");
    }
    // The download route is added only after the rows are recorded.
    serveFile(server, row.storedName);
    return OkReply(attachment ? attachmentJson(row) : JsonString(row.pathUrl));
}

DevServer::Reply removeAttachment(DevServer& server, const RecordedRequest& r, bool team)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    if (team && !SessionStore::hasRight(server, user, {kTeamEdit, kTeamRemove}))
        return noRight();
    bool isNumber = false;
    // A non-numeric id fails before any step. The store filter means a personal call only finds
    // the user's own rows, and a team call only finds team rows.
    const qint64 id = r.queryValue(QStringLiteral("attachmentId")).toLongLong(&isNumber);
    Statement s = db.prepare("SELECT stored_name FROM attachments WHERE attachment_id = ?1 AND store = ?2");
    s.bind(1, id).bind(2, storeOf(user, team));
    if (!isNumber || !s.step())
        return refused(QStringLiteral("附件不存在"));
    const QString storedName = s.text(0);
    // The attachment row is deleted first, and then its stored file and row go too, so the store's
    // used bytes drop by the file's size.
    Statement del = db.prepare("DELETE FROM attachments WHERE attachment_id = ?1");
    del.bind(1, id);
    if (!del.exec())
        throw std::runtime_error(del.error().toStdString());
    dropStoredFile(server, storedName);
    return OkReply("true");
}

// The store of a team-aware query route, or a refusal.
std::optional<DevServer::Reply> readerStore(DevServer& server, const RecordedRequest& r, QString* store)
{
    // Returns a refusal, or nullopt with *store filled. Team reads accept either the edit right or
    // the query right.
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    const bool team = isTrue(r.queryValue(QStringLiteral("enterprise")));
    if (team && !SessionStore::hasRight(server, user, {kTeamEdit, kTeamQuery}))
        return noRight();
    *store = storeOf(user, team);
    return std::nullopt;
}

DevServer::Reply validateOssCapacity(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, &store))
        return *refusal;
    // At most 18 digits keeps the value within qint64. Signs, decimals and empty text are refused.
    // Example: a quota of 100 with 60 used allows totalSize 40 (true) and refuses 41 (false).
    static const QRegularExpression whole(QStringLiteral("^[0-9]{1,18}$"));
    const QString total = r.queryValue(QStringLiteral("totalSize"));
    if (!whole.match(total).hasMatch())
        return refused(QStringLiteral("参数错误"));
    const qint64 quota = limitOf(db, "quota_bytes", store, AttachmentStore::kDefaultQuotaBytes);
    return OkReply(jsonBool(total.toLongLong() <= quota - used(db, store)));
}

DevServer::Reply getUsedOssCapacity(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    QString store;
    if (auto refusal = readerStore(server, r, &store))
        return *refusal;
    return OkReply(QByteArray::number(used(db, store)));
}

DevServer::Reply removeChatContentImg(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    const QJsonValue enterprise = doc[QLatin1String("enterprise")];
    const QJsonValue list = doc[QLatin1String("fileUrlList")];
    // Indexing a non-object document yields undefined values, so together these checks refuse any
    // malformed body.
    if (!doc.isObject() || !enterprise.isBool() || !list.isArray())
        return refused(QStringLiteral("参数错误"));
    const bool team = enterprise.toBool();
    if (team && !SessionStore::hasRight(server, user, {kTeamEdit}))
        return noRight();
    const QString store = storeOf(user, team);
    bool all = true;
    // Non-string items turn into empty names and count as failures. An empty list leaves all true.
    for (const QJsonValue& item : list.toArray()) {
        const QString name = storedNameOf(item.toString());
        // Files of attachments go only with their attachment.
        Statement s = db.prepare("SELECT 1 FROM stored_files f WHERE f.stored_name = ?1 AND f.store = ?2"
                                 " AND NOT EXISTS (SELECT 1 FROM attachments a WHERE a.stored_name = f.stored_name)");
        s.bind(1, name).bind(2, store);
        if (!name.isEmpty() && s.step())
            dropStoredFile(server, name);
        else
            all = false;
    }
    return OkReply(jsonBool(all));
}

// An amount as the volume reply writes it.
QByteArray amount(qint64 bytes, qint64 unit)
{
    // Example: 1,073,741,824 bytes with the GB unit gives "1.00".
    return JsonString(QString::number(double(bytes) / double(unit), 'f', 2));
}

DevServer::Reply getVolume(DevServer& server, const RecordedRequest& r)
{
    Db& db = server.db();
    auto lock = db.lock();
    const QString user = SessionStore::signedInUser(server, r);
    if (user.isEmpty())
        return SessionStore::notSignedIn(r);
    // Only the user's personal store is reported here.
    const qint64 quota = limitOf(db, "quota_bytes", user, AttachmentStore::kDefaultQuotaBytes);
    // With TB as the largest unit even the largest quota takes 10 characters.
    qint64 unit = 1024LL * 1024;
    QString unitName = QStringLiteral("MB");
    // A quota of 1 TiB or more uses TB, 1 GiB or more uses GB, and anything less uses MB. The
    // largest qint64 in TB is 8388608.00, which is 10 characters. The default 1 GiB quota shows as
    // "1.00" GB.
    if (quota >= 1024LL * 1024 * 1024 * 1024) {
        unit = 1024LL * 1024 * 1024 * 1024;
        unitName = QStringLiteral("TB");
    } else if (quota >= 1024LL * 1024 * 1024) {
        unit = 1024LL * 1024 * 1024;
        unitName = QStringLiteral("GB");
    }
    return OkReply("{\"total\":" + amount(quota, unit) + ",\"used\":" + amount(used(db, user), unit)
              + ",\"unit\":" + JsonString(unitName) + '}');
}

} // namespace

void AttachmentStore::install(DevServer& server)
{
    using Route = DevServer::Reply (*)(DevServer&, const RecordedRequest&);
    // The removal lambdas capture nothing, so they convert to the plain Route pointer.
    const struct {
        const char* method;
        const char* path;
        Route route;
    } routes[] = {
        {"POST", "/api/upload/pcUploadFileByMultipart", upload},
        {"GET", "/api/attachment/remove", [](DevServer& s, const RecordedRequest& r) { return removeAttachment(s, r, false); }},
        {"GET", "/api/enterprise/attachment/remove",
         [](DevServer& s, const RecordedRequest& r) { return removeAttachment(s, r, true); }},
        {"GET", "/api/attachment/validateOssCapacity", validateOssCapacity},
        {"POST", "/api/attachment/removeChatContentImg", removeChatContentImg},
        {"GET", "/api/user/getUsedOssCapacity", getUsedOssCapacity},
        {"POST", "/api/user/getVolume", getVolume},
    };
    for (const auto& r : routes) {
        server.addRoute(QLatin1String(r.method), QLatin1String(r.path),
                        [&server, route = r.route](const RecordedRequest& request) { return route(server, request); });
    }
    // Without an open database only the routes are registered, and no earlier files are served.
    if (!server.db().isOpen())
        return;
    // Registers the download routes again for files recorded in earlier runs.
    Statement s = server.db().prepare("SELECT stored_name FROM stored_files");
    while (s.step())
        serveFile(server, s.text(0));
}

void AttachmentStore::setMaxFileBytes(DevServer& server, const QString& userName, qint64 bytes)
{
    setLimit(server.db(), "max_file_bytes", userName, bytes);
}

void AttachmentStore::setQuota(DevServer& server, const QString& store, qint64 bytes)
{
    setLimit(server.db(), "quota_bytes", store, bytes);
}

QList<StoredAttachment> AttachmentStore::attachments(DevServer& server, const QString& store)
{
    QList<StoredAttachment> out;
    // Rows are ordered by attachment_id, so the oldest upload comes first.
    Statement s = server.db().prepare("SELECT attachment_id, type, name, original_name, path_url, stored_name"
                                      " FROM attachments WHERE store = ?1 ORDER BY attachment_id");
    s.bind(1, store);
    while (s.step())
        out.append({s.int64(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5)});
    return out;
}

qint64 AttachmentStore::usedBytes(DevServer& server, const QString& store)
{
    auto lock = server.db().lock();
    return used(server.db(), store);
}

QString AttachmentStore::storedFilePath(DevServer& server, const QString& addressOrName)
{
    const QString name = storedNameOf(addressOrName);
    // Only the table is checked, not the disk. A recorded file that is missing on disk still
    // yields a path, and serveFile then fails to open it and answers 404.
    Statement s = server.db().prepare("SELECT 1 FROM stored_files WHERE stored_name = ?1");
    s.bind(1, name);
    if (name.isEmpty() || !s.step())
        return {};
    return ossDir(server) + QLatin1Char('/') + name;
}

} // namespace devserver
