#pragma once

#include "DevServer.h"

#include <QByteArray>
#include <QString>

// Reply libraries of the local API server: plates, folders, replies
// (contents), quick phrases and the attachment list.
//
// Every user has a personal library (store = the user name); the team
// library is shared by all team members (store kTeamStore, the same store as
// team attachments). Routes under "enterprise/" read the team library and
// need the team query right "/enterprise/chat/query" (the edit right
// "/enterprise/chat/operation" serves too); without it they answer, like the
// attachment routes, the envelope {"code":"403","message":"没有团队话术的查询权限",
// "success":false}. Without a signed-in user every route gives the
// not-signed-in body (SessionStore::notSignedIn).
//
// Read routes (JSON envelopes "code;data;message;success", status 200):
//   GET  /api/[enterprise/]chat/listPlate
//        data: [{"plateNo","name","sort","folderInfo":[folder objects]}]
//   GET  /api/[enterprise/]chat/listFolder?plateNo=k1,k2
//        data: [{"folderNo","fPlateNo","folderName","fSort","fPlateName","chatContent":[]}]
//   GET  /api/[enterprise/]chat/listContentByFolderNo?folderNo=k
//        data: [content rows]
//   POST /api/[enterprise/]chat/chatContentList?page=N&pageSize=M
//        data: {"records":[content rows],"pages","total","current","size"};
//        a page past the end has "records":[]; pageSize defaults to 1000.
//   GET  /api/[enterprise/]chat/listFastReply
//        data: [{"id":<integer>,"contentNo","content":"<Base64>"}]
//   POST /api/[enterprise/]attachment/list
//        body {"pageNo":"1","pageSize":"50","type":"","enterprise":"True"}
//        (values as strings, also as a one-element array); the library comes
//        from "enterprise" whichever path was called. Not an envelope:
//        {"total":N,"data":[{"attachmentId","type","name","originalName","pathUrl"}]}.
//   POST /api/[enterprise/]chat/dragMoveContent
//        form body fromContentNo, toContentNo, toFolderNo (any may be empty).
//        Moves reply `fromContentNo`: onto reply `toContentNo` (toFolderNo
//        empty or that reply's folder) it takes the target's place, landing
//        after it when dragged down within its folder and before it
//        otherwise; with only toFolderNo it goes to the end of that folder.
//        The folders concerned are numbered 1, 2, ... anew. Reply
//        {"code","data":[the content rows of both folders],"msg","success"};
//        an unknown reply or folder gives code "500" with its msg, a team
//        user without the edit right code "403" "没有操作[团队话术]权限！".
// Library writes, POST /api/[enterprise/]chat/...: the user comes from the
// token alone; a body's userNo must be that user's userId, and every key
// in a body must belong to the library the path names. Team writes need
// "/enterprise/chat/operation" or the route's own right
// ("/enterprise/chat/addPlateInfo", any case), else code "403"
// "没有操作[团队话术]权限！". Bodies are JSON objects of string members (or
// form fields) up to 1 MiB; the text fields of a reply must be Base64. A
// refusal is {"code","msg","message","success":false} and writes nothing;
// a success {"code":"200","data","msg","message","success":true}. Each
// write is one transaction; keys are made here; sorts count from 1.
//   addPlateInfo    {"userNo","name"}: a new plate (key made here) last in
//                   sort order; data: [the plate row].
//   updatePlateInfo {"userNo","plateNo","name"}: data: [the plate row].
//   delPlateInfo    form plateNo: the plate with its folders and replies.
//   movePlateInfo   {"userNo","plateNo","name","sort"}: sort "0" swaps the
//                   plate with the one before it, "1" with the one after
//                   (name not stored); the plates are numbered 1, 2, ...
//                   anew; at an end nothing changes.
//   addFolderInfo   {"userNo","folderName","fPlateName","fPlateNo"}: a new
//                   folder last in its plate; data: [the folder row].
//   updateFolderInfo {"userNo","folderNo","folderName","fPlateNo",
//                   "fPlateName","fSort"}: renames (fPlateNo must be its
//                   plate; fSort not stored); data: [the folder row].
//   delFolderInfo   form folderNo: the folder with its replies.
//   moveFolderInfo  the same members, fSort "0" or "1": swaps the folder
//                   with its neighbour in the plate, as movePlateInfo.
//   addChatContent  {"labelName","color","content","contentPath",
//                   "contentHtml","cPlateName","cFolderName","cPlateNo",
//                   "cFolderNo","userNo"[,"hotKeys"]}: a new reply last in
//                   its folder, pinyin made here; data: [the content row].
//   addChatContentFast {"content",...,"userNo"} (the fixed plate and folder
//                   "P0001"/"F0001"): a quick phrase; data: [{"id",
//                   "contentNo","content"}].
//   updateChatContent {"labelName","color","userNo","contentNo","content",
//                   "contentPath","contentHtml","cSort","cFolderNo",
//                   "cFolderName","cPlateNo","cPlateName","hotKeys"}: the
//                   reply changed (another folder: last there; cSort not
//                   stored), or, for a quick phrase's key, the phrase's
//                   content; data: [the content row].
//   updateChatHotKeys {"userNo","contentNo","hotKeys"} (at most 6
//                   characters): data: [the content row].
//   delChatContent  form contentNo: keys joined by ","; replies and quick
//                   phrases; one unknown key refuses them all.
//   moveChatContent {"userNo","contentNo","content","contentPath",
//                   "contentHtml","cSort","cFolderNo","cFolderName",
//                   "cPlateNo","cPlateName"}, cSort "0" or "1": swaps the
//                   reply with its neighbour in its folder, as movePlateInfo.
//   topOrBottomChatContent {"contentNo","cFolderNo","top"} ("true" or
//                   "false"): the reply first or last, the folder numbered
//                   1, 2, ... anew.
// Transfers, POST /api/[enterprise/]chat/...: the path names the source
// library, "targetType" the target ("0" personal, "1" team). Moving out of
// or into the team library needs the edit right (or the route's own);
// copying out of it the query right. Every key must belong to its library,
// the target folder to the target plate; refusals are code "500" with
// success false and write nothing; one transaction per request.
//   transChatContent {"userNo","contentNo","content","contentPath",
//                   "contentHtml","cFolderNo","cFolderName","cPlateNo",
//                   "cPlateName","targetType"}: the stored reply goes last in
//                   the target folder; data: [the content row].
//   copyChatContent the same with "cSort" before "targetType": a copy with
//                   a new key, last in the folder; data: {"chatContentList":
//                   [the folder's replies in order]}.
//   transChatContentList, copyChatContentList: a JSON array of
//                   {"userNo","contentNo","cFolderNo","cFolderName",
//                   "cPlateNo","cPlateName","targetType"}, one target for
//                   all; data as copyChatContent.
//   transFolderInfo, copyFolderInfo {"userNo","folderNo","folderName",
//                   "fPlateNo","fPlateName","fSort","targetType"}: the folder
//                   with its replies last in the target plate (a copy with
//                   new keys); {"code","success","message","errorCode"}.
//   GET  /api/chat/initSysSpeechArt
//        {"code":"200","message":..}: gives the user a starter library when
//        the personal library has no plate; otherwise changes nothing.
// A content row: {"labelName","color","contentNo","cSort","content",
// "contentHtml","contentPath","modifyDate","cFolderName","cPlateName",
// "cPlateNo","cFolderNo","labelNamePinyin","contentPinyin",
// "labelNamePinyinHead","contentPinyinHead","hotKeys"}; the three text
// fields in Base64, the pinyin fields upper case (filled by the server when
// a row is stored without them). Keys made only of digits (plate, folder,
// content, attachment) go out as JSON numbers, which may exceed 2^53.
//
// Pictures and videos of the demo library are served at
// <origin>/library/<name> (the name percent-encoded in the address).
namespace devserver {

struct LibraryContent {
    QString contentNo;
    QString folderNo;
    QString labelName;
    QString color;
    int sort = 0;
    // Plain texts; stored as Base64.
    QString content;
    QString contentHtml;
    QString contentPath;
    QString modifyDate; // empty: now
    QString hotKeys;
};

class LibraryStore {
public:
    static inline const QString kTeamStore = QString();

