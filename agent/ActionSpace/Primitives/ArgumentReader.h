#pragma once
// Typed reads of a primitive's argument dictionary. A key whose value has another type than the
// one asked for counts as missing (no conversion between numbers, texts and lists); the reader
// remembers such keys so that the primitive can say which argument it ignored and why.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Core/OutcomeV2.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

class ArgumentReader {
public:
    explicit ArgumentReader(const Dictionary& arguments, ElementResolver resolveElement = {});

    std::optional<std::string> text(std::string_view key);
    std::optional<int64_t> integer(std::string_view key);
    std::optional<bool> boolean(std::string_view key);
    // A 64-bit floating-point number (integers and single-precision numbers do not count).
    std::optional<double> number(std::string_view key);
    std::optional<std::vector<std::string>> texts(std::string_view key);
    std::optional<UIElement> element(std::string_view key);
    std::optional<std::vector<UIElement>> elements(std::string_view key);
    // A dictionary keyed by text.
    std::optional<Dictionary> dictionary(std::string_view key);

    bool has(std::string_view key) const { return arguments_.contains(key); }
    const Dictionary& arguments() const { return arguments_; }

    // One line per ignored argument: "argument {waitTime} is a Double, not an Int; it counts as
    // missing".
    const std::vector<std::string>& notes() const { return notes_; }
    // Adds the notes to the outcome as messages (with console lines).
    void reportTo(OutcomeV2& outcome) const;

private:
    const Value* present(std::string_view key) const;
    void wrongType(std::string_view key, const Value& value, std::string_view expected);
    void unreadable(std::string_view key);
    std::optional<UIElement> resolve(const ElementPtr& ref) const;

    const Dictionary& arguments_;
    ElementResolver resolveElement_;
    std::vector<std::string> notes_;
};

} // namespace kv::agent
