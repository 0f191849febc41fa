/*
 * Translates a model's JSON reply into a script program of at most two lines: a console.log of the
 * message and one call for the action. decodeResponse checks the envelope and joins the lines,
 * while actionLine picks the call and resolves a click's point to the number of an observed box.
 * An action has three outcomes: a line, an empty string that leaves just the message, or no value,
 * which discards the message too. Text from the model enters the program only as an escaped string
 * literal.
 */
#include "app/agents/system2/ComputerUseReply.h"

#include "app/services/Logger.h"

#include <optional>
#include <vector>

namespace kv::app {

namespace {

using nlohmann::json;

// A string is taken without its quotes; another value becomes its JSON text, so the number 5 gives
// "5".
std::string textForm(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// A JSON string literal, which is also a JavaScript string literal.
std::string literal(const std::string& text) {
    // Invalid UTF-8 is replaced instead of making dump throw, and other non-ASCII characters stay
    // unescaped.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Accepts JSON integers only: 12 passes, while 12.5, 12.0 and "12" count as absent.
std::optional<std::int64_t> wholeNumber(const json& arguments, const char* key) {
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

std::string optionalText(const json* value) {
    return value ? "Optional(" + value->dump() + ")" : std::string("nil");
}

// The number of the smallest box containing the point; the first one met wins among equal areas.
std::optional<std::int64_t> boxAt(const WebViewBoxes& boxes, platform::Point point) {
    std::optional<std::int64_t> chosen;
    double chosenArea = 0;
    for (const auto& [number, box] : boxes) {
        if (!box.frame.contains(point))
            continue;
        const double area = box.frame.width() * box.frame.height();
        // Smallest wins so that a nested element beats its container: a 40 x 20 button (800) is
        // chosen over the 400 x 300 panel (120000) around it. The strict comparison keeps the
        // first of equal areas.
        if (!chosen || area < chosenArea) {
            chosen = number;
            chosenArea = area;
        }
    }
    return chosen;
}

// The action's line, or absent when the whole program is to be dropped.
std::optional<std::string> actionLine(const json& action, const WebViewBoxes& boxes) {
    json arguments = action;
    arguments.erase("type");
    const auto typeEntry = action.find("type");
    if (action.empty() || typeEntry == action.end() || !typeEntry->is_string()) {
        Logger::error("unrecognized action type: " +
                      optionalText(typeEntry == action.end() ? nullptr : &*typeEntry));
        return std::string();
    }
    const std::string type = typeEntry->get<std::string>();
    if (type == "click") {
        Logger::debug("click arguments " + arguments.dump());
        const auto x = wholeNumber(arguments, "x");
        const auto y = wholeNumber(arguments, "y");
        if (!x || !y) {
            Logger::error("unable to extract x,y");
            return std::nullopt;
        }
        // The point is compared with the box frames as it is, without offset or scale, so both
        // must use the same coordinates.
        const platform::Point point{static_cast<double>(*x), static_cast<double>(*y)};
        const auto number = boxAt(boxes, point);
        if (!number) {
            Logger::error("unable to get a box from " + std::to_string(*x) + ", " + std::to_string(*y));
            // No value rather than an empty string: a click that hits nothing drops the whole
            // program, including its message.
            return std::nullopt;
        }
        Logger::debug("selected Optional(" + json(boxes.at(*number).description).dump() + ")");
        return "click(" + std::to_string(*number) + ")";
    }
    if (type == "scroll") {
        Logger::debug("scroll arguments: \n" + arguments.dump());
        // A scroll is recognised but adds no line, so the message still runs.
        return std::string();
    }
    if (type == "type") {
        Logger::debug("type arguments: \n" + arguments.dump());
        const auto text = arguments.find("text");
        if (text == arguments.end() || !text->is_string())
            return std::string();
        return "type(" + literal(text->get<std::string>()) + ")";
    }
    if (type == "wait") {
        Logger::debug("wait arguments: \n" + arguments.dump());
        const auto ms = wholeNumber(arguments, "ms");
        // Whole seconds, rounded down: 2500 gives 2, 999 gives 0, and a negative value is raised
        // to 0. Without an integer "ms" the wait is 1 second.
        const std::int64_t seconds = ms ? std::max<std::int64_t>(*ms / 1000, 0) : 1;
        return "wait(" + std::to_string(seconds) + ")";
    }
    if (type == "keypress") {
        Logger::debug("keypress arguments: \n" + arguments.dump());
        const auto keys = arguments.find("keys");
        if (keys == arguments.end() || !keys->is_array())
            return std::string();
        std::string joined;
        for (const auto& key : *keys) {
            // One key that is not a string drops the line, so a shortened combination is never
            // pressed. Otherwise ["CTRL", "A"] becomes press("CTRL+A").
            if (!key.is_string())
                return std::string();
            if (!joined.empty())
                joined += '+';
            joined += key.get<std::string>();
        }
        return "press(" + literal(joined) + ")";
    }
    Logger::error("unrecognized action type: " + optionalText(&*typeEntry));
    return std::string();
}

} // namespace

// Returns an empty program for a reply without a "response" object and for a click that cannot be
// resolved, the same value as when there is simply nothing to run; only the log tells them apart.
std::string decodeResponse(const json& reply, const WebViewBoxes& boxes) {
    const auto response = reply.is_object() ? reply.find("response") : reply.end();
    if (!reply.is_object() || reply.empty() || response == reply.end() || !response->is_object()) {
        Logger::error("error during decoding response: " + reply.dump());
        return {};
    }
    std::vector<std::string> lines;
    if (const auto content = response->find("content"); content != response->end()) {
        const std::string text = textForm(*content);
        Logger::debug("message output: " + text);
        lines.push_back("console.log(" + literal(text) + ")");
    }
    if (const auto reasoning = response->find("reasoning");
        reasoning != response->end() && reasoning->is_array())
        Logger::debug("Reasoning output: " + reasoning->dump());
    // An action that is missing or not an object is skipped, and the message alone makes the
    // program.
    if (const auto action = response->find("action"); action != response->end() && action->is_object()) {
        const auto line = actionLine(*action, boxes);
        if (!line)
            return {};
        if (!line->empty())
            lines.push_back(*line);
    }
    // The message comes before the action, one per line: console.log("Opening") and then click(7).
    std::string program;
    for (const auto& line : lines) {
        if (!program.empty())
            program += '\n';
        program += line;
    }
    Logger::debug("code: \n " + program);
    return program;
}

} // namespace kv::app
