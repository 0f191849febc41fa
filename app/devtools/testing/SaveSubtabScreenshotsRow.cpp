/*
 * Adds one check box to the row and binds it to the state's saveSubtabScreenshots flag.
 */
#include "app/devtools/testing/SaveSubtabScreenshotsRow.h"

#include "app/devtools/testing/PanelControls.h"

namespace kv::app {

SaveSubtabScreenshotsRow::SaveSubtabScreenshotsRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addBoundSwitch(*this, state_.saveSubtabScreenshots, "Save screenshot to desktop");
}

} // namespace kv::app
