#pragma once

#include <QString>
#include <optional>

// A small reader and writer for settings files in the classic INI form:
//
//   [Section]
//   Key=Value
//
// Sections and keys are matched without case; blanks around keys and values
// are dropped, and so is one pair of matching quotes around a value; lines
// starting with ';' or '#' and lines without '=' are ignored; the first of
// duplicate keys counts. A byte-order mark is skipped. Text is UTF-8.
// Writing keeps every other line of the file as it is and replaces the file
// atomically.
namespace IniFile {

// The value, or nothing when the file, section or key does not exist.
std::optional<QString> read(const QString& fileName, const QString& section, const QString& key);

// Sets the value, creating the file, section or key as needed.
bool write(const QString& fileName, const QString& section, const QString& key, const QString& value);

// Removes every line of the key in the section.
bool remove(const QString& fileName, const QString& section, const QString& key);

} // namespace IniFile
