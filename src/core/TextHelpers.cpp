#include "core/TextHelpers.h"

#include "platform/Platform.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char16_t kFirstHan = 0x4E00;
constexpr char16_t kLastHan = 0x9FA5;

// The index into PinyinSyllables() of the reading of a signed GBK code, or -1.
int SyllableIndexForCode(int code)
{
    const auto rows = PinyinSyllables();
    for (const PinyinRow& special : PinyinSpecialCodes()) {
        if (special.code == code) {
            const auto same = std::find_if(rows.begin(), rows.end(), [&](const PinyinRow& row) {
                return std::strcmp(row.syllable, special.syllable) == 0;
            });
            if (same != rows.end()) {
                return int(same - rows.begin());
            }
        }
    }
    // The last row whose start code is not above the code.
    const auto after = std::upper_bound(rows.begin(), rows.end(), code,
                                        [](int c, const PinyinRow& row) { return c < row.code; });
    return after == rows.begin() ? -1 : int(after - rows.begin()) - 1;
}

// Reading index of every character of U+4E00..U+9FA5 (-1: none), built once
// so that GetPinyin does no code page conversion.
const std::vector<qint16>& PinyinMap()
{
    static const std::vector<qint16> map = [] {
        std::vector<qint16> result(kLastHan - kFirstHan + 1, -1);
        QStringEncoder gbk("GBK");
        if (!gbk.isValid()) {
            return result;
        }
        for (char16_t u = kFirstHan; u <= kLastHan; ++u) {
            const QByteArray bytes = gbk.encode(QStringView(&u, 1));
            if (gbk.hasError() || bytes.size() != 2) {
                gbk.resetState();
                continue; // GBK cannot represent it: no reading
            }
            const int code = uchar(bytes[0]) * 256 + uchar(bytes[1]) - 65536;
            result[u - kFirstHan] = qint16(SyllableIndexForCode(code));
        }
        return result;
    }();
    return map;
}

} // namespace

void GetPinyin(const QString& text, QString& full, QString& initials)
{
    const std::vector<qint16>& map = PinyinMap();
    const auto rows = PinyinSyllables();
    // Built apart: `text` may be the same object as an output.
    QString outFull;
    QString outInitials;
    outFull.reserve(text.size() * 2);
    outInitials.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == 0) {
            continue;
        }
        const int index = (u >= kFirstHan && u <= kLastHan) ? map[u - kFirstHan] : -1;
        if (index < 0) {
            outFull += ch;
            outInitials += ch;
            continue;
        }
        outFull += QLatin1StringView(rows[index].syllable);
        outInitials += QLatin1Char(rows[index].syllable[0]);
    }
    full = std::move(outFull);
    initials = std::move(outInitials);
}

QString EncodeBase64Text(const QString& text)
{
    // toBase64 writes one line: no CR or LF to remove.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString DecodeBase64Text(const QString& text)
{
    // Default options: characters outside the alphabet (and "=") are skipped.
    // Characters beyond Latin-1 become "?", which is skipped as well.
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());

    // Strict UTF-8: a sequence cut off at the end is an error too (Stateless),
    // and a leading BOM is kept as U+FEFF like every other character.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString result = utf8.decode(bytes);
    if (utf8.hasError()) {
        QStringDecoder gbk("GBK", QStringDecoder::Flag::Stateless);
        result = gbk.decode(bytes);
    }
    if (!result.isEmpty()) {
        result.remove(QLatin1StringView("</div>"), Qt::CaseInsensitive);
        result.remove(QLatin1StringView("<div>"), Qt::CaseInsensitive);
    }
    return result;
}

QString GetMacAddress()
{
    const auto adapters = platform::current().networkAdapters().adapters();
    QString mac;
    if (!adapters) {
        return mac;
    }
    for (const platform::NetworkAdapter& adapter : *adapters) {
        mac = QString::fromLatin1(adapter.hardwareAddress.toHex('-').toUpper());
        const bool routed = std::any_of(adapter.gateways.begin(), adapter.gateways.end(), [](const QString& g) {
            return !g.isEmpty() && g != QLatin1StringView("0.0.0.0");
        });
        if (routed) {
            break;
        }
    }
    return mac;
}

QString TrimControls(const QString& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 0x20)
        ++from;
    while (to > from && text[to - 1].unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}
