// Process CPU of ten animated indicators (loading rings, jumping dots, progress bars with their
// shimmer): shown for a while, then the same window hidden, then an idle GTK window, all in one run.
// Prints the share of one core each phase used, the frames the shared tick dispatched, the frames
// handed to the indicators and the redraws they asked for.
//
//   bench_ui_animation [seconds per phase, default 10]

#include "app/ui/AnimatedArea.h"
#include "app/ui/FrameTicker.h"
#include "app/ui/LoadingIndicators.h"
#include "app/ui/ProgressBar.h"

#include <gtkmm/box.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void serve(double seconds) {
    // The loop blocks while nothing happens; a timer at the end of the phase wakes it.
    bool done = false;
    g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &done);
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

void phase(const char* name, double seconds) {
    const auto frames = kv::app::FrameTicker::frames();
    const auto ticks = kv::app::AnimatedArea::totalTicks();
    const auto redraws = kv::app::AnimatedArea::totalRedraws();
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    serve(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s cpu %.2f %% of a core, %llu frames, %llu indicator frames, %llu redraws\n", name,
                100.0 * (cpuSeconds() - cpu) / wall,
                static_cast<unsigned long long>(kv::app::FrameTicker::frames() - frames),
                static_cast<unsigned long long>(kv::app::AnimatedArea::totalTicks() - ticks),
                static_cast<unsigned long long>(kv::app::AnimatedArea::totalRedraws() - redraws));
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: run inside scripts/with-desktop\n");
        return 2;
    }
    Gtk::Main::init_gtkmm_internals();

    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 8);
    std::vector<std::unique_ptr<Gtk::Widget>> indicators;
    for (int i = 0; i < 4; ++i)
        indicators.push_back(std::make_unique<kv::app::LoadingView>());
    for (int i = 0; i < 3; ++i)
        indicators.push_back(std::make_unique<kv::app::JumpingDotsView>(kv::app::JumpingDotsView::Options{}));
    for (int i = 0; i < 3; ++i) {
        auto bar = std::make_unique<kv::app::ProgressBar>(kv::app::Rgba{0.35, 0.44, 1, 1},
                                                          kv::app::Rgba{1, 1, 1, 1}, 0, 1, 0.6);
        bar->set_size_request(300, 5);
        indicators.push_back(std::move(bar));
    }
    for (auto& indicator : indicators)
        box.pack_start(*indicator, Gtk::PACK_SHRINK);
    window.add(box);
    window.show_all();
    serve(1.0);
    phase("ten indicators shown", seconds);
    window.hide();
    serve(0.5);
    phase("the same window hidden", seconds);

    Gtk::Window idle;
    idle.set_default_size(300, 200);
    idle.show_all();
    serve(0.5);
    phase("an idle GTK window", seconds);
    return 0;
}
