// The plan runner's own costs.
//
//   BM_AsyncSubtasks       100 asyncSubtask calls at the scheduler limit 5, each executor taking
//                          taskMs; counters: the ideal (N / limit x task time), the wall time's ratio
//                          to it, and the bound a 0.1 s poll of the slots would give
//   BM_CustomJsonParse     JSON.parse (the tolerant parser) of a 1 MB JSON text
//   BM_EngineJsonParse     the engine's own parser (originalJsonParse) on the same text, same context
//
// The executors are no-ops that only sleep; the machine's load moves the figures (say so with them).
#include "app/agents/planner/PlanRunner.h"
#include "app/agents/planner/testing/FakePlanSubtaskHost.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int subtasks = 100;
constexpr int limit = 5;

void BM_AsyncSubtasks(benchmark::State& state) {
    const auto taskTime = std::chrono::milliseconds(state.range(0));
    auto host = std::make_shared<kv::app::testing::FakePlanSubtaskHost>(limit);
    host->setSubtabExecutor(
        [taskTime](const kv::app::SubtaskExecution&, const kv::platform::CancellationToken&) {
            std::this_thread::sleep_for(taskTime);
            return kv::app::testing::FakePlanSubtaskHost::succeed("ok");
        });
    kv::app::PlanRunnerParts parts;
    parts.subtasks = host;
    parts.subtabSettle = 0ms;
    auto runner = std::move(*kv::app::PlanRunner::create(std::move(parts)));
    // A reused sub-tab skips nothing here: every subtask succeeds, so each opens one.
    const std::string plan = "const jobs = [];\nfor (let i = 0; i < " + std::to_string(subtasks) +
                             "; ++i) jobs.push(asyncSubtask('task ' + i, 'string'));\n"
                             "Promise.all(jobs).then(v => { if (v.length !== " +
                             std::to_string(subtasks) + ") throw new Error('lost'); });";
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = runner->run(plan);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result)
            state.SkipWithError(result.error().c_str());
    }
    const double taskSeconds = std::chrono::duration<double>(taskTime).count();
    const double ideal = subtasks / static_cast<double>(limit) * taskSeconds;
    // A free slot found by polling every 0.1 s: each wave of `limit` tasks lasts a whole number of polls.
    const double polled = subtasks / static_cast<double>(limit) * std::ceil(taskSeconds / 0.1) * 0.1;
    state.counters["ideal_s"] = ideal;
    state.counters["poll_bound_s"] = polled;
    state.counters["wall_over_ideal"] = wall / static_cast<double>(state.iterations()) / ideal;
}

std::string megabyteOfJson() {
    std::string text = "{\"rows\": [";
    for (int i = 0; text.size() < 1'000'000; ++i) {
        if (i)
            text += ",";
        text += "{\"id\": " + std::to_string(i) + ", \"name\": \"row number " + std::to_string(i) +
                "\", \"tags\": [\"a\", \"b\"], \"ok\": true}";
    }
    return text + "]}";
}

void parseBench(benchmark::State& state, const char* call) {
    const std::string text = megabyteOfJson();
    kv::platform::ScriptThread thread({.prepare = [&](kv::platform::ScriptContext& context) {
        kv::app::installCustomJSONParse(context);
        auto value = kv::platform::adoptGObject(jsc_value_new_string(context.raw(), text.c_str()));
        jsc_context_set_value(context.raw(), "text", value.get());
    }});
    const std::string program = std::string("(function(){ return ") + call + "(text).rows.length; })()";
    for (auto _ : state) {
        thread.run([&](kv::platform::ScriptContext& context) {
            auto ran = context.evaluate(program);
            if (!ran)
                state.SkipWithError(ran.error().message.c_str());
            benchmark::DoNotOptimize(ran);
        });
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_CustomJsonParse(benchmark::State& state) {
    parseBench(state, "JSON.parse");
}

void BM_EngineJsonParse(benchmark::State& state) {
    parseBench(state, "originalJsonParse");
}

BENCHMARK(BM_AsyncSubtasks)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CustomJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();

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
