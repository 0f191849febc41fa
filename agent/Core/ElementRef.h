#pragma once
// The face of an interface element as the dynamic value type and the script runners see it. The
// accessibility element type derives from it; values hold elements through this base only.

#include <string>

namespace kv::agent {

class Value;

class ElementRef {
public:
    virtual ~ElementRef() = default;

    // The element's overall description (the text that "Element(...)" shows).
    virtual std::string description() const = 0;

    // Two handles to the same interface element compare equal.
    virtual bool sameElement(const ElementRef& other) const { return this == &other; }

    // Performs a named accessibility action ("AXIncrement", "AXDecrement", ...); false when refused.
    virtual bool performAction(const std::string& /*action*/) const { return false; }

    // Sets a named attribute ("AXValue", ...); false when refused.
    virtual bool setAttribute(const std::string& /*name*/, const Value& /*value*/) const { return false; }
};

} // namespace kv::agent
