/*
 * Keeps an outcome's result, messages and typed value consistent while several threads use it.
 * Each accessor takes the mutex for itself and hands back a copy, so no caller holds a reference
 * into guarded state. Work that needs several fields at once, copy and typedReturnValue, goes
 * through snapshot() and carries on with the lock released. The mutex is not recursive, so a
 * method that holds it must not call another one that locks. The conversion helpers are free
 * functions that see only the value they are given.
 */
#include "agent/Core/OutcomeV2.h"

#include "agent/Core/ReturnValueText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv::agent {

OutcomeType OutcomeV2::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::vector<std::string> OutcomeV2::messages() const {
    std::lock_guard lock(mutex_);
    return messages_.lines();
}

std::size_t OutcomeV2::messageCount() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::vector<std::string> OutcomeV2::lastMessages(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return messages_.last(n);
}

Value OutcomeV2::returnValue() const {
    std::lock_guard lock(mutex_);
    return returnValue_;
}

std::string OutcomeV2::returnValueType() const {
    std::lock_guard lock(mutex_);
    return returnValueType_;
}

OutcomeV2& OutcomeV2::setResult(OutcomeType result) {
    std::lock_guard lock(mutex_);
    result_ = result;
    return *this;
}

OutcomeV2& OutcomeV2::update(OutcomeType result, Value returnValue, std::string returnValueType) {
    std::lock_guard lock(mutex_);
    // Only the result is conditional: update(unknown, "v", "String") on a successful outcome
    // leaves it successful and still replaces value and type.
    if (result != OutcomeType::unknown)
        result_ = result;
    returnValue_ = std::move(returnValue);
    returnValueType_ = std::move(returnValueType);
    return *this;
}

void OutcomeV2::addMessage(const std::string& message) {
    // The append locks and unlocks by itself, so the console write below runs without the mutex
    // and slow output does not hold up other threads.
    appendMessage(message);
    std::printf("OutcomeV2: %s\n", message.c_str());
    // Flushing makes the line appear at once even when stdout is a pipe and block-buffered.
    std::fflush(stdout);
}

void OutcomeV2::appendMessage(std::string message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

OutcomeV2::Snapshot OutcomeV2::snapshot() const {
    std::lock_guard lock(mutex_);
    // One lock covers all four fields, so they belong to the same moment; four separate getter
    // calls could mix two updates.
    return {result_, messages_.lines(), returnValue_, returnValueType_};
}

OutcomeV2& OutcomeV2::copy(const OutcomeV2& from) {
    // Read the other first and release its lock: copying from itself or from an outcome that
    // copies back at the same time cannot deadlock.
    Snapshot other = from.snapshot();
    std::lock_guard lock(mutex_);
    result_ = other.result;
    // These are the lines as read: a gap line of the other outcome arrives as an ordinary message,
    // and our own bound applies to what is appended.
    for (auto& m : other.messages)
        messages_.push_back(std::move(m));
    returnValue_ = std::move(other.returnValue);
    returnValueType_ = std::move(other.returnValueType);
    return *this;
}

namespace {

std::optional<Value> convertStringList(const Value& v) {
    const List* list = v.list();
    if (!list || !list->allStrings())
        return std::nullopt;
    // The source list is const, so the element type is set on a copy.
    List converted = *list;
    converted.setElementType(List::ElementType::string);
    return Value(std::move(converted));
}

std::optional<Value> convertElementList(const Value& v) {
    const List* list = v.list();
    if (!list || !list->allElements())
        return std::nullopt;
    List converted = *list;
    converted.setElementType(List::ElementType::element);
    return Value(std::move(converted));
}

// The declared key type decides first, so an integer-keyed dictionary is refused even when empty.
// With stringValuesOnly, one value of another kind refuses the whole dictionary.
std::optional<Value> convertStringDictionary(const Value& v, bool stringValuesOnly) {
    const Dictionary* dict = v.dictionary();
    if (!dict || dict->keyType() != Dictionary::KeyType::string)
        return std::nullopt;
    if (stringValuesOnly)
        for (const auto& [key, value] : *dict)
            if (!value.is<std::string>())
                return std::nullopt;
    return v;
}

// Accepts the exact kind and never converts numbers: 5.0 is refused as "int", and a float is
// refused as "double".
template <class T> std::optional<Value> exactly(const Value& v) {
    if (v.is<T>())
        return v;
    return std::nullopt;
}

// Expects the type text already in lower case and compares it whole, so "[string: string]" with a
// blank matches nothing. A nullopt means either an unknown type text or a value of the wrong kind.
std::optional<Value> convert(const std::string& lowerType, const Value& v) {
    if (lowerType == "string")
        return exactly<std::string>(v);
    if (lowerType == "[string]")
        return convertStringList(v);
    if (lowerType == "[string:string]")
        return convertStringDictionary(v, true);
    if (lowerType == "int")
        return exactly<int64_t>(v);
    if (lowerType == "bool" || lowerType == "boolean")
        return exactly<bool>(v);
    if (lowerType == "double")
        return exactly<double>(v);
    if (lowerType == "float")
        return exactly<float>(v);
    if (lowerType == "dict" || lowerType == "dictionary")
        return convertStringDictionary(v, false);
    if (lowerType == "element" || lowerType == "uielement") {
        // A value can be of element kind and still hold a null pointer, which counts as no
        // element.
        if (auto* e = v.get<ElementPtr>(); e && *e)
            return v;
        return std::nullopt;
    }
    if (lowerType == "[element]" || lowerType == "[uielement]")
        return convertElementList(v);
    if (lowerType == "cgpoint")
        return exactly<platform::Point>(v);
    return std::nullopt;
}

} // namespace

Value OutcomeV2::typedReturnValue() const {
    Snapshot s = snapshot();
    std::string lower = s.returnValueType;
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!s.returnValue.isNil())
        if (auto converted = convert(lower, s.returnValue))
            return *converted;
    // The message quotes the type text as the producer wrote it, not the lowered copy.
    return Value(make(OutcomeType::failure, {"failed to get Return value: " + stringifyValue(s.returnValue) +
                                             " from type " + s.returnValueType}));
}

} // namespace kv::agent
