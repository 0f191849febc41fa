/*
 * Describes, as data, the flows that enter text or press keys; nothing here touches a keyboard.
 * Each flow function builds its ActionFlowProtocol on the first call and returns a reference to
 * that same object from then on, and allFlowTypes() collects the addresses. The initializers are
 * positional, so a slot with nothing to say still needs its std::nullopt. Example calls must use
 * the second string as the function name and the parameter names declared in the same table.
 */
#include "agent/ActionSpace/Flows/FlowCatalogue.h"

namespace kv::agent::flows {

using Parameters = std::vector<std::pair<std::string, FlowParameter>>;
using Names = std::vector<std::string>;

namespace {
// Typing and RobustTyping share this pair; SetValue declares its own.
const Parameters& typingParameters() {
    static const Parameters p{
        {"text", parameter(JSONType::string, "A piece of text to type.")},
        {"withReturn",
         parameter(JSONType::boolean, "Whether or not to press the return (enter) key after typing.")}};
    return p;
}
// Unlike the function-local tables, this is built during static initialization, so the first call
// of SetValue() or RobustTyping() has to come after that.
const Names textKeywords{"enter", "fill", "input", "type", "set"};
} // namespace

// The flow is named "Typing" but called as "Type", so the examples must say Type(...). withReturn
// is true only in the examples whose instruction mentions return or enter. The word list is
// spelled out here because it has "add" and lacks "set", which textKeywords includes.
const ActionFlowProtocol& Typing() {
    static const ActionFlowProtocol flow{
        "Typing",
        "Type",
        "Type something",
        {{"Enter John Smith with return", "Type(text: \"John Smith\", withReturn: true)"},
         {"Input John Smith", "Type(text: \"John Smith\", withReturn: false)"},
         {"Type John Smith", "Type(text: \"John Smith\", withReturn: false)"},
         {"Fill in John Smith", "Type(text: \"John Smith\", withReturn: false)"},
         {"type https://www.wikipedia.org and press enter",
          "Type(text: \"https://www.wikipedia.org\", withReturn: true)"}},
        typingParameters(),
        Names{"text"},
        std::nullopt,
        Names{"add", "enter", "fill", "input", "type"}};
    return flow;
}

// Declares its own parameters because its withReturn text speaks of setting the field, not of
// typing; a change to typingParameters() therefore does not reach this flow.
const ActionFlowProtocol& SetValue() {
    static const ActionFlowProtocol flow{
        "SetValue",
        "SetValue",
        "Set the value of a text field",
        {{"set value to John Smith with return", "SetValue(text: \"John Smith\", withReturn: true)"},
         {"set text field value to John Smith", "SetValue(text: \"John Smith\", withReturn: false)"}},
        Parameters{{"text", parameter(JSONType::string, "A piece of text to type.")},
                   {"withReturn",
                    parameter(JSONType::boolean, "Whether or not to press the return (enter) key after "
                                                 "setting the text field.")}},
        Names{"text"},
        std::nullopt,
        textKeywords};
    return flow;
}

// Takes the same arguments as Typing, so a call can move from one to the other by changing only
// the function name.
const ActionFlowProtocol& RobustTyping() {
    static const ActionFlowProtocol flow{
        "RobustTyping",
        "RobustTyping",
        "First try to set the value of a text field. If that fails, then fall back to pressing the keyboard.",
        {{"robustly type John Smith with return", "RobustTyping(text: \"John Smith\", withReturn: true)"},
         {"robusttyping John Smith", "RobustTyping(text: \"John Smith\", withReturn: false)"},
         {"robust typing John Smith", "RobustTyping(text: \"John Smith\", withReturn: false)"}},
        typingParameters(),
        Names{"text"},
        std::nullopt,
        textKeywords};
    return flow;
}

// Only the key is listed as required; modifiers that are not pressed are simply left out, so
// "press cmd+a" becomes key "a" with cmd: true and no mention of shift. Keys without a character
// go by name, such as "downArrow" or "enter".
const ActionFlowProtocol& Shortcut() {
    static const ActionFlowProtocol flow{
        "Shortcut",
        "Shortcut",
        "Execute a keyboard shortcut",
        {{"press cmd+a", "Shortcut(key: \"a\", cmd: true)"},
         {"use shortcut to select all", "Shortcut(key: \"a\", cmd: true)"},
         {"press cmd+shift+t", "Shortcut(key: \"t\", cmd: true, shift: true)"},
         {"press option and down arrow", "Shortcut(key: \"downArrow\", option: true)"},
         {"press enter", "Shortcut(key: \"enter\")"}},
        Parameters{{"key", parameter(JSONType::string, "A key to press")},
                   {"cmd", parameter(JSONType::boolean, "Whether or not to press the command key.")},
                   {"ctrl", parameter(JSONType::boolean, "Whether or not to press the control key.")},
                   {"option", parameter(JSONType::boolean, "Whether or not to press the option key.")},
                   {"shift", parameter(JSONType::boolean, "Whether or not to press the shift key.")}},
        Names{"key"},
        std::nullopt,
        std::nullopt};
    return flow;
}

} // namespace kv::agent::flows
