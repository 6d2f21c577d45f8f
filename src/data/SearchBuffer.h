#pragma once

// The library search over a whole table at once.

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
