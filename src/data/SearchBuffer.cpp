#include "data/SearchBuffer.h"

#include "data/SearchFilter.h"
#include "data/WorkerParts.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What a buffer holds: the fields of each row, as they are or upper-cased.
// Each kind keeps a buffer of its own, so that searching the replies and the
// attachment names in turn builds neither again.
struct Kind {
    std::vector<const char*> fields;
    bool upperCase = false;
};

// The fields the library search looks at (as BuildMultiWordFilter).
const Kind kReplyFields = {
    {"content", "labelName", "contentPinyinHead", "labelNamePinyinHead", "contentPinyin", "labelNamePinyin"},
    false,
};
// An attachment's uploaded name, upper-cased.
const Kind kAttachmentNames = {{"originalName"}, true};

// Ends every field in the buffer. It is white space, and the library
// search's words never hold white space, so they are never found across two
// fields; an attachment name search, taken whole, is checked not to run on.
constexpr char16_t kFieldEnd = u'\n';

// Below this many characters one thread scans the whole buffer.
constexpr qint64 kCharsPerPart = 256 * 1024;

// The searched fields of one table content, row after row, each field
// followed by kFieldEnd (a null or missing field is just kFieldEnd).
// Field f of row r is text[begin[r * fields + f], begin[r * fields + f + 1] - 1).
struct Buffer {
    quint64 version = 0;
    int rows = 0;
    int fields = 0;
    std::vector<char16_t> text;
    std::vector<qint64> begin;

    qint64 rowBegin(int row) const { return begin[std::size_t(row) * fields]; }
};

// Fills `buffer` (emptied first; its memory is used again, which saves
// the page faults of fresh memory for a large table).
void BuildBuffer(const MemTable& table, const Kind& kind, Buffer* buffer)
{
    buffer->text.clear();
    buffer->begin.clear();
    buffer->version = table.ContentVersion();
    buffer->rows = table.TotalRowCount();
    std::vector<int> columns;
    for (const char* name : kind.fields) {
        const int col = table.FieldIndex(QLatin1String(name));
        if (col >= 0)
            columns.push_back(col);
    }
    buffer->fields = int(columns.size());
    if (columns.empty())
        return;

    // A copy walks the stored rows in stored order (no index, no filter).
    const MemTable rows(table);
    qint64 length = 0;
    for (int r = 0; r < buffer->rows; ++r) {
        const MemRow row = rows.VisibleRow(r);
        for (const int col : columns) {
            const QString* s = row.string(col);
            length += (s ? s->size() : 0) + 1;
        }
    }
    buffer->text.reserve(std::size_t(length));
    buffer->begin.reserve(std::size_t(buffer->rows) * columns.size() + 1);
    const auto append = [buffer](const QString& s) {
        const auto* chars = reinterpret_cast<const char16_t*>(s.utf16());
        buffer->text.insert(buffer->text.end(), chars, chars + s.size());
    };
    for (int r = 0; r < buffer->rows; ++r) {
        const MemRow row = rows.VisibleRow(r);
        for (const int col : columns) {
            buffer->begin.push_back(qint64(buffer->text.size()));
            if (const QString* s = row.string(col))
                append(kind.upperCase ? s->toUpper() : *s);
            buffer->text.push_back(kFieldEnd);
        }
    }
    buffer->begin.push_back(qint64(buffer->text.size()));
}

