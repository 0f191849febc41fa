#pragma once
// The query language of Kevolax: conditions on one element (AXWhere and its attribute
// constraints), Boolean combinations (Constraint), conditions along a line of descent
// (AXWherePath) and sets of conditions met somewhere in a subtree (AXWhereSet).
//
// Every failure to read the interface counts as "does not match". Depth is counted from the root
// of the caller's search (0 for the root); a test without depth switches the depth limits off.

#include "agent/element/UIElement.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent::Kevolax {

enum class ConstraintOperator { equals, contains, matches, notEquals };
enum class ConstraintOp { and_, or_, not_ };

class AXWhere {
public:
    enum class SpecialKey { overallDescription };

    // One constraint on one text of an element.
    class Attribute {
    public:
        Attribute(std::optional<agent::Attribute> attr, std::optional<SpecialKey> specialKey,
                  ConstraintOperator op, std::string value, bool caseInsensitive = true)
            : attr(attr), specialKey(specialKey), op(op), value(std::move(value)),
              caseInsensitive(caseInsensitive) {}

        std::optional<agent::Attribute> attr;
        std::optional<SpecialKey> specialKey; // when present, the text is the overall description
        ConstraintOperator op = ConstraintOperator::equals;
        std::string value;
        bool caseInsensitive = true;

        bool satisfy(const UIElement& element) const;
    };

    AXWhere(std::optional<long long> depthLessThan = std::nullopt,
            std::optional<long long> depthEquals = std::nullopt, std::optional<Role> role = std::nullopt,
            std::optional<std::vector<AXWhere>> children = std::nullopt)
        : depthLessThan(depthLessThan), depthEquals(depthEquals), role(role), children(std::move(children)) {}

    // One equals constraint (case-insensitive) per present text, in this order.
    static AXWhere withTexts(std::optional<long long> depthLessThan, std::optional<long long> depthEquals,
                             std::optional<Role> role, std::optional<std::vector<AXWhere>> children,
                             std::optional<std::string> roleDescription, std::optional<std::string> title,
                             std::optional<std::string> description, std::optional<std::string> value);
    // One equals constraint on the attribute when it is present.
    static AXWhere withAttribute(std::optional<long long> depthLessThan, std::optional<long long> depthEquals,
                                 std::optional<Role> role, std::optional<std::vector<AXWhere>> children,
                                 std::optional<agent::Attribute> attribute, std::string value);

    std::optional<std::vector<Attribute>> attributes;
    std::optional<SpecialKey> specialKey; // stored, never read by matching
    std::optional<long long> depthLessThan;
    std::optional<long long> depthEquals;
    std::optional<Role> role;
    std::optional<std::vector<AXWhere>> children;

    AXWhere& has(Attribute constraint);
    AXWhere& has(agent::Attribute attr, ConstraintOperator op, std::string value,
                 bool caseInsensitive = true);
    AXWhere& has(AXWhere child);
    AXWhere& languageDescription(ConstraintOperator op, std::string value, bool caseInsensitive = true);

    bool satisfy(const UIElement& element, std::optional<long long> depth) const;
    // Every child condition is met by at least one direct child of element.
    bool matchesChildConstraints(const UIElement& element) const;

private:
    bool roleAndAttributesHold(const UIElement& element) const;
    bool childConditionMet(const UIElement& element, int level) const;
};

class Constraint;
using ConstraintPtr = std::shared_ptr<const Constraint>;

class Constraint : public std::enable_shared_from_this<Constraint> {
public:
    Constraint(std::optional<ConstraintOp> op = std::nullopt, ConstraintPtr a = nullptr,
               ConstraintPtr b = nullptr, std::optional<AXWhere> primitive = std::nullopt)
        : op(op), a(std::move(a)), b(std::move(b)), primitive(std::move(primitive)) {}

    static ConstraintPtr make(std::optional<ConstraintOp> op = std::nullopt, ConstraintPtr a = nullptr,
                              ConstraintPtr b = nullptr, std::optional<AXWhere> primitive = std::nullopt) {
        return std::make_shared<Constraint>(op, std::move(a), std::move(b), std::move(primitive));
    }
    static ConstraintPtr where(AXWhere w) { return make(std::nullopt, nullptr, nullptr, std::move(w)); }
    // ((W1 or W2) or W3) ...; an empty list accepts every element.
    static ConstraintPtr reduceOr(const std::vector<AXWhere>& conditions);

    std::optional<ConstraintOp> op;
    ConstraintPtr a;
    ConstraintPtr b;
    std::optional<AXWhere> primitive;

    ConstraintPtr and_(ConstraintPtr other) const;
    ConstraintPtr or_(ConstraintPtr other) const;
    ConstraintPtr not_() const;

    bool satisfy(const UIElement& element, std::optional<long long> depth) const;

private:
    ConstraintPtr selfCopy() const;
};

class AXWherePath {
public:
    AXWherePath() = default;
    explicit AXWherePath(std::vector<AXWhere> constraints) : constraints(std::move(constraints)) {}
    std::vector<AXWhere> constraints;
    AXWherePath& addConstraint(AXWhere c) {
        constraints.push_back(std::move(c));
        return *this;
    }
    bool satisfy(const UIElement& tree) const;
};

class AXWhereSet {
public:
    AXWhereSet() = default;
    explicit AXWhereSet(std::vector<AXWhere> constraints) : constraints(std::move(constraints)) {}
    std::vector<AXWhere> constraints;
    AXWhereSet& addConstraint(AXWhere c) {
        constraints.push_back(std::move(c));
        return *this;
    }
    bool satisfy(const UIElement& tree) const;
};

} // namespace kv::agent::Kevolax
