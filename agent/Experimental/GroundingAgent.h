#pragma once
// The graph-search agent's view of the front window: a numbered table of the window's elements
// that carry text, and the rewrite of element numbers in model-written code into element
// descriptions that the action primitives can find again. The table's elements stay until the next
// table, so numbers in code refer to the table last shown to the model; the foreground primitives
// resolve Click(id:) against the same elements.
//
// Descriptions come from other applications and pages: they enter code only as escaped KevoLang
// string literals, so no label can add code to a program kept for replay.

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/UIElement.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

class GroundingAgent {
public:
    GroundingAgent() = default;
    // The process's grounding agent, made on first use.
    static std::shared_ptr<GroundingAgent> shared();

    // Forgets the table's elements (the front application's name stays).
    void reset();

    // The header "id\trole\trole description\ttitle\ttext\tvalue", then one line per listed element
    // under root (pre-order, root first): its number, role, role description, title, description and
    // value, tab-separated, absent ones empty. Listed are elements with a role description other than
    // AXGroup, AXLayoutArea, AXLayoutItem and AXUnknown, a frame of positive size whose centre is not
    // left of or above the origin, and some text (description, title or value). Also notes the front
    // application's name.
    std::string linearizedAccessibilityTree(const UIElement& root);

    // Every line with a Click or Move call taking an integer id of the table: "id: N" becomes
    // at: "<description>" (Click) or to: "<description>" (Move). A clicked element without a press
    // action stands for its clickable parent or grandparent of about the same frame. The description
    // leaves the value out when the element has a description or title. Other lines stay.
    std::string replaceIdWithDescription(const std::string& code) const;

    std::vector<UIElement> elements() const;
    std::optional<std::string> topApp() const;

private:
    mutable std::mutex mutex_;
    std::vector<UIElement> elements_;
    std::optional<std::string> topApp_;
};

// The names of the running applications that have a managed top-level window, in the workspace's
// order; nameless ones left out.
std::vector<std::string> regularApplicationNames(const AgentEnvironment& environment);
// ["a", "b"]: each name as a quoted literal, joined by ", ", in brackets.
std::string nameListText(const std::vector<std::string>& names);

} // namespace kv::agent
