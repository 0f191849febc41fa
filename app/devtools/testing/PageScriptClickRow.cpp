/*
 * Adds a selector field and three buttons, each starting a background task on the panel's current
 * tab. A task captures its target when the button is pressed, then checks for a live tab and for
 * accessibility before it touches the page, and returns quietly if either is missing. Results
 * leave by different ways: the click outcome goes to the debug log, the element list to standard
 * output, and the annotated screenshot to the panel.
 */
#include "app/devtools/testing/PageScriptClickRow.h"

#include "agent/Core/OutcomeV2.h"
#include "app/control/perception/BoxDrawing.h"
#include "app/control/perception/InteractiveElementBoxes.h"
#include "app/devtools/testing/InteractiveElementLines.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"
#include "platform/core/Geometry.h"

#include <iostream>

namespace kv::app {

PageScriptClickRow::PageScriptClickRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addText(*this, "Identifier for JS click");
    addBoundEntry(*this, state_.JSClickIdf, "Identifier for JS click");
    addIconButton(*this, "Run", "play", [this] { runJSClickTest(); });
    addLabelledIconButton(*this, "CP", "play", [this] { printInteractiveElements(); });
    addLabelledIconButton(*this, "CP2", "play", [this] { showInteractiveElementBoxes(); });
}

void PageScriptClickRow::runJSClickTest() {
    // The selector is copied when the button is pressed, so editing the field afterwards does not
    // affect this click.
    services_.startTask("JS click", [target = panelTarget(state_, services_),
                                     selector = state_.JSClickIdf.get()](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        auto controllers = panelControllers(target, tab);
        // Missing controllers and a click without an outcome both end as null, and then nothing is
        // logged.
        auto outcome = controllers ? controllers->js->clickSelector(selector) : nullptr;
        if (outcome)
            Logger::debug("JS click outcome: " + std::string(caseName(outcome->result())));
    });
}

void PageScriptClickRow::printInteractiveElements() {
    services_.startTask("CP", [target = panelTarget(state_, services_)](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        auto controllers = panelControllers(target, tab);
        // Missing controllers and unreadable HTML fold into the same empty value, so one error
        // message covers both.
        auto html = controllers ? controllers->js->parseHTML() : std::nullopt;
        if (!html) {
            Logger::error("CP: the page's HTML could not be read");
            return;
        }
        HTMLContentExtractor extractor(std::move(*html));
        std::cout << currentPageContent(extractor.extractInteractiveElements()) << std::endl;
    });
}

void PageScriptClickRow::showInteractiveElementBoxes() {
    services_.startTask("CP2", [target = panelTarget(state_, services_)](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        const auto boxes = findInteractiveElementBoxes(tab);
        // Logged before the screenshot is taken, so the boxes are on record even if no picture can
        // be made. Only the first selector of each box is shown.
        for (const auto& box : boxes)
            Logger::debug("interactive box: " + box.description + " " + platform::toString(box.frame) + " " +
                          (box.selectors.empty() ? std::string("no selector") : box.selectors.front()));
        auto data = panelVisionSensor(target, tab).fullScreenshot();
        // A missing screenshot and data that cannot be decoded both leave the picture empty, and
        // the panel is then not given a new image.
        auto picture = data ? decodePictureData(*data) : std::nullopt;
        if (!picture)
            return;
        // Boxes are drawn with numbers but without descriptions; the descriptions can be read in
        // the log lines above.
        presentOnPanel(target.panel, annotateImageWithColoredBoxes(*picture, boxes, DrawDescriptions::off,
                                                                   DrawNumbers::on, 0));
        Logger::info("interactive element boxes image set");
    });
}

} // namespace kv::app
