#pragma once
// The text of a dynamic value wherever one becomes text in results and logs (the print primitive,
// typed return-value failures, dictionary look-ups, script runner result lines), and the name of
// a value's type as an outcome's return-value type.

#include "agent/Core/Value.h"

#include <string>

namespace kv::agent {

// Text as-is; numbers as number objects print them (Booleans "1"/"0", doubles "%0.16g", floats
// "%0.7g"); "Element(<overall description>)"; "[a, b]" for lists and "[k: v]" for dictionaries
// (recursive, insertion order, "[]" when empty); dates as local "yyyy-MM-dd HH:mm:ss"; absent
// "nil"; anything else its description.
std::string stringifyValue(const Value& value);

// "String", "Int", "Double", "Float", "Bool", "UIElement", "[String]", "[UIElement]", "[Any]",
// "dictionary" for any dictionary or list of dictionaries, "nil" for an absent value, ...
std::string valueTypeName(const Value& value);

} // namespace kv::agent
