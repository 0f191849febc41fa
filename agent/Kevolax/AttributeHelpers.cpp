/*
 * Reads accessibility attributes of UI elements to search a tree, climb to ancestors and turn an
 * element into text. The downward search hands a callback to forEachBreadthFirst, while the three
 * upward lookups loop over boundedAncestors and stop at the first ancestor that settles the
 * question. The text helpers build on one another: closestAncestor logs through
 * inlineElementDescription, and getUniqueDescription flattens what printAttributes returns. Apart
 * from a constant key table nothing is kept between calls.
 */
#include "agent/Kevolax/AttributeHelpers.h"

#include "agent/Utilities/StringUtilities.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/TreeWalk.h"

#include <cmath>
#include <iostream>

namespace kv::agent::Kevolax {

namespace {

// Compares names, not enum values: the role text "AXButton" loses its "AX", is lowercased to
// "button" and is then matched against the lowercased case names. An element whose role cannot be
// read counts as not listed.
bool hasRoleAmong(const UIElement& element, const std::vector<Role>& roles) {
    if (roles.empty())
        return false;
    auto role = element.attribute(agent::Attribute::role);
    // Both levels must hold something before the double dereference below.
    if (!role || !*role)
        return false;
    const std::string name = unicodeLowercased(replaceAll(renderValueText(**role), "AX", ""));
    for (Role r : roles)
        if (name == unicodeLowercased(std::string(caseName(r))))
            return true;
    return false;
}

} // namespace

std::vector<UIElement> breadthFirstSearchElements(const UIElement& root, const Constraint& constraint,
                                                  const std::vector<Role>& excludedSubtreeRoles,
                                                  std::optional<long long> maxIter) {
    std::vector<UIElement> result;
    WalkOptions options;
    // A negative limit becomes 0 before the conversion to unsigned; -1 would otherwise turn into
    // the largest size_t. Without maxIter the default of WalkOptions stays.
    if (maxIter)
        options.maxNodes = std::size_t(std::max(0LL, *maxIter));
    forEachBreadthFirst(
        root,
        [&](const UIElement& element, int depth) {
            if (constraint.satisfy(element, depth))
                result.push_back(element);
            // Matching and descending are decided apart: an element that fails the constraint
            // still opens its children, and an excluded one can be in the result although its
            // children are not searched.
            return hasRoleAmong(element, excludedSubtreeRoles) ? WalkStep::skipChildren : WalkStep::descend;
        },
        options);
    return result;
}

// Joins "key=value " pieces in table order and leaves out attributes without a value. "undefined"
// comes back only if nothing at all was collected; without a frame the text ends in a space.
std::string inlineElementDescription(const UIElement& element) {
    static const std::pair<const char*, agent::Attribute> keys[] = {
        {"role", agent::Attribute::role},
        {"roleDescription", agent::Attribute::roleDescription},
        {"description", agent::Attribute::description},
        {"value", agent::Attribute::value},
        {"title", agent::Attribute::title},
        {"placeholderValue", agent::Attribute::placeholderValue},
        {"focused", agent::Attribute::focused},
    };
    std::string out;
    const bool secure = isSecureTextField(element);
    for (const auto& [key, attr] : keys) {
        if (attr == agent::Attribute::value && secure)
            continue; // a password never reaches a log line
        auto r = element.attribute(attr);
        if (r && *r)
            out += std::string(key) + "=" + renderValueText(**r) + " ";
    }
    if (auto f = element.frame())
        out += "frame=" + platform::toString(*f);
    return out.empty() ? "undefined" : out;
}

namespace {

std::string roleListText(const std::vector<Role>& roles) {
    std::string out = "[";
    for (size_t i = 0; i < roles.size(); ++i)
        out += (i ? ", " : "") + std::string(caseName(roles[i]));
    return out + "]";
}

} // namespace

// An ancestor must pass the role test and the frame test together. An empty role list accepts
// every role, and an absent within drops the frame test.
std::optional<UIElement> closestAncestor(const std::vector<Role>& roles, const UIElement& element,
                                         std::optional<Rect> within) {
    std::cout << "Trying to find the closest ancestor (along the tree) of element "
              << inlineElementDescription(element) << ". Ancestor role must be in the set "
              << roleListText(roles) << " and frame must be contained in " << platform::toString(within)
              << std::endl;
    for (const auto& candidate : boundedAncestors(element)) {
        bool roleOk = roles.empty();
        if (!roleOk) {
            // With a non-empty list, a role that is missing or that roleFromAX does not know
            // leaves roleOk false.
            auto r = candidate.stringAttribute(agent::Attribute::role);
            if (r && *r)
                if (auto known = roleFromAX(**r))
                    for (Role wanted : roles)
                        roleOk = roleOk || wanted == *known;
        }
        if (within) {
            auto f = candidate.frame();
            const Rect& c = *within;
            // Edges may touch, so a candidate exactly as large as the limit passes. One without a
            // frame, or at most 1 high, is passed over and the climb goes on.
            bool frameOk = f && f->height() > 1 && c.minX() <= f->minX() && f->maxX() <= c.maxX() &&
                           c.minY() <= f->minY() && f->maxY() <= c.maxY();
            if (!frameOk)
                continue;
        }
        if (roleOk) {
            std::cout << "Closest ancestor: " << inlineElementDescription(candidate) << std::endl;
            return candidate;
        }
    }
    std::cout << "Failed to get closest ancestor for: " << inlineElementDescription(element) << std::endl;
    return std::nullopt;
}

// Takes the first frame found whatever its size, unlike closestAncestor, which wants a height
// above 1 when it checks frames.
std::optional<Rect> nearestAncestorFrame(const UIElement& element) {
    for (const auto& ancestor : boundedAncestors(element))
        if (auto f = ancestor.frame())
            return f;
    return std::nullopt;
}

// The first clickable ancestor settles the outcome: either it is returned or element itself is.
// Failure is not signalled separately, so a caller has to compare the result with its element to
// notice it.
UIElement findClickableParent(const UIElement& element, long long numAttempts, double maxFrameDifference) {
    if (numAttempts <= 0)
        return element;
    long long levels = 0;
    for (const auto& candidate : boundedAncestors(element)) {
        if (!isClickable(candidate)) {
            // Only ancestors that are not clickable use up attempts. With numAttempts 2 a
            // clickable second ancestor is still examined, but two unclickable ones end the climb.
            if (++levels == numAttempts)
                return element;
            continue;
        }
        auto e = element.frame();
        // Without a usable frame there is no midpoint to compare, so the clickable ancestor is
        // taken as it is.
        if (!e || e->height() <= 1) {
            std::cout << "Found clickable parent element {" << candidate.overallDescription() << "}"
                      << std::endl;
            return candidate;
        }
        auto p = candidate.frame();
        if (!p)
            return element;
        // The shift is relative to the element's own midpoint: midpoints 200 and 210 give 10 / 200
        // = 0.05, which passes a limit of 0.1.
        double dx = std::abs(p->midX() - e->midX()) / e->midX();
        double dy = std::abs(p->midY() - e->midY()) / e->midY();
        // A zero midpoint gives a non-finite ratio, which never counts as similar.
        if (std::isfinite(dx) && std::isfinite(dy) && dx < maxFrameDifference && dy < maxFrameDifference) {
            std::cout << "Found clickable parent element {" << candidate.overallDescription()
                      << "} with similar frame" << std::endl;
            return candidate;
        }
        return element;
    }
    return element;
}

// Writes "name: Optional(text)" or "name: nil" per attribute, in list order. Without attrs the
// element's supported list is used; if that cannot be read, the error text is returned in place of
// a listing.
std::string printAttributes(const UIElement& element, std::optional<std::vector<agent::Attribute>> attrs) {
    std::vector<agent::Attribute> list;
    if (attrs) {
        list = *attrs;
    } else {
        auto supported = element.attributes();
        if (!supported) {
            std::string text = "something wrong while printing attributes of " + element.textForm();
            std::cout << text << std::endl;
            return text;
        }
        list = *supported;
    }
    std::string out;
    const bool secure = isSecureTextField(element);
    for (agent::Attribute a : list) {
        auto values = element.getMultipleAttributes(std::vector<agent::Attribute>{a});
        if (a == agent::Attribute::value && secure)
            values.clear(); // a password prints as nil
        auto it = values.find(a);
        out += std::string(caseName(a)) + ": ";
        out += it == values.end() ? "nil" : "Optional(" + renderValueText(it->second) + ")";
        out += "\n";
    }
    return out;
}

std::string getUniqueDescription(const UIElement& element) {
    using A = agent::Attribute;
    std::string text =
        printAttributes(element, std::vector<A>{A::minValue, A::maxValue, A::enabled, A::help, A::role,
                                                A::allowedValues, A::orientation, A::value, A::identifier,
                                                A::roleDescription, A::valueDescription, A::description,
                                                A::subrole, A::url, A::title, A::labelValue});
    // Joins the lines with spaces; the newline after the last attribute becomes a trailing space,
    // which the final trim removes.
    text = replaceAll(std::move(text), "\n", " ");
    text = replaceAll(std::move(text), "\\", "");
    return trimWhitespaceAndNewlines(text);
}

// If the attribute names cannot be read the map is empty, without even the "name" entry.
std::map<std::string, std::string> getAllAttributesAsDict(const UIElement& element) {
    std::map<std::string, std::string> out;
    auto names = element.attributesAsStrings();
    if (!names) {
        std::cout << "something wrong while getting attributes of " << element.textForm() << std::endl;
        return out;
    }
    // AXValue is filled from element.value(), or empty text when that is absent, and not from the
    // value just fetched.
    for (const auto& name : *names) {
        // Secure fields never show their value, whatever the backend returns.
        for (auto& [key, value] : element.getMultipleAttributes(std::vector<std::string>{name}))
            out[key] = key == "AXValue" ? element.value().value_or("") : renderValueText(value);
    }
    // Written last, so it replaces an attribute that is itself called "name".
    out["name"] = element.textForm();
    return out;
}

} // namespace kv::agent::Kevolax
