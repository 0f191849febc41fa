#pragma once
// Element subtrees as text for language models: five formats, the numbered tag text that
// registers an element box per interactive element, and the tag text with links.

#include "agent/Kevolax/BoundingBox.h"
#include "agent/element/UIElement.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

enum class SubtreeDescriptionFormat { json, xml, flat, xmlSlim, flatFull };
std::string_view toString(SubtreeDescriptionFormat format);
// Exactly the five names, case-sensitive.
std::optional<SubtreeDescriptionFormat> subtreeDescriptionFormatFromString(std::string_view text);

std::string subtreeDescription(const UIElement& element, SubtreeDescriptionFormat format);
// Numbers interactive elements in pre-order from currentID, registering a red box for each.
std::string subtreeWithClickableID(const UIElement& element, long long& currentID,
                                   std::map<long long, BoundingBox>& idToBoundingBox,
                                   std::string& focusedElementDescription, bool indent, int depth);
std::string subtreeWithLinks(const UIElement& element, bool indent, int depth);

bool isEmptyXmlLine(std::string_view line);
std::string flatFullText(const UIElement& element);

} // namespace kv::agent
