#include "agent/Perception/Grounding/LabelledField.h"

#include "agent/Perception/Grounding/CandidateRank.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kv::agent {

namespace {

// Farther than this from its label, a field belongs to another label or none.
constexpr double kMaxRowGap = 320;

bool hasText(const UIElement& element, Attribute attribute) {
    auto text = element.stringAttribute(attribute);
    return text && *text && !(*text)->empty();
}

// The gap from the label to a field that it names, absent for a field elsewhere.
std::optional<double> gapTo(const Rect& label, const Rect& field) {
    if (field.width() <= 0 || field.height() <= 0)
        return std::nullopt;
    const bool onRow = field.minY() <= label.midY() && label.midY() <= field.maxY();
    if (onRow && field.minX() >= label.midX() && field.minX() - label.maxX() <= kMaxRowGap)
        return std::max(0.0, field.minX() - label.maxX());
    const bool overlapsColumn = field.minX() < label.maxX() && label.minX() < field.maxX();
    const double below = field.minY() - label.maxY();
    if (overlapsColumn && field.minY() >= label.midY() && below <= 2 * label.height())
        return std::max(0.0, below);
    return std::nullopt;
}

} // namespace

bool isUnnamedField(const UIElement& element) {
    static constexpr std::array<std::string_view, 4> kFields = {"AXTextField", "AXTextArea", "AXComboBox",
                                                                "AXSearchField"};
    auto role = element.role();
    if (!role || std::find(kFields.begin(), kFields.end(), *role) == kFields.end())
        return false;
    return !hasText(element, Attribute::title) && !hasText(element, Attribute::description) &&
           !hasText(element, Attribute::placeholderValue);
}

bool labelNames(std::string_view labelText, std::string_view conceptText) {
    while (!labelText.empty() && (labelText.back() == ' ' || labelText.back() == '\n'))
        labelText.remove_suffix(1);
    if (labelText.ends_with(':'))
        labelText.remove_suffix(1);
    return sameLabel(labelText, conceptText);
}

std::optional<std::size_t> fieldBesideLabel(const Rect& label, const std::vector<Rect>& fields) {
    std::optional<std::size_t> best;
    double bestGap = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (auto gap = gapTo(label, fields[i]); gap && *gap < bestGap) {
            best = i;
            bestGap = *gap;
        }
    return best;
}

} // namespace kv::agent
