#pragma once
// One step of an agent's trajectory: what was on the screen, what was done and why, what came of it,
// and what was on the screen afterwards. The execution environment collects them while it runs a
// task; dictionaries() renders a list of them, with the screenshots as base-64 text.

#include "agent/Perception/ObservationV2.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct Transition {
    ObservationV2 observation;
    // The action taken, as program text (empty when the step ran no code).
    std::string action;
    std::string explanation;
    // The outcome text of the step, such as "natural stop".
    std::string outcome;
    std::optional<ObservationV2> finalObservation;

    // One map per record, in order. Keys, in this order, each left out when its value is absent:
    // "textObservation", "screenshot", "screenshotWithSetOfMarks", "action", "explanation",
    // "outcome", "finalTextObservation", "finalScreenshot", "finalScreenshotWithSetOfMarks".
    // The front application's images are not rendered.
    static std::vector<nlohmann::ordered_json> dictionaries(const std::vector<Transition>& transitions);
};

} // namespace kv::agent
