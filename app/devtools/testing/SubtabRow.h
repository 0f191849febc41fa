#pragma once
// The sub-tab row: "Num subtabs", "Min wait (us)" and "Create", which reads both fields as integers
// (an error is logged and nothing happens when either is not one) and starts the sub-tab timing
// test (SubtabFanOut.h).

#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class SubtabRow : public TestingRow {
public:
    SubtabRow(TestingViewState& state, TestingServices& services);

    void startSubtabTest();
};

} // namespace kv::app
