// The text-recognition fallback of a concept search: the text-less controls of the walk read from a
// capture of the screen and scored against the concept.

#include "agent/Perception/Grounding/ConceptSearchState.h"

#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "llm/Log.h"

namespace kv::agent::conceptsearch {

namespace {

using platform::formatDouble;
using platform::toString;

// One recognition job: the element's description completed with the words recognised in its
// crop, scored against the concept.
void scoreElementByOCR(const UIElement& e, const platform::Image& crop, const Rect& cropFrame,
                       const SearchInputs& in, SearchState& state, GroundingDevices& devices) {
    const std::string base = computeElementDescription(e);
    const std::string context = ancestorContextDescription(e).value_or("");
    auto result = recognizeBounded(e.environment(), devices, crop, platform::RecognitionLevel::accurate,
                                   "getElementsForConcept");
    // Without a text to score, the element adds no candidate.
    auto text = ocrAugmentedDescription(result, base, context);
    if (!text)
        return;
    const double score = matchScore(*text, in.conceptText, in.matchEntireString);
    llm::printLine("OCR:matched " + *text + " | " + in.conceptText + " score = " + formatDouble(score));
    // The score must exceed the threshold: exactly 0.8 is rejected, and so is NaN, which a plain
    // "score <= kThreshold" would let through.
    if (!(score > kThreshold))
        return;
    Candidate c{e, score, *text};
    c.actionability = actionabilityOf(e);
    // Read again after recognition and possibly absent by now: the distance to the pointer is then
    // infinite, while x, y and the anchor distance still come from the frame the crop was cut
    // from.
    auto frame = e.liveFrame();
    c.frame = frame;
    c.distance = frame ? distanceBetween(state.pointer, frame->center()) : kInfinity;
    c.x = cropFrame.midX();
    c.y = cropFrame.midY();
    fillAnchorDistance(c, cropFrame.center(), in.anchor, false);
    state.candidates.push_back(std::move(c));
}

} // namespace

// Scores each target that collectRecognitionTargets left in the state, cutting all crops from a
// single capture, and appends those that match to state.candidates. Without a capture the
// candidates stay as they were.
void recognitionFallback(const AgentEnvironment& environment, const SearchInputs& in, SearchState& state) {
    auto devices = groundingDevices(environment);
    auto shot = devices->captureMouseScreen();
    if (!shot) {
        llm::printLine("cannot capture the screen for ocr");
        return;
    }
    for (const auto& e : state.recognitionTargets) {
        auto frame = e.liveFrame();
        // Both sides must be over 5 points: a 5 by 40 element is skipped.
        if (!frame || !(frame->width() > 5 && frame->height() > 5))
            continue;
        // The pointer is read anew for each element, with the search's stored position as
        // fallback. The screen found from it only decides whether the element is skipped and what
        // is logged; the crop does not use it.
        auto pointer = devices->pointerLocation().value_or(state.pointer);
        auto screens = devices->screens();
        auto target = devices->screenContaining(pointer);
        if (!target) {
            llm::printLine("cannot find target screen for ocr");
            continue;
        }
        for (const auto& s : screens)
            llm::printLine("screen: " + s.name + " " + toString(s.frame));
        llm::printLine("mouseScreen (NS):" + toString(target->frame));
        llm::printLine("element frame (CG):" + toString(frame->origin));
        llm::printLine("screenFrame (CG):" + toString(shot->screen.frame));
        // The crop uses the captured image's own geometry: its screen's origin and its real
        // pixels-per-point factor.
        const double s = shot->pixelsPerPoint();
        // From screen points to image pixels: the screen's origin is subtracted before scaling.
        // With s = 2 and a screen starting at (1440, 0), an element at (1500, 100) of 80 by 20
        // gives a crop at (120, 200) of 160 by 40.
        const Rect crop(s * (frame->minX() - shot->screen.frame.minX()),
                        s * (frame->minY() - shot->screen.frame.minY()), s * frame->width(),
                        s * frame->height());
        llm::printLine("cropping button " + toString(shot->screen.frame) + " " + toString(*frame) + " " +
                       formatDouble(s));
        llm::printLine("adjusted coordinate (" + std::to_string(shot->image.width()) + ", " +
                       std::to_string(shot->image.height()) + ") " + toString(crop));
        auto image = cropImage(shot->image, crop);
        if (!image)
            continue;
        // Passes the frame in points, not the pixel crop, because the candidate's position is
        // compared with the pointer and the anchor in screen coordinates.
        scoreElementByOCR(e, *image, *frame, in, state, *devices);
    }
}

} // namespace kv::agent::conceptsearch
