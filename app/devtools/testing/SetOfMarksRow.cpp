/*
 * Builds the row's controls and starts the two observation tasks behind its buttons. The controls
 * write into the shared panel state; a button press copies the selection and threshold out of it,
 * so a running task keeps the values it started with. Results go back to the panel through helpers
 * that take the panel handle, not through the row itself.
 */
#include "app/devtools/testing/SetOfMarksRow.h"

#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelObservation.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/devtools/testing/ThresholdText.h"

#include <gtkmm/comboboxtext.h>

namespace kv::app {

SetOfMarksRow::SetOfMarksRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    auto* selection = Gtk::make_managed<Gtk::ComboBoxText>();
    // The raw name serves as both id and label, so the active id can be turned straight back into
    // the enum value.
    for (const auto& [type, name] : RawValues<HTMLSelectionType>::rows)
        selection->append(std::string(name), std::string(name));
    // The initial choice is made before the handler is connected, so setting it does not write
    // back into the state.
    selection->set_active_id(std::string(rawValue(state_.htmlSelection.get())));
    selection->signal_changed().connect([this, selection] {
        // An id that matches no type, such as the empty one when nothing is active, leaves the
        // stored selection unchanged.
        if (auto type = fromRawValue<HTMLSelectionType>(std::string(selection->get_active_id())))
            state_.htmlSelection.set(*type);
    });
    pack_start(*selection, Gtk::PACK_SHRINK);
    addBoundEntry(*this, state_.threshold, "threshold", "threshold");
    addButton("SoM", [this] { runSetOfMarksTest(); });
    addButton("Show obs", [this] { showObservation(); });
}

void SetOfMarksRow::runSetOfMarksTest() {
    const HTMLSelectionType selection = state_.htmlSelection.get();
    // The text is parsed here, before the task starts; "Show obs" instead hands its raw text on to
    // the observation builder.
    const double threshold = parseThreshold(state_.threshold.get(), setOfMarksThresholdFallback);
    services_.startTask("SoM", [target = panelTarget(state_, services_), selection,
                                threshold](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        auto observation =
            panelVisionSensor(target, tab).getImageAugmentedObservation({}, selection, threshold);
        if (observation.image)
            presentOnPanel(target.panel, std::move(observation.image));
    });
}

void SetOfMarksRow::showObservation() {
    const HTMLSelectionType selection = state_.htmlSelection.get();
    services_.startTask(
        "Show obs", [target = panelTarget(state_, services_), selection,
                     threshold = state_.threshold.get()](const platform::CancellationToken& token) {
            auto observation = buildSetOfMarksObservation(target, selection, threshold);
            if (!observation.image)
                return;
            // The image is moved once into shared, immutable storage, so the posted step can hold
            // it without copying the pixels.
            auto shown = std::make_shared<const platform::Image>(std::move(*observation.image));
            postToPanel(target.panel, [shown](TestingViewState& state) { state.displayedImage.set(shown); });
            // A cancelled wait ends the task here: the new picture stays set, but the popover is
            // not opened by this task.
            if (!token.waitFor(observationPresentDelay))
                return;
            postToPanel(target.panel, [](TestingViewState& state) { state.isImageShown.set(true); });
        });
}

} // namespace kv::app
