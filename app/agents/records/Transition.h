#pragma once
// One step of an agent run (what was observed, what was done, how it went, why) and the JSON forms
// the reports, uploads and the verifier read. The observation record itself belongs to the
// conversation (app/conversation/PartialState.h); its decoding lives here with the step's.

#include "app/conversation/PartialState.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kv::app {

struct Transition {
    PartialState state;
    std::string action;
    std::string outcome;     // the script runner writes "success"
    std::string explanation; // may be empty

    // {"state": {...}, "action", "outcome", "explanation"}
    nlohmann::ordered_json toJson() const;
    // Every key is required; "state" must decode as a PartialState.
    static std::expected<Transition, std::string> fromJson(const nlohmann::json& json);
};

// "browserURL" and "browserPageTitle" may be missing; the other four keys are required, with the
// types they are written with.
std::expected<PartialState, std::string> decodePartialState(const nlohmann::json& json);

// The step with its state kept as the record: callers read the three text entries.
struct TransitionDictionary {
    PartialState state;
    std::string action;
    std::string outcome;
    std::string explanation;
    // The text entry of that key ("action", "outcome", "explanation"); absent for any other key.
    std::optional<std::string> text(std::string_view key) const;
};
TransitionDictionary transitionDictionary(const Transition& transition);

// One JSON object per transition, in order (an empty list gives an empty array).
nlohmann::ordered_json transitionsToJSONObject(const std::vector<Transition>& transitions);

} // namespace kv::app
