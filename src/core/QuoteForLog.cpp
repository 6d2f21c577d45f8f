// QuoteForLog (core/TextHelpers.h) on its own: the readers of imported files
// use it, and a program that links them (sheet_probe) need not take in the
// rest of the text helpers and the platform layer behind them.

#include "core/TextHelpers.h"

#include <algorithm>

QString QuoteForLog(QStringView text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text.toString();
    qsizetype cut = std::max<qsizetype>(0, maxChars);
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut).toString() + QStringLiteral("… (%1 characters)").arg(text.size());
}

QString QuoteForLog(QByteArrayView utf8, qsizetype maxChars)
{
    if (utf8.size() <= maxChars)
        return QString::fromUtf8(utf8);
    qsizetype cut = std::max<qsizetype>(0, maxChars);
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (uchar(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(utf8.first(cut)) + QStringLiteral("… (%1 bytes)").arg(utf8.size());
}
