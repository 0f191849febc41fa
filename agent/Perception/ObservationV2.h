#pragma once
// What an agent loop sees at one step: a text view (front application, address, tree text, numbered
// element boxes, focused element, earlier actions) and up to four encoded screenshots; and the text
// recognition of one image, whose completion runs exactly once per call.

#include "agent/Kevolax/BoundingBox.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "platform/ocr/TextRecognizer.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

using OCRResult = std::expected<std::vector<platform::RecognizedText>, StringError>;

// Recognises the image on the calling thread (fast: the quick level, else the accurate one) and hands
// the lines, or the failure text, to the completion before returning.
void performOCR(const AgentEnvironment& environment, const platform::Image& image, bool fast,
                const std::function<void(OCRResult)>& completion);

struct TextObservation {
    std::optional<std::string> frontmostAppName;
    std::optional<std::string> browserURL;
    std::optional<std::string> a11yTree;
    std::map<int64_t, BoundingBox> idToBoundingBox;
    std::optional<std::string> focusedElementDescription;
    std::optional<std::string> actionHistory;

    // The four text fields that are present, under their own names; never the boxes or the history.
    nlohmann::ordered_json toDictionary() const;
    // The boxes by number through the library logger, between two separator lines.
    void printMapping() const;
};

using EncodedImage = std::vector<uint8_t>;

struct ImageObservation {
    ImageObservation() = default;
    ImageObservation(std::optional<EncodedImage> full, std::optional<EncodedImage> fullWithSetOfMarks,
                     std::optional<EncodedImage> frontmostApp,
                     std::optional<EncodedImage> frontmostAppWithSetOfMarks)
        : full(std::move(full)), fullWithSetOfMarks(std::move(fullWithSetOfMarks)),
          frontmostApp(std::move(frontmostApp)),
          frontmostAppWithSetOfMarks(std::move(frontmostAppWithSetOfMarks)) {}

    std::optional<EncodedImage> full;
    std::optional<EncodedImage> fullWithSetOfMarks;
    std::optional<EncodedImage> frontmostApp;
    std::optional<EncodedImage> frontmostAppWithSetOfMarks;
};

enum class ImageObservationType { screenshot, screenshotWithSetOfMarks };

struct ObservationV2 {
    TextObservation textObservation;
    ImageObservation imageObservation;
};

} // namespace kv::agent
