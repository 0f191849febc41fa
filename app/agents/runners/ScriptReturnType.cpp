/*
 * Turns what a finished script left behind into a typed outcome, steered by the declared return
 * type. convertScriptResult begins with defaultReturnOutcome, so there is a usable answer before
 * any conversion, and then overwrites it through succeed when the value fits. Arrays are first
 * copied out of the engine by arrayElements, then checked as a whole with everyElement, and only
 * then converted. In the array branches the reported type name follows the shape found in the
 * value, not the declared type.
 */
#include "app/agents/runners/ScriptReturnType.h"

#include "agent/Core/ReturnValueText.h"
#include "app/services/Logger.h"
#include "platform/core/GObjectPtr.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

namespace {

using agent::List;
using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;
using platform::adoptGObject;
using platform::GObjectPtr;

// The elements of an array value, or absent for anything else.
std::optional<std::vector<GObjectPtr<JSCValue>>> arrayElements(JSCValue* value) {
    // Checked first, because other objects can have a "length" property too; a null result tells
    // callers to keep the default or fall back to text.
    if (!jsc_value_is_array(value))
        return std::nullopt;
    auto length = adoptGObject(jsc_value_object_get_property(value, "length"));
    const auto count = static_cast<guint>(jsc_value_to_int32(length.get()));
    std::vector<GObjectPtr<JSCValue>> elements;
    elements.reserve(count);
    for (guint i = 0; i < count; ++i)
        elements.push_back(adoptGObject(jsc_value_object_get_property_at_index(value, i)));
    return elements;
}

// True for an empty vector, so an empty array passes whichever test is asked of it. The callers'
// results for [] follow from this and from the order of their tests.
template <class Predicate>
bool everyElement(const std::vector<GObjectPtr<JSCValue>>& elements, Predicate predicate) {
    for (const auto& element : elements)
        if (!predicate(element.get()))
            return false;
    return true;
}

std::string textOf(JSCValue* value) {
    return platform::takeGString(jsc_value_to_string(value));
}

// Numeric texts are read and anything else is dropped, so the result can be shorter than the
// input: [1, '2', 'x', ' 3'] gives [1.0, 2.0]. The text branch matters for inner arrays only,
// since the flat caller has already checked that each element is a number.
List numbersOf(const std::vector<GObjectPtr<JSCValue>>& elements) {
    std::vector<Value> numbers;
    for (const auto& element : elements) {
        if (jsc_value_is_number(element.get()))
            numbers.emplace_back(jsc_value_to_double(element.get()));
        else if (jsc_value_is_string(element.get()))
            if (auto number = readWholeNumber(textOf(element.get())))
                numbers.emplace_back(*number);
    }
    return List(std::move(numbers));
}

void succeed(OutcomeV2& outcome, Value value, const char* type) {
    outcome.update(OutcomeType::success, std::move(value), type);
}

// Flat and nested arrays are both accepted whichever of the two number types was declared, so [1,
// 2] under "[[number]]" comes back as "[Double]". A mixed array such as [1, [2]] passes neither
// test and leaves the default in place.
void convertNumbers(OutcomeV2& outcome, JSCValue* value) {
    const auto elements = arrayElements(value);
    if (!elements)
        return;
    if (everyElement(*elements, jsc_value_is_number)) {
        List numbers = numbersOf(*elements);
        Logger::debug("numbers: " + agent::stringifyValue(Value(numbers)));
        succeed(outcome, Value(std::move(numbers)), "[Double]");
    }
    // Not an else branch: an empty array passes both tests, so this second result replaces the
    // first and [] ends up typed "[[Double]]".
    if (everyElement(*elements, jsc_value_is_array)) {
        std::vector<Value> lists;
        // The dereference relies on the test above, which has shown that each element is an array.
        for (const auto& element : *elements)
            lists.emplace_back(numbersOf(*arrayElements(element.get())));
        List nested(std::move(lists));
        Logger::debug("nested numbers: " + agent::stringifyValue(Value(nested)));
        succeed(outcome, Value(std::move(nested)), "[[Double]]");
    }
}

// Unlike convertNumbers this succeeds for any value, because whatever is not an array of texts or
// of arrays is turned into one text. The early returns keep the shapes apart, so [] stops at the
// first test as "[String]".
void convertStrings(OutcomeV2& outcome, JSCValue* value, std::string_view declaredType) {
    if (const auto elements = arrayElements(value)) {
        if (everyElement(*elements, jsc_value_is_string)) {
            std::vector<std::string> texts;
            for (const auto& element : *elements)
                texts.push_back(textOf(element.get()));
            Logger::debug("strings: " + agent::stringifyValue(Value(List::strings(texts))));
            succeed(outcome, Value(List::strings(texts)), "[String]");
            return;
        }
        if (everyElement(*elements, jsc_value_is_array)) {
            std::vector<Value> lists;
            for (const auto& element : *elements) {
                std::vector<std::string> texts;
                const auto inner = arrayElements(element.get());
                // Inner items are not checked but converted by the engine, so [['a', 1], [true]]
                // becomes [["a", "1"], ["true"]].
                for (const auto& item : *inner)
                    texts.push_back(textOf(item.get()));
                lists.emplace_back(List::strings(texts));
            }
            List nested(std::move(lists));
            Logger::debug("nested strings: " + agent::stringifyValue(Value(nested)));
            succeed(outcome, Value(std::move(nested)), "[[String]]");
            return;
        }
    }
    // Also reached by mixed arrays, which the engine joins with commas: ['a', 1] gives the single
    // text "a,1".
    const std::string text = textOf(value);
    Logger::debug("Expected type " + std::string(declaredType) + " but got a single String: " + text);
    succeed(outcome, Value(List::strings({text})), "[String]");
}

} // namespace

