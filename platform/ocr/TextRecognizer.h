#pragma once
// Text recognition on images: recognised lines with their text, confidence and boxes.

#include "platform/core/Cancellation.h"
#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kv::platform {

enum class RecognitionLevel { fast, accurate };

enum class OcrError { emptyImage, engineUnavailable, recognitionFailed, cancelled };
std::string toString(OcrError error);

struct OcrFailure {
    OcrError error;
    std::string detail;
};

struct RecognizedWord {
    std::string text;
    double confidence = 0;
    Rect boundingBox; // normalised, bottom-left origin
    Rect pixelBox;    // image pixels, top-left origin
};

struct RecognizedText {
    std::string text;
    double confidence = 0; // 0 to 1
    // Normalised to the image (0 to 1 on both axes) with the origin at the bottom left.
    Rect boundingBox;
    // The same box in image pixels, origin at the top left.
    Rect pixelBox;
    // The line's words, for finding part of a line on screen.
    std::vector<RecognizedWord> words;
};

using RecognitionResult = std::expected<std::vector<RecognizedText>, OcrFailure>;

class TextRecognizer {
public:
    using Completion = std::function<void(RecognitionResult)>;
    virtual ~TextRecognizer() = default;

    // Lines in reading order. An image without text gives an empty list, not a failure.
    virtual RecognitionResult recognize(const Image& image, RecognitionLevel level,
                                        const CancellationToken& token = {}) = 0;
    // Recognises off the caller's thread; the completion runs exactly once, on a worker thread (or at
    // once on the caller's thread when the image is empty).
    virtual void recognizeAsync(Image image, RecognitionLevel level, Completion completion,
                                const CancellationToken& token = {});
};

// A pixel box (top-left origin) normalised to an image of the size, with the origin at the bottom left.
Rect normalizedBottomLeft(const Rect& pixelBox, int imageWidth, int imageHeight);

} // namespace kv::platform
