#pragma once
// Elements as text for a script: chosen attributes of each element joined into one line (with
// tolerant attribute names), and an indented description of each element's subtree.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/element/ElementEnums.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// "rowIndex", "columnIndex", "overallDescription": requested exactly, they ask for a special form.
using SpecialAttributeNames = std::set<std::string, std::less<>>;

// The attribute a requested name means: "AX" + the name with its first letter in upper case when
// such an attribute exists; "url", "rowindex", "columnindex" (any case) as shorthands; otherwise
// the nearest attribute name by edit distance when the distance divided by the longer length is
// at most threshold (ties keep the attributes' order). "overallDescription" resolves to none.
std::optional<Attribute> resolveAttributeName(std::string_view name, double threshold);

// One attribute as text, or none when it cannot be read or is empty. A special name in
// specialNames that applies is used up.
std::optional<std::string> attributeText(Attribute attribute, const UIElement& element,
                                         SpecialAttributeNames& specialNames);
// The element's line: its overall description first when asked, then the attribute texts.
std::string describeElementAttributes(const UIElement& element, SpecialAttributeNames specialNames,
                                      const std::vector<Attribute>& attributes, std::string_view separator);
// One line per element; every element starts from the full set of special names.
std::vector<std::string> GetAttributesOfElements(const std::vector<UIElement>& elements,
                                                 const std::vector<std::string>& attributes,
                                                 std::string_view separator, double attributeNameThreshold);

// "GetAttributesOfElements": "elements" (else "elems"), "attributes", "separator",
// "attributeNameThreshold" -> OutcomeV2 with the list of lines ("[String]").
std::optional<Value> getAttributesOfElementsPrimitive(const Dictionary& arguments,
                                                      const PrimitiveEnvironment& env);
// "GetStructuredDescription": "fromElements" -> the bare list of subtree texts.
std::optional<Value> getStructuredDescriptionPrimitive(const Dictionary& arguments,
                                                       const PrimitiveEnvironment& env);

} // namespace kv::agent
