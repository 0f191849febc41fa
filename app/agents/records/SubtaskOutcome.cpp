/*
 * Converts subtask and plan outcomes to and from JSON. Both types hand a table of keys and field
 * pointers to the same two helpers, so a field takes part only if it is listed in both toJson and
 * fromJson. Decoding stops at the first bad key and passes its error on.
 */
#include "app/agents/records/SubtaskOutcome.h"

#include <initializer_list>
#include <utility>

namespace kv::app {

namespace {

using Field = std::pair<const char*, std::string*>;

// Fills every field from its key; the first missing or non-string key is the error.
std::expected<void, std::string> readFields(const nlohmann::json& json, std::initializer_list<Field> fields) {
    // Without this check an array would be reported as missing its first key, since find returns
    // end() for anything but an object.
    if (!json.is_object())
        return std::unexpected(std::string("not an object"));
    for (const auto& [key, target] : fields) {
        const auto it = json.find(key);
        if (it == json.end())
            return std::unexpected(std::string("missing key \"") + key + "\"");
        if (!it->is_string())
            return std::unexpected(std::string("\"") + key + "\" is not a string");
        *target = it->get<std::string>();
    }
    return {};
}

// The keys come out in the order of the list, because ordered_json keeps insertion order.
nlohmann::ordered_json writeFields(std::initializer_list<std::pair<const char*, const std::string*>> fields) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields)
        out[key] = *value;
    return out;
}

} // namespace

nlohmann::ordered_json SubtaskOutcome::toJson() const {
    return writeFields({{"subtask", &subtask},
                        {"code", &code},
                        {"result", &result},
                        {"verificationConclusion", &verificationConclusion},
                        {"verificationExplanation", &verificationExplanation}});
}

// Fields read before a bad key are already filled in, but that partial record is dropped and only
// the error is returned.
std::expected<SubtaskOutcome, std::string> SubtaskOutcome::fromJson(const nlohmann::json& json) {
    SubtaskOutcome out;
    auto read = readFields(json, {{"subtask", &out.subtask},
                                  {"code", &out.code},
                                  {"result", &out.result},
                                  {"verificationConclusion", &out.verificationConclusion},
                                  {"verificationExplanation", &out.verificationExplanation}});
    if (!read)
        return std::unexpected(read.error());
    return out;
}

nlohmann::ordered_json PlanOutcome::toJson() const {
    return writeFields({{"code", &code},
                        {"result", &result},
                        {"verificationConclusion", &verificationConclusion},
                        {"verificationExplanation", &verificationExplanation}});
}

// Extra keys are ignored, so the JSON of a subtask outcome also decodes as a plan outcome; the
// reverse fails for lack of "subtask".
std::expected<PlanOutcome, std::string> PlanOutcome::fromJson(const nlohmann::json& json) {
    PlanOutcome out;
    auto read = readFields(json, {{"code", &out.code},
                                  {"result", &out.result},
                                  {"verificationConclusion", &out.verificationConclusion},
                                  {"verificationExplanation", &out.verificationExplanation}});
    if (!read)
        return std::unexpected(read.error());
    return out;
}

} // namespace kv::app
