#include "data/SearchFilter.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace {

// The fields a search looks at, in the order they are tried.
const std::array<const char*, 6> kSearchFields = {
    "content", "labelName", "contentPinyinHead", "labelNamePinyinHead", "contentPinyin", "labelNamePinyin",
};

// One search word, found as a literal run of UTF-16 code units. A position
// is compared in full only when the word's first and last units both stand
// there; that test runs over blocks of positions without branches, which
// the compiler turns into vector compares. Never changed after it is made,
// so one instance serves every thread.
class LiteralWord {
public:
    explicit LiteralWord(QString word) : word_(std::move(word)) {}

    qsizetype size() const { return word_.size(); }

    bool foundIn(QStringView text) const
    {
        const QStringView word(word_);
        const qsizetype n = word.size();
        if (n == 1)
            return text.contains(word.front());
        if (text.size() < n)
            return false;

        const char16_t* hay = text.utf16();
        const char16_t* w = word.utf16();
        const char16_t first = w[0];
        const char16_t last = w[n - 1];
        // The whole word at one position.
        const auto matchesAt = [&](qsizetype pos) {
            return hay[pos] == first && hay[pos + n - 1] == last && std::equal(w + 1, w + n - 1, hay + pos + 1);
        };

        // Whole blocks of positions; the last block may overlap the one
        // before it. Fields shorter than a block are walked one by one.
        constexpr int kBlock = 8;
        const qsizetype positions = text.size() - n + 1;
        const auto blockMatches = [&](qsizetype start) {
            unsigned candidates = 0;
            for (int i = 0; i < kBlock; ++i)
                candidates |= unsigned(hay[start + i] == first) & unsigned(hay[start + i + n - 1] == last);
            if (candidates) {
                for (int i = 0; i < kBlock; ++i) {
                    if (matchesAt(start + i))
                        return true;
                }
            }
            return false;
        };
        if (positions < kBlock) {
            for (qsizetype pos = 0; pos < positions; ++pos) {
                if (matchesAt(pos))
                    return true;
            }
            return false;
        }
        for (qsizetype pos = 0; pos < positions; pos += kBlock) {
            if (blockMatches(std::min(pos, positions - kBlock)))
                return true;
        }
        return false;
    }

private:
    QString word_;
};

} // namespace

std::vector<QString> SearchWords(const QString& searchText)
{
    std::vector<QString> words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= searchText.size(); ++i) {
        const bool blank = i == searchText.size() || searchText.at(i).isSpace();
        if (!blank && start < 0) {
            start = i;
        } else if (blank && start >= 0) {
            words.push_back(searchText.mid(start, i - start));
            start = -1;
        }
    }
    std::stable_sort(words.begin(), words.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return words;
}

TableFilter BuildMultiWordFilter(const QString& searchText)
{
    const std::vector<QString> texts = SearchWords(searchText);
    auto words = std::make_shared<const std::vector<LiteralWord>>(texts.begin(), texts.end());
    return [words](const MemTable& table) -> RowPredicate {
        if (words->empty())
            return [](const MemRow&) { return true; };

        // A missing column is an empty field, which holds no word.
        std::vector<int> columns;
        for (const char* name : kSearchFields) {
            const int col = table.FieldIndex(QLatin1String(name));
            if (col >= 0)
                columns.push_back(col);
        }
        return [words, columns](const MemRow& row) {
            for (const int col : columns) {
                const QString* text = row.string(col);
                if (!text)
                    continue; // null
                const bool all = std::all_of(words->begin(), words->end(),
                                             [text](const LiteralWord& word) { return word.foundIn(*text); });
                if (all)
                    return true;
            }
            return false;
        };
    };
}
