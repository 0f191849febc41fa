/*
 * Holds the error texts, the default asynchronous call and the change from pixel boxes to
 * normalised ones.
 */
#include "platform/ocr/TextRecognizer.h"

namespace kv::platform {

std::string toString(OcrError error) {
    switch (error) {
    case OcrError::emptyImage:
        return "the image has no pixels";
    case OcrError::engineUnavailable:
        return "the text recognition engine could not be started";
    case OcrError::recognitionFailed:
        return "text recognition failed";
    case OcrError::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "text recognition error";
}

void TextRecognizer::recognizeAsync(Image image, RecognitionLevel level, Completion completion,
                                    const CancellationToken& token) {
    // This default works on the caller's thread and completes before it returns; an implementation
    // with workers has to override it.
    completion(recognize(image, level, token));
}

Rect normalizedBottomLeft(const Rect& pixelBox, int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0)
        return {};
    const double w = imageWidth, h = imageHeight;
    // The box's lower edge in pixels becomes its origin, so y is measured from maxY.
    return Rect{pixelBox.minX() / w, 1.0 - pixelBox.maxY() / h, pixelBox.width() / w, pixelBox.height() / h};
}

} // namespace kv::platform
