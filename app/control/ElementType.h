#pragma once
// Where an element box came from. Equality and hashing go by case; the text form is for logs.

#include <string_view>

namespace kv::app {

enum class ElementType {
    UIElement, // an accessibility element of the tab or the desktop
    OCR,       // a text-recognition result
    HTML,      // a page element found by a page script
    Vision,    // the accessibility controller cannot press such a box
    Undefined, // nor such a one
};

// The case name ("UIElement", "OCR", ...).
std::string_view toString(ElementType type);

} // namespace kv::app
