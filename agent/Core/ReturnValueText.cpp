/*
 * Turns a dynamic value into plain text for results and logs, and names its type. stringifyValue
 * switches on the value's kind and calls itself for the items of lists and dictionaries; kinds it
 * has no format for go to debugDescription. valueTypeName takes the full name from
 * runtimeTypeName, such as Array<String>, and shortens it to the form callers get. The functions
 * keep no state between calls.
 */
#include "agent/Core/ReturnValueText.h"

#include "agent/Core/ElementRef.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/ValueText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace kv::agent {
namespace {

std::string printfNumber(const char* format, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
}

// Uses the local time zone, while debugDescription prints dates in UTC, so one date can read
// differently in the two texts.
std::string localDateText(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string keyText(const Dictionary::Key& key) {
    if (auto* s = std::get_if<std::string>(&key))
        return *s;
    return std::to_string(std::get<int64_t>(key));
}

std::string elementTypeName(List::ElementType type) {
    switch (type) {
    case List::ElementType::any:
        return "Any";
    case List::ElementType::string:
        return "String";
    case List::ElementType::key:
        return "AnyHashable";
    case List::ElementType::element:
        return "UIElement";
    }
    return "Any";
}

// The runtime type name as the value model spells it.
std::string runtimeTypeName(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::nil:
        return "nil";
    case Value::Kind::boolean:
        return "Bool";
    case Value::Kind::integer:
        return "Int";
    case Value::Kind::float32:
        return "Float";
    case Value::Kind::float64:
        return "Double";
    case Value::Kind::string:
        return "String";
    case Value::Kind::element:
        return "UIElement";
    case Value::Kind::point:
        return "CGPoint";
    case Value::Kind::rect:
        return "CGRect";
    case Value::Kind::date:
        return "Date";
    case Value::Kind::list: {
        // all_of is true for an empty list, so the check for empty keeps such a list under its
        // declared element type: an empty list of texts gives Array<String>.
        const List& list = *value.list();
        // A list of dictionaries names its element type after them.
        if (!list.empty() &&
            std::all_of(list.begin(), list.end(), [](const Value& v) { return v.dictionary(); }))
            return "Array<Dictionary<String, Any>>";
        return "Array<" + elementTypeName(list.elementType()) + ">";
    }
    // Goes by the declared key type, not by the keys the dictionary holds.
    case Value::Kind::dictionary:
        return value.dictionary()->keyType() == Dictionary::KeyType::string ? "Dictionary<String, Any>"
                                                                            : "Dictionary<Int, Any>";
    case Value::Kind::outcome:
        return "OutcomeV2";
    case Value::Kind::outcomeType:
        return "OutcomeType";
    case Value::Kind::jsonNull:
        return "NSNull";
    case Value::Kind::opaque: {
        const auto& o = *value.get<OpaquePtr>();
        return o ? o->typeName() : "nil";
    }
    }
    return "nil";
}

} // namespace

std::string stringifyValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::string:
        return *value.string();
    case Value::Kind::boolean:
        return *value.get<bool>() ? "1" : "0";
    case Value::Kind::integer:
        return std::to_string(*value.get<int64_t>());
    case Value::Kind::float64:
        // Sixteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3, and 3.0 prints
        // as 3 with no decimal point.
        return printfNumber("%0.16g", *value.get<double>());
    case Value::Kind::float32:
        return printfNumber("%0.7g", static_cast<double>(*value.get<float>()));
    case Value::Kind::element: {
        const auto& e = *value.get<ElementPtr>();
        return "Element(" + (e ? e->description() : std::string()) + ")";
    }
    case Value::Kind::list: {
        std::string out = "[";
        bool first = true;
        for (const auto& item : *value.list()) {
            if (!first)
                out += ", ";
            first = false;
            // Nested texts stay unquoted, so a list holding the single text "a, b" prints the same
            // as a list of "a" and "b".
            out += stringifyValue(item);
        }
        return out + "]";
    }
    case Value::Kind::dictionary: {
        std::string out = "[";
        bool first = true;
        for (const auto& [key, item] : *value.dictionary()) {
            if (!first)
                out += ", ";
            first = false;
            out += keyText(key) + ": " + stringifyValue(item);
        }
        return out + "]";
    }
    case Value::Kind::date:
        return localDateText(*value.get<Date>());
    case Value::Kind::nil:
        return "nil";
    // Points, rectangles, outcomes, outcome types, JSON nulls and opaque objects end up here.
    default:
        return debugDescription(value);
    }
}

std::string valueTypeName(const Value& value) {
    std::string name = runtimeTypeName(value);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Has to come before the brackets are read, or Dictionary<String, Any> would turn into
    // [String, Any]. It also catches Array<Dictionary<String, Any>>.
    if (lower.find("dictionary") != std::string::npos)
        return "dictionary";
    // A generic name Base<Args> reads "[Args]".
    std::size_t open = name.find('<');
    // For Array<String>, open is 5 and the size 13, so 13 - 5 - 2 = 6 characters are taken from
    // position 6, giving [String]. back() is reached only after a < was found, so the name can't
    // be empty there.
    if (open == std::string::npos || name.back() != '>')
        return name;
    return "[" + name.substr(open + 1, name.size() - open - 2) + "]";
}

} // namespace kv::agent
