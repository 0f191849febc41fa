#pragma once
// A page controller's record: a path of page actions (open, click, type) and a position in it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class HtmlWebController {
public:
    enum class ActionName { open, click, type, undefined };
    static std::string_view toString(ActionName name); // "open", "click", "type", "unk"
    static std::string_view caseName(ActionName name); // "open", "click", "type", "undefined"
    static std::optional<ActionName> actionNameFromString(std::string_view raw);

    struct Action {
        Action(ActionName name, std::string arg) : name(name), arg(std::move(arg)) {}
        ActionName name;
        std::string arg;
        // The case name, a blank and the argument.
        std::string description() const;
    };

    explicit HtmlWebController(const void* windowVariables) : windowVariables(windowVariables) {}

    const void* const windowVariables; // the window's interface state
    std::vector<Action> path;
    int index = 0;
};

} // namespace kv::app
