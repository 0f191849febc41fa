/*
 * Reads a tab's page into numbered boxes and pictures for the testing panel. Both builders lock
 * the tab first, so it stays alive for the whole call, then make accessibility ready, and only
 * then create the vision sensor. That order matters because accessibilityReady may replace the
 * target's environment, from which the sensor takes its text recognizer. Each early exit gives an
 * empty result instead of an error.
 */
#include "app/devtools/testing/PanelObservation.h"

#include "app/agents/sensors/TextSensor.h"
#include "app/control/EngineWebView.h"
#include "app/control/perception/BoxDrawing.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/devtools/testing/ThresholdText.h"
#include "app/services/Logger.h"
#include "platform/core/Geometry.h"

namespace kv::app {
namespace {

constexpr const char* htmlBoxesHeader = "---------- set-of-marks HTML boxes ----------";

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    // The separator depends on the text gathered so far: "a" and "b" give "a, b", and an empty
    // list gives an empty string.
    for (const auto& text : texts)
        out += (out.empty() ? "" : ", ") + text;
    return out;
}

std::vector<BrowserBoundingBox> selectedBoxes(const BrowserTabPtr& tab, InteractableOnly which) {
    using Boxes = std::vector<BrowserBoundingBox>;
    const HTMLSelectionType selection = which == InteractableOnly::yes
                                            ? HTMLSelectionType::ariaHiddenInteractable
                                            : HTMLSelectionType::ariaHidden;
    // The web view is looked up and asked on the main thread while the calling worker waits. The
    // lambda holds its own tab pointer. Without a view it must still call done, here with an empty
    // list, since the answer arrives only through that callback.
    auto boxes = awaitOnMainActor<Boxes>([tab, selection](std::function<void(Boxes)> done) {
        WebKitWebView* view = engineWebViewOf(tab);
        if (!view)
            return done({});
        VisionSensor::pageBoxes(view, selection, std::move(done));
    });
    // A wait that ends without a value counts as a page without boxes, so callers cannot tell the
    // two apart.
    return boxes.value_or(Boxes{});
}

} // namespace

SetOfMarksObservationResult buildSetOfMarksObservation(const PanelTarget& target, HTMLSelectionType selection,
                                                       const std::string& thresholdText) {
    SetOfMarksObservationResult result;
    BrowserTabPtr tab = target.liveTab();
    if (!tab)
        return result;
    if (!target.accessibilityReady())
        return result;
    const auto reading = sensors::TextSensor(tab).getATreeAndMapping();
    // Stored before the sensor runs because the same mapping is handed to it below; it also stays
    // in the result if no image comes back.
    result.accessibility = reading.mapping;
    VisionSensor sensor = panelVisionSensor(target, tab);
    const double threshold = parseThreshold(thresholdText, observationThresholdFallback);
    auto observation = sensor.getImageAugmentedObservation(result.accessibility, selection, threshold);
    result.html = std::move(observation.boxes);
    result.image = std::move(observation.image);
    for (const auto& line : htmlBoxLogLines(result.html))
        Logger::debug(line);
    return result;
}

std::vector<std::string> htmlBoxLogLines(const NumberedBoxes& boxes) {
    std::vector<std::string> lines{htmlBoxesHeader};
    // The ids come out in the container's numeric key order, so no sort is needed here.
    for (const auto& [id, box] : boxes)
        lines.push_back("id: " + std::to_string(id) + " frame: " + platform::toString(box.frame) +
                        " description: " + box.description + " selectors: [" + joined(box.selectors) + "]");
    // The header closes the block too, so an empty map still gives two lines.
    lines.push_back(htmlBoxesHeader);
    return lines;
}

std::optional<platform::Image> elementBoxesImage(const PanelTarget& target, InteractableOnly which) {
    BrowserTabPtr tab = target.liveTab();
    if (!tab)
        return std::nullopt;
    if (!target.accessibilityReady())
        return std::nullopt;
    const auto boxes = selectedBoxes(tab, which);
    // Only the plain aria-hidden selection is logged; the index is the box's position in the list,
    // starting at 0.
    if (which == InteractableOnly::no)
        for (std::size_t i = 0; i < boxes.size(); ++i)
            Logger::info("aria-hidden box " + std::to_string(i) + ": " + boxes[i].description);
    VisionSensor sensor = panelVisionSensor(target, tab);
    // Taken after the boxes were read, and without the cursor so that it does not cover an
    // element. An empty box list does not stop the capture.
    auto screenshot = sensor.captureWebViewWindow(WithCursor::no);
    if (!screenshot)
        return std::nullopt;
    auto marked = annotateImageWithBoxes(*screenshot, boxes, DrawDescriptions::off, DrawNumbers::on, 0);
    Logger::info("element boxes image set");
    return marked;
}

} // namespace kv::app
