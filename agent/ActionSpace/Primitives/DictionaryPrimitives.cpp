/*
 * Moves data between JSON text and Dictionary and looks up entries by part of a key. The plain
 * functions do the work; the primitives read the arguments, call them and shape the result.
 * GetDictFromJson reports through its return value and the console, while the other two primitives
 * answer with an OutcomeV2 that carries messages. GetJSONFromDict signals failure by throwing an
 * OutcomeError, which its primitive turns back into an outcome.
 */
#include "agent/ActionSpace/Primitives/DictionaryPrimitives.h"

#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/JsonValues.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Core/ValueText.h"
#include "agent/Utilities/StringUtilities.h"

#include <nlohmann/json.hpp>

namespace kv::agent {

namespace {

// Console lines carry at most this much of a (possibly huge) argument text.
constexpr std::size_t kConsoleTextLimit = 2000;

// Keys are strings or integers, and integers are written in decimal: "a" and 3 joined by a comma
// give "a,3".
std::string keysJoined(const Dictionary& dict, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& [key, value] : dict) {
        if (!first)
            out += separator;
        if (const auto* s = std::get_if<std::string>(&key))
            out += *s;
        else
            out += std::to_string(std::get<int64_t>(key));
        first = false;
    }
    return out;
}

} // namespace

std::optional<Dictionary> GetDictFromJson(std::string_view text) {
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    // The order test also protects the length computed below: in "} then {" open is 7 and close is
    // 0, and the unsigned subtraction would wrap around.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        consoleLine("GetDictFromJson unable to extract JSON from input:" +
                    truncatedForMessage(text, kConsoleTextLimit));
        return Dictionary();
    }
    // The span is greedy and does not match braces. For {"a":1} and later {"b":2} it covers both
    // objects and the words between, which then fails to parse.
    const std::string_view span = text.substr(open, close - open + 1);
    auto json = parseJson(span);
    if (!json || !json->is_object()) {
        consoleLine("GetDictFromJson could not create a [String: Any] dictionary from extractedJSON:" +
                    truncatedForMessage(span, kConsoleTextLimit) + ".");
        return std::nullopt;
    }
    // dictionary() points into this local, so the result is copied out before it goes away.
    Value value = valueFromJson(*json);
    return *value.dictionary();
}

std::string GetJSONFromDict(const Dictionary& dictionary) {
    auto json = jsonFromValue(Value(dictionary));
    std::optional<std::string> text;
    // Two kinds of failure meet in an empty text: a value with no JSON form leaves json empty, and
    // a string that is not UTF-8 makes dump throw. Both end in the one throw below.
    if (json) {
        try {
            text = json->dump(2);
        } catch (const nlohmann::json::exception&) {
            // Text that is not UTF-8.
        }
    }
    if (!text)
        throw OutcomeError::earlyReturn(OutcomeV2::make(
            OutcomeType::failure,
            {"GetJSONFromDict: failed to serialize " + description(Value(dictionary)) + " to JSON"}));
    return *text;
}

std::optional<Value> SoftDictLookup(const Dictionary& dict, std::string_view query) {
    // Every string contains the empty string, so without this test an empty query would return the
    // first entry with a string key.
    if (query.empty())
        return std::nullopt;
    const std::string lowerQuery = unicodeLowercased(query);
    for (const auto& [key, value] : dict) {
        const auto* name = std::get_if<std::string>(&key);
        // Integer keys are passed over. Both sides are lowercased with Unicode rules, so "äö"
        // finds "Nachname ÄÖ".
        if (name && unicodeLowercased(*name).find(lowerQuery) != std::string::npos) {
            consoleLine("Query {" + std::string(query) + "} matched dictionary key {" + *name + "}");
            return value;
        }
    }
    consoleLine("Query {" + std::string(query) + "} does not match any dictionary keys {" +
                keysJoined(dict, "\n") + "}");
    return std::nullopt;
}

std::optional<Value> getDictFromJsonPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    consoleLine("getDictFromJson with args: " +
                truncatedForMessage(description(Value(arguments)), kConsoleTextLimit));
    ArgumentReader args(arguments, env.resolveElement);
    auto text = args.text("jsonStr");
    if (!text)
        text = args.text("");
    // The result is a bare dictionary with no room for messages, so notes about ignored arguments
    // go to the console.
    for (const auto& note : args.notes())
        consoleLine(note);
    if (!text)
        return std::nullopt;
    auto dict = GetDictFromJson(*text);
    if (!dict)
        return std::nullopt;
    return Value(std::move(*dict));
}

std::optional<Value> getJSONFromDictPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, env.resolveElement);
    // The unlabelled argument comes first here, whereas getDictFromJsonPrimitive prefers the
    // labelled one.
    auto dict = args.dictionary("");
    if (!dict)
        dict = args.dictionary("dict");
    if (!dict) {
        args.reportTo(*outcome);
        outcome->addMessage("GetJSONFromDict: incorrect argument " + description(Value(arguments)));
        return Value(outcome);
    }
    try {
        std::string json = GetJSONFromDict(*dict);
        return Value(OutcomeV2::make(OutcomeType::success, {}, Value(std::move(json)), "String"));
    } catch (const OutcomeError& error) {
        // Takes over the failure and message built in GetJSONFromDict, so the script receives an
        // outcome instead of an exception.
        outcome->copy(*error.outcome());
    } catch (...) {
        outcome->addMessage("GetJSONFromDict: unknown error occured");
    }
    return Value(outcome);
}

std::optional<Value> softDictLookupPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, env.resolveElement);
    auto dict = args.dictionary("dict");
    auto query = args.text("query");
    // Runs before the checks, so notes about wrong-typed arguments precede the message that one is
    // missing.
    args.reportTo(*outcome);
    if (!dict) {
        outcome->addMessage("No dictionary provided from Arguments");
        return Value(outcome);
    }
    if (!query) {
        outcome->addMessage("No query provided from Arguments");
        return Value(outcome);
    }
    auto value = SoftDictLookup(*dict, *query);
    if (value) {
        outcome->addMessage("softDictLookup query:" + *query);
        // Only the message is shortened; the outcome carries the full value.
        outcome->addMessage("matched and returned " + truncatedForMessage(stringifyValue(*value)));
        outcome->update(OutcomeType::success, *value, valueTypeName(*value));
        return Value(outcome);
    }
    outcome->addMessage("Query {" + *query + "} does not match any dictionary keys:\n" +
                        keysJoined(*dict, "\n"));
    // A miss is a success with no value and the type "nil", which sets it apart from a missing
    // argument. The message lists the available keys so that the query can be adjusted.
    outcome->update(OutcomeType::success, Value(), "nil");
    return Value(outcome);
}

} // namespace kv::agent
