#pragma once

// A small, forgiving HTML splitter: it cuts a reply's HTML into a tree of
// tags and text runs and prints it again with one node per line. The
// clipboard payload builders and the send routes print "<html>...</html>"
// of a reply with FormatHtmlText and read the lines to tell text runs from
// pictures, videos and files, so the quirks below are relied upon:
// - a tag name is read only when it is longer than one character: "<P>",
//   "</P>" and "<B>" have an empty name, "<BR>", "<hr>" and "<P class=x>"
//   do not;
// - an end tag closes the last still-open node of its name among the
//   top-level nodes and takes every top-level node after it as its
//   children; an empty name matches text runs too, so "</P>" usually closes
//   the text run before it;
// - an end tag that closes nothing is dropped, and the text after the last
//   tag is not kept.
// Positions are 1-based over the UTF-16 text.
//
// Deep nesting never recurses: building, printing and freeing a tree walk
// it with explicit stacks.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

// An owning list. Items are removed without being freed by the Pop
// operations; ClearAndFreeAllItems and the destructor free them through
// FreeItem, which does nothing here. A subclass whose FreeItem frees must
// call ClearAndFreeAllItems in its own destructor (the base's destructor
// cannot reach the subclass's FreeItem any more).
template <typename T>
class TSimpleList {
public:
    TSimpleList() = default;
    virtual ~TSimpleList() { freeItems(); }

    TSimpleList(const TSimpleList&) = delete;
    TSimpleList& operator=(const TSimpleList&) = delete;

    int Count() const { return int(items_.size()); }
    T Item(int index) const { return items_.at(index); }
    T operator[](int index) const { return items_.at(index); }
    int IndexOf(const T& item) const { return int(items_.indexOf(item)); }

    void Add(T item) { items_.append(item); }
    void Insert(int index, T item) { items_.insert(index, item); }
    // Removes without freeing.
    void Delete(int index) { items_.removeAt(index); }
    // Empties the list without freeing.
    void Clear() { items_.clear(); }

    // The item at 0, Count - 1 or index, removed without being freed; T{}
    // (nullptr for lists of pointers) when the index lies outside
    // 0..Count - 1, and the list stays as it was.
    T PopFirst() { return PopByIndex(0); }
    T PopLast() { return PopByIndex(Count() - 1); }
    T PopByIndex(int index)
    {
        if (index < 0 || index >= Count())
            return T{};
        return items_.takeAt(index);
    }

    // Frees the items (when the list frees its items) and empties it.
    void ClearAndFreeAllItems()
    {
        freeItems();
        items_.clear();
    }

    int CurIndexPos() const { return curIndexPos_; }
    void SetCurIndexPos(int pos) { curIndexPos_ = pos; }

    // For callers that share the list between threads; re-entrant, waits
    // without time-out.
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

protected:
    virtual void FreeItem(T item) { (void)item; }

    bool FNeedFreeItem = true;
    QList<T> items_;

private:
    void freeItems()
    {
        if (!FNeedFreeItem)
            return;
        curIndexPos_ = -1;
        for (const T& item : items_)
            FreeItem(item);
    }

    int curIndexPos_ = -1;
    std::recursive_mutex mutex_;
};

class THtmlItem;

// The children of a node; owns them.
class THtmlItemList : public TSimpleList<THtmlItem*> {
public:
    THtmlItemList() = default;
    ~THtmlItemList() override;

    // From the last node to the first: the index of the first node whose
    // TagTail is empty and whose FTagName equals tagName; -1 when none.
    int FindOpenItem(const QString& tagName) const;

protected:
    void FreeItem(THtmlItem* item) override;
};

class THtmlItem {
public:
    THtmlItem();
    ~THtmlItem();

    THtmlItem(const THtmlItem&) = delete;
    THtmlItem& operator=(const THtmlItem&) = delete;

    QString FTagName;     // upper case; empty for text runs and one-letter tags
    QString Taghead;      // the start tag ("<" to ">"), or the text run
    QString TagTail;      // the end tag; empty while open or when it has none
    int TagHeadBegin = 0; // 1-based first and last positions of Taghead
    int TagHeadEnd = 0;
    int TagTailBegin = 0; // 1-based first and last positions of TagTail
    int TagTailEnd = 0;
    int FLevel = -1;      // indentation level, set on the children a print visits
    THtmlItemList FChildren;
    THtmlItem* FParent = nullptr;
    QString FHtml;        // the parsed text; on the root only

    // The subtree one node per line: a node with children as its head, the
    // children's lines and its tail, each on its own line; a closed leaf as
    // head, inner text and tail on one line; anything else as its head.
    // Lines are indented by 4 x iSpace blanks per level and joined by CR
    // LF; the root prints as CR LF + its children's lines + CR LF.
    QString GetFormatedHtmlText(int iSpace);

    // The inner texts of the closed leaves of the subtree (non-empty ones),
    // in text order, joined by CR LF.
    QString GetHtmlText() const;

    // A new root holding the tree of html.
    static std::unique_ptr<THtmlItem> ParseHtml(const QString& html);

private:
    // The text between head and tail, read from the root's FHtml.
    QString innerText(const QString& rootHtml) const;
    const THtmlItem* root() const;
};

// The tree of html printed with GetFormatedHtmlText(0).
QString FormatHtmlText(const QString& html);

// The scanning steps of ParseHtml, 1-based like it.
// The next tag at or after `from`: the first "<" there (lt) and the first
// ">" after it (gt). None when there is no "<", when that "<" is one of the
// last two characters, or when no ">" follows.
bool FindNextTag(const QString& text, int from, int& lt, int& gt);
// The name in a tag text, read from `from` (2 for a start tag, 3 for an end
// tag) after blanks, TABs, CRs and LFs, up to the next of those or ">";
// empty when the name would start at the tag's last or next-to-last
// character.
QString ReadTagName(const QString& tag, int from);
