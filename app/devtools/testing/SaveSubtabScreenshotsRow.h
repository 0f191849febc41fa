#pragma once
// The switch "Save screenshot to desktop" of the sub-tab timing test.

#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class SaveSubtabScreenshotsRow : public TestingRow {
public:
    SaveSubtabScreenshotsRow(TestingViewState& state, TestingServices& services);
};

} // namespace kv::app