// The first position in [from, to) where `word` starts and ends before `to`,
// or -1. Positions are tested for the word's first and last character in
// blocks without branches (vector compares), then in full.
qint64 Find(const char16_t* hay, qint64 from, qint64 to, const QString& word)
{
    const qint64 n = word.size();
    const qint64 positions = to - from - n + 1;
    if (positions <= 0)
        return -1;
    const auto* w = reinterpret_cast<const char16_t*>(word.utf16());
    const char16_t first = w[0];
    const char16_t last = w[n - 1];
    const auto matchesAt = [&](qint64 pos) {
        return hay[pos] == first && hay[pos + n - 1] == last && (n <= 2 || std::equal(w + 1, w + n - 1, hay + pos + 1));
    };
    qint64 pos = from;
    const qint64 end = from + positions;
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi16(short(first));
    const __m128i lasts = _mm_set1_epi16(short(last));
    for (; pos + 8 <= end; pos += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + n - 1));
        // Two mask bits a position.
        unsigned candidates = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, firsts), _mm_cmpeq_epi16(b, lasts))));
        while (candidates) {
            const int i = __builtin_ctz(candidates) / 2;
            if (matchesAt(pos + i))
                return pos + i;
            candidates &= ~(3u << (2 * i));
        }
    }
#endif
    constexpr int kBlock = 16;
    for (; pos + kBlock <= end; pos += kBlock) {
        unsigned candidates = 0;
        for (int i = 0; i < kBlock; ++i)
            candidates |= unsigned((hay[pos + i] == first) & (hay[pos + i + n - 1] == last)) << i;
        while (candidates) {
            const int i = __builtin_ctz(candidates);
            if (matchesAt(pos + i))
                return pos + i;
            candidates &= candidates - 1;
        }
    }
    for (; pos < end; ++pos) {
        if (matchesAt(pos))
            return pos;
    }
    return -1;
}

// Every word but the first (the scanned one) inside field segment `seg`.
bool OthersIn(const Buffer& b, qint64 seg, const std::vector<QString>& words, std::size_t fromWord)
{
    const qint64 from = b.begin[seg];
    const qint64 to = b.begin[seg + 1] - 1;
    for (std::size_t i = fromWord; i < words.size(); ++i) {
        if (Find(b.text.data(), from, to, words[i]) < 0)
            return false;
    }
    return true;
}

// Rows [firstRow, endRow) that hold every word in one field, by scanning for
// the first word and checking the others in the field it was found in.
void ScanRows(const Buffer& b, int firstRow, int endRow, const std::vector<QString>& words, std::vector<int>& out)
{
    const qint64* segs = b.begin.data();
    qint64 pos = b.rowBegin(firstRow);
    const qint64 end = b.rowBegin(endRow);
    while (pos < end) {
        const qint64 at = Find(b.text.data(), pos, end, words[0]);
        if (at < 0)
            return;
        const qint64 seg = (std::upper_bound(segs + qint64(firstRow) * b.fields, segs + qint64(endRow) * b.fields + 1, at) - segs) - 1;
        const int row = int(seg / b.fields);
        if (at + words[0].size() > segs[seg + 1] - 1) {
            // A word that holds the field end runs into the next field.
            pos = at + 1;
        } else if (OthersIn(b, seg, words, 1)) {
            out.push_back(row);
            pos = b.rowBegin(row + 1);
        } else {
            pos = segs[seg + 1];
        }
    }
}

// The candidate rows [first, end) that hold every word in one field.
void CheckRows(const Buffer& b, const int* first, const int* end, const std::vector<QString>& words, std::vector<int>& out)
{
    for (const int* r = first; r != end; ++r) {
        const qint64 seg0 = qint64(*r) * b.fields;
        for (qint64 seg = seg0; seg < seg0 + b.fields; ++seg) {
            if (OthersIn(b, seg, words, 0)) {
                out.push_back(*r);
                break;
            }
        }
    }
}

