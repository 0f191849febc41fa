/*
 * Decides whether live interface elements meet query conditions. AXWhere tests one element in the
 * order of depth limits, role, attribute constraints and conditions on its children, and stops at
 * the first that fails. Constraint combines such tests into a tree of and, or and not, while
 * AXWherePath and AXWhereSet run them over a subtree through forEachBounded. Results are not
 * cached here, so two tests of the same element can differ if the interface changes in between.
 */
#include "agent/Kevolax/AXWhere.h"

#include "agent/Utilities/RegularExpression.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/TreeWalk.h"

namespace kv::agent::Kevolax {

namespace {

// The live role as a known Role case; absent on a failed read or an unknown name.
std::optional<Role> liveRole(const UIElement& element) {
    auto r = element.stringAttribute(agent::Attribute::role);
    if (!r || !*r)
        return std::nullopt;
    return roleFromAX(**r);
}

bool compare(const std::string& text, ConstraintOperator op, const std::string& value, bool caseInsensitive) {
    switch (op) {
    case ConstraintOperator::equals:
    case ConstraintOperator::notEquals: {
        bool equal = caseInsensitive ? canonicallyEqual(unicodeLowercased(text), unicodeLowercased(value))
                                     : canonicallyEqual(text, value);
        return op == ConstraintOperator::equals ? equal : !equal;
    }
    case ConstraintOperator::contains:
        // The empty text is contained in nothing.
        return caseInsensitive ? nsContains(unicodeLowercased(text), unicodeLowercased(value))
                               : nsContains(text, value);
    case ConstraintOperator::matches:
        // value is the pattern and text the subject. Case is passed as an option because
        // lowercasing the pattern could change its meaning, for example \W into \w.
        return regexMatches(value, text, caseInsensitive ? RegexCase::insensitive : RegexCase::sensitive);
    }
    return false;
}

} // namespace

bool AXWhere::Attribute::satisfy(const UIElement& element) const {
    std::string text;
    // The special key wins over attr when both are set.
    if (specialKey) {
        text = element.overallDescription();
    } else {
        if (!attr)
            return false;
        auto r = element.stringAttribute(*attr); // live; a non-text value is an error here
        // A failed read or an absent text ends here, before compare, so even notEquals fails:
        // title notEquals "OK" does not match an element without a title.
        if (!r || !*r)
            return false;
        text = **r;
    }
    return compare(text, op, value, caseInsensitive);
}

AXWhere AXWhere::withTexts(std::optional<long long> depthLessThan, std::optional<long long> depthEquals,
                           std::optional<Role> role, std::optional<std::vector<AXWhere>> children,
                           std::optional<std::string> roleDescription, std::optional<std::string> title,
                           std::optional<std::string> description, std::optional<std::string> value) {
    AXWhere w(depthLessThan, depthEquals, role, std::move(children));
    const std::pair<agent::Attribute, std::optional<std::string>*> texts[] = {
        {agent::Attribute::roleDescription, &roleDescription},
        {agent::Attribute::title, &title},
        {agent::Attribute::description, &description},
        {agent::Attribute::value, &value},
    };
    // A text that is present but empty still adds a constraint; only an absent one is skipped.
    for (auto& [attr, text] : texts)
        if (*text)
            w.has(attr, ConstraintOperator::equals, **text, true);
    return w;
}

// Without an attribute, value is dropped and only the depth, role and child conditions remain.
AXWhere AXWhere::withAttribute(std::optional<long long> depthLessThan, std::optional<long long> depthEquals,
                               std::optional<Role> role, std::optional<std::vector<AXWhere>> children,
                               std::optional<agent::Attribute> attribute, std::string value) {
    AXWhere w(depthLessThan, depthEquals, role, std::move(children));
    if (attribute)
        w.has(*attribute, ConstraintOperator::equals, std::move(value), true);
    return w;
}

// The list is created on first use, and constraints added to it must all hold together. Returning
// *this allows chaining.
AXWhere& AXWhere::has(Attribute constraint) {
    if (!attributes)
        attributes.emplace();
    attributes->push_back(std::move(constraint));
    return *this;
}

AXWhere& AXWhere::has(agent::Attribute attr, ConstraintOperator op, std::string value, bool caseInsensitive) {
    return has(Attribute(attr, std::nullopt, op, std::move(value), caseInsensitive));
}

AXWhere& AXWhere::has(AXWhere child) {
    if (!children)
        children.emplace();
    children->push_back(std::move(child));
    return *this;
}

// Leaves attr empty and sets the special key, which makes Attribute::satisfy compare the overall
// description.
AXWhere& AXWhere::languageDescription(ConstraintOperator op, std::string value, bool caseInsensitive) {
    return has(
        Attribute(std::nullopt, SpecialKey::overallDescription, op, std::move(value), caseInsensitive));
}

bool AXWhere::roleAndAttributesHold(const UIElement& element) const {
    if (role) {
        auto actual = liveRole(element);
        if (!actual || *actual != *role)
            return false;
    }
    if (attributes)
        for (const auto& constraint : *attributes)
            if (!constraint.satisfy(element))
                return false;
    return true;
}

bool AXWhere::satisfy(const UIElement& element, std::optional<long long> depth) const {
    // Depth is tested first because it needs no read from the element. depthLessThan is exclusive:
    // 3 admits depths 0, 1 and 2.
    if (depth) {
        if (depthEquals && *depthEquals != *depth)
            return false;
        if (depthLessThan && *depth >= *depthLessThan)
            return false;
    }
    if (!roleAndAttributesHold(element))
        return false;
    if (!children)
        return true;
    return matchesChildConstraints(element);
}

bool AXWhere::matchesChildConstraints(const UIElement& element) const {
    if (!children || children->empty())
        return true;
    // Each condition searches the children afresh, so one child may meet several: a single button
    // titled "OK" meets both a role condition and a title condition.
    for (const auto& condition : *children)
        if (!condition.childConditionMet(element, 0))
            return false;
    return true;
}

// This condition is met by some direct child of parent (depth limits are not consulted).
bool AXWhere::childConditionMet(const UIElement& parent, int level) const {
    // level counts how deep the conditions are nested, which is also how far below the first
    // parent the search has gone, so this bounds the recursion.
    if (level > kMaxWalkDepth)
        return false;
    for (const auto& kid : parent.children()) {
        if (!roleAndAttributesHold(kid))
            continue;
        if (!children || children->empty())
            return true;
        bool all = true;
        for (const auto& grand : *children) {
            if (!grand.childConditionMet(kid, level + 1)) {
                all = false;
                break;
            }
        }
        // A kid that lacks a required child of its own does not end the search. For a condition
        // "group with a button", an empty first group is passed over and a second group can still
        // match.
        if (all)
            return true;
    }
    return false;
}

// Nesting to the left means earlier conditions are tried first. The empty make() has neither op
// nor primitive, which satisfy accepts.
ConstraintPtr Constraint::reduceOr(const std::vector<AXWhere>& conditions) {
    if (conditions.empty())
        return make();
    ConstraintPtr c = where(conditions.front());
    for (size_t i = 1; i < conditions.size(); ++i)
        c = make(ConstraintOp::or_, c, where(conditions[i]));
    return c;
}

// Copying the node lets a Constraint that no shared_ptr owns be combined too, where
// shared_from_this would throw. The operands a and b stay shared with the original.
ConstraintPtr Constraint::selfCopy() const {
    return std::make_shared<Constraint>(op, a, b, primitive);
}

ConstraintPtr Constraint::and_(ConstraintPtr other) const {
    return make(ConstraintOp::and_, selfCopy(), std::move(other));
}
ConstraintPtr Constraint::or_(ConstraintPtr other) const {
    return make(ConstraintOp::or_, selfCopy(), std::move(other));
}
ConstraintPtr Constraint::not_() const {
    return make(ConstraintOp::not_, selfCopy());
}

bool Constraint::satisfy(const UIElement& element, std::optional<long long> depth) const {
    if (!op) {
        if (!primitive)
            return true;
        return primitive->satisfy(element, depth);
    }
    // Operands are tested without a depth, so the depth limits of an AXWhere count only when the
    // constraint is that bare primitive.
    switch (*op) {
    case ConstraintOp::and_:
        if (!a || !b)
            return false;
        return a->satisfy(element, std::nullopt) && b->satisfy(element, std::nullopt);
    case ConstraintOp::or_:
        // Both operands are required, so the result is false even if the one present would hold.
        if (!a || !b)
            return false;
        return a->satisfy(element, std::nullopt) || b->satisfy(element, std::nullopt);
    case ConstraintOp::not_:
        // A missing operand gives false, not true. With an operand, a failed read turns into a
        // match: not (title equals "OK") accepts an element without a title, while notEquals
        // rejects it.
        if (!a)
            return false;
        return !a->satisfy(element, std::nullopt);
    }
    return false;
}

bool AXWherePath::satisfy(const UIElement& tree) const {
    if (constraints.empty())
        return true;
    // The state is the index of the next constraint to satisfy on the way down.
    bool matched = false;
    forEachBounded(tree, size_t(0), [&](const UIElement& element, int depth, size_t& index) {
        // For the constraints window, button: a window moves index from 0 to 1, a group below it
        // matches nothing and leaves it at 1, and a button further down completes the path.
        // Elements in between may thus fail to match, and one element meets at most one
        // constraint.
        const bool m = constraints[index].satisfy(element, depth);
        if (m && index + 1 == constraints.size()) {
            matched = true;
            return WalkStep::stop;
        }
        if (m)
            ++index;
        return WalkStep::descend;
    });
    return matched;
}

bool AXWhereSet::satisfy(const UIElement& tree) const {
    if (constraints.empty())
        return true;
    // Holds pointers to the constraints still unmet, so the member list itself stays unchanged and
    // can be tested again.
    std::vector<const AXWhere*> working;
    for (const auto& c : constraints)
        working.push_back(&c);
    forEachBounded(tree, [&](const UIElement& element, int depth) {
        // Going backwards keeps the indexes yet to be visited valid after an erase. If one element
        // meets A and C of A, B, C, then index 2 and later index 0 are removed and B is left.
        for (size_t i = working.size(); i-- > 0;)
            if (working[i]->satisfy(element, depth))
                working.erase(working.begin() + long(i));
        return working.empty() ? WalkStep::stop : WalkStep::descend;
    });
    return working.empty();
}

} // namespace kv::agent::Kevolax
