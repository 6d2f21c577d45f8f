#pragma once

// MemTable: the in-memory table that holds the reply library, the quick
// phrases, the attachments, the habits and the client table.
//
// - Columns come from field definitions (usually a field specification, see
//   DefineFieldsFromSpec in JsonTables.h). Column lookups by name ignore case.
// - A cell is null or a value of its column's type. Strings are never cut to
//   their declared size; the size is kept for information only.
// - As text: null is "", a Boolean "True"/"False", numbers in the C locale
//   (integers plainly, floats in the shortest form that reads back equal).
// - A cursor walks the visible rows: all rows in index order, or, while
//   Filtered is on, those the filter accepts. RecNo is the 1-based position
//   of the current row among the visible rows (0 when there is none).
// - Filters are C++ predicates, never expression text.
// - Copies are cheap: rows are shared until one side changes them.
// - No locking inside; whoever shares a table guards it.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

enum class FieldType {
    String,  // wide string of a declared size (the size never truncates)
    Integer, // 32-bit signed integer
    Float,   // double
    Memo,    // unbounded text
    Boolean,
    Blob,    // bytes (pictures)
};

struct FieldDef {
    QString name;
    FieldType type = FieldType::String;
    int size = 0; // declared characters of a String column; 0 for the others
};

using MemCell = std::variant<std::monostate, QString, qint32, double, bool, QByteArray>;

// A read-only view of one stored row, handed to filter predicates.
class MemRow {
public:
    MemRow(const std::vector<MemCell>* cells, const std::vector<FieldDef>* fields) : cells_(cells), fields_(fields) {}

    bool isNull(int col) const;
    const MemCell& cell(int col) const;
    QString text(int col) const; // the cell as text (see above)
    // The QString of a String or Memo cell without a copy, or nullptr.
    const QString* string(int col) const;

private:
    const std::vector<MemCell>* cells_;
    const std::vector<FieldDef>* fields_;
};

class MemTable;

// A row filter is bound to a table's columns once (resolve names there) and
// then tested on each row. Bound predicates may run on several threads at
// once and must not touch the table.
using RowPredicate = std::function<bool(const MemRow&)>;
using TableFilter = std::function<RowPredicate(const MemTable&)>;

// A column of the current row of a table (or of its edit buffer).
class MemField {
public:
    MemField(MemTable* table, int col) : t_(table), col_(col) {}

    bool valid() const { return col_ >= 0; }
    int index() const { return col_; }
    const FieldDef& def() const;
    QString name() const { return def().name; }
    FieldType type() const { return def().type; }

    bool IsNull() const;
    QString AsString() const;    // the cell as text
    qint32 AsInteger() const;    // numbers as they are; text converted, else 0
    double AsFloat() const;
    bool AsBoolean() const;      // text "True" (any case) or "1" is true
    QByteArray AsBytes() const;  // Blob bytes; text as UTF-8
    MemCell Value() const;

    // Writers; the table must be in Edit or Insert state (else they start
    // Edit on the current row). A value of another type is converted to the
    // column's type; SetText returns false when the text is no valid value
    // of a numeric or Boolean column ("" writes null there).
    bool SetText(const QString& text);
    void SetString(const QString& value);
    void SetInteger(qint32 value);
    void SetFloat(double value);
    void SetBoolean(bool value);
    void SetBytes(const QByteArray& value);
    void Clear(); // null

private:
    MemTable* t_;
    int col_;
};

class MemTable {
public:
    enum class State { Browse, Edit, Insert };

    MemTable();
    ~MemTable();
    MemTable(const MemTable& other);            // shares the rows
    MemTable& operator=(const MemTable& other); // the same as AssignData
    MemTable(MemTable&&) noexcept;
    MemTable& operator=(MemTable&&) noexcept;

    // --- Structure --------------------------------------------------------
    // Drops every column and row, the index and the filter.
    void ClearFields();
    // Adds a column at the end (null in every row). A name the table already
    // has (case ignored) or an empty name is not added. Drops an open edit.
    void AddField(const FieldDef& def);
    const std::vector<FieldDef>& Fields() const;
    int FieldCount() const;
    // Column number of `name` (case ignored), -1 when there is none.
    int FieldIndex(const QString& name) const;
    MemField FieldByName(const QString& name);            // invalid field when missing
    MemField Field(int col) { return MemField(this, col); }
    bool HasField(const QString& name) const { return FieldIndex(name) >= 0; }

    // --- Rows and cursor --------------------------------------------------
    int RecordCount() const;   // visible rows
    int TotalRowCount() const; // all stored rows, filter ignored
    bool IsEmpty() const { return RecordCount() == 0; }
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;  // moved past the last visible row, or none
    bool Bof() const;  // moved before the first visible row, or none
    int RecNo() const;         // 1-based among visible rows, 0 when none (and while appending)
    void SetRecNo(int recNo);  // clamps to the visible rows
    // Moves to the first visible row whose column equals `value` as text
    // (case-insensitive when `ignoreCase`). False (cursor unchanged) when none.
    bool Locate(const QString& field, const QString& value, bool ignoreCase = false);
    // The stored row at a visible position (0-based), for fast reading.
    MemRow VisibleRow(int pos) const;

