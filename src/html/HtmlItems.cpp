#include "html/HtmlItems.h"

#include <QHash>

#include <vector>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

bool isNameBreak(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

// ---- THtmlItemList ----

THtmlItemList::~THtmlItemList()
{
    ClearAndFreeAllItems();
}

int THtmlItemList::FindOpenItem(const QString& tagName) const
{
    for (int i = Count() - 1; i >= 0; --i) {
        const THtmlItem* item = items_.at(i);
        if (item->TagTail.isEmpty() && item->FTagName == tagName)
            return i;
    }
    return -1;
}

void THtmlItemList::FreeItem(THtmlItem* item)
{
    delete item;
}

// ---- THtmlItem ----

THtmlItem::THtmlItem() = default;

// The subtree is taken apart with a work list, so that freeing a deep tree
// does not recurse: every node is emptied of its children before it is
// deleted.
THtmlItem::~THtmlItem()
{
    std::vector<THtmlItem*> pending;
    const auto takeChildren = [&pending](THtmlItem* node) {
        while (node->FChildren.Count() > 0)
            pending.push_back(node->FChildren.PopLast());
    };
    takeChildren(this);
    while (!pending.empty()) {
        THtmlItem* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        takeChildren(node);
        delete node;
    }
}

const THtmlItem* THtmlItem::root() const
{
    const THtmlItem* node = this;
    while (node->FParent)
        node = node->FParent;
    return node;
}

QString THtmlItem::innerText(const QString& rootHtml) const
{
    // From TagHeadEnd + 1 to TagTailBegin - 1, 1-based.
    const int length = TagTailBegin - 1 - TagHeadEnd;
    if (length <= 0 || TagHeadEnd < 0)
        return QString();
    return rootHtml.mid(TagHeadEnd, length);
}

QString THtmlItem::GetFormatedHtmlText(int iSpace)
{
    const QString& rootHtml = root()->FHtml;
    const auto indent = [iSpace](int level) {
        const long long blanks = 4LL * iSpace * level;
        return blanks > 0 ? QString(qsizetype(blanks), u' ') : QString();
    };
    const auto leafText = [&](const THtmlItem* node) {
        if (!node->TagTail.isEmpty())
            return indent(node->FLevel) + node->Taghead + node->innerText(rootHtml) + node->TagTail;
        return indent(node->FLevel) + node->Taghead;
    };
    if (FChildren.Count() == 0)
        return leafText(this);

    // Written front to back: a node with children writes its head line,
    // then its children's lines (empty ones left out) and then its tail line.
    struct Frame {
        THtmlItem* node;
        int next = 0;
        bool wrote = false; // a child line has been written
    };
    QString out = indent(FLevel) + Taghead + kCrLf;
    std::vector<Frame> stack{Frame{this}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.node->FChildren.Count()) {
            THtmlItem* child = frame.node->FChildren[frame.next++];
            child->FLevel = frame.node->FLevel + 1;
            if (child->FChildren.Count() == 0) {
                const QString line = leafText(child);
                if (line.isEmpty())
                    continue;
                if (frame.wrote)
                    out += kCrLf;
                frame.wrote = true;
                out += line;
            } else {
                if (frame.wrote)
                    out += kCrLf;
                frame.wrote = true;
                out += indent(child->FLevel) + child->Taghead + kCrLf;
                stack.push_back(Frame{child}); // `frame` is invalid from here
            }
            continue;
        }
        out += kCrLf + indent(frame.node->FLevel) + frame.node->TagTail;
        stack.pop_back();
    }
    return out;
}

