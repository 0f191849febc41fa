#pragma once
// What the pop-up pickers and the environment buttons of the developer settings offer, in display
// order, each label with the value it selects. Some cases of an enumeration are not offered (the
// background planning agent, the planner models kept for old settings); a stored value that is not
// offered shows no choice.

#include "app/devtools/TestPlannerCacheOptions.h"
#include "app/services/AgentOptions.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/PlannerModel.h"
#include "app/services/TestEnvironment.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

template <class E> struct PickerOption {
    std::string_view label;
    E value;
};

std::span<const PickerOption<System1AgentOption>> system1PickerOptions();
std::span<const PickerOption<System2AgentOption>> system2PickerOptions();
std::span<const PickerOption<PlannerModel>> plannerModelPickerOptions();
std::span<const PickerOption<TestEnvironment>> testEnvironmentPickerOptions();
// One option per case in case order, labelled as pickerLabel gives.
std::vector<std::pair<std::string, TestPlannerCacheOptions>> testPlannerCachePickerOptions();
// One option per case in case order, labelled with its raw value.
std::vector<std::pair<std::string, HTMLSelectionType>> htmlSelectionPickerOptions();

} // namespace kv::app
