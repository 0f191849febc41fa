/*
 * Keeps an answer set beforehand and gives it to each recognize call until it is replaced, with
 * one mutex guarding answer and counters so that a test may set and read them while other threads
 * recognize.
 */
#pragma once
// Answers recognition with lines the test sets, and counts the calls.

#include "platform/ocr/TextRecognizer.h"

#include <mutex>
#include <optional>

namespace kv::platform {

class FakeTextRecognizer final : public TextRecognizer {
public:
    RecognitionResult recognize(const Image& image, RecognitionLevel level,
                                const CancellationToken& token) override {
        std::lock_guard lock(mutex_);
        // Counted before the checks, so refused calls count too. The checks run in a fixed order:
        // an empty image with a cancelled token answers emptyImage.
        ++calls_;
        lastLevel_ = level;
        if (image.isEmpty())
            return std::unexpected(OcrFailure{OcrError::emptyImage, ""});
        if (token.isCancelled())
            return std::unexpected(OcrFailure{OcrError::cancelled, ""});
        if (failure_)
            return std::unexpected(*failure_);
        return lines_;
    }
    void setLines(std::vector<RecognizedText> lines) {
        std::lock_guard lock(mutex_);
        lines_ = std::move(lines);
    }
    // A set failure wins over the lines; passing nullopt brings the lines back.
    void setFailure(std::optional<OcrFailure> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<RecognitionLevel> lastLevel() const {
        std::lock_guard lock(mutex_);
        return lastLevel_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecognizedText> lines_;
    std::optional<OcrFailure> failure_;
    std::optional<RecognitionLevel> lastLevel_;
    int calls_ = 0;
};

} // namespace kv::platform