QString THtmlItem::GetHtmlText() const
{
    const QString& rootHtml = root()->FHtml;
    QString out;
    std::vector<const THtmlItem*> stack{this};
    while (!stack.empty()) {
        const THtmlItem* node = stack.back();
        stack.pop_back();
        const int count = node->FChildren.Count();
        if (count == 0 && !node->TagTail.isEmpty()) {
            const QString text = node->innerText(rootHtml);
            if (!text.isEmpty()) {
                if (!out.isEmpty())
                    out += kCrLf;
                out += text;
            }
        }
        for (int i = count - 1; i >= 0; --i)
            stack.push_back(node->FChildren[i]);
    }
    return out;
}

bool FindNextTag(const QString& text, int from, int& lt, int& gt)
{
    const int length = int(text.size());
    const qsizetype open = text.indexOf(u'<', qMax(from, 1) - 1);
    if (open < 0)
        return false;
    lt = int(open) + 1;
    if (lt + 1 >= length)
        return false;
    const qsizetype close = text.indexOf(u'>', lt); // at or after lt + 1 (1-based)
    if (close < 0)
        return false;
    gt = int(close) + 1;
    return true;
}

QString ReadTagName(const QString& tag, int from)
{
    const int length = int(tag.size());
    int s = qMax(from, 1);
    while (s <= length && isNameBreak(tag[s - 1]))
        ++s;
    if (s + 1 >= length)
        return QString();
    int e = s + 1;
    while (e <= length && !isNameBreak(tag[e - 1]) && tag[e - 1] != u'>')
        ++e;
    return tag.mid(s - 1, e - s);
}

// The nodes are appended flat to the root; an end tag folds the nodes after
// its open node into it. Which node an end tag closes is the last open
// top-level node of its name (FindOpenItem); the open top-level nodes are
// kept in one stack per name so that finding it does not scan the root's
// children again for every end tag.
std::unique_ptr<THtmlItem> THtmlItem::ParseHtml(const QString& html)
{
    auto rootNode = std::make_unique<THtmlItem>();
    THtmlItem* const root = rootNode.get();
    root->FHtml = html;
    THtmlItemList& top = root->FChildren;
    QHash<QString, QList<int>> open; // name -> indexes of open top-level nodes, ascending

    const int length = int(html.size());
    int pos = 1;
    while (pos < length) {
        int lt = 0, gt = 0;
        if (!FindNextTag(html, pos, lt, gt))
            break;
        if (pos < lt) {
            auto* text = new THtmlItem;
            text->Taghead = html.mid(pos - 1, lt - pos);
            text->TagHeadBegin = pos;
            text->TagHeadEnd = lt - 1;
            text->FParent = root;
            open[QString()].append(top.Count());
            top.Add(text);
        }
        pos = gt + 1;
        const QString tag = html.mid(lt - 1, gt - lt + 1);
        if (tag[1] != u'/') {
            auto* node = new THtmlItem;
            node->FTagName = ReadTagName(tag, 2).toUpper();
            node->Taghead = tag;
            node->TagHeadBegin = lt;
            node->TagHeadEnd = gt;
            node->FParent = root;
            open[node->FTagName].append(top.Count());
            top.Add(node);
            continue;
        }
        const QString name = ReadTagName(tag, 3).toUpper();
        const auto stack = open.find(name);
        if (stack == open.end() || stack->isEmpty())
            continue; // closes nothing
        const int index = stack->last();
        THtmlItem* const node = top[index];
        node->TagTail = tag;
        node->TagTailBegin = lt;
        node->TagTailEnd = gt;

        // The nodes after it, from the last one back, leave the root and go
        // in front of its children, keeping their order.
        std::vector<THtmlItem*> moved;
        while (top.Count() - 1 > index) {
            THtmlItem* child = top.PopLast();
            if (child->TagTail.isEmpty())
                open[child->FTagName].removeLast();
            child->FParent = node;
            moved.push_back(child);
        }
        open[name].removeLast();
        int at = 0;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            node->FChildren.Insert(at++, *it);
    }
    return rootNode;
}

QString FormatHtmlText(const QString& html)
{
    return THtmlItem::ParseHtml(html)->GetFormatedHtmlText(0);
}
