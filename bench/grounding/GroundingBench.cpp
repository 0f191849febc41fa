// Grounding accuracy and latency on a real window, without a language model.
//
// bench_grounding PID TRUTH.json OUT.json [KEY_LIMIT]
//   TRUTH.json: the window's visible named elements and the queries made from them, read with
//   pyatspi by atspi_truth.py (never through our own layer).
// For each query: top-1 hit when the centre of the first element found lies in the truth frame.
// Relation queries ground the anchor by its label first and count both searches in the latency.
// Keys: shortestUniqueDescription, called as the general element query calls it for an element
// without a label of its own (through the environment's grounding services, over the window read once
// in bulk), on each named control of the truth; it is timed per call. A key names its element when,
// among the window's elements of the same role keyed the way the query keys them, no other element
// gets the same key.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/ElementGroundingServices.h"
#include "agent/Perception/Grounding/FocusedWindow.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Services/LinuxEnvironment.h"
#include "agent/element/GroundingServices.h"
#include "agent/element/SearchMemoBackend.h"
#include "llm/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

using namespace kv;
using namespace kv::agent;
using nlohmann::json;

namespace {

bool centreInside(const std::optional<Rect>& frame, const json& truthFrame) {
    if (!frame)
        return false;
    const double x = truthFrame[0], y = truthFrame[1], w = truthFrame[2], h = truthFrame[3];
    return Rect(x, y, w, h).contains(frame->center());
}

std::optional<UIElement> first(const std::optional<std::vector<UIElement>>& found) {
    if (!found || found->empty())
        return std::nullopt;
    return found->front();
}

std::optional<std::vector<UIElement>> search(const AgentEnvironment& environment,
                                             const std::string& conceptText,
                                             const SpatialRelationMap& relations,
                                             const std::optional<UIElement>& anchor,
                                             ConceptLocationPrior prior) {
    return getElementsForConcept(environment, conceptText, relations, anchor, {.prior = prior});
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bench_grounding PID TRUTH.json OUT.json [KEY_LIMIT]\n";
        return 2;
    }
    const int pid = std::stoi(argv[1]);
    const json truth = json::parse(std::ifstream(argv[2]));
    const std::size_t keyLimit = argc > 4 ? std::size_t(std::stoul(argv[4])) : 15;
    // The searches' console lines are not measured output.
    const llm::ScopedLogSink quiet([](llm::LogChannel, std::string_view) {});

    const LinuxEnvironment made = makeLinuxEnvironment();
    if (!made.complete()) {
        std::cerr << "desktop services incomplete\n";
        return 1;
    }
    const AgentEnvironment& environment = *made.environment;
    if (auto desktop = made.environment->desktop)
        (void)desktop->activate(pid);
    for (int i = 0; i < 50; ++i) {
        auto front = workspace(environment)->frontmostApplication();
        if (front && front->pid == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    struct Tally {
        int queries = 0, hits = 0;
        std::vector<double> ms;
    };
    std::map<std::string, Tally> tallies;
    std::vector<double> allMs;
    json misses = json::array(); // what each missed query found instead, for finding out why
    for (const auto& q : truth["queries"]) {
        const std::string kind = q["kind"];
        const auto prior = conceptLocationPriorOrNone(q["prior"].get<std::string>());
        const auto start = std::chrono::steady_clock::now();
        std::optional<UIElement> top;
        if (kind == "relation") {
            auto anchor =
                first(search(environment, q["anchor"], {}, std::nullopt, ConceptLocationPrior::none));
            if (anchor)
                top = first(search(environment, q["concept"],
                                   spatialRelationsByType(q["relations"].get<std::string>()), anchor, prior));
        } else {
            top = first(search(environment, q["concept"], {}, std::nullopt, prior));
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        auto& t = tallies[kind];
        ++t.queries;
        const bool hit = top && centreInside(top->frame(), q["frame"]);
        t.hits += hit ? 1 : 0;
        if (!hit) {
            json miss = q;
            if (top) {
                miss["foundRole"] = top->role().value_or("");
                miss["foundDescription"] = computeElementDescription(*top);
                if (auto f = top->frame())
                    miss["foundFrame"] = {f->minX(), f->minY(), f->width(), f->height()};
            }
            misses.push_back(std::move(miss));
        }
        t.ms.push_back(ms);
        allMs.push_back(ms);
    }

    // The key of an element without a label of its own, as the general element query makes it.
    int keyed = 0, namedAlone = 0, attempted = 0;
    std::vector<double> keyMs; // one shortestUniqueDescription call
    auto window = Kevolax::getFocusedWindowElement(environment);
    // The window is read once, in bulk, as the query reads it; every key is made from that read.
    std::vector<UIElement> population;
    if (window) {
        auto memo = std::make_shared<SearchMemoBackend>(window->backendPtr());
        memo->prefetch(window->node());
        collectDescendants(UIElement(memo, window->environmentPtr(), window->node()), 0, population);
    }
    const auto services = groundingServices(environment);
    for (const auto& e : truth["elements"]) {
        if (std::size_t(attempted) >= keyLimit)
            break;
        auto match = std::find_if(population.begin(), population.end(), [&](const UIElement& u) {
            auto f = u.frame();
            return f && f->minX() == double(e["frame"][0]) && f->minY() == double(e["frame"][1]) &&
                   f->width() == double(e["frame"][2]) && f->height() == double(e["frame"][3]) &&
                   u.role() != "AXStaticText";
        });
        if (match == population.end())
            continue;
        ++attempted;
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::string> key = services->shortestUniqueDescription(*match, population);
        keyMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!key)
            continue;
        ++keyed;
        const auto role = match->role();
        const bool shared = std::any_of(population.begin(), population.end(), [&](const UIElement& other) {
            return !(other == *match) && other.role() == role &&
                   Kevolax::descriptionKey(other, true, population) == *key;
        });
        namedAlone += shared ? 0 : 1;
    }

    json out;
    out["windowElements"] = truth["elementCount"];
    out["namedVisibleElements"] = truth["elements"].size();
    for (const auto& [kind, t] : tallies)
        out[kind] = {{"queries", t.queries},
                     {"top1", t.queries ? double(t.hits) / t.queries : 0},
                     {"p50ms", percentile(t.ms, 0.5)},
                     {"p95ms", percentile(t.ms, 0.95)}};
    out["all"] = {{"p50ms", percentile(allMs, 0.5)}, {"p95ms", percentile(allMs, 0.95)}};
    out["misses"] = misses;
    out["shortestUniqueDescription"] = {{"attempted", attempted},
                                        {"keyed", keyed},
                                        {"namedAlone", namedAlone},
                                        {"p50ms", percentile(keyMs, 0.5)},
                                        {"p95ms", percentile(keyMs, 0.95)}};
    std::ofstream(argv[3]) << out.dump(1) << "\n";
    std::cout << out.dump(1) << std::endl;
    return 0;
}
