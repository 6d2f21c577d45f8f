#pragma once

// The search filter of the reply library.

#include "data/MemTable.h"

#include <QString>

#include <vector>

// The words of a search text: its parts between blanks (any white space),
// empty parts dropped, the longest first (longer words are usually rarer,
// so a matcher that tries them first rejects most fields after one word).
std::vector<QString> SearchWords(const QString& searchText);

// Rows that match every word of `searchText`. The words are the parts of the
// text between blanks (any white space); empty parts are dropped. A row
// matches when one of its fields content, labelName, contentPinyinHead,
// labelNamePinyinHead, contentPinyin, labelNamePinyin contains every word as
// a literal run of characters, case as given (callers upper-case the words,
// so lower-case text is found through the upper-case pinyin copies). No
// character has a special meaning. A missing column counts as an empty field;
// a text without words lets every row through.
TableFilter BuildMultiWordFilter(const QString& searchText);
