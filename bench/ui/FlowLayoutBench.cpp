// Laying out 500 cards of 120 × 80 in GridFlowLayout next to Gtk::FlowBox holding the same cards,
// both in a shown window 1000 pixels wide: one iteration is a full measure-and-allocate pass at a
// width that alternates between 1000 and 730, so that the rows wrap anew on every pass.

#include "app/ui/GridFlowLayout.h"

#include <benchmark/benchmark.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <memory>
#include <vector>

namespace {

constexpr int kCards = 500;

void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

template <class Container> void layOut(benchmark::State& state, Container& container) {
    Gtk::Window window;
    std::vector<std::unique_ptr<Gtk::DrawingArea>> cards;
    for (int i = 0; i < kCards; ++i) {
        cards.push_back(std::make_unique<Gtk::DrawingArea>());
        cards.back()->set_size_request(120, 80);
        container.add(*cards.back());
    }
    window.set_default_size(1000, 800);
    window.add(container);
    window.show_all();
    settle();
    int width = 1000;
    for (auto _ : state) {
        width = width == 1000 ? 730 : 1000;
        int minimum = 0, natural = 0;
        container.get_preferred_height_for_width(width, minimum, natural);
        Gtk::Allocation allocation(0, 0, width, natural);
        container.size_allocate(allocation);
        benchmark::DoNotOptimize(natural);
    }
    window.remove();
}

void BM_GridFlowLayout500(benchmark::State& state) {
    kv::app::GridFlowLayout flow({.spacing = {10, 10}});
    layOut(state, flow);
}
BENCHMARK(BM_GridFlowLayout500)->Unit(benchmark::kMillisecond);

void BM_GtkFlowBox500(benchmark::State& state) {
    Gtk::FlowBox box;
    box.set_column_spacing(10);
    box.set_row_spacing(10);
    box.set_selection_mode(Gtk::SELECTION_NONE);
    box.set_homogeneous(false);
    box.set_max_children_per_line(1000);
    layOut(state, box);
}
BENCHMARK(BM_GtkFlowBox500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run inside scripts/with-desktop\n");
        return 2;
    }
    Gtk::Main::init_gtkmm_internals();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
