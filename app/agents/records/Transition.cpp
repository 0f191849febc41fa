/*
 * Encodes transitions, decodes them with checks, and offers their texts by key. Decoding goes from
 * Transition::fromJson to decodePartialState for the nested state, and both lean on small readers
 * that return either a value or an error naming the key. Nothing is returned half filled: the
 * first error reported ends the decoding.
 */
#include "app/agents/records/Transition.h"

namespace kv::app {

namespace {

std::expected<std::string, std::string> requiredString(const nlohmann::json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        return std::unexpected(std::string("missing key \"") + key + "\"");
    if (!it->is_string())
        return std::unexpected(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

// Missing and null both succeed with an empty optional, while a value of another type is an error.
// The result therefore has two layers: whether reading worked, and whether there was a text.
std::expected<std::optional<std::string>, std::string> optionalString(const nlohmann::json& json,
                                                                      const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return std::unexpected(std::string("\"") + key + "\" is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

// One element that is not a string refuses the whole list; an empty array is accepted.
std::expected<std::vector<std::string>, std::string> requiredStrings(const nlohmann::json& json,
                                                                     const char* key) {
    const auto it = json.find(key);
    if (it == json.end())
        return std::unexpected(std::string("missing key \"") + key + "\"");
    if (!it->is_array())
        return std::unexpected(std::string("\"") + key + "\" is not an array");
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string())
            return std::unexpected(std::string("\"") + key + "\" holds a value that is not a string");
        out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace

nlohmann::ordered_json Transition::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["state"] = state.toJson();
    out["action"] = action;
    out["outcome"] = outcome;
    out["explanation"] = explanation;
    return out;
}

// The six fields are all read before the first check, so the order of the checks decides which
// error is reported: if frontmostApp and screenshot are both missing, the message names
// frontmostApp.
std::expected<PartialState, std::string> decodePartialState(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(std::string("state is not an object"));
    PartialState state;
    auto url = optionalString(json, "browserURL");
    auto title = optionalString(json, "browserPageTitle");
    auto app = requiredString(json, "frontmostApp");
    auto pivotal = requiredStrings(json, "pivotalElements");
    auto tree = requiredString(json, "a11yTree");
    auto screenshot = requiredString(json, "screenshot");
    if (!url)
        return std::unexpected(url.error());
    if (!title)
        return std::unexpected(title.error());
    if (!app)
        return std::unexpected(app.error());
    if (!pivotal)
        return std::unexpected(pivotal.error());
    if (!tree)
        return std::unexpected(tree.error());
    if (!screenshot)
        return std::unexpected(screenshot.error());
    // Reached only when all six reads succeeded, which the dereferences rely on. For the address
    // and title this removes the error layer alone and leaves the optional.
    state.browserURL = std::move(*url);
    state.browserPageTitle = std::move(*title);
    state.frontmostApp = std::move(*app);
    state.pivotalElements = std::move(*pivotal);
    state.a11yTree = std::move(*tree);
    state.screenshot = std::move(*screenshot);
    return state;
}

// Stops at the first problem, state first. An error from the state is passed on unchanged, so it
// names the key without saying that it lies inside the state.
std::expected<Transition, std::string> Transition::fromJson(const nlohmann::json& json) {
    if (!json.is_object())
        return std::unexpected(std::string("transition is not an object"));
    const auto stateIt = json.find("state");
    if (stateIt == json.end())
        return std::unexpected(std::string("missing key \"state\""));
    auto state = decodePartialState(*stateIt);
    if (!state)
        return std::unexpected(state.error());
    auto action = requiredString(json, "action");
    if (!action)
        return std::unexpected(action.error());
    auto outcome = requiredString(json, "outcome");
    if (!outcome)
        return std::unexpected(outcome.error());
    auto explanation = requiredString(json, "explanation");
    if (!explanation)
        return std::unexpected(explanation.error());
    // Filled by position: the last three are all strings, so swapping two would compile and mix up
    // the fields.
    return Transition{std::move(*state), std::move(*action), std::move(*outcome), std::move(*explanation)};
}

// An empty text is returned as a value; nullopt means the key is not one of these three, and
// "state" is among those refused.
std::optional<std::string> TransitionDictionary::text(std::string_view key) const {
    if (key == "action")
        return action;
    if (key == "outcome")
        return outcome;
    if (key == "explanation")
        return explanation;
    return std::nullopt;
}

TransitionDictionary transitionDictionary(const Transition& transition) {
    return {transition.state, transition.action, transition.outcome, transition.explanation};
}

// Starts from an explicit array so that an empty list is written as [] and not null.
nlohmann::ordered_json transitionsToJSONObject(const std::vector<Transition>& transitions) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& transition : transitions)
        out.push_back(transition.toJson());
    return out;
}

} // namespace kv::app
