#pragma once
// Where grounding reads pixels instead of the accessibility tree: the screen frame of the first
// recognised line that matches a concept, and an element description completed with the words
// recognised in a picture of the element.

#include "agent/element/UIElement.h"
#include "platform/core/Image.h"
#include "platform/ocr/TextRecognizer.h"

#include <expected>
#include <optional>
#include <string>

namespace kv::agent {

struct GroundingScreen;

struct StringError {
    std::string message;
};

// "OCR Error: <error> <detail>" for a recognition failure.
std::string recognitionFailureText(const platform::OcrFailure& failure);

// A recognised line's normalised box (origin bottom left) as a frame on the captured screen.
Rect screenFrameOfRecognizedBox(const Rect& normalizedBox, const GroundingScreen& screen);

// Recognises the screen under the pointer (fast) and returns the frame of the first line whose
// score against the concept is above 0.8. The wait for recognition is bounded.
std::optional<Rect> getElementFrameByOCR(const AgentEnvironment& environment, const std::string& conceptText);

// base + " " + each top word with confidence above 0.9 (lower-cased), then " " + context.
std::expected<std::string, StringError> ocrAugmentedDescription(const platform::RecognitionResult& result,
                                                                std::string base, const std::string& context);
// Describes the element (empty without one) and recognises the image accurately; without an
// image: base + " " + context.
std::expected<std::string, StringError> ocrAugmentedDescription(const AgentEnvironment& environment,
                                                                const std::optional<UIElement>& element,
                                                                const std::optional<platform::Image>& image);

// The rectangle (image pixels) cut out of the image, clipped to it; absent when nothing is left.
std::optional<platform::Image> cropImage(const platform::Image& image, const Rect& rect);

} // namespace kv::agent
