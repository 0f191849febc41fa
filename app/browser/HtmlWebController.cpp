/*
 * Converts page actions to and from their names. Two spellings exist for the undefined action:
 * toString and parsing use "unk", while descriptions use "undefined".
 */
#include "app/browser/HtmlWebController.h"

namespace kv::app {

std::string_view HtmlWebController::toString(ActionName name) {
    switch (name) {
    case ActionName::open:
        return "open";
    case ActionName::click:
        return "click";
    case ActionName::type:
        return "type";
    case ActionName::undefined:
        return "unk";
    }
    return "unk";
}

std::string_view HtmlWebController::caseName(ActionName name) {
    return name == ActionName::undefined ? "undefined" : toString(name);
}

std::optional<HtmlWebController::ActionName> HtmlWebController::actionNameFromString(std::string_view raw) {
    // Compares against toString's output, so the match is exact and case-sensitive: "unk" gives
    // undefined, but "undefined" gives no value.
    for (auto name : {ActionName::open, ActionName::click, ActionName::type, ActionName::undefined})
        if (toString(name) == raw)
            return name;
    return std::nullopt;
}

std::string HtmlWebController::Action::description() const {
    // An empty argument still leaves the blank after the name.
    return std::string(caseName(name)) + " " + arg;
}

} // namespace kv::app
