/*
 * Draws numbered boxes over pictures of the panel's tab and sends the results to the image
 * popover. A button press takes a target with panelTarget, and the task's lambda keeps that value
 * instead of the row, so the work does not touch the row again. Inside the task the image is built
 * first and handed to presentOnPanel last; when no image could be made, the popover is left as it
 * was.
 */
#include "app/devtools/testing/HiddenElementsRow.h"

#include "app/control/perception/BoxDrawing.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelObservation.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"

namespace kv::app {

HiddenElementsRow::HiddenElementsRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addButton("Dupes", [this] { duplicates(); });
    addButton("Hidden HTML", [this] { hiddenElements(false); });
    addButton("Interactable aria-hidden", [this] { hiddenElements(true); });
}

void HiddenElementsRow::duplicates() {
    services_.startTask("Dupes", [target =
                                      panelTarget(state_, services_)](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        VisionSensor sensor = panelVisionSensor(target, tab);
        auto screenshot = sensor.captureWebViewWindow(WithCursor::no);
        auto boxes = sensor.getAXBoxes();
        // annotateImageWithBoxes dereferences the screenshot, so a failed capture has to end the
        // task here.
        if (!screenshot)
            return;
        presentOnPanel(target.panel,
                       annotateImageWithBoxes(*screenshot, boxes, DrawDescriptions::off, DrawNumbers::on, 0));
        Logger::info("OCR image set");
    });
}

void HiddenElementsRow::hiddenElements(bool interactableOnly) {
    // The enum is chosen before the lambda is built, so the task carries a plain value and the
    // task name and filter come from the same flag.
    const InteractableOnly which = interactableOnly ? InteractableOnly::yes : InteractableOnly::no;
    services_.startTask(interactableOnly ? "Interactable aria-hidden" : "Hidden HTML",
                        [target = panelTarget(state_, services_), which](const platform::CancellationToken&) {
                            if (auto image = elementBoxesImage(target, which))
                                presentOnPanel(target.panel, std::move(image));
                        });
}

} // namespace kv::app
