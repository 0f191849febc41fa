// bench_chat [--write-swift FILE] [google benchmark flags]
//   BM_HighlightSwift       the 10,000-line Swift file through the highlighter's tokenizer into runs
//                           that own their text (bytes/s)
//   BM_HighlightSwiftSpans  the same into byte-range spans (the code block's path)
//   BM_HighlightSwiftIntoBuffer  spans and their tags applied to a text buffer holding the file
//   BM_ChatAppendFollowing/N  1,000 mixed Markdown items appended to the chat panel one by one, each
//                           laid out and scrolled to the bottom (one iteration: its time / 1000 is
//                           the time per item), with the list box that builds every row (N=0) or the
//                           list that builds the rows in view (N=1); the memory the process grew by
//                           per row is reported too (needs a display)
//   BM_ChatAppendWebKitHtml the same items as cmark-gfm HTML appended to one engine view, each
//                           scrolled to; memory counts the web processes too

#include "app/chat/AgentChatView.h"
#include "app/chat/CodeBlockHighlighter.h"
#include "app/chat/RecyclingRowList.h"
#include "app/conversation/ActionManager.h"
#include "app/ui/fake/FakeAppearance.h"
#include "app/ui/fake/ManualTimers.h"
#include "app/window/SnapshotManager.h"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <dirent.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace {

using namespace kv::app;

std::string swiftFile(int lines) {
    const char* block[] = {
        "// Opens the pricing page and reads the plans",
        "@MainActor func readPlans(in browser: Browser, limit: Int = 3) async throws -> [Plan] {",
        "    let page = try await browser.open(url: \"https://example.org/pricing\")",
        "    var plans: [Plan] = []",
        "    for (index, row) in page.rows.enumerated() where index < limit {",
        "        plans.append(Plan(name: row.title, price: Double(row.price) ?? 0.0, tier: .basic))",
        "    }",
        "    #if DEBUG",
        "    print(\"read \\(plans.count) plans\")",
        "    #endif",
        "    return plans.sorted { $0.price < $1.price }",
        "}",
    };
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += block[i % 12];
        text += '\n';
    }
    return text;
}

