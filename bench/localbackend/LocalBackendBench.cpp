// The local back end's cost on a planner request: "/v2/planner" through the back end on loopback
// (bearer check, prompt building, the user's model settings and key read as for every request, the
// model call, the reply) beside the very chat-completion request the back end sent, posted straight to
// the same stub model. The two alternate A B A B in one loop, so that both meet the same machine load;
// the counters give the medians of each and of the added time per pair.
//
// The model settings come from a settings file and the key from the secret store, as in the browser:
// run it with a secret service or libsecret's file backend (bench/localbackend/run.sh sets one up).

#include "backend/LocalBackend.h"
#include "llm/net/HttpClient.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string program = "<explanation>\nI will type Ada Lovelace into the Name field and press "
                            "Submit.\n</explanation>\n```javascript\nclick(\"Name\");\ntype(\"Ada "
                            "Lovelace\");\nclick(\"Submit\");\n```";

json modelScenario() {
    const json completion = {{"id", "chatcmpl-bench"},
                             {"object", "chat.completion"},
                             {"created", 1765850000},
                             {"model", "local-model"},
                             {"choices",
                              {{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", program}}},
                                {"finish_reason", "stop"}}}}};
    return {
        {"routes",
         {{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"replies", {{{"json", completion}}}}}}}};
}

// A page tree of about 20 KB, as a form page's planner request carries.
std::string pageTree() {
    std::string tree;
    for (int i = 0; tree.size() < 20'000; ++i)
        tree += "<textfield id=" + std::to_string(i) + " title=\"Field " + std::to_string(i) + "\"/>\n";
    return tree;
}

struct Setup {
    kv::test::TempDir dir;
    kv::test::StubServer model{[] {
        kv::test::StubServer::Options options;
        options.scenario = modelScenario();
        return options;
    }()};
    std::unique_ptr<kv::platform::Settings> settings;
    kv::platform::LibsecretStore secrets;
    std::unique_ptr<kv::backend::LocalBackend> backend;
    kv::llm::net::HttpRequest throughBackend;
    kv::llm::net::HttpRequest straight;

    Setup() {
        std::ofstream(dir / "settings.json") << json{
            {"backend.model.endpoint", model.baseUrl() + "/v1"},
            {"backend.model.name", "local-model"}}.dump();
        settings = std::make_unique<kv::platform::Settings>(dir / "settings.json");
        if (!secrets.store("backend.model.apiKey", "sk-bench-key-0123456789"))
            throw std::runtime_error(
                "no secret store: run under a secret service or libsecret's file backend");
        kv::llm::Configuration configuration(kv::llm::defaultConfigurationSources(*settings, secrets));
        auto started =
            kv::backend::LocalBackend::start({.dataFolder = dir / "data", .configuration = configuration});
        if (!started)
            throw std::runtime_error(started.error());
        backend = std::move(*started);

        throughBackend.url = backend->baseURL() + "/v2/planner";
        throughBackend.headers = {{"Authorization", "Bearer " + backend->token()},
                                  {"Content-Type", "application/json"}};
        throughBackend.body = json{
            {"userInput", "Type Ada Lovelace into the name field and press Submit"},
            {"url", "http://127.0.0.1/pages/name-form.html"},
            {"page_title", "Guest Book"},
            {"atree", pageTree()},
            {"agentType",
             "S0_planner"}}.dump();
        // The model request the back end makes for it, sent as it is.
        if (const auto first = post(throughBackend); first.status != 200)
            throw std::runtime_error("the planner route answered HTTP " + std::to_string(first.status) +
                                     ": " + first.body);
        const json sent = model.requests().back();
        straight.url = model.url("/v1/chat/completions");
        straight.headers = {{"Authorization", sent["headers"].value("authorization", "")},
                            {"Content-Type", "application/json"}};
        straight.body = sent.value("body", "");
        model.reset();
    }

    static kv::llm::net::HttpResponse post(const kv::llm::net::HttpRequest& request) {
        auto response = kv::llm::net::performHttp(request);
        if (!response)
            throw std::runtime_error(response.error().description);
        return *response;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsOf(const kv::llm::net::HttpRequest& request) {
    const auto start = Clock::now();
    const auto response = Setup::post(request);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (response.status != 200)
        throw std::runtime_error("HTTP " + std::to_string(response.status));
    return elapsed;
}

void BM_PlannerThroughLocalBackendBesideModel(benchmark::State& state) {
    static Setup setup;
    std::vector<double> through, straight, added;
    for (auto _ : state) {
        const double a = millisecondsOf(setup.throughBackend);
        const double b = millisecondsOf(setup.straight);
        through.push_back(a);
        straight.push_back(b);
        added.push_back(a - b);
        state.SetIterationTime((a + b) / 1000);
        if (through.size() % 200 == 0)
            setup.model.reset(); // the stub keeps every request it saw
    }
    state.counters["backend_p50_ms"] = median(through);
    state.counters["model_p50_ms"] = median(straight);
    state.counters["added_p50_ms"] = median(added);
}
BENCHMARK(BM_PlannerThroughLocalBackendBesideModel)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

} // namespace

BENCHMARK_MAIN();
