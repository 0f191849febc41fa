#pragma once
// Row 4 of the testing panel: "Print HTML element id, class, aria labels, coordinates" writes the
// page's simple element list to the debug log.
#include "app/devtools/testing/TestingRow.h"

namespace kv::app {

class ElementDumpRow : public TestingRow {
public:
    ElementDumpRow(TestingViewState& state, TestingServices& services);
};

} // namespace kv::app
