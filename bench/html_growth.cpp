// Growth of the HTML work on hostile reply HTML. A library written by others
// may hold replies made to stall whoever reads them; each input below is
// timed at a few sizes, and the time per unit of input should stay flat
// (linear growth):
//
//     build/bench/html_growth
//
// attributes:  one <img> with n attributes
// pictures:    n times "<p><img src=...></p>"
// nesting:     n nested <div> elements around one word
//
// load:      what the folder load does with a reply: the segment split
//            (ContentHtmlToSegments, mode 2), the picture and video marks
//            (mode 3 and MarkMediaTags) and SanitizeContentHtml.
// cfhtml:    the CF_HTML payload of the reply (htmltoHtmlformat).
// tagtree:   the tag tree printed one element per line (FormatHtmlText).

#include "chatclient/ClipboardPayloads.h"
#include "core/FilePaths.h"
#include "html/ContentEncoding.h"
#include "html/HtmlItems.h"

#include <benchmark/benchmark.h>

namespace {

QString ManyAttributes(int n)
{
    QString html = QStringLiteral("<img src=\"file:///nowhere/x.png\"");
    for (int i = 0; i < n; ++i)
        html += QStringLiteral(" a%1=\"%1\"").arg(i);
    return html + u'>';
}

QString ManyPictures(int n)
{
    QString html;
    for (int i = 0; i < n; ++i)
        html += QStringLiteral("<p><img src=\"file:///nowhere/x%1.png\"></p>").arg(i);
    return html;
}

QString DeepNesting(int n)
{
    return QStringLiteral("<div>").repeated(n) + QStringLiteral("x") + QStringLiteral("</div>").repeated(n);
}

QString (*const kInputs[])(int) = {ManyAttributes, ManyPictures, DeepNesting};

void Load(benchmark::State& state, int input)
{
    const QString html = kInputs[input](int(state.range(0)));
    for (auto _ : state) {
        QString normal = html, text, path, files;
        ContentHtmlToSegments(normal, text, path, files, ContentMode::Segments, HtmlOrigin::Stored);
        QString tags, unusedText, unusedPath, tagHtml = html;
        ContentHtmlToSegments(tagHtml, unusedText, unusedPath, tags, ContentMode::Tags, HtmlOrigin::Stored);
        benchmark::DoNotOptimize(SanitizeContentHtml(MarkMediaTags(html)));
    }
    state.SetComplexityN(state.range(0));
}

void CfHtml(benchmark::State& state, int input)
{
    const QString html = kInputs[input](int(state.range(0)));
    PayloadContext context;
    context.prompt = [](const QString&) { return false; };
    for (auto _ : state) {
        QString payload;
        htmltoHtmlformat(html, true, payload, context);
        benchmark::DoNotOptimize(payload);
    }
    state.SetComplexityN(state.range(0));
}

void TagTree(benchmark::State& state, int input)
{
    const QString html = kInputs[input](int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatHtmlText(QStringLiteral("<html>") + html + QStringLiteral("</html>")));
    state.SetComplexityN(state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

} // namespace

BENCHMARK_CAPTURE(Load, attributes, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(Load, pictures, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(Load, nesting, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(CfHtml, attributes, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(CfHtml, pictures, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(CfHtml, nesting, 2)->Apply(Sizes);
BENCHMARK_CAPTURE(TagTree, attributes, 0)->Apply(Sizes);
BENCHMARK_CAPTURE(TagTree, pictures, 1)->Apply(Sizes);
BENCHMARK_CAPTURE(TagTree, nesting, 2)->Apply(Sizes);

BENCHMARK_MAIN();
