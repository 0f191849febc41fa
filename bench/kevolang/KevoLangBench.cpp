// Inputs: a generated program of 10,000 lines (declarations, calls with labelled arguments,
// string interpolation, if/for blocks, function declarations), about 330 KB; 1 MB of
// interpolation-heavy text (nested interpolations inside function bodies and one long multi-line
// literal with an interpolation on every line), which must parse in time linear in its size
// (under 100 ms); a loop of 1,000 calls of a primitive that does nothing.
#include "agent/Core/OutcomeV2.h"
#include "agent/KevoLang/Action.h"
#include "agent/KevoLang/Parser.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kv::agent;
using namespace kv::agent::KevoLang;

std::string generatedProgram(int lines) {
    std::string code;
    int i = 0;
    while (i < lines) {
        std::string n = std::to_string(i);
        code += "let value" + n + " = [\"a\": " + n + ", \"b\": value" + n + " * 2 + 1]\n";
        code += "click(at: \"Button \\(value" + n + ")\", clickType: \"left\", withCommand: false)\n";
        code += "if value" + n + " > 3 && name != nil {\n";
        code += "    for item in items where item.count > 0 {\n";
        code += "        Type(text: \"hello \\(item) world\", withReturn: true) // typing\n";
        code += "    }\n";
        code += "} else {\n";
        code += "    total += 1\n";
        code += "}\n";
        code += "func helper" + n + "(_ x: Int, label y: String = \"q\") -> Int { return x }\n";
        i += 10;
    }
    return code;
}

// About `bytes` of interpolations: half in function bodies three literals deep, a quarter as one
// long line of statements separated by semicolons, a quarter as one multi-line literal with an
// interpolation on every line (positions there are counted from far away).
std::string interpolationHeavyProgram(std::size_t bytes) {
    std::string unit = "func show(_ items: [String]) {\n";
    for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(i);
        unit += "  if ok" + n + " { for x in items { print(\"item \\(x) of \\(\"list \\(name" + n +
                ") at \\(\"row \\(i)\")\")\") } }\n";
    }
    unit += "}\n";
    std::string code;
    while (code.size() < bytes / 2)
        code += unit;
    for (int i = 0; code.size() < bytes * 3 / 4; ++i)
        code += "let a" + std::to_string(i) + " = \"\\(b) and \\(c)\"; ";
    code += "\nlet page = \"\"\"\n";
    for (int i = 0; code.size() < bytes; ++i)
        code += "  line \\(v" + std::to_string(i) + ") with \\(\"inner \\(w)\")\n";
    code += "  \"\"\"\n";
    return code;
}

void BM_ParseInterpolations1MB(benchmark::State& state) {
    std::string code = interpolationHeavyProgram(1 << 20);
    if (!parse(code)->diagnostics().empty()) {
        state.SkipWithError("the generated program does not parse cleanly");
        return;
    }
    for (auto _ : state) {
        auto tree = parse(code);
        benchmark::DoNotOptimize(tree->root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(code.size()));
    state.counters["bytes"] = static_cast<double>(code.size());
}
BENCHMARK(BM_ParseInterpolations1MB)->Unit(benchmark::kMillisecond);

void BM_Parse10kLines(benchmark::State& state) {
    std::string code = generatedProgram(10000);
    for (auto _ : state) {
        auto tree = parse(code);
        benchmark::DoNotOptimize(tree->root());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(code.size()));
    state.counters["bytes"] = static_cast<double>(code.size());
}
BENCHMARK(BM_Parse10kLines)->Unit(benchmark::kMillisecond);

class NoOpTable : public PrimitiveLookup {
public:
    std::optional<PrimitiveFunction> getPrimitiveAction(const std::string& name) override {
        if (name != "noop")
            return std::nullopt;
        return PrimitiveFunction([](const Dictionary&) {
            return std::optional<Value>(Value(OutcomeV2::make(OutcomeType::success)));
        });
    }
};

void BM_PrimitiveCall(benchmark::State& state) {
    auto table = std::make_shared<NoOpTable>();
    const int calls = 1000;
    std::string code =
        "var i = 0\nwhile i < " + std::to_string(calls) + " {\n  noop(x: i, label: \"a\")\n  i += 1\n}\n";
    RunOptions options;
    options.console = [](std::string_view) {};
    for (auto _ : state) {
        Action action(code, table, options);
        auto result = action.run();
        benchmark::DoNotOptimize(result.first);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * calls);
    state.counters["us_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * calls,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PrimitiveCall)->Unit(benchmark::kMillisecond);

void BM_LoopIteration(benchmark::State& state) {
    std::string code = "var n = 0\nwhile n < 100000 {\n  n += 1\n}\n";
    RunOptions options;
    options.console = [](std::string_view) {};
    for (auto _ : state) {
        Action action(code, nullptr, options);
        benchmark::DoNotOptimize(action.run().first);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
}
BENCHMARK(BM_LoopIteration)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
