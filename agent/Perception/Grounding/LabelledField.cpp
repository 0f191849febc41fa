/*
 * Decides whether a piece of text on a form names a field that has no name of its own. One half is
 * geometry on plain rectangles: every field frame gets a gap from the label, or none, and the
 * smallest gap wins. The other half reads roles and ancestor chains to turn down pairs that a
 * list, a scroll area or a split pane keeps apart. The four public functions keep no state and do
 * not call one another, so the caller combines them.
 */
#include "agent/Perception/Grounding/LabelledField.h"

#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/element/ElementHitTesting.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace kv::agent {

namespace {

// Farther than this from its label, a field belongs to another label or none.
constexpr double kMaxRowGap = 320;

bool hasText(const UIElement& element, Attribute attribute) {
    // The result is nested: the outer layer, the value inside it and a non-empty string must all
    // be there. A failed read therefore counts as no text.
    auto text = element.stringAttribute(attribute);
    return text && *text && !(*text)->empty();
}

// The gap from the label to a field that it names, absent for a field elsewhere.
std::optional<double> gapTo(const Rect& label, const Rect& field) {
    // A field without area has no usable place and is never named, even when its origin lies
    // beside the label.
    if (field.width() <= 0 || field.height() <= 0)
        return std::nullopt;
    const bool onRow = field.minY() <= label.midY() && label.midY() <= field.maxY();
    // With a label at x 10 to 60 and a field starting at x 70, the gap is 10. A field starting at
    // 50 is still past the label's middle (35), and its gap of -10 becomes 0.
    if (onRow && field.minX() >= label.midX() && field.minX() - label.maxX() <= kMaxRowGap)
        return std::max(0.0, field.minX() - label.maxX());
    const bool overlapsColumn = field.minX() < label.maxX() && label.minX() < field.maxX();
    const double below = field.minY() - label.maxY();
    // For a label at y 100 to 120 the field may start anywhere from y 110 to y 160, both included.
    if (overlapsColumn && field.minY() >= label.midY() && below <= 2 * label.height())
        return std::max(0.0, below);
    return std::nullopt;
}

bool hasRole(const UIElement& element, std::span<const std::string_view> roles) {
    auto role = element.role();
    return role && std::find(roles.begin(), roles.end(), *role) != roles.end();
}

// The element itself or its nearest ancestor with one of the roles.
std::optional<UIElement> nearestWithRole(const UIElement& element, const std::vector<UIElement>& above,
                                         std::span<const std::string_view> roles) {
    if (hasRole(element, roles))
        return element;
    for (const auto& a : above)
        if (hasRole(a, roles))
            return a;
    return std::nullopt;
}

// The nearest container that holds both (absent when they share none).
std::optional<UIElement> nearestCommonContainer(const std::vector<UIElement>& aboveLabel,
                                                const std::vector<UIElement>& aboveField) {
    // The walk follows the field's chain in the order ancestors() gives it, so the first shared
    // element is the nearest only while that order runs from the inside out.
    for (const auto& container : aboveField)
        if (std::find(aboveLabel.begin(), aboveLabel.end(), container) != aboveLabel.end())
            return container;
    return std::nullopt;
}

} // namespace

bool labelCanNameField(const UIElement& label, const UIElement& field) {
    static constexpr std::array<std::string_view, 9> kChoices = {"AXList",        "AXMenu",     "AXMenuItem",
                                                                 "AXButton",      "AXLink",     "AXTab",
                                                                 "AXPopUpButton", "AXTabGroup", "AXToolbar"};
    static constexpr std::array<std::string_view, 1> kScrolled = {"AXScrollArea"};
    const std::vector<UIElement> aboveLabel = ancestors(label);
    const std::vector<UIElement> aboveField = ancestors(field);
    auto holds = [](const UIElement& container, const UIElement& e, const std::vector<UIElement>& above) {
        return container == e || std::find(above.begin(), above.end(), container) != above.end();
    };
    // A label outside all of these roles passes this test. The field may also be the container
    // itself, since holds accepts equality.
    if (auto choice = nearestWithRole(label, aboveLabel, kChoices);
        choice && !holds(*choice, field, aboveField))
        return false;
    auto pane = nearestWithRole(field, aboveField, kScrolled);
    if (pane && !holds(*pane, label, aboveLabel))
        return false;
    // Held together only by a split pane, they stand in its two panes.
    static constexpr std::array<std::string_view, 1> kSplit = {"AXSplitGroup"};
    // Only the nearest shared container counts: a split group further out does no harm when both
    // elements sit together in a group inside one pane. A pair with no shared container is
    // accepted.
    auto common = nearestCommonContainer(aboveLabel, aboveField);
    return !common || !hasRole(*common, kSplit);
}

bool isUnnamedField(const UIElement& element) {
    static constexpr std::array<std::string_view, 4> kFields = {"AXTextField", "AXTextArea", "AXComboBox",
                                                                "AXSearchField"};
    auto role = element.role();
    if (!role || std::find(kFields.begin(), kFields.end(), *role) == kFields.end())
        return false;
    // The field's value is not consulted, so a field that already holds typed text still counts as
    // unnamed.
    return !hasText(element, Attribute::title) && !hasText(element, Attribute::description) &&
           !hasText(element, Attribute::placeholderValue);
}

bool labelNames(std::string_view labelText, std::string_view conceptText) {
    // Trailing blanks go first, as they would hide the colon: "Name: " becomes "Name:" and then
    // "Name". Only one colon is dropped.
    while (!labelText.empty() && (labelText.back() == ' ' || labelText.back() == '\n'))
        labelText.remove_suffix(1);
    if (labelText.ends_with(':'))
        labelText.remove_suffix(1);
    return sameLabel(labelText, conceptText);
}

std::optional<std::size_t> fieldBesideLabel(const Rect& label, const std::vector<Rect>& fields) {
    std::optional<std::size_t> best;
    double bestGap = std::numeric_limits<double>::infinity();
    // The strict comparison keeps the earlier field on a tie: gaps of 12, none and 12 give index
    // 0.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (auto gap = gapTo(label, fields[i]); gap && *gap < bestGap) {
            best = i;
            bestGap = *gap;
        }
    return best;
}

} // namespace kv::agent
