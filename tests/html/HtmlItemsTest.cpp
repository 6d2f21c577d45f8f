/*
 * Checks the node tree that THtmlItem::ParseHtml builds from HTML text and the two ways it is
 * printed. Parsing splits the text into tag nodes and text nodes, each with one-based UTF-16
 * positions. An end tag folds every top-level node after its matching open node into that node; an
 * end tag with no match is dropped. GetFormatedHtmlText prints one node per CRLF line, indented by
 * depth, while GetHtmlText joins the inner text of closed leaves. The last tests pin the list
 * underneath: FindOpenItem's backward search, and TSimpleList's popping, freeing and reentrant
 * locking.
 */
#include "html/HtmlItems.h"

#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One layout check. name labels a failure, html is parsed, iSpace goes to GetFormatedHtmlText, and
// expected is its exact output, including the leading CRLF.
struct LayoutCase {
    const char* name;
    QString html;
    int iSpace;
    QString expected;
};

// Layouts written from the tree rules: end tags fold the top-level nodes
// after their open node; one-letter tags have an empty name, so "</P>"
// closes the text run (or the "<P>") before it.
TEST(HtmlItems, PrintsOneNodePerLineWithCrLf)
{
    // The indent is 4 blanks times iSpace for each depth level, with the top node at depth 0. With
    // iSpace 2, <em> under <html> gets 8 blanks and its text x gets 16. A closed node keeps its
    // end tag on its own line, except when the end tag closed a text run; then it stays on that
    // run's line, as in "hello</P>".
    const LayoutCase cases[] = {
        {"paragraph: </P> closes the text run", "<html><P>hello</P></html>", 0,
         "\r\n<html>\r\n<P>\r\nhello</P>\r\n</html>\r\n"},
        {"nested div with a one-letter b", "<html><div><b>x</b></div></html>", 0,
         "\r\n<html>\r\n<div>\r\n<b>\r\nx</b>\r\n</div>\r\n</html>\r\n"},
        {"two-letter element with a text child", "<html><div><em>x</em></div></html>", 0,
         "\r\n<html>\r\n<div>\r\n<em>\r\nx\r\n</em>\r\n</div>\r\n</html>\r\n"},
        {"iSpace 1 indents 4 blanks per level, comment is a start tag",
         "<html><div><!-- note --><em>x</em></div></html>", 1,
         "\r\n<html>\r\n    <div>\r\n        <!-- note -->\r\n        <em>\r\n            x\r\n        </em>\r\n"
         "    </div>\r\n</html>\r\n"},
        {"iSpace 2 doubles the indent", "<html><em>x</em></html>", 2,
         "\r\n<html>\r\n        <em>\r\n                x\r\n        </em>\r\n</html>\r\n"},
        {"a '>' inside a comment ends the tag", "<html><!-- a>b --></html>", 0,
         "\r\n<html>\r\n<!-- a>\r\nb -->\r\n</html>\r\n"},
        {"</P> closes an empty-named <P> after a <BR>", "<html><P><BR></P></html>", 0,
         "\r\n<html>\r\n<P>\r\n<BR>\r\n</P>\r\n</html>\r\n"},
        {"P with attributes is named P and stays open", "<html><P class=x>a</P></html>", 0,
         "\r\n<html>\r\n<P class=x>\r\na</P>\r\n</html>\r\n"},
        {"end tag without an open element leaves no trace", "<html>a</xx>b</html>", 0,
         "\r\n<html>\r\na\r\nb\r\n</html>\r\n"},
        {"names compare in upper case", "<Div>a</DIV>", 0, "\r\n<Div>\r\na\r\n</DIV>\r\n"},
        {"closed element with nothing inside prints on one line", "<html><VIDEO src=\"v\"></VIDEO></html>", 0,
         "\r\n<html>\r\n<VIDEO src=\"v\"></VIDEO>\r\n</html>\r\n"},
        {"inner text of a leaf is the dropped end tag between", "<html><em></xx></em></html>", 0,
         "\r\n<html>\r\n<em></xx></em>\r\n</html>\r\n"},
        {"text before the first tag is the first node, after the last is lost", "lead<br>tail", 0,
         "\r\nlead\r\n<br>\r\n"},
        {"'<' as last character is no tag", "a<br>b<", 0, "\r\na\r\n<br>\r\n"},
        {"'<' as next-to-last character is no tag", "a<br>b<x", 0, "\r\na\r\n<br>\r\n"},
        {"'<' third from the end can open a tag", "a<br>b<b>", 0, "\r\na\r\n<br>\r\nb\r\n<b>\r\n"},
        {"no tag at all keeps nothing", "x<>", 0, ""},
        {"unclosed elements stay leaves", "<html><div>a", 0, "\r\n<html>\r\n<div>\r\n"},
        {"empty text", "", 0, ""},
    };
    for (const LayoutCase& c : cases) {
        auto root = THtmlItem::ParseHtml(c.html);
        EXPECT_EQ(root->GetFormatedHtmlText(c.iSpace), c.expected) << c.name;
        // FormatHtmlText takes only the text, so it is compared only with the unindented layouts,
        // where it must agree with parse-then-print.
        if (c.iSpace == 0) {
            EXPECT_EQ(FormatHtmlText(c.html), c.expected) << c.name;
        }
    }
}

