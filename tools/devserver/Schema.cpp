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
    };
    return steps;
}

} // namespace devserver
