#pragma once

#include "DevServer.h"

#include <QList>
#include <QString>

// Uploaded files, attachments and storage of the local API server.
//
// Routes (installed by AttachmentStore::install; JSON envelopes, status 200
// unless said otherwise; all but the file downloads need a signed-in user):
//   POST /api/upload/pcUploadFileByMultipart
//        multipart: fileName, isEnterprise ("True"/"False"), attachment
//        ("True"/"False"), [fileType "01E"], then the part "file". With
//        fileType "01E" the query's isEnterprise ("true"/"false") picks the
//        library and the file always becomes an attachment. The file is
//        stored as <data>/oss/<32 hex>[.<ext>] and served at
//        <origin>/oss/<that name>. data: that address as a JSON string, or,
//        for an attachment, the new attachment row
//        {"attachmentId","type","name","originalName","pathUrl"} (type "01"
//        picture, "02" video, "03" anything else, "01E" for fileType "01E";
//        name = fileName, originalName = the file part's name).
//        Refusals: no file part -> 400; a file over the uploader's size limit
//        -> errorCode and message "file.size.max"; over the store's quota ->
//        "file.upload.oss.capacity.fail"; the team library without the team
//        edit right "/enterprise/chat/operation" -> code 403.
//   GET  /api/attachment/remove?attachmentId=N             personal
//   GET  /api/enterprise/attachment/remove?attachmentId=N  team (edit right or
//        "/enterprise/attachment/remove"); removes the row and its file.
//   GET  /api/attachment/validateOssCapacity?totalSize=N&enterprise=true|false
//        data: whether N more bytes (a whole decimal number) fit the quota.
//   POST /api/attachment/removeChatContentImg {"enterprise":bool,"fileUrlList":[...]}
//        removes stored files (not attachments) of the library named by
//        address or bare name; data: true when every item named one.
//   GET  /api/user/getUsedOssCapacity?enterprise=true|false   data: bytes used
//   POST /api/user/getVolume   data {"total","used","unit"} of the personal
//        store, amounts with two decimals in MB, GB or TB (at most 10
//        characters each).
//   GET  /oss/<name>   the stored file.
// Team routes other than uploads and removals need a team right (query or
// edit).
//
// A store is a user's personal library (the user name) or the team library
// (kTeamStore). The functions below need a started server.
namespace devserver {

struct StoredAttachment {
    qint64 attachmentId = 0;
    QString type;
    QString name;
    QString originalName;
    QString pathUrl;
    QString storedName; // the file's name under <data>/oss
};

class AttachmentStore {
public:
    static inline const QString kTeamStore = QString(); // user names are never empty
    static constexpr qint64 kDefaultMaxFileBytes = 100LL * 1024 * 1024;
    static constexpr qint64 kDefaultQuotaBytes = 1024LL * 1024 * 1024;

    // Registers the routes and, on a started server, the addresses of the
    // files stored so far (a file database keeps them between runs).
    static void install(DevServer& server);

    // The largest file the user may upload (to any store); < 0: the default.
    static void setMaxFileBytes(DevServer& server, const QString& userName, qint64 bytes);
    // The room of a store; < 0: the default.
    static void setQuota(DevServer& server, const QString& store, qint64 bytes);

    static QList<StoredAttachment> attachments(DevServer& server, const QString& store);
    static qint64 usedBytes(DevServer& server, const QString& store);
    // The local file behind an address or stored name; "" when there is none.
    static QString storedFilePath(DevServer& server, const QString& addressOrName);
};

} // namespace devserver