TEST(HtmlItems, GetHtmlTextJoinsClosedLeavesInTextOrder)
{
    // Each of three closed leaves holds only a dropped end tag: span holds "</xx>", code inside em
    // holds "</yy>", and font holds "</zz>". The join keeps text order with CRLF between pieces,
    // and the empty inner text of t adds no separator.
    const QString html = QStringLiteral(
        "<html><div><span></xx></span><em><code></yy></code></em></div><font></zz></font><P>t</P></html>");
    auto root = THtmlItem::ParseHtml(html);
    EXPECT_EQ(root->GetHtmlText(), QStringLiteral("</xx>\r\n</yy>\r\n</zz>"));

    ASSERT_EQ(root->FChildren.Count(), 1);
    const THtmlItem* htmlNode = root->FChildren[0];
    ASSERT_EQ(htmlNode->FChildren.Count(), 4); // div, font, <P>, t
    const THtmlItem* div = htmlNode->FChildren[0];
    // Names are stored upper-cased, so the tag written "div" has FTagName "DIV".
    EXPECT_EQ(div->FTagName, QStringLiteral("DIV"));
    // On a subtree the join covers only that subtree's leaves, so font's "</zz>" is left out.
    EXPECT_EQ(div->GetHtmlText(), QStringLiteral("</xx>\r\n</yy>"));
    EXPECT_EQ(div->FParent, htmlNode);
    // "</P>" closed the text run t, whose inner text is empty.
    const THtmlItem* t = htmlNode->FChildren[3];
    EXPECT_EQ(t->Taghead, QStringLiteral("t"));
    EXPECT_EQ(t->TagTail, QStringLiteral("</P>"));
    EXPECT_EQ(t->GetHtmlText(), QString());
}

TEST(HtmlItems, PositionsAreOneBasedOverUtf16)
{
    // U+1F600 takes two UTF-16 positions.
    const QString html = QString::fromUtf8("\xF0\x9F\x98\x80<em>x</em>");
    auto root = THtmlItem::ParseHtml(html);
    ASSERT_EQ(root->FChildren.Count(), 2);
    const THtmlItem* text = root->FChildren[0];
    EXPECT_TRUE(text->FTagName.isEmpty());
    // Positions count UTF-16 units from 1, and both ends are included. The emoji fills 1 to 2,
    // "<em>" fills 3 to 6, x sits at 7 with begin equal to end, and "</em>" fills 8 to 12.
    EXPECT_EQ(text->TagHeadBegin, 1);
    EXPECT_EQ(text->TagHeadEnd, 2);
    const THtmlItem* em = root->FChildren[1];
    EXPECT_EQ(em->FTagName, QStringLiteral("EM"));
    EXPECT_EQ(em->TagHeadBegin, 3);
    EXPECT_EQ(em->TagHeadEnd, 6);
    EXPECT_EQ(em->TagTail, QStringLiteral("</em>"));
    EXPECT_EQ(em->TagTailBegin, 8);
    EXPECT_EQ(em->TagTailEnd, 12);
    ASSERT_EQ(em->FChildren.Count(), 1);
    EXPECT_EQ(em->FChildren[0]->TagHeadBegin, 7);
    EXPECT_EQ(em->FChildren[0]->TagHeadEnd, 7);
    // Only the root holds the source text; the child nodes keep FHtml empty.
    EXPECT_EQ(root->FHtml, html);
    EXPECT_TRUE(root->FChildren[1]->FHtml.isEmpty());
}

TEST(HtmlItems, FindOpenItemSearchesFromTheEnd)
{
    // Nothing is closed: every node stays at the top level.
    auto root = THtmlItem::ParseHtml(QStringLiteral("<P>a<DIV>b<P>c<BR>"));
    // The nodes in order are <P> 0, a 1, <DIV> 2, b 3, <P> 4, c 5 and <BR> 6. The one-letter <P>
    // has an empty name, so a backward search for the empty name meets c at 5 before the <P> at 4.
    // Names compare case-sensitively against the stored upper case, so "div" is not found.
    const THtmlItemList& top = root->FChildren;
    ASSERT_EQ(top.Count(), 7);
    EXPECT_EQ(top.FindOpenItem(QString()), 5);      // the text run c
    EXPECT_EQ(top.FindOpenItem(QStringLiteral("DIV")), 2);
    EXPECT_EQ(top.FindOpenItem(QStringLiteral("div")), -1);
    EXPECT_EQ(top.FindOpenItem(QStringLiteral("BR")), 6);
    EXPECT_EQ(top.FindOpenItem(QStringLiteral("SPAN")), -1);
}

