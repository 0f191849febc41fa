#pragma once
// The set-of-marks row: the HTML selection, the overlap threshold, "SoM" (the vision sensor's
// set-of-marks picture alone; a threshold that is no number counts as 0.6) and "Show obs" (the full
// observation with the accessibility mapping first; its fallback is 0.2, and the popover opens a
// second after the picture is set).

#include "app/devtools/testing/TestingRow.h"

#include <chrono>

namespace kv::app {

class SetOfMarksRow : public TestingRow {
public:
    static constexpr std::chrono::seconds observationPresentDelay{1};

    SetOfMarksRow(TestingViewState& state, TestingServices& services);

private:
    void runSetOfMarksTest();
    void showObservation();
};

} // namespace kv::app
