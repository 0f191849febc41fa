#pragma once
// Asks the web pages this program draws whether the element at each of some points of the screen
// takes a press: a link, button, field or label around it, a control's role, a click handler
// attribute, a tab stop, or the hand pointer the page shows there. Grounding asks it when texts tie
// (AgentEnvironment::pressAtPoints): a mail row or tab that a script handles is a plain block to the
// accessibility tree.
//
// The program runs in the agent's own script world with the points as its only argument: nothing the
// page wrote is evaluated, and its answer is read as a short list of small numbers (anything else
// counts as no answer).

#include "agent/Perception/Grounding/PressableCandidates.h"
#include "platform/core/Geometry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace kv::app {

// At most this many points are asked about; the rest are unknown.
inline constexpr std::size_t pagePressProbeMaxPoints = 16;

// One answer per point, in their order: unknown where no drawn web view of this program covers the
// point, or its page does not answer within the limit. Worker thread only; the web views are asked on
// the main thread.
std::vector<agent::PointTakesPress>
pressAtScreenPoints(const std::vector<platform::Point>& points,
                    std::chrono::milliseconds limit = std::chrono::seconds(2));

// What the program gives the agent's environment as its pressAtPoints.
std::function<std::vector<agent::PointTakesPress>(const std::vector<platform::Point>&)> pagePressProbe();

// The answers of the page program for `count` points: each entry 1 (takes a press), 0 (does not) or
// anything else (unknown); unknown throughout when the value is no list or a longer one.
std::vector<agent::PointTakesPress> pressAnswersFromReply(const nlohmann::json& value, std::size_t count);

} // namespace kv::app
