#pragma once
// The typed parameters of the foreground primitives, in one table, and the check every call of
// the set passes through: an argument whose value has another type than its parameter's counts as
// absent (it is taken out before the primitive runs, so no primitive can half-read it), and the
// call's outcome names the key. Keys a primitive does not declare pass through unchecked.

#include "agent/Core/Value.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

enum class ArgumentType { text, integer, boolean, number, texts, element, elements };
// The type as programs write it: "String", "Int", "Bool", "Double", "[String]", "UIElement",
// "[UIElement]".
std::string_view toString(ArgumentType type);

struct Parameter {
    std::string_view key; // "" is the unlabelled first argument
    ArgumentType type;
};

// The parameters of the named primitive of the foreground set (aliases included); empty for a
// primitive that declares none.
std::span<const Parameter> foregroundParameters(std::string_view primitive);
// Every primitive name that has declared parameters.
std::vector<std::string_view> primitivesWithParameters();

struct CheckedArguments {
    Dictionary arguments;           // without the wrong-typed ones
    std::vector<std::string> notes; // one per wrong-typed argument, naming its key
};
// Whether a value has the type (elements are not resolved here, only recognised).
bool hasArgumentType(const Value& value, ArgumentType type);
CheckedArguments checkArguments(const Dictionary& arguments, std::span<const Parameter> parameters);

} // namespace kv::agent
