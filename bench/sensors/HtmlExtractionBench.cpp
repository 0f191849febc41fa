// bench_sensors_html: HTML extraction on generated shop pages of about 200 KB and 2 MB.
//   BM_Parse/<KB>      parsing the page into a document
//   BM_Query/<KB>      the 14-selector query on a parsed page
//   BM_Extract/<KB>    the whole of extractInteractiveElements: parse, query, unique selectors, texts
// The pages are written to $KV_BENCH_PAGES/page-<KB>.html when that folder is set.

#include "app/agents/sensors/CssSelector.h"
#include "app/agents/sensors/HTMLContentExtractor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using namespace kv::app;

// A shop page: a header with links and a search form, then product cards in nested sections until
// the page reaches `bytes`.
std::string shopPage(std::size_t bytes) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Shop</title>"
        "<style>.card{margin:4px}</style><script>var analytics = {};</script></head><body>"
        "<header class=\"top bar\"><nav><a href=\"/\">Home</a><a href=\"/deals\" class=\"nav-link\">"
        "Deals</a><a href=\"/help\" class=\"nav-link\">Help</a></nav><form action=\"/search\">"
        "<input type=\"search\" name=\"q\"><button class=\"btn btn-primary\">Go</button></form>"
        "</header><main>";
    // The size is checked only between sections, so the page ends on a whole section of ten cards
    // and overshoots `bytes` by up to one section plus the closing tags. With `bytes` at 0 it has
    // no section at all.
    for (int section = 0; page.size() < bytes; ++section) {
        page += "<section class=\"products row-" + std::to_string(section) + "\"><h2>Aisle " +
                std::to_string(section) + "</h2><div class=\"grid\">";
        for (int card = 0; card < 10; ++card) {
            // Numbers run on across sections (section 3, card 4 gives 34), which keeps item links
            // and image paths distinct over the whole page. This holds only while a section has at
            // most ten cards.
            const std::string n = std::to_string(section * 10 + card);
            page +=
                "<article class=\"card\"><div class=\"media\"><img src=\"/i/" + n + ".png\" alt=\"Item " + n +
                "\"></div><div class=\"body\"><h3><a href=\"/item/" + n + "\">Item " + n +
                "</a></h3><p class=\"price\">" + n +
                ".99</p><p>Fine kettles, toasters and mixers for every "
                "kitchen, with free delivery.</p><div class=\"actions\"><button class=\"btn add\">Add to cart"
                "</button><span class=\"wish-link-icon\" onclick=\"w(" +
                n +
                ")\">Wish</span><div role=\"button\" style=\"cursor: pointer\">Compare</div></div></div>"
                "</article>";
        }
        page += "</div></section>";
    }
    return page + "</main><footer><a href=\"/about\">About</a></footer></body></html>";
}

// Builds each size once and keeps it for the life of the process. Callers may hold the returned
// reference, because later insertions into a std::map do not move its elements. The map has no
// lock, so calls must come from one thread at a time.
const std::string& page(std::size_t kilobytes) {
    static std::map<std::size_t, std::string> pages;
    auto found = pages.find(kilobytes);
    if (found == pages.end()) {
        found = pages.emplace(kilobytes, shopPage(kilobytes * 1024)).first;
        // Reached only when the size is first built, so each file is written once per run. The
        // folder must exist already: the stream does not create it, and a failed open passes
        // silently.
        if (const char* folder = std::getenv("KV_BENCH_PAGES"))
            std::ofstream(std::filesystem::path(folder) / ("page-" + std::to_string(kilobytes) + ".html"))
                << found->second;
    }
    return found->second;
}

void BM_Parse(benchmark::State& state) {
    // Fetched before the timed loop, which keeps page generation and the optional file write out
    // of the measurement.
    const std::string& html = page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Made and destroyed inside the loop, so the time covers freeing the document as well as
        // parsing.
        HtmlDocument document(html);
        benchmark::DoNotOptimize(document.root());
    }
    // Uses the real page length, which is above the nominal 200 * 1024 = 204800 bytes for the
    // smaller page.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_Query(benchmark::State& state) {
    const HtmlDocument document(page(static_cast<std::size_t>(state.range(0))));
    const auto selector = CssSelector::parse(interactiveHtmlSelectorList);
    std::size_t found = 0;
    for (auto _ : state)
        found = selector->select(document).size();
    state.counters["elements"] = static_cast<double>(found);
}

void BM_Extract(benchmark::State& state) {
    const std::string& html = page(static_cast<std::size_t>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        // A new extractor each time, so no state held in one can shorten the next iteration.
        HTMLContentExtractor extractor(html);
        found = extractor.extractInteractiveElements().size();
    }
    state.counters["elements"] = static_cast<double>(found);
}

BENCHMARK(BM_Parse)->Arg(200)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query)->Arg(200)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)->Arg(200)->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
