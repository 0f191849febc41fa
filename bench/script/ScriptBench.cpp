// Taking a script's result out of the engine.
//
// Input: an array of 10,000 objects made by one script, each with five members (an integer, a text
// of about 10 characters, a fraction, a list of two texts, a Boolean): 70,000 values in all.
//
//   BM_ConvertJSValue      the application's convertJSValue of the array (the engine walk into a
//                          ScriptValue tree, then the native-value rules)
//   BM_ScriptValueWalk     the engine walk alone (platform convertScriptValue)
//   BM_JsonTextAndParse    the reference: the engine's jsc_value_to_json of the same array, then
//                          nlohmann::json::parse of that text
//
// The goal is convertJSValue within 2x the reference. The JSON path cannot carry undefined, NaN or
// the infinities, which is why the conversion does not take it.
#include "app/services/ScriptValueConversion.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace {

using kv::platform::ScriptContext;
using kv::platform::ScriptHandle;

constexpr const char* makeArray = R"(
    const items = [];
    for (let i = 0; i < 10000; ++i)
        items.push({id: i, name: 'item ' + i, score: i * 0.5, tags: ['alpha', 'beta'], active: i % 2 === 0});
    items
)";

struct Fixture {
    ScriptContext context;
    std::unique_ptr<ScriptHandle> array;
    Fixture() {
        auto value = context.evaluate(makeArray);
        if (!value) {
            std::fprintf(stderr, "bench_script: %s\n", value.error().message.c_str());
            std::abort();
        }
        array = std::make_unique<ScriptHandle>(std::move(*value));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_ConvertJSValue(benchmark::State& state) {
    const ScriptHandle& array = *fixture().array;
    for (auto _ : state) {
        auto converted = kv::app::convertJSValue(array);
        benchmark::DoNotOptimize(converted);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}

void BM_ScriptValueWalk(benchmark::State& state) {
    const ScriptHandle& array = *fixture().array;
    for (auto _ : state) {
        auto converted = kv::platform::convertScriptValue(array.raw());
        benchmark::DoNotOptimize(converted);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}

void BM_JsonTextAndParse(benchmark::State& state) {
    const ScriptHandle& array = *fixture().array;
    for (auto _ : state) {
        kv::platform::GCharPtr text(jsc_value_to_json(array.raw(), 0));
        auto parsed = nlohmann::json::parse(text.get());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}

BENCHMARK(BM_ConvertJSValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptValueWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonTextAndParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (auto engine = kv::platform::configureScriptEngine(); !engine) {
        std::fprintf(stderr, "bench_script: %s\n", engine.error().message.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
