/*
 * Gathers what is known of a browser tab, from screenshots and recognised text to page boxes and
 * accessibility boxes, and passes it to composeSetOfMarks or composeHighlight. The capturing and
 * reading methods belong on a worker thread: they block there while awaitOnMainActor runs the GTK
 * and WebKit work on the main thread, whose results return through callbacks. The web view's
 * screen frame links screen coordinates to web-view coordinates. A missing tab, a failed step or a
 * timed-out wait leads to an empty or smaller result rather than an exception thrown here.
 */
#include "app/control/perception/VisionSensor.h"

#include "agent/element/TreeWalk.h"
#include "app/control/AccessibilityTreeText.h"
#include "app/control/EngineWebView.h"
#include "app/control/FilterOverlappingBoxes.h"
#include "app/control/perception/InteractiveElementBoxes.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/OcrBoxes.h"
#include "app/control/perception/PagePerception.h"
#include "app/control/perception/PageScriptCall.h"
#include "app/control/perception/ScreenPlacement.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>

namespace kv::app {

namespace {

using ImageDone = std::function<void(std::optional<platform::Image>)>;

// Fits collectAccessibilityBoxes, which fills one AccessibilityNumbering, to the separate
// arguments of the service. The caller's map and text are moved in and moved back afterwards, so
// the numbering goes on from the counter and the boxes passed in.
void collectWithTreeText(const agent::UIElement& root, NumberedBoxes& boxes, long long& counter,
                         std::string& focused) {
    AccessibilityNumbering numbering{counter, std::move(boxes), std::move(focused)};
    collectAccessibilityBoxes(root, numbering);
    counter = numbering.counter;
    boxes = std::move(numbering.idToBoundingBox);
    focused = std::move(numbering.focusedElement);
}

// Page boxes in page coordinates, moved into the web view by the page's scroll offset.
void visibleAreaBoxes(WebKitWebView* view, std::function<void(BoxesCompletion)> fetch,
                      std::function<void(std::vector<BrowserBoundingBox>)> done) {
    // Two requests run one after the other, the boxes first and then the scroll offset, and done
    // is called only after the second. If the offset cannot be read, a default point is used
    // instead and the boxes are still delivered.
    fetch([view, done = std::move(done)](std::vector<BrowserBoundingBox> boxes) mutable {
        getPageScrollOffset(view, [boxes = std::move(boxes), done = std::move(done)](auto offset) mutable {
            done(toVisibleArea(std::move(boxes), offset.value_or(platform::Point{})));
        });
    });
}

// The page's interactive elements as the page reports them: already in the visible area, rounded
// to whole pixels and green.
void interactiveBoxes(WebKitWebView* view, std::function<void(std::vector<BrowserBoundingBox>)> done) {
    // The shared script text is wrapped in a return statement so that its value becomes the reply.
    callPageScript(view, "return " + std::string(findInteractiveElementsScript) + ";", {},
                   [done = std::move(done)](PageScriptReply reply) {
                       // Starts as an error, so a reply that is empty or not a string is reported
                       // as "no value". A failed call passes on its own message instead.
                       std::expected<std::string, std::string> text =
                           std::unexpected(std::string("no value"));
                       if (!reply)
                           text = std::unexpected(reply.error().message);
                       else if (*reply && (*reply)->is_string())
                           text = (*reply)->get<std::string>();
                       done(interactiveElementBoxesFromReply(text));
                   });
}

// An element whose actions cannot be read counts as not pressable.
bool isPressable(const agent::UIElement& element) {
    auto actions = element.actionsAsStrings();
    return actions && std::find(actions->begin(), actions->end(), "AXPress") != actions->end();
}

} // namespace

// Keeps the elements whose description was counted at least twice, in their given order. With
// counts of 2 for "a" and 1 for "b", both "a" elements stay and "b" goes; a description that is
// not in the map drops its element as well.
std::vector<agent::UIElement> filterByDescriptionCount(const std::vector<agent::UIElement>& elements,
                                                       const std::map<std::string, int>& counts) {
    std::vector<agent::UIElement> kept;
    for (const auto& element : elements) {
        auto found = counts.find(element.overallDescription());
        if (found != counts.end() && found->second >= 2)
            kept.push_back(element);
    }
    return kept;
}

// Services left empty by the caller get the defaults below. The clock gets none here and the
// capture methods call it directly, so the services must hold one, whereas a missing recognizer or
// cursor only makes ocr or a capture with cursor come back empty.
VisionSensor::VisionSensor(std::shared_ptr<BrowserTab> tab, long long imageMaxLength, VisionServices services)
    : tab(std::move(tab)), imageMaxLength(imageMaxLength), services_(std::move(services)) {
    if (!services_.filter)
        services_.filter = filterOverlappingHTMLBoxes;
    if (!services_.collectAccessibilityBoxes)
        services_.collectAccessibilityBoxes = collectWithTreeText;
    // The default reads GTK state, which is why visibleFrame and captureWebViewWindow call this
    // service on the main thread only.
    if (!services_.webViewFrame)
        services_.webViewFrame = [](const std::shared_ptr<BrowserTab>& tab) -> std::optional<platform::Rect> {
            WebKitWebView* view = engineWebViewOf(tab);
            return view ? webViewScreenFrame(GTK_WIDGET(view)) : std::nullopt;
        };
}

// The sleep and the wait for the picture both block the worker. The optional from awaitOnMainActor
// is empty when the wait gives up and the one inside it when the screenshot fails; value_or folds
// the two into one.
std::optional<platform::Image> VisionSensor::screenshotAfterWait(platform::Clock::Duration wait) {
    platform::MainActor::requireWorkerThread("VisionSensor capture");
    if (wait > platform::Clock::Duration::zero())
        services_.clock->sleep(wait);
    // The closure below holds this copy of the pointer, so the tab outlives the main-thread work
    // even if the wait has already ended.
    auto current = tab;
    if (!current)
        return std::nullopt;
    return awaitOnMainActor<std::optional<platform::Image>>(
               [current](ImageDone done) { current->pageAccess().screenshot(std::move(done)); })
        .value_or(std::nullopt);
}

std::optional<platform::Rect> VisionSensor::visibleFrame(const std::shared_ptr<BrowserTab>& current,
                                                         const agent::UIElement& element) {
    // The main-thread work holds its own copies: it may run after a timed-out wait has returned.
    auto shown = awaitOnMainActor<std::optional<platform::Rect>>([frameOf = services_.webViewFrame,
                                                                  current](auto done) {
                     done(frameOf(current));
                 }).value_or(std::nullopt);
    // The rectangle measured from the widget goes first; the accessibility element's own frame is
    // the fallback and may be empty too.
    return shown ? shown : element.frame();
}

std::optional<platform::Image> VisionSensor::captureWebViewWindow(WithCursor withCursor) {
    if (!tab) {
        // Without a tab the call still lasts captureWait, and an error is logged only for a caller
        // who asked for the cursor.
        services_.clock->sleep(captureWait);
        if (withCursor == WithCursor::yes)
            Logger::error("Failed to get webView window image");
        return std::nullopt;
    }
    auto shot = screenshotAfterWait(captureWait);
    if (withCursor == WithCursor::no)
        return shot;
    if (!shot) {
        Logger::error("Failed to get webView window image");
        return std::nullopt;
    }
    auto current = tab;
    // The frame and the cursor are read in one piece of main-thread work, so the pointer and the
    // origin it is measured from belong together. Either one missing gives an empty result.
    auto placed =
        awaitOnMainActor<std::optional<std::pair<CursorImage, platform::Point>>>([frameOf =
                                                                                      services_.webViewFrame,
                                                                                  cursorOf = services_.cursor,
                                                                                  current](auto done) {
            auto frame = current ? frameOf(current) : std::nullopt;
            auto cursor = frame && cursorOf ? cursorOf() : std::nullopt;
            if (!cursor) {
                done(std::nullopt);
                return;
            }
            done(std::pair{*cursor, frame->origin});
        }).value_or(std::nullopt);
    if (!placed) {
        Logger::error("webview window not found");
        return std::nullopt;
    }
    const auto& [cursor, origin] = *placed;
    // The pointer is in screen coordinates and the picture starts at the web view's corner: a
    // pointer at (1050, 2060) with the origin at (1000, 2000) is painted at (50, 60).
    return paintCursor(*shot, cursor.image, cursor.hotSpot,
                       {cursor.pointer.x - origin.x, cursor.pointer.y - origin.y});
}

std::optional<platform::Image> VisionSensor::captureSettledSince(platform::Clock::TimePoint settleStart) {
    // Sleeps only for what is left of captureWait since settleStart. If captureWait were 500 ms
    // and 200 ms had passed, 300 ms would remain; when more than captureWait has passed the value
    // is negative and there is no sleep.
    return screenshotAfterWait(settleStart + captureWait - services_.clock->now());
}

std::vector<BrowserBoundingBox> VisionSensor::ocr(bool fast) {
    platform::MainActor::requireWorkerThread("VisionSensor::ocr");
    auto current = tab;
    if (!current)
        return {};
    auto element = current->webViewElement();
    // An element without a frame ends the call here, before visibleFrame is asked, even if the
    // widget itself could be measured.
    if (!element || !element->frame())
        return {};
    auto frame = visibleFrame(current, *element);
    if (!frame)
        return {};
    auto shot = captureWebViewWindow(WithCursor::no);
    if (!shot || !services_.recognizer)
        return {};
    Logger::debug("Starting to get boxes...");
    // A steady clock does not jump when the system time is set, so the logged durations stay
    // meaningful.
    const auto t0 = std::chrono::steady_clock::now();
    auto lines = services_.recognizer->recognize(*shot, fast ? platform::RecognitionLevel::fast
                                                             : platform::RecognitionLevel::accurate);
    if (!lines) {
        // The error's own detail is logged when it has one, otherwise the name of the error kind.
        Logger::error(lines.error().detail.empty() ? platform::toString(lines.error().error)
                                                   : lines.error().detail);
        return {};
    }
    const auto t1 = std::chrono::steady_clock::now();
    Logger::debug("OCR took " + platform::formatDouble(std::chrono::duration<double>(t1 - t0).count()) +
                  " seconds.");
    // Only the size of the frame is passed on, so the web view's position on the screen does not
    // enter into the boxes.
    auto boxes = ocrBoxes(*lines, frame->size);
    Logger::debug(
        "init " + std::to_string(boxes.size()) + " bbox took " +
        platform::formatDouble(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count()) +
        " seconds.");
    for (const auto& box : boxes)
        Logger::debug("Found box: " + box.description + " with frame " + platform::toString(box.frame));
    return boxes;
}

std::optional<std::vector<uint8_t>> VisionSensor::fullScreenshot() {
    platform::MainActor::requireWorkerThread("VisionSensor::fullScreenshot");
    auto current = tab;
    if (!current)
        return std::nullopt;
    // done is called on both branches; without the second, a tab that has no engine view would
    // leave the worker waiting for an answer that never comes.
    auto picture = awaitOnMainActor<std::optional<platform::Image>>([current](ImageDone done) {
                       if (WebKitWebView* view = engineWebViewOf(current))
                           takeFullPageSnapshot(view, std::move(done));
                       else
                           done(std::nullopt);
                   }).value_or(std::nullopt);
    return picture ? tiffRepresentation(*picture) : std::nullopt;
}

// Must run on the main thread, as its callers arrange. The two aria-hidden kinds arrive in page
// coordinates and go through visibleAreaBoxes, while the interactive elements are already in the
// visible area and must not be shifted again.
void VisionSensor::pageBoxes(WebKitWebView* view, HTMLSelectionType selection,
                             std::function<void(std::vector<BrowserBoundingBox>)> done) {
    // A new enumerator needs a case of its own: leaving the switch without a match never calls
    // done, and the waiting worker would get no reply.
    switch (selection) {
    case HTMLSelectionType::all:
    case HTMLSelectionType::interactiveElements:
        interactiveBoxes(view, std::move(done));
        return;
    case HTMLSelectionType::ariaHidden:
        visibleAreaBoxes(
            view, [view](BoxesCompletion fetched) { getAriaHiddenSelectors(view, std::move(fetched)); },
            std::move(done));
        return;
    case HTMLSelectionType::ariaHiddenInteractable:
        visibleAreaBoxes(
            view, [view](BoxesCompletion fetched) { getHTMLElementBoxes(view, true, std::move(fetched)); },
            std::move(done));
        return;
    }
}

// Takes the screenshot first, then fetches page boxes and address together, and leaves the rest to
// composeSetOfMarks. A missing screenshot does not stop the fetch.
SetOfMarksObservation VisionSensor::getImageAugmentedObservation(const NumberedBoxes& idToBoxFromAX,
                                                                 HTMLSelectionType htmlSelection,
                                                                 double threshold) {
    platform::MainActor::requireWorkerThread(
        "getImageAugmentedObservation(idToBoxFromAX:htmlSelection:threshold:)");
    SetOfMarksInputs inputs;
    inputs.screenshot = captureWebViewWindow(WithCursor::no);
    auto current = tab;
    {
        RunTimer timer("get boxes from html");
        if (current) {
            auto gathered =
                awaitOnMainActor<std::pair<std::vector<BrowserBoundingBox>, std::optional<std::string>>>(
                    [current, htmlSelection](auto done) {
                        WebKitWebView* view = engineWebViewOf(current);
                        if (!view) {
                            done({});
                            return;
                        }
                        pageBoxes(view, htmlSelection, [view, done](std::vector<BrowserBoundingBox> boxes) {
                            // The text belongs to the web view, so it is copied into a string
                            // while still on the main thread. It can be null, which becomes an
                            // empty address.
                            const char* uri = webkit_web_view_get_uri(view);
                            done({std::move(boxes), uri ? std::optional<std::string>(uri) : std::nullopt});
                        });
                    });
            // If the wait gave up, the inputs keep no boxes and no address and the composition
            // still goes ahead with the screenshot.
            if (gathered) {
                inputs.pageBoxes = std::move(gathered->first);
                inputs.address = std::move(gathered->second);
            }
        }
        timer.printExecutionTime();
    }
    // The smaller limit wins, so an imageMaxLength above 5000000 has no effect.
    return composeSetOfMarks(std::move(inputs), idToBoxFromAX, threshold, services_.filter,
                             std::min(imageMaxLength, setOfMarksImageLimit));
}

// Collects pressable elements below the web view's parent, keeps those that share their
// description with another, and gives each a screen frame and a web-view rectangle. The boxes are
// returned without numbers.
std::vector<BrowserBoundingBox> VisionSensor::getAXBoxes() {
    platform::MainActor::requireWorkerThread("VisionSensor.getAXBoxes");
    auto current = tab;
    auto element = current ? current->webViewElement() : std::nullopt;
    auto parent = element ? element->parent() : std::nullopt;
    if (!parent) {
        Logger::error("unable to get webview, aborting");
        return {};
    }
    std::vector<agent::UIElement> pressable;
    // The walk descends from pressable elements too, so one nested inside another is collected as
    // well.
    agent::forEachBounded(*parent, [&](const agent::UIElement& node, int) {
        if (isPressable(node))
            pressable.push_back(node);
        return agent::WalkStep::descend;
    });
    // The element is fetched again after the walk, so the frame used for the shift is the current
    // one and not one from before the walk.
    auto again = current->webViewElement();
    auto web = again && again->frame() ? visibleFrame(current, *again) : std::nullopt;
    if (!web) {
        Logger::error("unable to get webview, aborting");
        return {};
    }
    std::map<std::string, int> counts;
    // All pressable elements are counted before any is dropped. The filter reads each description
    // a second time, so one that changed in between is looked up under its new text.
    for (const auto& node : pressable)
        ++counts[node.overallDescription()];
    const auto kept = filterByDescriptionCount(pressable, counts);
    Logger::debug("after filter count: " + std::to_string(kept.size()));
    std::vector<BrowserBoundingBox> boxes;
    for (const auto& node : kept) {
        // An element without a frame is kept with a default rectangle instead of being left out.
        const auto frame = node.frame().value_or(platform::Rect());
        BrowserBoundingBox box(ElementType::UIElement, frame, node.overallDescription(),
                               BoxColor::greenColor());
        box.element = node;
        // Moves the frame from the screen into the web view: with the web view at (1000, 2000), an
        // element at (1020, 2040) lands at (20, 40).
        box.frameWebViewCoordinates = frame.offsetBy(-web->minX(), -web->minY());
        boxes.push_back(std::move(box));
    }
    return boxes;
}

// Numbers the accessibility boxes from 0, adds the hidden interactable page boxes and lets
// composeHighlight draw both on the given picture. Either source may come back empty without
// stopping the other.
HighlightPicture VisionSensor::boxesToHighlight(const platform::Image& picture) {
    platform::MainActor::requireWorkerThread("VisionSensor.boxesToHighlight");
    NumberedBoxes numbered;
    long long counter = 0;
    std::string focused;
    std::optional<platform::Rect> rootFrame;
    auto current = tab;
    auto element = current ? current->webViewElement() : std::nullopt;
    if (auto parent = element ? element->parent() : std::nullopt) {
        std::optional<agent::UIElement> root = parent;
        // Unreadable attributes mark the parent as unusable. The web view's element, fetched anew,
        // then becomes the root, and if that is gone too no accessibility boxes are collected.
        if (!parent->attributesAsStrings()) {
            Logger::warn("webview parent is invalid, try webview directly");
            root = current->webViewElement();
        }
        if (root) {
            services_.collectAccessibilityBoxes(*root, numbered, counter, focused);
            // A root without a frame leaves rootFrame empty, and composeHighlight then draws the
            // accessibility boxes at their unshifted positions.
            rootFrame = root->frame() ? visibleFrame(current, *root) : std::nullopt;
        }
    }
    std::vector<BrowserBoundingBox> hidden;
    if (current)
        hidden = awaitOnMainActor<std::vector<BrowserBoundingBox>>([current](auto done) {
                     // A missing view answers at once with no boxes, and a timed-out wait ends the
                     // same way, so the highlight is then drawn from the accessibility boxes
                     // alone.
                     if (WebKitWebView* view = engineWebViewOf(current))
                         pageBoxes(view, HTMLSelectionType::ariaHiddenInteractable, std::move(done));
                     else
                         done({});
                 }).value_or(std::vector<BrowserBoundingBox>{});
    return composeHighlight(picture, std::move(numbered), rootFrame, std::move(hidden), std::move(focused));
}

} // namespace kv::app
