/*
 * Builds text descriptions of elements and gathers those inside web content, as defaults that a
 * subclass can override. describeElement gives composeOverallDescription two callbacks that call
 * virtual methods, so overriding either one changes the composed text too. Attribute reads that
 * fail or come back empty shorten the text instead of raising an error.
 */
#include "agent/element/GroundingServices.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/TreeWalk.h"

#include <algorithm>

namespace kv::agent {

namespace {

bool excluded(const std::vector<Attribute>& exclude, Attribute a) {
    return std::find(exclude.begin(), exclude.end(), a) != exclude.end();
}

// A failed read, an absent value and a value that renders as empty text all give nullopt, so
// callers append only non-empty text.
std::optional<std::string> liveText(const UIElement& e, Attribute a) {
    auto r = e.attribute(a);
    if (!r || !*r)
        return std::nullopt;
    std::string text = renderValueText(**r);
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

std::string composeOverallDescription(
    const UIElement& element, const DescriptionOptions& options,
    const std::function<std::string(const UIElement&, const std::vector<Attribute>&)>& describe,
    const std::function<std::optional<std::string>(const UIElement&)>& describeAncestors) {
    std::vector<std::string> parts{describe(element, options.exclude)};
    if (options.describeAncestor) {
        if (auto ancestors = describeAncestors(element); ancestors && !ancestors->empty())
            parts.push_back(*ancestors);
    }
    if (options.describeChildren) {
        auto kids = element.arrayAttribute(Attribute::children);
        // Skipping failed, absent and empty lists alike keeps "containing" from standing with no
        // child after it.
        if (kids && *kids && !(*kids)->empty()) {
            parts.push_back("containing");
            // Children get the plain description, not this composition, so the text goes one level
            // deep.
            for (const auto& child : **kids)
                parts.push_back(describe(child, options.exclude));
        }
    }
    return join(parts, " ");
}

std::optional<std::string> GroundingServices::describeElement(const UIElement& element,
                                                              const DescriptionOptions& options) {
    return composeOverallDescription(
        element, options,
        [this](const UIElement& e, const std::vector<Attribute>& exclude) {
            return getDescriptionFromElement(e, exclude);
        },
        [this](const UIElement& e) { return describeAncestorsInNaturalLanguage(e); });
}

std::string GroundingServices::getDescriptionFromElement(const UIElement& element,
                                                         const std::vector<Attribute>& exclude) {
    std::vector<std::string> parts;
    std::string roleText;
    if (auto role = element.stringAttribute(Attribute::role); role && *role) {
        roleText = unicodeLowercased(replaceAll(**role, "AX", ""));
        parts.push_back(roleText);
    }
    if (!excluded(exclude, Attribute::roleDescription)) {
        // The comparison is exact: role AXButton with role description "button" gives "button"
        // once, while "Button" would be added as a second part. Without a role, roleText is empty
        // and any role description is added.
        if (auto rd = liveText(element, Attribute::roleDescription); rd && *rd != roleText)
            parts.push_back(*rd);
    }
    // The order here is the order in the text, and equal texts are not merged: a title and
    // description both reading "Save" appear twice.
    for (Attribute a : {Attribute::title, Attribute::description, Attribute::value, Attribute::help,
                        Attribute::placeholderValue}) {
        if (excluded(exclude, a))
            continue;
        if (auto text = liveText(element, a))
            parts.push_back(*text);
    }
    return join(parts, " ");
}

std::optional<std::string> GroundingServices::describeAncestorsInNaturalLanguage(const UIElement&) {
    return std::nullopt;
}

std::optional<std::string> GroundingServices::shortestUniqueDescription(const UIElement&,
                                                                        const std::vector<UIElement>&) {
    return std::nullopt;
}

void GroundingServices::collectWebContentElements(const UIElement& element, bool insideWebContent,
                                                  std::vector<UIElement>& into) {
    // The state: whether the element lies inside a web area.
    forEachBounded(element, insideWebContent, [&](const UIElement& e, int, bool& inside) {
        // Testing before the update keeps an outermost web area out of the result. An area nested
        // in another is collected, as is the starting element when insideWebContent is true.
        if (inside)
            into.push_back(e);
        inside = inside || (e.role() == "AXWebArea" && e.roleDescription() == "HTML content");
        return WalkStep::descend;
    });
}

std::shared_ptr<GroundingServices> groundingServices(const AgentEnvironment& environment) {
    if (auto current = environment.groundingServices)
        return current;
    // Built on first use and then shared by callers whose environment holds none; the class has no
    // data members, so they share no state through it.
    static const std::shared_ptr<GroundingServices> defaults = std::make_shared<GroundingServices>();
    return defaults;
}

} // namespace kv::agent
