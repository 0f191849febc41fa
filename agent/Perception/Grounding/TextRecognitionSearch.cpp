/*
 * Brings text recognition into grounding in two ways. getElementFrameByOCR captures the screen
 * under the pointer, looks for a line that matches the concept and converts its box to screen
 * coordinates. ocrAugmentedDescription instead adds the words recognised in a picture to what the
 * accessibility tree says of an element. Both get their results through recognizeBounded, but the
 * first turns a failure into an absent frame while the second passes it on as an error.
 */
#include "agent/Perception/Grounding/TextRecognitionSearch.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/Log.h"

#include <cmath>

namespace kv::agent {

std::string recognitionFailureText(const platform::OcrFailure& failure) {
    std::string text = "OCR Error: " + platform::toString(failure.error);
    if (!failure.detail.empty())
        text += " " + failure.detail;
    return text;
}

// The box is in fractions of the screen with y growing upwards, while the frame's y grows
// downwards, so the box's upper edge gives the frame's top. On a screen 800 high starting at 0, a
// box with minY 0.75 and height 0.125 has maxY 0.875, giving a top of 100 and a height of 100.
Rect screenFrameOfRecognizedBox(const Rect& box, const GroundingScreen& screen) {
    const double w = screen.frame.width(), h = screen.frame.height();
    return Rect(screen.frame.minX() + box.minX() * w, screen.frame.minY() + h * (1 - box.maxY()),
                box.width() * w, box.height() * h);
}

std::optional<Rect> getElementFrameByOCR(const AgentEnvironment& environment,
                                         const std::string& conceptText) {
    auto devices = groundingDevices(environment);
    auto shot = devices->captureMouseScreen();
    if (!devices->mainScreen() || !shot)
        return std::nullopt;
    auto result = recognizeBounded(environment, *devices, shot->image, platform::RecognitionLevel::fast,
                                   "getElementFrameByOCR");
    // The caller sees the same absent result as for no match; only the log tells them apart.
    if (!result) {
        llm::printLine(recognitionFailureText(result.error()));
        return std::nullopt;
    }
    // The first line above the threshold wins in the recogniser's order, even if a later one would
    // score higher.
    for (const auto& line : *result) {
        if (line.text.empty())
            continue;
        if (!(matchScore(line.text, conceptText, false) > 0.8))
            continue;
        const Rect frame = screenFrameOfRecognizedBox(line.boundingBox, shot->screen);
        llm::printLine("getElementFrameByOCR found frame: " + platform::toString(frame));
        return frame;
    }
    return std::nullopt;
}

std::expected<std::string, StringError> ocrAugmentedDescription(const platform::RecognitionResult& result,
                                                                std::string base,
                                                                const std::string& context) {
    if (!result) {
        const std::string text = recognitionFailureText(result.error());
        llm::printLine(text);
        return std::unexpected(StringError{text});
    }
    for (const auto& line : *result) {
        if (line.text.empty())
            continue;
        // Comparing as float makes a confidence of exactly 0.9 equal to the limit, so it is left
        // out.
        if (float(line.confidence) > 0.9f)
            base += " " + unicodeLowercased(line.text);
    }
    // The space is added even when context is empty, so the text then ends in one.
    return base + " " + context;
}

std::expected<std::string, StringError> ocrAugmentedDescription(const AgentEnvironment& environment,
                                                                const std::optional<UIElement>& element,
                                                                const std::optional<platform::Image>& image) {
    std::string base = element ? computeElementDescription(*element) : std::string();
    std::string context = element ? ancestorContextDescription(*element).value_or("") : std::string();
    // Without an image no recognition is run, and without an element as well the result is a
    // single space.
    if (!image)
        return base + " " + context;
    auto devices = groundingDevices(environment);
    auto result = recognizeBounded(environment, *devices, *image, platform::RecognitionLevel::accurate,
                                   "ocrAugmentedDescription");
    return ocrAugmentedDescription(result, std::move(base), context);
}

std::optional<platform::Image> cropImage(const platform::Image& image, const Rect& rect) {
    // Converting NaN or infinity to int is undefined, so such values are turned away before the
    // rounding below.
    if (image.isEmpty() || !std::isfinite(rect.minX()) || !std::isfinite(rect.minY()) ||
        !std::isfinite(rect.width()) || !std::isfinite(rect.height()))
        return std::nullopt;
    // The origin is rounded down and the size to the nearest pixel, each on its own: x 10.6 with
    // width 20.4 cuts 20 pixels starting at 10.
    platform::Image out = image.cropped(int(std::floor(rect.minX())), int(std::floor(rect.minY())),
                                        int(std::lround(rect.width())), int(std::lround(rect.height())));
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace kv::agent
