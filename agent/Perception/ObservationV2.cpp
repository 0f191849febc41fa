/*
 * Runs text recognition on one image and renders the text view as JSON or log lines. performOCR
 * goes through its preconditions in turn, an image with content and then a recogniser, and every
 * way out hands over one result before the call returns. A failure is printed as well as
 * delivered, with the same words.
 */
#include "agent/Perception/ObservationV2.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/CustomLogger.h"
#include "llm/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kv::agent {

void performOCR(const AgentEnvironment& environment, const platform::Image& image, bool fast,
                const std::function<void(OCRResult)>& completion) {
    // An empty completion is tolerated: the work and the printing still happen, only the hand-over
    // is skipped. Capturing by reference holds because the lambda never outlives this call.
    auto deliver = [&](OCRResult result) {
        if (completion)
            completion(std::move(result));
    };
    if (image.isEmpty()) {
        const std::string message = "Failed to get CGImage from NSImage";
        llm::printLine(message);
        deliver(std::unexpected(StringError{message}));
        return;
    }
    auto recognizer = environment.textRecognizer;
    if (!recognizer) {
        const std::string message = "Error performing OCR request: no text recognizer";
        llm::printLine(message);
        deliver(std::unexpected(StringError{message}));
        return;
    }
    auto result = recognizer->recognize(image, fast ? platform::RecognitionLevel::fast
                                                    : platform::RecognitionLevel::accurate);
    if (!result) {
        const std::string message = "OCR Error: " + platform::toString(result.error().error) +
                                    (result.error().detail.empty() ? "" : " " + result.error().detail);
        llm::printLine(message);
        deliver(std::unexpected(StringError{message}));
        return;
    }
    deliver(std::move(*result));
}

nlohmann::ordered_json TextObservation::toDictionary() const {
    nlohmann::ordered_json dictionary = nlohmann::ordered_json::object();
    // Pointers to the members keep the texts uncopied until one is written; the order here is the
    // key order in the output.
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"frontmostAppName", &frontmostAppName},
        {"browserURL", &browserURL},
        {"a11yTree", &a11yTree},
        {"focusedElementDescription", &focusedElementDescription}};
    for (const auto& [key, value] : fields) {
        // Tests presence, not content: a present but empty text still gets its key, an absent one
        // gets no null.
        if (*value)
            dictionary[key] = **value;
    }
    return dictionary;
}

void TextObservation::printMapping() const {
    CustomLogger& logger = actionSpaceLogger();
    logger.debug("--------- mapping ---------");
    for (const auto& [number, box] : idToBoundingBox) // std::map iterates by ascending number
        logger.debug(std::to_string(number) + ": " + box.description);
    logger.debug("--------- mapping ---------");
}

} // namespace kv::agent
