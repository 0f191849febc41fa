/*
 * Renders trajectory steps as JSON maps, one per transition and in the same order. ordered_json
 * keeps keys in insertion order, so the sequence of assignments in dictionary() is the key order
 * of the output, and moving one changes the rendered text.
 */
#include "agent/ActionSpace/Transition.h"

#include "platform/core/Base64.h"

#include <nlohmann/json.hpp>

namespace kv::agent {
namespace {

// An absent image adds no key at all, rather than a null value.
void putImage(nlohmann::ordered_json& map, const char* key, const std::optional<EncodedImage>& image) {
    if (image)
        map[key] = platform::base64Encode(*image);
}

nlohmann::ordered_json dictionary(const Transition& t) {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    map["textObservation"] = t.observation.textObservation.toDictionary();
    putImage(map, "screenshot", t.observation.imageObservation.full);
    putImage(map, "screenshotWithSetOfMarks", t.observation.imageObservation.fullWithSetOfMarks);
    map["action"] = t.action;
    map["explanation"] = t.explanation;
    map["outcome"] = t.outcome;
    // The final text is present whenever there is a final observation, while each of its two
    // images still depends on its own presence.
    if (const auto& after = t.finalObservation) {
        map["finalTextObservation"] = after->textObservation.toDictionary();
        putImage(map, "finalScreenshot", after->imageObservation.full);
        putImage(map, "finalScreenshotWithSetOfMarks", after->imageObservation.fullWithSetOfMarks);
    }
    return map;
}

} // namespace

std::vector<nlohmann::ordered_json> Transition::dictionaries(const std::vector<Transition>& transitions) {
    std::vector<nlohmann::ordered_json> out;
    out.reserve(transitions.size());
    for (const Transition& t : transitions)
        out.push_back(dictionary(t));
    return out;
}

} // namespace kv::agent