void BM_HighlightSwift(benchmark::State& state) {
    const auto code = swiftFile(10'000);
    std::size_t runs = 0;
    for (auto _ : state) {
        auto result = CodeBlockHighlighter::highlight(code, std::string("swift"));
        runs = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(code.size()));
    state.counters["runs"] = double(runs);
}
BENCHMARK(BM_HighlightSwift)->Unit(benchmark::kMillisecond);

// The code block's path: spans of the code, no copy of its text.
void BM_HighlightSwiftSpans(benchmark::State& state) {
    const auto code = swiftFile(10'000);
    std::size_t spans = 0;
    for (auto _ : state) {
        auto result = CodeBlockHighlighter::highlightSpans(code, std::string("swift"));
        spans = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(code.size()));
    state.counters["spans"] = double(spans);
}
BENCHMARK(BM_HighlightSwiftSpans)->Unit(benchmark::kMillisecond);

// Spans and their tags applied to a text buffer holding the file (what a code block does).
void BM_HighlightSwiftIntoBuffer(benchmark::State& state) {
    if (!gdk_display_get_default()) {
        state.SkipWithError("no display");
        return;
    }
    const auto code = swiftFile(10'000);
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = Gtk::TextBuffer::create();
        buffer->set_text(code);
        state.ResumeTiming();
        CodeBlockHighlighter::applyTo(*buffer.operator->(), "swift", kv::app::Appearance::light);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(code.size()));
}
BENCHMARK(BM_HighlightSwiftIntoBuffer)->Unit(benchmark::kMillisecond);

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

class IdleTab final : public ChatTab {
public:
    kv::platform::Published<std::string> q;
    kv::platform::Published<std::optional<std::string>> popover;
    kv::platform::Published<bool> running{false};
    kv::platform::Published<std::string>& query() override { return q; }
    kv::platform::Published<std::optional<std::string>>& inputPopoverText() override { return popover; }
    const kv::platform::Published<bool>& agentIsRunning() const override { return running; }
    void setAgentIsRunning(bool value) override { running.set(value); }
    sigc::connection observeAgentIsRunning(std::function<void(bool)>) override { return {}; }
    void setIsBlankTab(bool) override {}
    void cancelAgentTask() override {}
    std::vector<std::shared_ptr<ChatTab>> children() const override { return {}; }
    std::optional<std::string> url() const override { return std::nullopt; }
    std::optional<std::string> faviconUrl() const override { return std::nullopt; }
    void appendChatItem(DebugOutputItem) override {}
    std::shared_ptr<ActionManager> actionManager() const override { return nullptr; }
    void sendMessage(const std::string&, const std::optional<SavedAction>&) override {}
};

class NoLinks final : public SelectedTabLinks {
public:
    void openInSelectedTab(const std::string&, std::chrono::seconds) override {}
};
class NoVoice final : public VoiceOutput {
public:
    std::uint64_t speak(const std::string&) override { return 0; }
    void stopPlayback() override {}
};

DebugOutputItem mixedItem(int i) {
    auto item = DebugOutputItem::fresh();
    switch (i % 4) {
    case 0:
        item.owner = DebugOutputItemOwner::user;
        item.message = "Compare the prices of item " + std::to_string(i);
        break;
    case 1:
        item.message = "Here is **what I found** for item " + std::to_string(i) +
                       ":\n\n| Site | Price |\n|---|---|\n| First | 12 € |\n| Second | 14 € |\n";
        break;
    case 2:
        item.message = "The step:\n\n```swift\nlet page = open(\"pricing\")\npage.click(.link, " +
                       std::to_string(i) + ")\n```\n";
        break;
    default:
        item.message = "- one\n- two\n- [a link](https://example.org/" + std::to_string(i) + ")";
        break;
    }
    return item;
}

void drain() {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

void BM_ChatAppendFollowing(benchmark::State& state) {
    if (!gdk_display_get_default()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ManualTimers timers;
        FakeAppearance appearance;
        NoLinks links;
        NoVoice voice;
        MessageViewServices messages{.timers = timers,
                                     .appearance = appearance,
                                     .links = links,
                                     .voice = voice,
                                     .highlight = chatCodeHighlighter()};
        kv::app::SnapshotManager snapshots;
        ChatServices services{.messages = messages, .snapshots = snapshots};
        NoticeSources notices;
        auto tab = std::make_shared<IdleTab>();
        Gtk::Window window;
        // 0: the list box that builds every row; 1: the list that builds the rows in view.
        std::unique_ptr<ChatRowList> list;
        if (state.range(0) == 0)
            list = std::make_unique<ListBoxRowList>(services, [](const std::string&) {});
        else
            list = std::make_unique<RecyclingRowList>(services, [](const std::string&) {});
        auto* recycling = dynamic_cast<RecyclingRowList*>(list.get());
        // The panel follows by itself as its content grows; the items reach the rows at once (the
        // conversation's 40 ms publication pacing is left out of the figure).
        AgentChatView view(services, notices, tab, nullptr, std::move(list));
        window.add(view);
        window.set_default_size(480, 800);
        window.show_all();
        drain();
        ChatItems items;
        const long before = residentKilobytes();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            items.push_back(std::make_shared<const DebugOutputItem>(mixedItem(i)));
            view.rows().setItems(items);
            drain();
        }
        state.PauseTiming();
        const auto adjustment = view.scroller().get_vadjustment();
        state.counters["at_bottom_px"] =
            adjustment->get_upper() - adjustment->get_page_size() - adjustment->get_value();
        state.counters["KB_per_row"] = double(residentKilobytes() - before) / 1000.0;
        if (recycling) {
            state.counters["rows_built"] = double(recycling->rowsBuilt());
            state.counters["rows_live"] = double(recycling->liveRows());
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatAppendFollowing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident kilobytes of this process's engine children (the web processes).
long childrenResidentKilobytes() {
    long total = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    const std::string parent = std::to_string(getpid());
    while (auto* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        std::ifstream status("/proc/" + pid + "/status");
        std::string line;
        long rss = 0;
        bool child = false;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0)
                child = std::stol(line.substr(5)) == std::stol(parent);
            else if (line.rfind("VmRSS:", 0) == 0)
                rss = std::stol(line.substr(6));
        }
        if (child)
            total += rss;
    }
    closedir(proc);
    return total;
}

// cmark-gfm's own HTML of an item, with the chat's extensions and safe rendering.
std::string cmarkHtml(const std::string& markdown) {
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_VALIDATE_UTF8);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (auto* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    std::string text(html);
    free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return text;
}

void waitFor(const bool& done) {
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

// The same 1,000 items as cmark-gfm HTML appended to one engine view, each scrolled into view
// before the next (the page's script answers once the item is in the document and laid out).
void BM_ChatAppendWebKitHtml(benchmark::State& state) {
    if (!gdk_display_get_default()) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Gtk::Window window;
        window.set_default_size(480, 800);
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window.gobj()), GTK_WIDGET(view));
        window.show_all();
        bool loaded = false;
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 *static_cast<bool*>(flag) = true;
                         }),
                         &loaded);
        webkit_web_view_load_html(
            view, "<!DOCTYPE html><html><body style='font: 13px sans-serif'></body></html>", "about:blank");
        waitFor(loaded);
        drain();
        const long before = residentKilobytes() + childrenResidentKilobytes();
        state.ResumeTiming();
        for (int i = 0; i < 1000; ++i) {
            const std::string html = cmarkHtml(mixedItem(i).message);
            // The HTML reaches the page as a JSON string value.
            const std::string script = "document.body.insertAdjacentHTML('beforeend', '<div>' + " +
                                       nlohmann::json(html).dump() +
                                       " + '</div>'); window.scrollTo(0, document.body.scrollHeight); "
                                       "document.body.scrollHeight";
            bool done = false;
            webkit_web_view_evaluate_javascript(
                view, script.c_str(), -1, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer flag) {
                    if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                                 result, nullptr))
                        g_object_unref(value);
                    *static_cast<bool*>(flag) = true;
                },
                &done);
            waitFor(done);
        }
        state.PauseTiming();
        state.counters["KB_per_row"] =
            double(residentKilobytes() + childrenResidentKilobytes() - before) / 1000.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatAppendWebKitHtml)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--write-swift") == 0) {
            std::ofstream(argv[i + 1]) << swiftFile(10'000);
            return 0;
        }
    if (gtk_init_check(&argc, &argv))
        Gtk::Main::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