// strtod_l skips leading white space, so that is refused up front; trailing characters show up as
// an end pointer short of the text's end. "1,5" stops at the comma and is refused, while "0x10" is
// read as 16.
std::optional<double> readWholeNumber(std::string_view text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // A string_view need not end in a null character, which strtod_l requires.
    const std::string owned(text);
    // strtod follows the process locale; a C-locale copy keeps "." as the decimal point.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    errno = 0;
    const double number = strtod_l(owned.c_str(), &end, cLocale);
    if (end != owned.c_str() + owned.size())
        return std::nullopt;
    return number;
}

// "[boolean]" and the two nested types have no default of their own and fall through to nil, so a
// failed conversion of those reports type "nil".
agent::OutcomePtr defaultReturnOutcome(std::string_view declaredType) {
    auto make = [](Value value, const char* type) {
        return OutcomeV2::make(OutcomeType::unknown, {}, std::move(value), type);
    };
    if (declaredType == "string")
        return make(Value(std::string()), "String");
    if (declaredType == "[string]")
        return make(Value(List::strings({})), "[String]");
    if (declaredType == "number")
        return make(Value(0), "Double");
    if (declaredType == "[number]")
        return make(Value(List()), "[Double]");
    if (declaredType == "boolean")
        return make(Value(false), "Bool");
    return make(Value(), "nil");
}

agent::OutcomePtr convertScriptResult(JSCValue* value, std::string_view declaredType,
                                      const agent::Value& runnerResult) {
    auto outcome = defaultReturnOutcome(declaredType);
    if (declaredType == "boolean") {
        Logger::debug("boolean return type");
        // Truthiness as in the language: 'x' gives true, and the undefined left by a thrown
        // program gives false.
        const bool flag = jsc_value_to_boolean(value);
        Logger::debug(std::string("boolValue: ") + (flag ? "true" : "false"));
        succeed(*outcome, Value(flag), "Bool");
    } else if (declaredType == "number") {
        Logger::debug("number return type");
        // A value that is no number still succeeds, as NaN: 'xyz' under "number" is a "Double"
        // holding NaN.
        const double number = jsc_value_to_double(value);
        Logger::debug("number: " + agent::stringifyValue(Value(number)));
        succeed(*outcome, Value(number), "Double");
    } else if (declaredType == "string") {
        Logger::debug("String return type");
        const std::string text = textOf(value);
        succeed(*outcome, Value(text), "String");
        Logger::debug("Set outcome returnValue to:" + text);
    } else if (declaredType == "[boolean]") {
        Logger::debug("[boolean] return type");
        // Strict, unlike the single boolean above: one element of another kind, as in [true,
        // 'no'], rejects the whole array and the nil default stays.
        if (const auto elements = arrayElements(value);
            elements && everyElement(*elements, jsc_value_is_boolean)) {
            std::vector<Value> flags;
            for (const auto& element : *elements)
                flags.emplace_back(static_cast<bool>(jsc_value_to_boolean(element.get())));
            List list(std::move(flags));
            Logger::debug("bools: " + agent::stringifyValue(Value(list)));
            succeed(*outcome, Value(std::move(list)), "[Bool]");
        }
    } else if (declaredType == "[number]" || declaredType == "[[number]]") {
        convertNumbers(*outcome, value);
    } else if (declaredType == "[string]" || declaredType == "[[string]]") {
        convertStrings(*outcome, value, declaredType);
    } else {
        Logger::debug("Default return type");
        // The script's value is ignored here; what counts is the result the runner was holding.
        succeed(*outcome, runnerResult, "nil");
    }
    return outcome;
}

} // namespace kv::app
