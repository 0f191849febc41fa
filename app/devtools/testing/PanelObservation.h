#pragma once
// The perception the panel shows as numbered boxes over the tab's screenshot:
//   buildSetOfMarksObservation  the accessibility mapping of the tab's tree, then the vision sensor's
//                               set-of-marks picture with the HTML boxes of a selection, merged at an
//                               overlap threshold ("Show obs"; the system-2 run uses the maps too)
//   elementBoxesImage           the boxes of the elements marked aria-hidden, or of the interactive
//                               elements inside aria-hidden regions, over the window's screenshot
// Both block their worker (never the main thread) while the tab's page and tree are read.

#include "app/control/perception/SetOfMarks.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/HTMLSelectionType.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct SetOfMarksObservationResult {
    NumberedBoxes accessibility;
    NumberedBoxes html;
    std::optional<platform::Image> image;
};

// The threshold text falls back to 0.2 when it is no number. Without a tab everything is empty.
SetOfMarksObservationResult buildSetOfMarksObservation(const PanelTarget& target, HTMLSelectionType selection,
                                                       const std::string& thresholdText);

// The debug lines of the HTML boxes: a header, one line per box in ascending id order, the header.
std::vector<std::string> htmlBoxLogLines(const NumberedBoxes& boxes);

enum class InteractableOnly { no, yes };

// None without a tab or a screenshot; an empty box list still gives the screenshot.
std::optional<platform::Image> elementBoxesImage(const PanelTarget& target, InteractableOnly which);

} // namespace kv::app
