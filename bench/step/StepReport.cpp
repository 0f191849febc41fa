/*
 * Writes the collected figures to standard output, first whole as indented JSON, then as one
 * summary line for each listed run that has figures. The runs are grouped by the keys their
 * figures carry, one loop to a group, and the lines follow the order of the name lists.
 */
#include "bench/step/StepRun.h"

#include <iostream>

namespace kv::bench {

using namespace agent;

void printReport(const ordered_json& out) {
    std::cout << out.dump(1) << std::endl;
    // Gives the median and the range with the six decimals of to_string, such as "12.500000
    // [10.000000..20.000000]"; the p95 appears in the JSON alone.
    const auto spread = [](const ordered_json& s) {
        return std::to_string(s["p50"].get<double>()) + " [" + std::to_string(s["min"].get<double>()) + ".." +
               std::to_string(s["max"].get<double>()) + "]";
    };
    for (const char* run :
         {"webPage", "webPagePaused", "rowsPage", "rowsPagePaused", "rowsPageBelowFold", "browserWindow",
          "browserWindowFieldFocus", "browserWindowRowsPage", "browserWindowRowsPageFocus", "gtk3Fixture",
          "gtk3FixturePaused", "gtk3NotebookPage", "qtMenuItem", "browserWindowDateField"}) {
        // The object is const, and nlohmann::json does not allow reading a missing key from a
        // const object, so a run left out by --only has to be skipped before the lookup.
        if (!out.contains(run))
            continue;
        const auto& r = out[run];
        std::cout << run << " (" << r["control"].get<std::string>() << "): step " << spread(r["stepMs"])
                  << " ms, work " << spread(r["workMs"]) << " ms, other pauses " << spread(r["otherPausesMs"])
                  << " ms; " << r["succeeded"].get<int>() << " of " << r["steps"].get<int>()
                  << " succeeded; presses " << r["pressesConfirmed"].dump() << "\n";
    }
    for (const char* run :
         {"programAgent", "programAgentPaused", "programAgentRowsPage", "programAgentRowsPagePaused",
          "programAgentGtk3Fixture", "programAgentGtk3FixturePaused"}) {
        // When the command channel did not take the task, the run holds an error entry and no
        // figures; that error shows in the JSON.
        if (!out.contains(run) || !out[run].contains("workMs"))
            continue;
        const auto& r = out[run];
        std::cout << run << " (" << r["control"].get<std::string>() << "): step " << spread(r["stepMs"])
                  << " ms, work " << spread(r["workMs"]) << " ms; " << r["steps"].get<int>()
                  << " steps, outcome " << r["outcome"].get<std::string>() << "; presses "
                  << r["pressesConfirmed"].dump() << "\n";
    }
    for (const char* run : {"conceptAbsent", "browserWindowConceptAbsent"}) {
        if (!out.contains(run))
            continue;
        const auto& r = out[run];
        std::cout << run << " (\"" << r["concept"].get<std::string>() << "\", " << conceptPageElements
                  << " elements): ConceptsExist " << spread(r["conceptsExistMs"]) << " ms, "
                  << r["answeredAbsent"].get<int>() << " of " << r["steps"].get<int>() << " answered absent";
        // The pyatspi figure is optional, so the line break is written after this check.
        if (r.contains("pyatspiSearchMs"))
            std::cout << "; pyatspi search " << spread(r["pyatspiSearchMs"]) << " ms";
        std::cout << "\n";
    }
}

} // namespace kv::bench
