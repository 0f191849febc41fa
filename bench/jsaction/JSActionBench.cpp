// The desktop planner runner's own costs.
//
//   BM_ContextWithForegroundNatives  a JSActionRunner over the foreground table (54 names) plus ask,
//                                    pageContent, console and JSON.parse: its script thread, context
//                                    and globals, then one evaluation of "return 1+1"
//   BM_NativeRoundTrip               one call of a no-op primitive through the runner's worker (the
//                                    script thread waits on a future), per call of a loop of 1,000
//   BM_FixtureObservation            one observation of the GTK 3 fixture in front: tree text with
//                                    numbered boxes, the capture, the marked image, two crops, four
//                                    PNG encodings (needs a display; skipped without one)
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Experimental/Env.h"
#include "agent/Experimental/JSActionRunner.h"
#include "agent/Experimental/ObservationSources.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/LinuxEnvironment.h"
#include "platform/script/ScriptEngine.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/FixtureProcess.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace kv::agent;

void BM_ContextWithForegroundNatives(benchmark::State& state) {
    auto set = ForegroundPrimitiveActions::makeTemporary();
    const PrimitiveTable table = set->primitives();
    state.counters["natives"] = double(table.size());
    for (auto _ : state) {
        JSActionRunner runner({.primitives = table});
        auto ran = runner.run("return 1+1");
        benchmark::DoNotOptimize(ran);
    }
}

void BM_NativeRoundTrip(benchmark::State& state) {
    PrimitiveTable table;
    table["noop"] = [](const Dictionary&) -> std::optional<Value> {
        return Value(OutcomeV2::make(OutcomeType::success));
    };
    for (auto _ : state) {
        state.PauseTiming();
        JSActionRunner runner({.primitives = table, .maxSteps = 1'000'000});
        runner.run("1");
        state.ResumeTiming();
        auto ran = runner.run("for (let i = 0; i < 1000; ++i) noop({i: i});");
        benchmark::DoNotOptimize(ran);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

struct Fixture {
    LinuxEnvironment made;
    std::unique_ptr<kv::test::FixtureProcess> process;
    bool ready = false;
};

Fixture& fixture() {
    static Fixture* made = [] {
        auto* f = new Fixture{makeLinuxEnvironment(), nullptr, false};
        if (!f->made.complete())
            return f;
        f->process = kv::test::FixtureProcess::startFixture(kv::test::FixtureApp::gtk3);
        const unsigned long window = f->process->waitForWindow(kv::fixture::texts::windowTitle);
        if (window == 0 || !f->made.environment->desktop)
            return f;
        for (int i = 0; i < 100 && !f->ready; ++i) {
            (void)f->made.environment->desktop->activateWindow(window);
            auto focused = Kevolax::getFrontmostAppWindow(*f->made.environment);
            f->ready = focused && focused->title() == kv::fixture::texts::windowTitle;
            if (!f->ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return f;
    }();
    return *made;
}

void BM_FixtureObservation(benchmark::State& state) {
    // Accessibility and capture run off the main thread, as in a run.
    Fixture& f = *std::async(std::launch::async, [] { return &fixture(); }).get();
    if (!f.ready) {
        state.SkipWithError("no desktop or the fixture did not come to the front");
        return;
    }
    Env env({}, {.observations = desktopObservationSources(f.made.environment)});
    std::size_t boxes = 0;
    int width = 0, height = 0;
    for (auto _ : state) {
        auto observation = std::async(std::launch::async, [&] { return env.observe(false); }).get();
        boxes = observation.textObservation.idToBoundingBox.size();
        if (observation.imageObservation.full)
            if (auto image = kv::platform::Image::decode(*observation.imageObservation.full)) {
                width = image->width();
                height = image->height();
            }
        benchmark::DoNotOptimize(observation);
    }
    state.counters["boxes"] = double(boxes);
    state.counters["width"] = width;
    state.counters["height"] = height;
}

void BM_NativeRoundTripNoArgument(benchmark::State& state) {
    PrimitiveTable table;
    table["noop"] = [](const Dictionary&) -> std::optional<Value> { return Value("x"); };
    for (auto _ : state) {
        state.PauseTiming();
        JSActionRunner runner({.primitives = table, .maxSteps = 1'000'000});
        runner.run("1");
        state.ResumeTiming();
        auto ran = runner.run("for (let i = 0; i < 1000; ++i) noop();");
        benchmark::DoNotOptimize(ran);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NativeRoundTripNoArgument)->Unit(benchmark::kMillisecond);

// The two halves of the observation apart: the tree text alone, and the image half alone over the
// boxes the tree gave.
void BM_FixtureTextObservation(benchmark::State& state) {
    Fixture& f = *std::async(std::launch::async, [] { return &fixture(); }).get();
    if (!f.ready) {
        state.SkipWithError("no desktop or the fixture did not come to the front");
        return;
    }
    Env env({}, {.observations = desktopObservationSources(f.made.environment)});
    for (auto _ : state) {
        auto text = std::async(std::launch::async, [&] { return env.textObservation(false); }).get();
        benchmark::DoNotOptimize(text);
    }
}

void BM_FixtureImageObservation(benchmark::State& state) {
    Fixture& f = *std::async(std::launch::async, [] { return &fixture(); }).get();
    if (!f.ready) {
        state.SkipWithError("no desktop or the fixture did not come to the front");
        return;
    }
    Env env({}, {.observations = desktopObservationSources(f.made.environment)});
    const auto boxes =
        std::async(std::launch::async, [&] { return env.textObservation(false); }).get().idToBoundingBox;
    for (auto _ : state) {
        auto images =
            std::async(std::launch::async, [&] { return env.imageObservation(boxes, false); }).get();
        benchmark::DoNotOptimize(images);
    }
}

BENCHMARK(BM_FixtureTextObservation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FixtureImageObservation)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ContextWithForegroundNatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixtureObservation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The runner's debug lines are part of its work, but writing them to a terminal is not: they are
// formatted and then dropped.
GLogWriterOutput dropLine(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

int main(int argc, char** argv) {
    g_log_set_writer_func(dropLine, nullptr, nullptr);
    if (auto engine = kv::platform::configureScriptEngine(); !engine) {
        std::fprintf(stderr, "script engine: %s\n", engine.error().message.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
