/*
 * Turns the element tree below a root into text, pruned to an optional clip, and reports empty
 * text as nothing.
 */
#include "app/control/PageTreeText.h"

#include "app/control/AccessibilityTreeText.h"

namespace kv::app {

std::optional<std::string> writePageTreeText(const agent::UIElement& root, std::optional<platform::Rect> clip,
                                             TreeLinks) {
    auto text = elementTreeToXML(root, clip);
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace kv::app
