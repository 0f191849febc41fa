/*
 * Produces the debug text of dynamic values, in which nested texts are quoted and escaped and deep
 * nesting is cut off. debugDescription starts at depth 1 and debugDescriptionAt picks the format
 * by kind; for containers it calls listDescription or dictionaryDescription, which call back into
 * it with depth + 1 for each item. That shared counter is what bounds the recursion. description
 * differs only in returning a top-level text unquoted.
 */
#include "agent/Core/ValueText.h"

#include "platform/core/Geometry.h"

#include "agent/Core/ElementRef.h"
#include "agent/Core/OutcomeV2.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kv::agent {
namespace {

// Converts with gmtime_r, so the fixed +0000 suffix is true whatever the local time zone.
std::string utcDateText(Date date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// Quoting keeps the text key "1" distinct from the integer key 1 in the output.
std::string keyDebugDescription(const Dictionary::Key& key) {
    if (auto* s = std::get_if<std::string>(&key))
        return quotedText(*s);
    return std::to_string(std::get<int64_t>(key));
}

// Declared ahead because the container helpers below and this function call each other.
std::string debugDescriptionAt(const Value& value, std::size_t depth);

// depth is the level of this list itself, so its items are printed at depth + 1.
std::string listDescription(const List& list, std::size_t depth) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : list) {
        if (!first)
            out += ", ";
        first = false;
        if (list.elementType() == List::ElementType::key)
            out += "AnyHashable(" + debugDescriptionAt(item, depth + 1) + ")";
        else
            out += debugDescriptionAt(item, depth + 1);
    }
    return out + "]";
}

std::string dictionaryDescription(const Dictionary& dict, std::size_t depth) {
    // An empty dictionary prints as [:], which tells it apart from an empty list, printed as [].
    if (dict.empty())
        return "[:]";
    std::string out = "[";
    bool first = true;
    for (const auto& [key, value] : dict) {
        if (!first)
            out += ", ";
        first = false;
        out += keyDebugDescription(key) + ": " + debugDescriptionAt(value, depth + 1);
    }
    return out + "]";
}

// Prints just the result case and the return-value type. A null pointer reads as nil.
std::string outcomeDescription(const OutcomePtr& outcome) {
    if (!outcome)
        return "nil";
    return "OutcomeV2(result: " + std::string(caseName(outcome->result())) +
           ", returnValueType: " + quotedText(outcome->returnValueType()) + ")";
}

} // namespace

std::string formatSwiftDouble(double value) {
    return platform::formatDouble(value);
}

std::string formatSwiftFloat(float value) {
    return platform::formatFloat(value);
}

// Makes text unambiguous on one line: a tab becomes \t, and a quote or backslash gets a backslash
// in front, so the closing quote can't be mistaken for one inside the text.
std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Only the outermost text is left raw: the text a gives a, but a list holding it gives ["a"].
std::string description(const Value& value) {
    if (auto* s = value.string())
        return *s;
    return debugDescription(value);
}

std::string debugDescription(const Value& value) {
    return debugDescriptionAt(value, 1);
}

namespace {

// `depth` counts the containers this value sits in, itself included when it is one.
std::string debugDescriptionAt(const Value& value, std::size_t depth) {
    switch (value.kind()) {
    case Value::Kind::nil:
        return "nil";
    case Value::Kind::boolean:
        return *value.get<bool>() ? "true" : "false";
    case Value::Kind::integer:
        return std::to_string(*value.get<int64_t>());
    case Value::Kind::float32:
        return formatSwiftFloat(*value.get<float>());
    case Value::Kind::float64:
        return formatSwiftDouble(*value.get<double>());
    case Value::Kind::string:
        return quotedText(*value.string());
    case Value::Kind::element: {
        // A null pointer is allowed here and prints as Element().
        const auto& e = *value.get<ElementPtr>();
        return "Element(" + (e ? e->description() : std::string()) + ")";
    }
    case Value::Kind::point:
        return platform::toString(*value.get<platform::Point>());
    case Value::Kind::rect:
        return platform::toString(*value.get<platform::Rect>());
    case Value::Kind::date:
        return utcDateText(*value.get<Date>());
    case Value::Kind::list:
        // The outermost container has depth 1, so kMaxPrintedDepth levels print in full and a
        // container one level deeper becomes [...]. The check comes before the helper is called,
        // which stops the recursion there. Dictionaries use the same marker.
        return depth > kMaxPrintedDepth ? "[...]" : listDescription(*value.list(), depth);
    case Value::Kind::dictionary:
        return depth > kMaxPrintedDepth ? "[...]" : dictionaryDescription(*value.dictionary(), depth);
    case Value::Kind::outcome:
        return outcomeDescription(*value.get<OutcomePtr>());
    case Value::Kind::outcomeType:
        return std::string(caseName(*value.get<OutcomeType>()));
    case Value::Kind::jsonNull:
        return "<null>";
    case Value::Kind::opaque: {
        const auto& o = *value.get<OpaquePtr>();
        // A null pointer prints as nil, the same as an absent value.
        return o ? o->description() : "nil";
    }
    }
    return "nil";
}

} // namespace

// Gives the same text as debugDescription for a list of these texts declared as strings, without
// building a List first; no texts give [].
std::string quotedList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ", ";
        out += quotedText(texts[i]);
    }
    return out + "]";
}

} // namespace kv::agent