    // --- Editing ------------------------------------------------------------
    State state() const;
    // A new row at the end (its place follows the index once posted); it
    // becomes current. Until Post it lives in the edit buffer.
    void Append();
    void Edit();   // edit the current row in the buffer; nothing when none
    void Post();   // writes the buffer; the row takes its place in the index
    void Cancel(); // drops the buffer
    // Removes the current row; the next one becomes current. After the last
    // row the new last one becomes current and Eof is set, so
    // `while (!Eof()) { if (...) Delete(); else Next(); }` visits each row once.
    // While appending it only drops the buffer.
    void Delete();
    void EmptyDataSet(); // removes every row, keeps the columns (and the index and filter)
    // A whole row at the end, stored as Append, a write of every cell and
    // Post would store it, for loaders that make many rows: `cells` holds one
    // cell per column in column order, each null or of its column's type.
    // False, and nothing changed, when they do not fit the columns.
    bool AppendRow(std::vector<MemCell> cells);
    // Moving the cursor or changing the index or filter posts an open edit first.

    // --- Index and filter -------------------------------------------------
    // An ascending, stable order over the columns (";"-separated): numbers
    // numerically, text by UTF-16 code units, nulls first; ties keep their
    // order of insertion. Kept through appends and edits. Nothing on an
    // empty table (the call is ignored); an unknown column: ignored too.
    // An empty `fields` clears the index.
    void SetPrimaryIndex(const QString& fields);
    void ClearIndex();
    QString IndexFields() const;
    // Puts stored rows (0-based, as an unindexed, unfiltered copy lists them)
    // into the order SetPrimaryIndex(fields) gives them; unchanged when a
    // column is unknown. Sorting a few found rows costs less than indexing
    // the whole table.
    void SortStoredRows(std::vector<int>& rows, const QString& fields) const;

    void SetFilter(TableFilter filter);
    void SetFiltered(bool on);
    bool Filtered() const;

    // --- Whole tables -----------------------------------------------------
    // This table gets exactly the columns and rows of `other` (shared until
    // changed); the index and filter are cleared, the cursor is on the first row.
    // The rows come in the order they were stored (appended) in `other`; an
    // unposted edit of `other` is not taken. The copy constructor does the same.
    void AssignData(const MemTable& other);
    // Appends every stored row of `other` in its stored order (shared until
    // changed); the index and filter stay and take the new rows in. False
    // (nothing appended) when the columns differ in number or type.
    bool AppendRowsOf(const MemTable& other);
    // Changes with every change of the columns or rows and is never reused in
    // the process; copies that share the rows share it. Data derived from the
    // rows (a search buffer) stays valid while it stays the same.
    quint64 ContentVersion() const;

    // --- File form ----------------------------------------------------------
    // The table's own file format (used inside library packages). Columns
    // with their types and sizes, then the rows; see MemTable.cpp for the
    // layout. Load checks everything before it changes the table and leaves
    // it unchanged on any error (message in `error`). A load clears the
    // index and filter like AssignData. A file of more than kMaxFileColumns
    // columns is refused at its column count. With `maxMemoryBytes` (> 0) a
    // file whose columns and rows would cost more memory than that is
    // refused, the rows × columns checked before anything is reserved, the
    // names, texts and blobs as they come, each before it is copied.
    static constexpr int kMaxFileColumns = 256;
    QByteArray SaveToBytes() const;
    bool LoadFromBytes(const QByteArray& bytes, QString* error = nullptr, qint64 maxMemoryBytes = 0);
    bool SaveToFile(const QString& path, QString* error = nullptr) const;
    bool LoadFromFile(const QString& path, QString* error = nullptr, qint64 maxMemoryBytes = 0);

private:
    friend class MemField;
    struct Data;
    std::shared_ptr<Data> d_;   // columns and rows, shared between copies
    struct View;
    std::unique_ptr<View> v_;   // cursor, index, filter, edit buffer

    void detach();
    void rebuildView();
    void rebuildView(int keepRow); // the cursor stays on stored row `keepRow` when visible
    const std::vector<MemCell>* currentCells() const;
    std::vector<MemCell>* writableCurrentCells();

    bool indexed() const;
    bool filtering() const;
    int rowAt(int pos) const;         // stored row of a visible position
    int currentRow() const;           // stored row under the cursor, -1 when none
    int visiblePos(int row) const;    // visible position of a stored row, -1 when hidden
    bool rowLess(int a, int b) const; // view order of two stored rows
    // The columns of an index text; false when one is unknown.
    bool indexColumns(const QString& fields, std::vector<int>& cols, QStringList& names) const;
    std::vector<int> passingRows() const;
    void checkBrowseMode();           // posts an open edit
    void resetView();
    bool setCell(int col, MemCell value);
};
