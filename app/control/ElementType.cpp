/*
 * Turns a box's origin into its case name for messages.
 */
#include "app/control/ElementType.h"

namespace kv::app {

std::string_view toString(ElementType type) {
    switch (type) {
    case ElementType::UIElement:
        return "UIElement";
    case ElementType::OCR:
        return "OCR";
    case ElementType::HTML:
        return "HTML";
    case ElementType::Vision:
        return "Vision";
    case ElementType::Undefined:
        return "Undefined";
    }
    // Reached only by a value outside the listed cases, such as a cast integer.
    return "Undefined";
}

} // namespace kv::app
