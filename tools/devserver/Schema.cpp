#include "DevServer.h"

namespace devserver {

// The server's database schema, one step per version (see Db::migrate).
// Append steps; never change one that has shipped, since file databases
// made by earlier runs have already applied it. Version 0 is the bare
// schema_version table.
const QList<QByteArray>& SchemaSteps()
{
    static const QList<QByteArray> steps = {
        // 1: users, their QR sign-in values and their tokens (SessionRoutes.cpp).
        "CREATE TABLE users ("
        " user_name TEXT PRIMARY KEY,"
        " password_hash TEXT NOT NULL," // pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>
        " mobile TEXT NOT NULL DEFAULT '',"
        " user_id TEXT NOT NULL," // digits, sent as a raw JSON number
        " user_code TEXT NOT NULL DEFAULT '',"
        " role_code TEXT NOT NULL DEFAULT '',"
        " permissions TEXT NOT NULL DEFAULT '[]'," // JSON array of paths
        " escape_slashes INTEGER NOT NULL DEFAULT 0,"
        " off_enterprise_flag TEXT NOT NULL DEFAULT '0',"
        " change_account_count TEXT NOT NULL DEFAULT '0',"
        " is_new_user INTEGER NOT NULL DEFAULT 0,"
        " refresh_content_encode INTEGER NOT NULL DEFAULT 0,"
        " refresh_content_pinyin INTEGER NOT NULL DEFAULT 0,"
        " popup_bind_mobile INTEGER NOT NULL DEFAULT 0,"
        " user_oauth_infos TEXT NOT NULL DEFAULT ''," // JSON array text
        " multi_tool_remind TEXT NOT NULL DEFAULT '',"
        " habits TEXT," // JSON object text; NULL: never saved
        " habits_as_string INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX users_mobile ON users (mobile);"
        "CREATE TABLE user_oauth_values ("
        " value TEXT PRIMARY KEY,"
        " user_name TEXT NOT NULL);"
        "CREATE TABLE tokens ("
        " token TEXT PRIMARY KEY,"
        " user_name TEXT NOT NULL,"
        " issued_ms INTEGER NOT NULL,"
        " expires_ms INTEGER NOT NULL,"
        " ended INTEGER NOT NULL DEFAULT 0,"
        " superseded INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX tokens_user ON tokens (user_name);",
        // 2: uploaded files, attachments and storage limits (AttachmentRoutes.cpp).
        // A store is a user name, or '' for the team library.
        "CREATE TABLE stored_files ("
        " stored_name TEXT PRIMARY KEY," // <32 hex>[.<ext>] under <data>/oss
        " store TEXT NOT NULL,"
        " size INTEGER NOT NULL,"
        " created_ms INTEGER NOT NULL);"
        "CREATE INDEX stored_files_store ON stored_files (store);"
        "CREATE TABLE attachments ("
        " attachment_id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " store TEXT NOT NULL,"
        " type TEXT NOT NULL,"
        " name TEXT NOT NULL,"
        " original_name TEXT NOT NULL,"
        " path_url TEXT NOT NULL,"
        " stored_name TEXT NOT NULL);"
        "CREATE INDEX attachments_store ON attachments (store);"
        "CREATE TABLE storage_limits ("
        " store TEXT PRIMARY KEY,"
        " max_file_bytes INTEGER," // uploads by this user; NULL: the default
        " quota_bytes INTEGER);",  // NULL: the default
        // 3: reply libraries (LibraryRoutes.cpp). A store is a user name, or
        // '' for the team library, as for attachments. Keys are text; keys of
        // digits only go out as JSON numbers. Reply texts are kept as the
        // Base64 the clients send.
        "CREATE TABLE plates ("
        " store TEXT NOT NULL,"
        " plate_no TEXT NOT NULL,"
        " name TEXT NOT NULL,"
        " sort INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY (store, plate_no));"
        "CREATE TABLE folders ("
        " store TEXT NOT NULL,"
        " folder_no TEXT NOT NULL,"
        " plate_no TEXT NOT NULL,"
        " folder_name TEXT NOT NULL,"
        " sort INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY (store, folder_no));"
        "CREATE TABLE contents ("
        " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
        " store TEXT NOT NULL,"
        " content_no TEXT NOT NULL,"
        " folder_no TEXT NOT NULL,"
        " label_name TEXT NOT NULL DEFAULT '',"
        " color TEXT NOT NULL DEFAULT '',"
        " sort INTEGER NOT NULL DEFAULT 0,"
        " content TEXT NOT NULL DEFAULT '',"      // Base64
        " content_html TEXT NOT NULL DEFAULT '',"  // Base64
        " content_path TEXT NOT NULL DEFAULT '',"  // Base64
        " modify_date TEXT NOT NULL DEFAULT '',"
        " label_pinyin TEXT NOT NULL DEFAULT '',"
        " label_pinyin_head TEXT NOT NULL DEFAULT '',"
        " content_pinyin TEXT NOT NULL DEFAULT '',"
        " content_pinyin_head TEXT NOT NULL DEFAULT '',"
        " hot_keys TEXT NOT NULL DEFAULT '',"
        " UNIQUE (store, content_no));"
        "CREATE INDEX contents_folder ON contents (store, folder_no);"
        "CREATE TABLE fast_replies ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " store TEXT NOT NULL,"
        " content_no TEXT NOT NULL,"
        " content TEXT NOT NULL DEFAULT ''," // Base64
        " UNIQUE (store, content_no));",
        // 4: SMS verification codes (AccountRoutes.cpp), one per mobile and purpose.
        "CREATE TABLE sms_codes ("
        " mobile TEXT NOT NULL,"
        " sms_type TEXT NOT NULL,"
        " code TEXT NOT NULL,"
        " expires_ms INTEGER NOT NULL,"
        " PRIMARY KEY (mobile, sms_type));"
        // Bindings of a WeChat or QQ account confirmed on the login platform,
        // waiting for the signed-in client to commit them.
        "CREATE TABLE oauth_bindings ("
        " token_num TEXT PRIMARY KEY,"
        " bind_type TEXT NOT NULL," // "02" WeChat, "01" QQ
        " user_id TEXT NOT NULL,"   // as the state named it
        " identity TEXT NOT NULL);",
    };
    return steps;
}

} // namespace devserver
