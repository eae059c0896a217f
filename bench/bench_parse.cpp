// Parses and walks a generated page of about 1 MB with the walk pause at 0.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/link_walk.h"

namespace {

// The generator has a fixed seed, and the standard fixes what mt19937 yields for it, so each run
// parses the same page and timings can be compared. The size is tested before a fragment is added,
// so the page ends slightly above the number of bytes asked for.
std::string MakePage(std::size_t bytes) {
    std::mt19937 random(42);
    std::string page =
        "<!DOCTYPE html>\n<html><head><title>Bench &amp; page</title></head><body>\n";
    int n = 0;
    while (page.size() < bytes) {
        switch (random() % 6) {
        case 0:
            page += "<p class=\"text\">Lorem ipsum dolor sit amet, &eacute;l&egrave;ve &#169; "
                    "consectetur adipiscing elit.</p>\n";
            break;
        case 1:
            // The number appears twice in this fragment, so it is raised after the statement; the
            // fragments that use it once raise it in place.
            page += "<a href=\"page" + std::to_string(n) + ".html\" title=\"t\">Link number " +
                    std::to_string(n) + "</a>\n";
            ++n;
            break;
        case 2:
            page += "<img src=\"img/pic" + std::to_string(n++) + ".png\" alt=\"picture\">\n";
            break;
        case 3:
            page += "<a href=\"../up/doc.html#sec" + std::to_string(n++) + "\"><b>Bold</b></a>\n";
            break;
        case 4:
            page += "<a href=\"mailto:someone@example.invalid\">Mail us</a> <!-- note -->\n";
            break;
        default:
            page += "<div><span>x &lt; y &amp;&amp; z &gt; w</span></div>\n";
            break;
        }
    }
    return page + "</body></html>\n";
}

// The page is built once, outside the timed loop, while each pass makes its own parser, so no
// parse starts from the state of the one before.
void BM_ParseAndWalk(benchmark::State& state) {
    const std::string page = MakePage(1 << 20);
    const ypk::UrlParts node("http://bench.invalid/dir/index.html");
    ypk::LinkWalkOptions options;
    options.pause = std::chrono::milliseconds(0);
    std::int64_t links = 0;
    for (auto _ : state) {
        ypk::HtmlParser parser;
        parser.setHtml(page);
        parser.parse();
        // The callback owns the node it is handed, so the node is freed when the callback returns
        // and that cost is part of the timing.
        links += ypk::walkLinks(parser, node, options, [](std::unique_ptr<ypk::UrlNode> c) {
            benchmark::DoNotOptimize(c.get());
            return true;
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    // The links are summed over the whole run, so dividing by the iterations gives the links of
    // one pass.
    state.counters["links"] =
        benchmark::Counter(static_cast<double>(links) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ParseAndWalk)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
