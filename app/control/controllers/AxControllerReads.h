#pragma once
// The element reads the AxController's own sources share: an element's action names and the live
// text of one of its attributes. For the controller's source files only.

#include "agent/element/UIElement.h"

#include <string>
#include <vector>

namespace kv::app {

std::vector<std::string> actionList(const agent::UIElement& element);

// The attribute's text as the element holds it now: a number in its shortest form; empty when the
// attribute is absent or holds no text or number.
std::string liveText(const agent::UIElement& element, const char* attribute);

} // namespace kv::app
