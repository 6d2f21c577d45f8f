#pragma once

// Between the server's JSON and the in-memory tables, and the table helpers
// built on field specifications.
//
// A field specification lists columns separated by ";": "name",
// "name:type" or "name:type:size". Blanks around items, names, types and
// sizes are ignored, empty items are skipped. Types (any case):
//   none  String of 255           S, C  String of `size` (255 when none)
//   I     Integer                 F     Float
//   T     Memo                    B     Boolean
//   G     Blob                    other String of 255
// A type that contains "(" ends the reading of its item: String of 255
// ("n:S(10)"). A size that is no decimal number ("x:S:abc") and an item
// without a name are errors. An item with the name of an earlier one (case
// ignored) is left out. Column names are the JSON member names.
//
// Wire format of the table writers: one object per row with every column as
// a JSON string of the cell's text ("True"/"False" for Booleans, C-locale
// numbers, "" for null). The server marks line breaks inside values as
// "</br>": ClientDataSetToJSON writes every CR LF as "</br>", and
// JsonToClientDataSet turns every "</br>" (any case) back into CR LF.

#include "data/MemTable.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <vector>

// The columns of `spec`; false with a message in `error` when it is not valid.
bool ParseFieldSpec(const QString& spec, std::vector<FieldDef>& fields, QString* error = nullptr);

// Adds the columns of `spec` after the table's present columns. On an error
// the table is left unchanged and false returned.
bool DefineFieldsFromSpec(MemTable& t, const QString& spec, QString* error = nullptr);

// Filter off, index removed, every column and row dropped, then the columns
// of `spec`. False (table unchanged) when the field list is not valid.
bool RebuildDataSet(MemTable& t, const QString& spec);

// The table's primary index over `fields` (";"-separated); nothing on an
// empty table.
void SetPrimaryIndex(MemTable& t, const QString& fields);

// Copies the columns of src's current row that dst also has (names compared
// without case) into dst's current row, or into a new row when `append`
// (posted at the end). A numeric or Boolean destination gets null for a
// source cell whose text is empty; a text that is no valid value of the
// destination column gives null as well.
void CopyRecordFields(MemTable& src, MemTable& dst, bool append);

// CopyRecordFields(src, dst, true) for every visible row of src from the
// first; src's cursor ends past its last row.
void CopyAllRecords(MemTable& src, MemTable& dst);

// A page of a paged list reply, {"code":...,"data":{"records":[...],
// "pages":...,"total":...},...}, read from its bytes in one pass. Not
// `handled`: the reply has a shape left to the general reading (envelope,
// then data, then records through JsonToClientDataSet); what is read here
// is exactly what that reading gives.
struct TJsonPagedList {
    bool handled = false;
    QString code;            // the text of "code"
    bool dataEmpty = false;  // "data" missing, null or {} (code "200" only)
    QString pages;           // the texts of "pages" and "total" ("" when missing or null)
    QString total;
    bool hasRecords = false; // "records" is an array with at least one element
    bool rowsOk = false;     // the records converted to rows of the given layout
    MemTable rows;           // the records' rows when rowsOk
};

class TJSONDB {
public:
    TJSONDB() = delete;

    // Fills `table` from a JSON array of objects (a single object counts as
    // an array of one) under the columns of `spec`.
    //
    // - The table's filter goes off first.
    // - "" (and blank text), text that is not JSON (RFC 8259; a leading
    //   byte-order mark is allowed) and a top-level scalar empty the table
    //   (its columns stay) and give false; an empty array empties it and
    //   gives true.
    // - Members fill the columns of the same name (exact case; members
    //   without a column are ignored, a missing member counts as ""). Of
    //   duplicate keys in one object the last one counts. Elements that are
    //   not objects are skipped.
    // - Member text: strings as they are, integers exactly (beyond 64 bits
    //   the digits as written), other numbers in the shortest C-locale form,
    //   true/false/null as those words, nested objects and arrays as compact
    //   JSON (object members ordered by name, integers kept the same way).
    // - Boolean columns: true for "True" (any case) or "1", else false.
    //   Numeric columns: "null" (any case) and "" become 0; a text that is
    //   no valid value of the column fails the whole conversion.
    //   String and Memo columns: "null" (any case) becomes "", every "</br>"
    //   (any case) becomes CR LF; nothing is cut to the declared size.
    //   Blob columns: the text's UTF-8 bytes.
    // - On success the table holds exactly the new columns and rows, without
    //   index, cursor on the first row. On a failed conversion or a field
    //   list that is not valid or has no column (""), the table is left as
    //   it was and false returned.
    // Never throws.
    static bool JsonToClientDataSet(const QString& json, MemTable& table, const QString& spec);
    // The same for UTF-8 text (a reply as it came): equal to the conversion
    // of QString::fromUtf8(utf8).
    static bool JsonUtf8ToClientDataSet(const QByteArray& utf8, MemTable& table, const QString& spec);
    // A paged list reply with the records converted under `spec` (see
    // TJsonPagedList).
    static TJsonPagedList ReadPagedList(const QByteArray& utf8, const QString& spec);
    // The same for an array that is already parsed (empty array: the table
    // is emptied, true; Qt has read integers beyond 64 bits as doubles).
    static bool JsonToClientDataSet_(const QJsonArray& rows, MemTable& table, const QString& spec);

    // Every visible row as an object of all columns in column order; rows
    // joined by ",". With `isMore` the rows are wrapped in "[...]" (an empty
    // table gives "[]"); without it they stand bare (meant for one row; an
    // empty table gives ""). CR LF inside values is written as "</br>".
    static QByteArray ClientDataSetToJSON(const MemTable& t, bool isMore);
    static QByteArray ClientDataSetToJSON3(const MemTable& t, bool isMore) { return ClientDataSetToJSON(t, isMore); }
    // Always an array; CR LF stays an escaped "\r\n".
    static QByteArray ClientDataSetToJSON4(const MemTable& t);
};
