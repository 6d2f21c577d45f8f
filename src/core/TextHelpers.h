#pragma once

// Text helpers: pinyin of Chinese text, Base64 text, the MAC address text.
// All functions may be called from any thread.

#include <QString>

#include <span>

// Pinyin of `text`, one UTF-16 code unit at a time: a Chinese character of
// U+4E00..U+9FA5 gives its reading ("Zhang") to `full` and the reading's
// first letter to `initials`; every other character, and a Chinese one
// without a known reading, goes to both unchanged; U+0000 is dropped.
// Readings follow the GBK code of the character: GB2312 level 1 by its
// reading table, everything above it (level 2, GBK extensions from D7FA on)
// reads "Zuo", everything below it keeps the character.
void GetPinyin(const QString& text, QString& full, QString& initials);

// One row of the pinyin tables: a signed GBK code (b1 * 256 + b2 - 65536)
// and a reading with an upper-case first letter.
struct PinyinRow {
    int code;
    const char* syllable;
};

// The reading of each GB2312 level-1 reading run, by increasing start code
// (generated into PinyinTable.cpp by scripts/gen-pinyin-table).
std::span<const PinyinRow> PinyinSyllables();
// Codes whose reading is looked up here before the syllable rows.
std::span<const PinyinRow> PinyinSpecialCodes();

// UTF-8 bytes of `text` (no BOM) in standard Base64 with "=" padding, one line.
QString EncodeBase64Text(const QString& text);

// The text of Base64 `text`: the bytes as UTF-8, or as GBK when they are not
// valid UTF-8; then every "</div>" and every "<div>" removed, ignoring case.
// Decoding is lenient: every character outside the Base64 alphabet
// (whitespace, line breaks, "-" and "_" of the URL-safe form, anything else)
// is skipped, "=" is skipped wherever it stands (padding may be missing), and
// bits left over at the end that do not make a whole byte are dropped.
QString DecodeBase64Text(const QString& text);

// The MAC address of this computer as "00-1A-2B-3C-4D-5E": the first network
// adapter with a real gateway, else the last adapter; "" without adapters.
QString GetMacAddress();

// Blanks and control characters (everything up to U+0020) off both ends, as
// the chat clients' own trimming does.
QString TrimControls(const QString& text);

// A text taken from a file or a peer, as a log line or a refusal quotes it:
// whole up to `maxChars` UTF-16 code units, else its first `maxChars` (a
// surrogate pair is not split), "…" and its full length ("… (31457311
// characters)"), so that no file can write itself whole into the log.
QString QuoteForLog(QStringView text, qsizetype maxChars = 200);
// The same for UTF-8 bytes; only the bytes quoted are decoded, and the
// length said is in bytes.
QString QuoteForLog(QByteArrayView utf8, qsizetype maxChars = 200);
