#pragma once
// Row 3 of the testing panel: "Run JS" (the editor's program on the script runner), "Run S1" (as a
// planner plan), "Run Sys2" (as a system-2 step over the page's set-of-marks mappings) and
// "Special Action" (the page's HTML against its accessibility tree). The three runs go through
// the run bracket: one run at a time on a tab, the tab's agent shown running meanwhile.
#include "app/devtools/testing/TestingRow.h"

#include <optional>
#include <string>

namespace kv::app {

// Whether a page address names a PDF: it ends in ".pdf", in exactly these capitals.
bool isPDFAddress(const std::optional<std::string>& url);

class ScriptRunnerRow : public TestingRow {
public:
    ScriptRunnerRow(TestingViewState& state, TestingServices& services);

private:
    enum class Kind { javaScript, planner, system2 };
    void run(Kind kind);
    void specialAction();
};

} // namespace kv::app
