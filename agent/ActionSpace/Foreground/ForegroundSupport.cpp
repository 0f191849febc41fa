/*
 * Keeps one process-wide atomic count of posts and turns argument dictionaries into text; the
 * masked form builds a second dictionary and passes it to the plain one.
 */
#include "agent/ActionSpace/Foreground/ForegroundSupport.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Core/ValueText.h"

#include <atomic>

namespace kv::agent {

namespace {

std::atomic<uint64_t> stateReadyPosts{0};

} // namespace

void StateReadyCenter::post() {
    stateReadyPosts.fetch_add(1);
}

uint64_t StateReadyCenter::posts() {
    return stateReadyPosts.load();
}

std::string argumentsText(const Dictionary& arguments) {
    return stringifyValue(Value(arguments));
}

std::string maskedArgumentsText(const Dictionary& arguments,
                                std::initializer_list<std::string_view> secretKeys) {
    Dictionary masked;
    for (const auto& [key, value] : arguments) {
        // A key that is not a string gives a null name, so it matches no secret key and its entry
        // is copied unchanged.
        const std::string* name = std::get_if<std::string>(&key);
        bool secret = false;
        for (std::string_view s : secretKeys)
            secret = secret || (name && *name == s);
        // A secret text "abcd" is stored as "<4 characters>".
        if (secret && value.string())
            masked.set(key, Value("<" + std::to_string(value.string()->size()) + " characters>"));
        else
            masked.set(key, value);
    }
    return argumentsText(masked);
}

} // namespace kv::agent