    // Registers the routes and, on a started server, the library files
    // stored so far.
    static void install(DevServer& server);

    // The demo library of the first demo user, the team library shared with
    // the second, quick phrases in both and one attachment of each type. The
    // rows are written once per user and server address (a later call on the
    // same address only serves the pictures again, so the user's changes are
    // kept), with addresses of the running server. Needs a started server.
    static bool seedDemo(DevServer& server, const QString& userName = QStringLiteral("demo"));

    // A plate of `replies` generated replies in 20 folders, the same on every
    // call; the plate of an earlier call goes first (0 removes it).
    static bool seedGenerated(DevServer& server, const QString& store, int replies);

    // Test controls. Adding a row with the key of an existing one replaces it.
    static bool addPlate(DevServer& server, const QString& store, const QString& plateNo, const QString& name, int sort);
    static bool addFolder(DevServer& server, const QString& store, const QString& folderNo, const QString& plateNo,
                          const QString& folderName, int sort);
    static bool addContent(DevServer& server, const QString& store, const LibraryContent& content);
    static bool addFastReply(DevServer& server, const QString& store, const QString& contentNo, const QString& text);
    // Rows of "plates", "folders", "contents" or "fast_replies" in a store.
    static int count(DevServer& server, const QString& table, const QString& store);
    // Removes every plate, folder, reply and quick phrase of the store.
    static void clearLibrary(DevServer& server, const QString& store);
    // The bytes the server's threads keep for content pages from one request
    // to the next (every server of the process, while its threads live):
    // which of its threads serves a page is the scheduler's choice, so a test
    // of the program's heap in the same process leaves this out.
    static qint64 keptPageBytes();

    // An attachment with its file under <data>/oss, served at its pathUrl.
    // `key` names the stored file: adding the same key again replaces the row.
    static bool addAttachment(DevServer& server, const QString& store, const QString& key, const QString& type,
                              const QString& originalName, const QByteArray& data);
    // The import template, served at <origin>/excel/ + the percent-encoded
    // "Velquora导入模板.xls" (a file under <data>/excel).
    static bool setImportTemplate(DevServer& server, const QByteArray& data);
    // The template the server executable serves: the five headers as the
    // program's workbook writer writes them (resources/import-template.xls).
    static QByteArray demoImportTemplate();
    // Stores a file served at <origin>/library/<percent-encoded name>; returns that address.
    static QString storeLibraryFile(DevServer& server, const QString& name, const QByteArray& data);
};

} // namespace devserver
