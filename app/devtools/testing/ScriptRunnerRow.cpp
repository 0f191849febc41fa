/*
 * Turns the row's buttons into background tasks that run the editor's text as a program, a plan or
 * a system-2 step, or print a page comparison. A run first opens the agents' desktop, then takes a
 * snapshot of panel and tab state on the main thread, and then executes inside the run bracket on
 * the worker. Tasks hold the panel and the tab weakly until they start work, so one that finds
 * either gone ends without running a script.
 */
#include "app/devtools/testing/ScriptRunnerRow.h"

#include "app/browser/BrowserTab.h"
#include "app/control/controllers/DeveloperToolUtilities.h"
#include "app/devtools/testing/PageProbes.h"
#include "app/devtools/testing/PanelObservation.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/devtools/testing/ScriptRunBracket.h"
#include "app/devtools/testing/TabScriptRuns.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "platform/core/MainActor.h"

#include <iostream>

namespace kv::app {

namespace {

// Indexed by the numeric value of `Kind`, so the order here must match the enumerators: 0 is
// javaScript, 1 is planner, 2 is system2. A new kind needs an entry here too, or the index runs
// past the array.
constexpr std::string_view name(int kind) {
    constexpr std::string_view names[] = {"Run JS", "Run S1", "Run Sys2"};
    return names[kind];
}

// What a run reads of the panel and the tab on the main thread before it starts.
struct RunStart {
    // Kept exactly as typed; quotes are normalized later, because a system-2 step needs both
    // forms.
    std::string editorText;
    TabScriptRunInputs inputs;
    HTMLSelectionType selection = HTMLSelectionType::all;
    std::string threshold;
    std::optional<std::string> url;
};

ScriptRunFlag runFlag(const std::shared_ptr<BrowserTab>& tab) {
    // Each callback owns a reference to the tab, so the flag can still be cleared at release even
    // if the tab is closed during the run.
    return {[tab] { return tab->agentIsRunning().get(); },
            [tab](bool running) { tab->setAgentIsRunning(running); }};
}

// A system-2 step is given the set-of-marks observation's two mappings (its picture is not used).
System2ScriptInputs system2Inputs(const RunStart& start, const PanelTarget& target) {
    System2ScriptInputs script;
    // The step gets the text twice: as the user typed it for showing, and with normalized quotes
    // for running.
    script.shownCode = start.editorText;
    script.code = normalizeQuotes(start.editorText);
    script.isPDF = isPDFAddress(start.url);
    // Built inside the bracketed run, so the mappings describe the page at that moment, but with
    // the selection and threshold that were read when the run was prepared.
    auto observation = buildSetOfMarksObservation(target, start.selection, start.threshold);
    script.accessibilityMapping = std::move(observation.accessibility);
    script.htmlMapping = std::move(observation.html);
    return script;
}

} // namespace

bool isPDFAddress(const std::optional<std::string>& url) {
    // A missing address is tested first and counts as no PDF. The test looks at the end of the
    // whole address, so "a.pdf?page=2" is not a PDF.
    return url && url->ends_with(".pdf");
}

ScriptRunnerRow::ScriptRunnerRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addButton("Run JS", [this] { run(Kind::javaScript); });
    addButton("Run S1", [this] { run(Kind::planner); });
    addButton("Run Sys2", [this] { run(Kind::system2); });
    addButton("Special Action", [this] { specialAction(); });
}

void ScriptRunnerRow::run(Kind kind) {
    // The view refers to a string literal, so the task can keep it after this function has
    // returned.
    const auto label = name(static_cast<int>(kind));
    startTask(std::string(label),
              [kind, label, target = panelTarget(state_, services_), panel = state_.weak(),
               weakTab = std::weak_ptr(services_.tab), open = services_.openAgentDesktop,
               conversationOf = services_.conversationOf, &settings = services_.settings,
               agentSettings = &services_.agentSettings](const platform::CancellationToken& token) {
                  // The desktop comes first: without it nothing is read from the panel and the tab
                  // is not claimed.
                  if (!open || !open()) {
                      Logger::error(std::string(label) + ": the agents' desktop could not be opened");
                      return;
                  }
                  // Everything the run needs from the panel and the tab is copied in one
                  // main-thread step, so later edits in the panel do not affect a run that is
                  // under way.
                  const auto start = platform::MainActor::run([&]() -> std::optional<RunStart> {
                      auto state = panel.lock();
                      auto tab = weakTab.lock();
                      if (!state || !tab)
                          return std::nullopt;
                      RunStart start;
                      start.editorText = state->testingCode.get();
                      start.selection = state->htmlSelection.get();
                      start.threshold = state->threshold.get();
                      start.url = tab->webView().uri();
                      // For "Run JS" the left side is false, so the setting is not even read and
                      // the mode is background. The other two kinds go to the foreground only if
                      // the setting is present and true.
                      const bool foreground =
                          kind != Kind::javaScript &&
                          userDefaultsBool("adminAllowForegroundControl", &settings).value_or(false);
                      start.inputs = {.tab = tab,
                                      .conversation = conversationOf ? conversationOf(*tab) : nullptr,
                                      .agentSettings = agentSettings,
                                      .mode = foreground ? ControlMode::foreground : ControlMode::background,
                                      .token = token};
                      return start;
                  });
                  if (!start)
                      return;
                  const auto skip =
                      kind == Kind::planner ? SkipBackendWrites::duringRun : SkipBackendWrites::untouched;
                  bracketScriptRun(label, runFlag(start->inputs.tab), settings, skip, [&] {
                      // Used by the first two kinds; the system-2 branch starts from the raw text
                      // and normalizes it itself.
                      const auto code = normalizeQuotes(start->editorText);
                      switch (kind) {
                      case Kind::javaScript:
                          // A failed run is only logged. The callback still returns normally, so
                          // the bracket goes on to release the tab.
                          if (auto result = runJavaScript(start->inputs, code); !result)
                              Logger::debug("Run JS:", result.error());
                          break;
                      case Kind::planner:
                          if (auto result = runPlan(start->inputs, code); !result)
                              Logger::debug("Run S1:", result.error());
                          break;
                      case Kind::system2:
                          if (auto result = runSystem2(start->inputs, system2Inputs(*start, target)); !result)
                              Logger::debug("Run Sys2:", result.error());
                          break;
                      }
                  });
              });
}

void ScriptRunnerRow::specialAction() {
    startTask("special action", [weakTab = std::weak_ptr(services_.tab),
                                 open = services_.openAgentDesktop](const platform::CancellationToken&) {
        // The tab is locked before the desktop is opened, so a closed tab costs no desktop, and
        // the strong reference keeps the tab alive through the comparison.
        auto tab = weakTab.lock();
        if (!tab)
            return;
        if (!open || !open()) {
            Logger::error("Special Action: the agents' desktop could not be opened");
            return;
        }
        // The result goes to standard output, not to the panel. This action does not pass through
        // the run bracket, so it neither checks nor sets the tab's running flag.
        compareHTMLWithAccessibility(tab, std::cout);
    });
}

} // namespace kv::app
