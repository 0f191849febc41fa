// The tab list with 300 tabs (100 parents, each unfolded with 2 children) brought up to date after
// one title change, beside a Gtk::TreeView over a Gtk::TreeStore holding the same rows rebuilt in
// the same run; and isURLLike beside g_uri_parse on the same 10,000 typed texts. Needs a display:
// run inside scripts/with-desktop. Goals: rebuild ≤ 8 ms, isURLLike ≤ 1 µs per call.

#include "app/browser/Browser.h"
#include "app/browser/URLLike.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/navigation/BrowserTabsView.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/treestore.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using namespace kv::app;

// Handles what is pending and returns without blocking, so a timed round includes the work GTK has
// queued and ready, not just the call that caused it.
void drainEvents() {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

// The browser is created from the world's environment, so world must stay declared before it:
// members are built in this order and destroyed in reverse.
struct TabWorld {
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    std::vector<BrowserTabPtr> parents;

    TabWorld() {
        // 100 parents with 2 children each make the 300 tabs, titled "Parent 7", "Child 7.0",
        // "Child 7.1" and so on.
        for (int p = 0; p < 100; ++p) {
            auto parent = browser->createTab({});
            parent->pageDisplayTitle.set("Parent " + std::to_string(p));
            for (int c = 0; c < 2; ++c)
                browser->createTab(CreateTabOptions{.parent = parent, .select = SelectTab::no})
                    ->pageDisplayTitle.set("Child " + std::to_string(p) + "." + std::to_string(c));
            parents.push_back(parent);
        }
    }
};

void BM_TabListRebuildAfterOneChange(benchmark::State& state) {
    TabWorld tabs;
    Gtk::Window window;
    window.set_default_size(320, 800);
    BrowserTabsView list(tabs.browser);
    window.add(list);
    window.show_all();
    // The first layout happens here, outside the timed loop.
    drainEvents();
    int round = 0;
    for (auto _ : state) {
        // Goes round the parents in turn: round 100 is back at parent 0 with "Renamed 100", so
        // each round sets a text that the tab did not have before.
        tabs.parents[round % 100]->pageDisplayTitle.set("Renamed " + std::to_string(round));
        ++round;
        list.rebuild();
        drainEvents();
    }
    // Shows how many rows the list really held, to check the figure against the 300 tabs.
    state.counters["rows"] = double(list.rows().size());
}
BENCHMARK(BM_TabListRebuildAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_TreeStoreRebuildAfterOneChange(benchmark::State& state) {
    TabWorld tabs;
    Gtk::TreeModelColumn<Glib::ustring> title;
    Gtk::TreeModel::ColumnRecord columns;
    // The record must hold its column before the store is created, since the store takes its
    // column types from it.
    columns.add(title);
    auto store = Gtk::TreeStore::create(columns);
    Gtk::Window window;
    window.set_default_size(320, 800);
    Gtk::TreeView view(store);
    view.append_column("Title", title);
    window.add(view);
    window.show_all();
    // Empties the store and fills it from the browser's tabs, the last top-level tab first.
    auto fill = [&] {
        store->clear();
        const auto& all = tabs.browser->browserTabs.get();
        for (auto tab = all.rbegin(); tab != all.rend(); ++tab) {
            // A child is added under its parent below; without this skip it would appear a second
            // time at the top level.
            if ((*tab)->parent())
                continue;
            auto row = *store->append();
            row[title] = (*tab)->pageDisplayTitle.get();
            for (const auto& child : (*tab)->children.get())
                (*store->append(row.children()))[title] = child->pageDisplayTitle.get();
        }
        // Clearing the store drops the unfolded state with the rows, so they are unfolded again
        // after each fill to keep the children shown.
        view.expand_all();
    };
    fill();
    drainEvents();
    int round = 0;
    for (auto _ : state) {
        tabs.parents[round % 100]->pageDisplayTitle.set("Renamed " + std::to_string(round));
        ++round;
        fill();
        drainEvents();
    }
}
BENCHMARK(BM_TreeStoreRebuildAfterOneChange)->Unit(benchmark::kMillisecond);

// Typed texts of every kind the address bar sees.
std::vector<std::string> typedTexts() {
    // Ten shapes filled with the numbers 0 to 999 give exactly 10,000 texts. The resize below
    // trims the surplus if the number of shapes stops dividing 10,000.
    const char* shapes[] = {"example{}.com",        "https://site{}.example.org/path?q={}",
                            "weather in paris {}",  "{}",
                            "localhost:{}",         "http://intranet{}/",
                            "what is 1.{} percent", "sub{}.example.co.uk/a/b#frag",
                            "httpbin{}.org",        "1.{}"};
    std::vector<std::string> texts;
    for (int i = 0; texts.size() < 10000; ++i)
        for (const char* shape : shapes) {
            std::string text = shape;
            for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}"))
                text.replace(at, 2, std::to_string(i));
            texts.push_back(text);
        }
    texts.resize(10000);
    return texts;
}

// With no buffer set, each character written reaches overflow, which drops it. Returning the
// character reports success; returning end-of-file would put the stream in a failed state and make
// later writes cheaper than real ones.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

void BM_IsURLLike(benchmark::State& state) {
    const auto texts = typedTexts();
    NullBuffer buffer;
    std::ostream nowhere(&buffer);
    for (auto _ : state)
        for (const auto& text : texts)
            benchmark::DoNotOptimize(isURLLike(text, nowhere));
    // An iteration covers all 10,000 texts, so the goal of 1 µs per call means 10,000 µs per
    // iteration, or a million items per second.
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_IsURLLike)->Unit(benchmark::kMicrosecond);

void BM_GUriParse(benchmark::State& state) {
    const auto texts = typedTexts();
    for (auto _ : state)
        for (const auto& text : texts) {
            // Gives null for text that is no absolute URI, such as "weather in paris 3", hence the
            // test before the unref. Releasing the result is part of the measured time.
            GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
            benchmark::DoNotOptimize(uri);
            if (uri)
                g_uri_unref(uri);
        }
    state.SetItemsProcessed(state.iterations() * int64_t(texts.size()));
}
BENCHMARK(BM_GUriParse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // GTK must be initialised before a benchmark makes a window, and it takes its own options out
    // of argv before the benchmark library reads the rest.
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
