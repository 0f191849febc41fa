// The script runner's own costs.
//
//   BM_RunnerCreate        a JSAgentRunner with the ten natives: its thread, context and globals,
//                          then the prelude below evaluated once (what every agent step pays)
//   BM_BridgedNoopNative   one call of a native through the bridge (argument taken out as a tree,
//                          outcome checked, step record queued), per call of a loop of 1,000
//   BM_BridgedHopNative    the same native waiting for one hop through the GLib main loop
//   BM_RawEngineNoop       the same loop over a bare engine function (GLib API, no bridge): the
//                          reference for the bridge's overhead (goal: at most 2x... of the bridged
//                          call minus the record, see run.sh)
//
// The prelude is the size of the subtask script a runner evaluates at construction.
#include "app/agents/runners/JSAgentRunner.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptThread.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using kv::agent::OutcomeType;
using kv::agent::OutcomeV2;

constexpr const char* prelude = R"(
    var subtaskResults = {};
    function subtask(query) {
        return new Promise((resolve, reject) => {
            swiftSubtaskStub(query, (value) => resolve(value), (error) => reject(error));
        });
    }
    function swiftSubtaskStub(query, resolve, reject) { subtaskResults[query] = 'pending'; }
    const originalThen = Promise.prototype.then;
    Promise.prototype.then = function(onFulfilled, onRejected) {
        return originalThen.call(this, onFulfilled, onRejected);
    };
)";

constexpr const char* loop = "for (let i = 0; i < 1000; ++i) noop(i);";

// A GLib main loop on its own thread, playing the main actor for the hop benchmark.
struct MainLoopThread {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread thread{[this] {
        kv::platform::MainActor::adoptCurrentThread();
        g_main_loop_run(loop);
    }};
    ~MainLoopThread() {
        g_main_loop_quit(loop);
        thread.join();
        g_main_loop_unref(loop);
    }
};

std::unique_ptr<kv::app::JSAgentRunner> makeRunner(kv::app::NativeTable natives) {
    kv::app::JSAgentRunnerParts parts;
    parts.natives = std::move(natives);
    auto made = kv::app::JSAgentRunner::create(std::move(parts));
    if (!made) {
        std::fprintf(stderr, "bench_runners: %s\n", made.error().c_str());
        std::abort();
    }
    return std::move(*made);
}

void BM_RunnerCreate(benchmark::State& state) {
    kv::app::NativeServices services;
    services.clock = std::shared_ptr<kv::platform::Clock>(&kv::platform::systemClock(), [](auto*) {});
    for (auto _ : state) {
        auto runner = makeRunner(kv::app::makeNativeFunctions(services));
        auto ran = runner->run(prelude);
        benchmark::DoNotOptimize(ran);
    }
}

void BM_BridgedNoopNative(benchmark::State& state) {
    kv::app::NativeTable natives;
    natives["noop"] = [](const kv::agent::Value&) { return OutcomeV2::make(OutcomeType::success); };
    auto runner = makeRunner(std::move(natives));
    for (auto _ : state) {
        auto ran = runner->run(loop);
        benchmark::DoNotOptimize(ran);
        runner->clearRecords(); // an owner reads one run's records at a time
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_BridgedHopNative(benchmark::State& state) {
    static MainLoopThread mainLoop;
    kv::app::NativeTable natives;
    natives["noop"] = [](const kv::agent::Value&) {
        kv::platform::MainActor::run([] {});
        return OutcomeV2::make(OutcomeType::success);
    };
    auto runner = makeRunner(std::move(natives));
    for (auto _ : state) {
        auto ran = runner->run(loop);
        benchmark::DoNotOptimize(ran);
        runner->clearRecords(); // an owner reads one run's records at a time
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

JSCValue* rawNoop(GPtrArray*, gpointer) {
    return jsc_value_new_undefined(jsc_context_get_current());
}

void BM_RawEngineNoop(benchmark::State& state) {
    kv::platform::ScriptThread thread({.prepare = [](kv::platform::ScriptContext& context) {
        auto function = kv::platform::adoptGObject(jsc_value_new_function_variadic(
            context.raw(), "noop", G_CALLBACK(rawNoop), nullptr, nullptr, JSC_TYPE_VALUE));
        jsc_context_set_value(context.raw(), "noop", function.get());
    }});
    const std::string program = std::string("(function(){ ") + loop + "\n})()";
    for (auto _ : state) {
        thread.run([&](kv::platform::ScriptContext& context) {
            auto ran = context.evaluate(program);
            benchmark::DoNotOptimize(ran);
        });
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_RunnerCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgedNoopNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgedHopNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEngineNoop)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (auto engine = kv::platform::configureScriptEngine(); !engine) {
        std::fprintf(stderr, "script engine: %s\n", engine.error().message.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
