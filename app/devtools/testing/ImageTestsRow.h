#pragma once
// The screenshot, OCR and proxy chat row ("SS", "Full", "Test chatViaLiteLLM", "OCR", "OCR Image",
// "OCR+SS"); the image popover hangs from it. "SS" gives the developer two seconds to place the
// pointer on a main-loop timer (the window keeps responding), then saves the tab's window with the
// pointer to the Desktop as "kevoltaBrowserSavedImage.png".

#include "app/devtools/testing/TestingRow.h"
#include "app/ui/TimerSource.h"
#include "platform/ocr/TextRecognizer.h"

#include <chrono>
#include <set>

namespace kv::app {

class ImageTestsRow : public TestingRow {
public:
    static constexpr std::chrono::milliseconds pointerPlacementDelay{2000};

    ImageTestsRow(TestingViewState& state, TestingServices& services);
    ~ImageTestsRow() override;

private:
    void screenshotWithCursor();
    void fullPageHighlights();
    void chatViaLiteLLM();
    enum class OcrShow { nothing, boxes, boxesOnScreenshot };
    void ocr(OcrShow show);

    // The pending delays of "SS" presses, each ending in its own screenshot.
    std::set<TimerSource::TimerId> pointerTimers_;
};

} // namespace kv::app