int PartsFor(const Buffer& b, qint64 chars, int asked)
{
    int parts = asked;
    if (parts <= 0) {
        const int cores = int(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
        parts = int(std::clamp<qint64>(chars / kCharsPerPart, 1, cores));
    }
    return std::max(1, std::min(parts, b.rows));
}

// The last buffer built and the last search made, for one kind.
struct Kept {
    std::mutex mutex;
    std::shared_ptr<Buffer> buffer;
    quint64 lastVersion = 0;
    std::vector<QString> lastWords;
    std::shared_ptr<const std::vector<int>> lastHits;
};

Kept& kept(const Kind& kind)
{
    static Kept replies;
    static Kept attachments;
    return &kind == &kAttachmentNames ? attachments : replies;
}

// Every row found for `before` is also found for `after` when each word of
// `before` lies inside some word of `after`: a field holding the longer
// word holds the shorter one too.
bool Narrows(const std::vector<QString>& before, const std::vector<QString>& after)
{
    return !before.empty() && std::all_of(before.begin(), before.end(), [&](const QString& old) {
        return std::any_of(after.begin(), after.end(), [&](const QString& w) { return w.contains(old); });
    });
}

// The stored rows of `table` with one field of `kind` that holds every word.
// The first word is scanned for, the others only looked for in the fields
// where it stands.
std::vector<int> FindRows(const MemTable& table, const Kind& kind, const std::vector<QString>& words, int parts)
{
    if (words.empty()) {
        std::vector<int> all(std::size_t(table.TotalRowCount()));
        for (int r = 0; r < int(all.size()); ++r)
            all[std::size_t(r)] = r;
        return all;
    }

    const quint64 version = table.ContentVersion();
    std::shared_ptr<const Buffer> buffer;
    std::shared_ptr<const std::vector<int>> previous;
    {
        Kept& k = kept(kind);
        std::lock_guard lock(k.mutex);
        if (!k.buffer || k.buffer->version != version) {
            // A buffer still scanned by another search stays with it.
            if (!k.buffer || k.buffer.use_count() > 1)
                k.buffer = std::make_shared<Buffer>();
            try {
                BuildBuffer(table, kind, k.buffer.get());
            } catch (...) {
                k.buffer.reset();
                throw;
            }
        }
        buffer = k.buffer;
        if (k.lastHits && k.lastVersion == version && Narrows(k.lastWords, words))
            previous = k.lastHits;
    }
    const Buffer& b = *buffer;

    std::vector<int> hits;
    if (b.fields > 0 && b.rows > 0) {
        std::vector<std::vector<int>> found;
        if (previous) {
            const std::vector<int>& rows = *previous;
            const int n = int(rows.size());
            // A rough measure of the characters the candidates hold.
            const qint64 chars = b.rows ? qint64(b.text.size()) / b.rows * n : 0;
            const int count = std::min(PartsFor(b, chars, parts), std::max(1, n));
            found.resize(std::size_t(count));
            RunPartsOnWorkers(count, [&](int p) {
                const int from = int(qint64(n) * p / count);
                const int to = int(qint64(n) * (p + 1) / count);
                CheckRows(b, rows.data() + from, rows.data() + to, words, found[std::size_t(p)]);
            });
        } else {
            const int count = PartsFor(b, qint64(b.text.size()), parts);
            found.resize(std::size_t(count));
            RunPartsOnWorkers(count, [&](int p) {
                const int from = int(qint64(b.rows) * p / count);
                const int to = int(qint64(b.rows) * (p + 1) / count);
                ScanRows(b, from, to, words, found[std::size_t(p)]);
            });
        }
        std::size_t total = 0;
        for (const auto& part : found)
            total += part.size();
        hits.reserve(total);
        for (const auto& part : found)
            hits.insert(hits.end(), part.begin(), part.end());
    }

    Kept& k = kept(kind);
    std::lock_guard lock(k.mutex);
    k.lastVersion = version;
    k.lastWords = words;
    k.lastHits = std::make_shared<const std::vector<int>>(hits);
    return hits;
}

} // namespace

std::vector<int> FindMatchingRows(const MemTable& table, const QString& searchText, int parts)
{
    // The longest word first (SearchWords).
    return FindRows(table, kReplyFields, SearchWords(searchText), parts);
}

std::vector<int> FindMatchingAttachments(const MemTable& table, const QString& text, int parts)
{
    std::vector<QString> words;
    if (!text.isEmpty())
        words.push_back(text.toUpper());
    return FindRows(table, kAttachmentNames, words, parts);
}
