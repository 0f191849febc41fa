#pragma once
// How an agent looks at one tab as a picture: the web view's screenshot (optionally with the
// pointer), recognised text as boxes, a picture of the whole page, and the set-of-marks and
// highlight pictures with their number maps.
//
// Every operation runs on a worker thread (asserted) and hops to the main thread for each touch of
// the web view. The sensor keeps no state between calls; two calls may run at once.

#include "app/browser/BrowserTab.h"
#include "app/control/perception/CursorImage.h"
#include "app/control/perception/SetOfMarks.h"
#include "app/services/HTMLSelectionType.h"
#include "platform/core/Clock.h"
#include "platform/ocr/TextRecognizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

enum class WithCursor { no, yes };

// Numbers the accessibility boxes of a tree (root, numbered boxes so far, next number, focused
// element text); empty: the tree text's collectAccessibilityBoxes.
using AccessibilityBoxCollector =
    std::function<void(const agent::UIElement&, NumberedBoxes&, long long&, std::string&)>;

struct VisionServices {
    platform::Clock* clock = &platform::systemClock(); // the wait before a screenshot
    platform::TextRecognizer* recognizer = nullptr;    // none: no text is recognised
    OverlapFilter filter;                              // empty: filterOverlappingHTMLBoxes
    AccessibilityBoxCollector collectAccessibilityBoxes;
    // The pointer and its image; main thread.
    std::function<std::optional<CursorImage>()> cursor = readCursorImage;
    // Where the tab's web view is on the X screen; main thread. The page's accessibility root
    // spans the whole document and moves with scrolling, so the visible area comes from here; the
    // root's frame stands in when this gives none.
    std::function<std::optional<platform::Rect>(const std::shared_ptr<BrowserTab>&)> webViewFrame;
};

class VisionSensor {
public:
    static constexpr long long defaultImageMaxLength = 5000000;
    static constexpr std::chrono::seconds captureWait{1};

    VisionSensor(std::shared_ptr<BrowserTab> tab, long long imageMaxLength, VisionServices services);

    std::shared_ptr<BrowserTab> tab;
    const long long imageMaxLength;

    // After a one-second wait, the web view's screenshot; with the cursor, the pointer's image drawn
    // with its hot spot at the pointer's place in the web view.
    std::optional<platform::Image> captureWebViewWindow(WithCursor withCursor);
    // The web view's screenshot once the page has settled for the one-second wait counted from
    // `settleStart` (by the sensor's clock): work done since then, such as numbering the page's
    // elements, spends the wait instead of adding to it. No wait when the second has passed.
    std::optional<platform::Image> captureSettledSince(platform::Clock::TimePoint settleStart);
    // Recognised text lines as boxes in the web view's coordinates; empty on any failure, and
    // without a screenshot when the tab has no accessibility root or it has no frame.
    std::vector<BrowserBoundingBox> ocr(bool fast);
    // The whole page as a TIFF picture.
    std::optional<std::vector<uint8_t>> fullScreenshot();
    SetOfMarksObservation getImageAugmentedObservation(const NumberedBoxes& idToBoxFromAX,
                                                       HTMLSelectionType htmlSelection, double threshold);
    // The pressable elements of the web view whose description occurs at least twice, as boxes with
    // web-view rectangles.
    std::vector<BrowserBoundingBox> getAXBoxes();
    HighlightPicture boxesToHighlight(const platform::Image& picture);

    // The page boxes of a selection, taken into web-view coordinates; main thread.
    static void pageBoxes(WebKitWebView* view, HTMLSelectionType selection,
                          std::function<void(std::vector<BrowserBoundingBox>)> done);

private:
    std::optional<platform::Image> screenshotAfterWait(platform::Clock::Duration wait);
    // The web view's visible area on the screen, else the accessibility element's frame.
    std::optional<platform::Rect> visibleFrame(const std::shared_ptr<BrowserTab>& current,
                                               const agent::UIElement& element);

    VisionServices services_;
};

// The elements of a list whose overall description occurs at least twice in the counts.
std::vector<agent::UIElement> filterByDescriptionCount(const std::vector<agent::UIElement>& elements,
                                                       const std::map<std::string, int>& counts);

} // namespace kv::app
