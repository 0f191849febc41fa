/*
 * Holds the parts of the accessibility interface that need no platform calls: a node-by-node
 * fallback for bulk reads, handle hashing, lookups in values and snapshots, and debug text. The
 * stream operators all go through the text functions, so test output and debug text agree.
 * Rendering a value visits its variant and comes back to debugText() for each item of a list.
 */
#include "platform/accessibility/AccessibilityBackend.h"

#include <functional>
#include <ostream>

namespace kv::platform {

// The fallback for a backend without a batch request: one attributes() call per node, in order, so
// out[i][j] is name j of node i. Errors stay inside a node's own results and do not stop the nodes
// after it.
std::vector<std::vector<AxResult<AxValue>>>
AccessibilityBackend::attributesOfNodes(std::span<const NodeHandle> nodes,
                                        std::span<const std::string> names) {
    std::vector<std::vector<AxResult<AxValue>>> out;
    out.reserve(nodes.size());
    for (const auto& node : nodes)
        out.push_back(attributes(node, names));
    return out;
}

std::string toString(AxError e) {
    // Stays in place for a number outside the enum, which a cast can produce: -1 gives "unknown
    // (-1)".
    const char* name = "unknown";
    switch (e) {
    case AxError::failure:
        name = "failure";
        break;
    case AxError::illegalArgument:
        name = "illegalArgument";
        break;
    case AxError::invalidElement:
        name = "invalidElement";
        break;
    case AxError::invalidObserver:
        name = "invalidObserver";
        break;
    case AxError::cannotComplete:
        name = "cannotComplete";
        break;
    case AxError::attributeUnsupported:
        name = "attributeUnsupported";
        break;
    case AxError::actionUnsupported:
        name = "actionUnsupported";
        break;
    case AxError::notificationUnsupported:
        name = "notificationUnsupported";
        break;
    case AxError::notImplemented:
        name = "notImplemented";
        break;
    case AxError::notificationAlreadyRegistered:
        name = "notificationAlreadyRegistered";
        break;
    case AxError::notificationNotRegistered:
        name = "notificationNotRegistered";
        break;
    case AxError::apiDisabled:
        name = "apiDisabled";
        break;
    case AxError::noValue:
        name = "noValue";
        break;
    case AxError::parameterizedAttributeUnsupported:
        name = "parameterizedAttributeUnsupported";
        break;
    case AxError::notEnoughPrecision:
        name = "notEnoughPrecision";
        break;
    case AxError::cancelled:
        name = "cancelled";
        break;
    }
    return std::string(name) + " (" + std::to_string(code(e)) + ")";
}

// Mixes in the same three fields that equality compares, so equal handles hash alike; a field that
// equality ignores must not be added here. std::hash may differ from one run of the program to the
// next, so the result is not for storing.
std::size_t NodeHandle::hash() const {
    std::size_t h = std::hash<std::string>{}(bus_);
    h ^= std::hash<std::string>{}(path_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<int32_t>{}(textRun_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

std::string NodeHandle::debugText() const {
    // An empty path alone makes a handle null, even when it has a bus name.
    if (isNull())
        return "<node null>";
    std::string text = "<node " + bus_ + " " + path_;
    // Run 0 is a real text run; only a negative index means the node itself.
    if (textRun_ >= 0)
        text += " run " + std::to_string(textRun_);
    return text + ">";
}

// Looks one level deep: a list inside the list is skipped with its nodes. Null handles and
// duplicates are kept.
std::vector<NodeHandle> AxValue::nodes() const {
    std::vector<NodeHandle> out;
    if (const auto* list = as<List>()) {
        for (const auto& item : *list)
            if (const auto* n = item.as<NodeHandle>())
                out.push_back(*n);
    }
    return out;
}

namespace {
// std::visit needs a call for each alternative of AxValue::Storage, so a new alternative needs its
// operator here too.
struct DebugVisitor {
    std::string operator()(std::monostate) const { return "nil"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formatDouble(d); }
    // The quotes tell the string "nil" from an empty value, which prints as a bare nil.
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(Point p) const { return toString(p); }
    std::string operator()(Size s) const { return toString(s); }
    std::string operator()(const Rect& r) const { return toString(r); }
    std::string operator()(Range r) const { return toString(r); }
    std::string operator()(const NodeHandle& n) const { return n.debugText(); }
    std::string operator()(const AxValue::List& l) const {
        std::string text = "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i)
                text += ", ";
            // Recurses for nested lists: a list of 1 and a list holding true gives "[1, [true]]".
            text += debugText(l[i]);
        }
        return text + "]";
    }
    std::string operator()(AxError e) const { return "error " + toString(e); }
};
} // namespace

std::string debugText(const AxValue& value) {
    return std::visit(DebugVisitor{}, value.v);
}

std::ostream& operator<<(std::ostream& os, const NodeHandle& node) {
    return os << node.debugText();
}
// Without this overload an AxError would convert to AxValue and print with the "error " prefix.
std::ostream& operator<<(std::ostream& os, AxError error) {
    return os << toString(error);
}
std::ostream& operator<<(std::ostream& os, const AxValue& value) {
    return os << debugText(value);
}

// Scans in the order asked for, and the first match wins. A read that failed still gives a
// non-null pointer, to a result holding the error, so check both. The pointer is into this
// snapshot's attributes and lasts only as long as they stay unchanged.
const AxResult<AxValue>* NodeSnapshot::find(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name)
            return &value;
    return nullptr;
}

} // namespace kv::platform
