/*
 * Formats page-structure data as plain text lines for the testing panel's probes. The functions
 * keep no state and work only from their arguments. Input that is missing or has the wrong shape
 * is skipped or replaced by a placeholder text. Numbers of a box go through one decimal formatter,
 * so their form is the same in each kind of line.
 */
#include "app/devtools/testing/StructureProbes.h"

#include "app/browser/DecimalText.h"

namespace kv::app {

std::string htmlVersusAccessibilityLine(std::size_t htmlCount, std::size_t accessibilityCount) {
    return "HTML: " + std::to_string(htmlCount) + " vs A11y: " + std::to_string(accessibilityCount);
}

std::vector<std::string> elementDescriptionLines(const nlohmann::json& entries) {
    std::vector<std::string> lines;
    // Anything but a JSON array, including null or an object, gives an empty list.
    if (!entries.is_array())
        return lines;
    for (const auto& entry : entries) {
        // The size is tested before the elements are indexed; it must be exactly 5, so a longer
        // entry is dropped, not cut short.
        if (!entry.is_array() || entry.size() != 5 || !entry[0].is_string())
            continue;
        bool numbers = true;
        // All four numbers are checked before a line is added, so a bad entry cannot leave a
        // "Description" line without its "Frame" line. Integers pass too: 10 is printed as 10.0.
        for (std::size_t i = 1; i < 5; ++i)
            numbers = numbers && entry[i].is_number();
        if (!numbers)
            continue;
        lines.push_back("Description: " + entry[0].get<std::string>());
        lines.push_back("Frame: (" + decimalText(entry[1].get<double>()) + ", " +
                        decimalText(entry[2].get<double>()) + ", " + decimalText(entry[3].get<double>()) +
                        ", " + decimalText(entry[4].get<double>()) + ")");
    }
    return lines;
}

std::vector<std::string> inspectLines(std::string_view prefix,
                                      const std::optional<agent::UIElement>& element) {
    const std::string name(prefix);
    // Two lines come back even without an element, so a caller can rely on the count.
    if (!element)
        return {name + ": N/A", name + " Parent: N/A"};
    const auto parent = element->parent();
    return {name + ": " + attributeDump(*element),
            name + " Parent: " + (parent ? attributeDump(*parent) : "N/A")};
}

std::string attributeDump(const agent::UIElement& element) {
    // The role decides whether the element is readable: without one, no other attribute is asked
    // for.
    const auto role = element.role();
    if (!role)
        return "<invalid element>";
    std::string text = "role: " + *role;
    // Missing and empty values are left out together with their label. A role "button" with only
    // the title "OK" and no frame gives "role: button, title: OK".
    const auto add = [&text](std::string_view name, const std::optional<std::string>& value) {
        if (value && !value->empty())
            text += ", " + std::string(name) + ": " + *value;
    };
    add("subrole", element.subrole());
    add("description", element.description());
    add("title", element.title());
    // The check comes before the call, so a password field's value is not even read here.
    if (!isSecureTextField(element))
        add("value", element.value());
    if (const auto frame = element.frame())
        text += ", frame: (" + decimalText(frame->origin.x) + ", " + decimalText(frame->origin.y) + ", " +
                decimalText(frame->size.width) + ", " + decimalText(frame->size.height) + ")";
    return text;
}

std::string simpleElementText(const SimpleElement& element) {
    return "SimpleElement(domId: \"" + element.domId + "\", classValue: \"" + element.classValue +
           "\", ariaLabel: \"" + element.ariaLabel + "\", minX: " + decimalText(element.minX) +
           ", minY: " + decimalText(element.minY) + ", width: " + decimalText(element.width) +
           ", height: " + decimalText(element.height) + ")";
}

} // namespace kv::app
