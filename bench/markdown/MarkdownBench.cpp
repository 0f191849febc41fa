// Parsing a 100 KB reply, building the widgets of a 20 KB reply, and a 20 KB reply streamed in 200
// chunks (each chunk one update that rebuilds only changed blocks). With KV_MARKDOWN_SAMPLE=PATH the
// program writes the 100 KB reply to PATH and exits, for the side-by-side run of the cmark-gfm
// command (run.sh).

#include "app/conversation/markdown/CodeBlockView.h"
#include "app/conversation/markdown/MarkdownDocument.h"
#include "app/conversation/markdown/MarkdownView.h"

#include <benchmark/benchmark.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A reply of about `bytes` bytes mixing what agents write: paragraphs with inline styles and links,
// lists, tables and fenced code.
std::string reply(std::size_t bytes) {
    std::string text;
    for (int section = 0; text.size() < bytes; ++section) {
        text += "## Section " + std::to_string(section) + "\n\n";
        text += "The agent opened **the page** and found *three* results, see "
                "[the source](https://example.org/" +
                std::to_string(section) +
                ") and `config.json`.\n"
                "A second line follows the first one without a blank line between them.\n\n";
        text += "- first point with ~~old~~ new text\n- second point\n  - nested detail\n- [x] done item\n\n";
        text += "| Name | Value | Note |\n|---|---|---|\n| alpha | 1 | fine |\n| beta | 2 | <b>raw</b> |\n\n";
        text += "```swift\nlet items = [1, 2, 3]\nfor item in items {\n    print(item * 2)\n}\n```\n\n";
        text += "> A quoted remark about https://example.org/page.\n\n";
    }
    return text;
}

// A reply of about `bytes` bytes of one kind of block: to see which kind costs what.
std::string replyOf(std::size_t bytes, int kind) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        switch (kind) {
        case 1:
            text += "The agent opened **the page** and found *three* results, see [the "
                    "source](https://example.org/" +
                    std::to_string(i) + ") and `config.json`.\n\n";
            break;
        case 2:
            text += "```swift\nlet items = [1, 2, 3]\nfor item in items {\n    print(item * 2)\n}\n```\n\n";
            break;
        default:
            text +=
                "| Name | Value | Note |\n|---|---|---|\n| alpha | 1 | fine |\n| beta | 2 | <b>raw</b> |\n\n";
            break;
        }
    return text;
}

void BM_Parse100KB(benchmark::State& state) {
    const auto text = reply(100 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::app::parseMarkdown(text, {.lineBreaks = kv::app::LineBreaks::hard}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse100KB)->Unit(benchmark::kMillisecond);

bool haveDisplay() {
    static const bool ok = [] {
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        static Gtk::Main kit; // the gtkmm wrappers, on the GTK already started
        return true;
    }();
    return ok;
}

void BM_BuildWidgets20KB(benchmark::State& state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const auto text = reply(20 * 1024);
    for (auto _ : state) {
        Gtk::Window window;
        kv::app::MarkdownView view({.lineBreaks = kv::app::LineBreaks::hard});
        view.setText(text);
        window.add(view);
        benchmark::DoNotOptimize(view.blocksBuilt());
    }
}
BENCHMARK(BM_BuildWidgets20KB)->Unit(benchmark::kMillisecond);

// 20 KB of paragraphs only (1), code blocks only (2) or tables only (3).
void BM_BuildWidgets20KBOfOneKind(benchmark::State& state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const auto text = replyOf(20 * 1024, int(state.range(0)));
    std::size_t blocks = 0;
    for (auto _ : state) {
        Gtk::Window window;
        kv::app::MarkdownView view({.lineBreaks = kv::app::LineBreaks::hard});
        view.setText(text);
        window.add(view);
        blocks = view.blocksBuilt();
    }
    state.counters["blocks"] = double(blocks);
}
BENCHMARK(BM_BuildWidgets20KBOfOneKind)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The first picture of a 20 KB reply (1) or of 20 KB of code blocks (2) in an 800 × 600 window: the
// widgets made, laid out and painted, the code blocks in sight completed (their text views and copy
// buttons) and everything laid out and painted again: the two frames a new reply costs.
void BM_FirstFrames20KB(benchmark::State& state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const auto text = state.range(0) == 1 ? reply(20 * 1024) : replyOf(20 * 1024, 2);
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 800, 600);
    std::size_t completed = 0;
    for (auto _ : state) {
        Gtk::OffscreenWindow window;
        window.set_default_size(800, 600);
        kv::app::MarkdownView view(
            {.lineBreaks = kv::app::LineBreaks::hard, .highlighting = kv::app::Highlighting::on});
        view.setText(text);
        window.add(view);
        window.show_all();
        for (int frame = 0; frame < 2; ++frame) {
            window.check_resize();
            auto cr = Cairo::Context::create(surface);
            gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
            // The idle calls the first draw asked for (the code blocks in sight complete here).
            g_main_context_iteration(nullptr, FALSE);
        }
        state.PauseTiming();
        completed = 0;
        for (auto* child : view.get_children())
            if (auto* block = dynamic_cast<kv::app::CodeBlockView*>(child); block && block->isComplete())
                ++completed;
        state.ResumeTiming();
    }
    state.counters["code blocks completed"] = double(completed);
}
BENCHMARK(BM_FirstFrames20KB)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Stream20KBIn200Chunks(benchmark::State& state) {
    if (!haveDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    const auto text = reply(20 * 1024);
    const std::size_t chunk = (text.size() + 199) / 200;
    std::size_t built = 0;
    for (auto _ : state) {
        Gtk::Window window;
        kv::app::MarkdownView view({.lineBreaks = kv::app::LineBreaks::hard});
        window.add(view);
        for (std::size_t end = chunk; end < text.size() + chunk; end += chunk)
            view.setText(std::string_view(text).substr(0, std::min(end, text.size())));
        built += view.blocksBuilt();
    }
    // The time shown is the whole stream of 200 updates; run.sh prints it per update.
    state.counters["blocks built/update"] = static_cast<double>(built) / (state.iterations() * 200.0);
    state.counters["blocks in reply"] = static_cast<double>(kv::app::parseMarkdown(text).blocks.size());
}
BENCHMARK(BM_Stream20KBIn200Chunks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (const char* sample = std::getenv("KV_MARKDOWN_SAMPLE")) {
        std::ofstream(sample, std::ios::binary) << reply(100 * 1024);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