TEST(HtmlItems, DeepNestingNeitherRecursesNorCrashes)
{
    // Each level folds into the one before it: a chain as deep as the text
    // is long.
    const int depth = 60000;
    QString html;
    html.reserve(depth * 9 + 1);
    for (int i = 0; i < depth; ++i)
        html += QStringLiteral("<em>");
    html += u'x';
    for (int i = 0; i < depth; ++i)
        html += QStringLiteral("</em>");
    html += QStringLiteral("<br>");

    // Each "</em>" closes the nearest open EM, which then holds the chain already built, so the
    // tree nests 60000 levels deep; "<br>" is the second top-level node.
    auto root = THtmlItem::ParseHtml(html);
    ASSERT_EQ(root->FChildren.Count(), 2);
    const QString printed = root->GetFormatedHtmlText(0);
    EXPECT_TRUE(printed.startsWith(QStringLiteral("\r\n<em>\r\n<em>\r\n")));
    EXPECT_TRUE(printed.endsWith(QStringLiteral("</em>\r\n</em>\r\n<br>\r\n")));
    // The lines are the leading CRLF, 60000 "<em>" lines, x, 60000 "</em>" lines and "<br>", which
    // gives 2 × 60000 + 3 CRLFs.
    EXPECT_EQ(printed.count(QStringLiteral("\r\n")), 2 * depth + 3);
    // The only leaf, x, has no end tag of its own, so the join is empty.
    EXPECT_EQ(root->GetHtmlText(), QString());
    // Resetting here runs the destruction of the 60000-deep chain inside the test body, before the
    // second parse.
    root.reset(); // frees the chain

    // Many open nodes, then many end tags that close nothing.
    QString flat;
    for (int i = 0; i < 20000; ++i)
        flat += QStringLiteral("<p1>a");
    for (int i = 0; i < 20000; ++i)
        flat += QStringLiteral("</xx>");
    flat += QStringLiteral("<br>");
    // Each "<p1>a" adds two top-level nodes, P1 and a text run. No "</xx>" finds an open XX, so
    // the count is 2 × 20000 + 1 for "<br>" = 40001.
    EXPECT_EQ(THtmlItem::ParseHtml(flat)->FChildren.Count(), 40001);
}

// A list that records what it frees.
class RecordingList : public TSimpleList<int*> {
public:
    // freeItems goes into the base's FNeedFreeItem, the switch these tests use to tell an owning
    // list from a borrowing one.
    explicit RecordingList(bool freeItems) { FNeedFreeItem = freeItems; }
    // Clearing in this destructor lets the FreeItem override record the items still held; once the
    // base destructor runs, the override is no longer called.
    ~RecordingList() override { ClearAndFreeAllItems(); }
    std::vector<int> freed;

protected:
    // Records the value before deleting it, so tests can check which items were freed and in what
    // order.
    void FreeItem(int* item) override
    {
        freed.push_back(*item);
        delete item;
    }
};

TEST(SimpleList, PopsWithoutFreeingAndIgnoresIndexesOutside)
{
    RecordingList list(true);
    for (int i = 0; i < 4; ++i)
        list.Add(new int(i));

    // Indexes -1 and Count() lie just outside the range; both return null and leave all four items
    // in place.
    EXPECT_EQ(list.PopByIndex(-1), nullptr);
    EXPECT_EQ(list.PopByIndex(list.Count()), nullptr);
    ASSERT_EQ(list.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*list[i], i);

    // Pops hand items to the caller without FreeItem. From [0,1,2,3] they take 0 first, then 3
    // last, then 1 at index 0, leaving [2] for the destructor to free.
    std::unique_ptr<int> first(list.PopFirst());
    std::unique_ptr<int> last(list.PopLast());
    std::unique_ptr<int> second(list.PopByIndex(0));
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(*last, 3);
    EXPECT_EQ(*second, 1);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.freed.empty());

    RecordingList empty(true);
    EXPECT_EQ(empty.PopFirst(), nullptr);
    EXPECT_EQ(empty.PopLast(), nullptr);
}

TEST(SimpleList, ClearAndFreeAllItemsFreesInOrderWhenItOwns)
{
    RecordingList owning(true);
    // The current index is set to 2 before any item exists. Clearing resets it to -1 on this
    // owning list, but leaves the borrowing list's 1 in place below.
    owning.SetCurIndexPos(2);
    for (int i = 0; i < 3; ++i)
        owning.Add(new int(i));
    owning.ClearAndFreeAllItems();
    EXPECT_EQ(owning.freed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(owning.Count(), 0);
    EXPECT_EQ(owning.CurIndexPos(), -1);

    int kept[2] = {7, 8};
    // A borrowing list holds stack values here, so FreeItem must never run and freed stays empty.
    RecordingList borrowing(false);
    borrowing.SetCurIndexPos(1);
    borrowing.Add(&kept[0]);
    borrowing.Add(&kept[1]);
    borrowing.ClearAndFreeAllItems();
    EXPECT_TRUE(borrowing.freed.empty());
    EXPECT_EQ(borrowing.Count(), 0);
    EXPECT_EQ(borrowing.CurIndexPos(), 1);
}

TEST(SimpleList, LockIsReentrant)
{
    RecordingList list(true);
    // Two Lock calls from one thread must not block, and the Add between them runs while the lock
    // is held.
    list.Lock();
    list.Lock();
    list.Add(new int(1));
    list.Unlock();
    list.Unlock();
    EXPECT_EQ(list.Count(), 1);
}

} // namespace
