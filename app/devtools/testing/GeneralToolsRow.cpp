/*
 * Gathers the panel's general tools: stored settings, onboarding, text counts and a look into the
 * web views. The quick actions run directly in their click handlers, while reading pages goes into
 * tasks that hold the tab or browser weakly. Inspection results come back through the panel's
 * state, whose flag opens and closes the popover. Closing the popover clears the same flag, so
 * state and screen agree.
 */
#include "app/devtools/testing/GeneralToolsRow.h"

#include "app/account/AuthenticationManager.h"
#include "app/control/controllers/DeveloperToolUtilities.h"
#include "app/devtools/testing/PageProbes.h"
#include "app/services/DebugOutputItem.h"
#include "app/services/GlobalVariables.h"
#include "app/services/Logger.h"
#include "platform/settings/Settings.h"

#include <gtkmm/label.h>

#include <fstream>
#include <iostream>

namespace kv::app {

namespace {

// The preview's item: a fresh, empty, active loading item of the agent.
DebugOutputItem workingMonologueItem() {
    auto item = DebugOutputItem::fresh();
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(DebugOutputItemKind::loading);
    item.monologueTitle = "Working monologue";
    item.active = true;
    return item;
}

// Every stored key with its value, as the settings file holds them once the pending saves are written.
nlohmann::json storedValues(platform::Settings& settings) {
    settings.flush();
    std::ifstream in(settings.path());
    // With exceptions turned off, a missing or broken file gives a discarded value. That is not an
    // object, so the callers get an empty object in its place.
    auto values = nlohmann::json::parse(in, nullptr, false);
    return values.is_object() ? values : nlohmann::json::object();
}

} // namespace

GeneralToolsRow::GeneralToolsRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    set_margin_bottom(10);
    addButton("Reset onboarding", [this] { resetOnboarding(); });
    addButton("Print AppStorage", [this] { logAppDefaultsKeys(storedValues(services_.settings)); });
    addButton("Clear AppStorage", [this] {
        removeAppDefaults(storedValues(services_.settings), services_.settings);
        // Flushed a second time, so the removal does not wait in memory for a later save.
        services_.settings.flush();
    });
    // The preview is optional: the row goes without it when there is no messageView service or the
    // service returns nothing.
    if (services_.messageView && (preview_ = services_.messageView(workingMonologueItem())))
        pack_start(*preview_, Gtk::PACK_SHRINK);
    addButton("Count html/atree", [this] { countHtmlAndTree(); });
    auto& inspect = addButton("Inspect Webview", [this] { inspectWebview(); });

    // Asks for a width of at least 200, while -1 leaves the height to the lines.
    inspectLines_.set_size_request(200, -1);
    inspectLines_.set_halign(Gtk::ALIGN_START);
    inspectLines_.set_margin_top(10);
    inspectLines_.set_margin_bottom(10);
    inspectLines_.set_margin_start(10);
    inspectLines_.set_margin_end(10);
    inspectPopover_.add(inspectLines_);
    inspectPopover_.set_relative_to(inspect);
    // A click elsewhere can close the popover without the state knowing, so the flag is cleared
    // from here.
    inspectPopover_.signal_closed().connect([this] { state_.showWebViewInspectResult.set(false); });
    connections_.push_back(state_.showWebViewInspectResult.changed().connect([this](bool shown) {
        if (shown)
            showInspectResult();
        else
            inspectPopover_.popdown();
    }));
}

// The handlers reach the popover through this row, so they are cut before the members go.
GeneralToolsRow::~GeneralToolsRow() {
    for (auto& connection : connections_)
        connection.disconnect();
}

void GeneralToolsRow::resetOnboarding() {
    services_.globals.setOnboardingFinished(false);
    services_.globals.startAccessibilityPolling();
    services_.authentication.signOut();
}

// Uses two tasks, so an accessibility tree that cannot be read does not keep the page's texts from
// being printed.
void GeneralToolsRow::countHtmlAndTree() {
    std::weak_ptr<BrowserTab> weakTab = services_.tab;
    startTask("page texts", [weakTab](const platform::CancellationToken&) {
        if (auto tab = weakTab.lock())
            printPageTexts(tab, std::cout);
    });
    startTask("accessibility texts",
              [weakTab, open = services_.openAgentDesktop](const platform::CancellationToken&) {
                  auto tab = weakTab.lock();
                  // The checks stop at the first failure, so the desktop is opened only while the
                  // tab still exists.
                  if (!tab || !open || !open()) {
                      Logger::error("Count html/atree: the page's accessibility tree cannot be read");
                      return;
                  }
                  printAccessibilityTexts(tab, std::cout);
              });
}

void GeneralToolsRow::inspectWebview() {
    std::weak_ptr<Browser> weakBrowser = services_.browser;
    startTask("inspect web view", [weakBrowser, open = services_.openAgentDesktop,
                                   panel = state_.weak()](const platform::CancellationToken& token) {
        std::vector<std::string> lines;
        if (auto browser = weakBrowser.lock()) {
            // Unlike in the accessibility count, a desktop that does not open is only logged here,
            // and the inspection goes on.
            if (!open || !open())
                Logger::error("Inspect Webview: the agents' desktop could not be opened");
            lines = inspectVisibleTab(browser);
            auto background = inspectBackgroundTab(browser, platform::systemClock(), token);
            lines.insert(lines.end(), background.begin(), background.end());
        } else {
            // Without a browser the popover still gets its lines, visible before background as in
            // the other branch.
            lines = {"visible: N/A", "visible Parent: N/A", "background: N/A", "background Parent: N/A"};
        }
        // The lambda is mutable so that the lines can be moved into the state; from a constant
        // capture they would be copied.
        postToPanel(panel, [lines = std::move(lines)](TestingViewState& state) mutable {
            state.presentInspectResult(std::move(lines));
        });
    });
}

// Reads its lines from webViewInspectStatus, so they must be stored before the flag turns true.
// The old labels are walked through a separate list of children, which removal does not disturb.
void GeneralToolsRow::showInspectResult() {
    // The lines are managed: taking them out deletes them.
    for (auto* child : inspectLines_.get_children())
        inspectLines_.remove(*child);
    for (const auto& line : state_.webViewInspectStatus.get()) {
        auto* label = Gtk::make_managed<Gtk::Label>(inspectLineShown(line));
        label->set_halign(Gtk::ALIGN_START);
        inspectLines_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    // New GTK widgets start hidden, so the labels are shown before the popover opens.
    inspectLines_.show_all();
    inspectPopover_.popup();
}

} // namespace kv::app
