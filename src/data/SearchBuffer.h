#pragma once

// The library search over a whole table at once: the replies as the library
// view and the search bar search them, the attachment files by name.

#include "data/MemTable.h"

#include <QString>

#include <vector>

// The stored rows of `table` (0-based positions in its stored order,
// ascending) that BuildMultiWordFilter(searchText) accepts; the same rows,
// found faster:
// - the searched fields of every row are copied once into one contiguous
//   buffer, kept until the table's content changes (ContentVersion);
// - the buffer is scanned in parts on the program's worker pool, the calling
//   thread taking parts too (`parts` <= 0: by size, up to one per core, 2 to 8);
// - when the same table content was searched last for words that each lie
//   inside one of the new words (a keystroke extended the text), only the
//   rows found then are looked at again.
// The caller guards the table as for any read; calls from several threads
// at once are safe.
std::vector<int> FindMatchingRows(const MemTable& table, const QString& searchText, int parts = 0);

// The stored rows of an attachment table (0-based, ascending) whose
// upper-cased originalName holds `text` upper-cased, taken whole (blanks
// included, no character special); an empty text lets every row through.
// The names are kept in a buffer of their own the same way, beside the
// replies' buffer.
std::vector<int> FindMatchingAttachments(const MemTable& table, const QString& text, int parts = 0);
