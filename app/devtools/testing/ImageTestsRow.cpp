/*
 * Runs the screenshot, recognition and chat experiments of the testing panel, each as a named
 * task. The tasks that need a page share one path: take a target, stop without a live tab or
 * accessibility, build a vision sensor, then save or present what it yields. The screenshot with
 * the pointer goes through a timer first, and the row tracks the timers still pending. The chat
 * test needs no tab and reports through the log alone.
 */
#include "app/devtools/testing/ImageTestsRow.h"

#include "app/control/perception/BoxDrawing.h"
#include "app/devtools/testing/DesktopImageSaver.h"
#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/PanelSensors.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"

namespace kv::app {

ImageTestsRow::ImageTestsRow(TestingViewState& state, TestingServices& services)
    : TestingRow(state, services) {
    addButton("SS", [this] { screenshotWithCursor(); });
    addButton("Full", [this] { fullPageHighlights(); });
    addButton("Test chatViaLiteLLM", [this] { chatViaLiteLLM(); });
    addButton("OCR", [this] { ocr(OcrShow::nothing); });
    addButton("OCR Image", [this] { ocr(OcrShow::boxes); });
    addButton("OCR+SS", [this] { ocr(OcrShow::boxesOnScreenshot); });
}

// Pending timer callbacks capture this and use services_, so they are cancelled before the row
// disappears. Tasks already started hold their own values and are not affected.
ImageTestsRow::~ImageTestsRow() {
    for (auto timer : pointerTimers_)
        services_.timers.cancel(timer);
}

// The callback needs the timer's own id, which is known only once start returns. The shared holder
// bridges that gap: it begins as 0, receives the id below, and is read when the delay ends.
// Several presses may be pending together, each with its own holder.
void ImageTestsRow::screenshotWithCursor() {
    auto timer = std::make_shared<TimerSource::TimerId>(0);
    *timer = services_.timers.start(pointerPlacementDelay, [this, timer] {
        pointerTimers_.erase(*timer);
        // The target and the Desktop folder are read when the delay ends, not at the press, so
        // changes made during the two seconds count.
        services_.startTask("SS", [target = panelTarget(state_, services_),
                                   desktop = services_.desktopFolder](const platform::CancellationToken&) {
            auto tab = target.liveTab();
            if (!tab)
                return;
            if (!target.accessibilityReady())
                return;
            auto screenshot = panelVisionSensor(target, tab).captureWebViewWindow(WithCursor::yes);
            if (!screenshot) {
                Logger::error("Screenshot with cursor failed: no image");
                return;
            }
            Logger::info("Screenshot with cursor taken");
            (void)saveImageToDesktop(screenshot, savedImageFileName, desktop);
        });
    });
    // This insertion must come before the callback's erase. It does as long as start returns
    // before the callback runs; a callback run inside start would leave a finished id in the set.
    pointerTimers_.insert(*timer);
}

// Two steps can come back empty, the capture and the decoding of its data, and both end in the
// same silent return. The one sensor serves the capture and the highlighting, so both concern the
// same tab.
void ImageTestsRow::fullPageHighlights() {
    services_.startTask("Full",
                        [target = panelTarget(state_, services_)](const platform::CancellationToken&) {
                            auto tab = target.liveTab();
                            if (!tab)
                                return;
                            if (!target.accessibilityReady())
                                return;
                            VisionSensor sensor = panelVisionSensor(target, tab);
                            auto data = sensor.fullScreenshot();
                            auto picture = data ? decodePictureData(*data) : std::nullopt;
                            if (!picture)
                                return;
                            presentOnPanel(target.panel, sensor.boxesToHighlight(*picture).image);
                        });
}

void ImageTestsRow::chatViaLiteLLM() {
    // Only the server is captured, by reference, so it must outlive the task. Reply and error both
    // go to the debug log, and the popover is not touched.
    services_.startTask(
        "Test chatViaLiteLLM", [&server = services_.server](const platform::CancellationToken&) {
            const std::vector<llm::openai::ChatMessage> messages{llm::openai::ChatMessage::user("hihi")};
            auto reply = server.chatCompletionWithOpenAIMessages(llmGoal::orvane_system2_planner,
                                                                 "claude-3-5-sonnet", messages);
            if (reply)
                Logger::debug("chatViaLiteLLM reply: " + *reply);
            else
                Logger::debug("chatViaLiteLLM error: " + reply.error().description());
        });
}

// Recognition runs in all three modes, and show decides only what happens to the boxes: dropped,
// drawn on their own, or drawn over a screenshot.
void ImageTestsRow::ocr(OcrShow show) {
    services_.startTask("OCR", [target = panelTarget(state_, services_),
                                show](const platform::CancellationToken&) {
        auto tab = target.liveTab();
        if (!tab)
            return;
        if (!target.accessibilityReady())
            return;
        VisionSensor sensor = panelVisionSensor(target, tab);
        auto boxes = sensor.ocr(false);
        if (show == OcrShow::nothing)
            return;
        if (show == OcrShow::boxes) {
            presentOnPanel(target.panel, renderBoxesImage(boxes));
            Logger::info("OCR image set");
            return;
        }
        // Unlike the first two modes, this one presents even without a result: if the capture
        // fails, marked stays empty and is handed on as it is.
        std::optional<platform::Image> marked;
        // The picture is taken after recognition has finished, so on a page that moves in between,
        // boxes can sit beside their text.
        if (auto screenshot = sensor.captureWebViewWindow(WithCursor::no))
            marked = annotateImageWithBoxes(*screenshot, boxes, DrawDescriptions::off, DrawNumbers::on, 0);
        Logger::debug("highlighedImage done");
        presentOnPanel(target.panel, std::move(marked));
        Logger::info("highlighted image set");
    });
}

} // namespace kv::app
