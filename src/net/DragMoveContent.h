#pragma once

// Moving a reply by drag and drop in the reply tree, and the upkeep of the
// library tables it needs: the intake of reply rows that a write returns,
// the hotkey rows of those replies, and replacing rows in a content table.

#include "data/MemTable.h"

#include <QString>

// POST [enterprise/]chat/dragMoveContent (the library chosen in the main
// window) with the form fields fromContentNo, toContentNo (empty when the
// reply is dropped on a folder row) and toFolderNo (empty when the reply
// stays in its folder). The caller waits in a local event loop.
//
// True when a reply with an envelope arrived. `moved` is true when its
// code is "200"; then the returned reply rows, when there are any, replace
// what `resultTable` held, taken in like a full load's rows
// (TakeInContentRows), and their hotkey rows are brought up to date
// (RefreshHotkeyRows). A refusal shows the server's `msg` (icon 1) and
// changes no table.
bool dragMoveContent(const QString& fromContentNo, const QString& toContentNo, const QString& toFolderNo,
                     MemTable& resultTable, bool& moved);

// Every row of a table of reply rows (TChatContentRow) as the full load
// takes it in: content, contentPath and contentHtml decoded from Base64;
// a reply with HTML gets its picture and video sources pointed at their
// files in tmp and contentPath the first of them; the four pinyin fields
// filled where a pair is empty (with `freshPinyin` all four computed anew),
// and upper-cased; the HTML kept as the loads keep it (SanitizeContentHtml).
void TakeInContentRows(MemTable& rows, bool freshPinyin = false);

// Under HotkeyContentLock: the hotkey rows of the replies in `rows` are
// dropped from HotkeyContentData, then the replies of `rows` that have a
// hotkey code are appended, each contentNo once (its last row in `rows`).
void RefreshHotkeyRows(const MemTable& rows);

// Replaces in a library content table every row whose contentNo is among
// `rows` by the row of `rows` (the last one of a contentNo given twice).
// The table's filter is off meanwhile and its state is given back after.
void ReplaceContentRows(MemTable& table, const MemTable& rows);
