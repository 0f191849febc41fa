#pragma once
// What the element layer calls of the grounding code: element descriptions, ancestor phrases,
// the shortest unique description, web-content collection and the focused element. The grounding
// subsystem puts its own implementation in the agent environment; the default one here gives the least
// behaviour the element layer relies on (descriptions from the role and the descriptive attributes, no
// ancestor phrase, no unique description).

#include "agent/element/UIElement.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// What an overall description holds besides the element's own description.
struct DescriptionOptions {
    bool describeAncestor = true;   // the ancestor phrase, when there is one
    bool describeChildren = false;  // "containing" and each live child's description
    std::vector<Attribute> exclude; // attributes left out of every element description
};

// The element description, then the ancestor phrase (when asked and non-empty), then
// "containing" and each child's description (when asked and the element has live children).
std::string composeOverallDescription(
    const UIElement& element, const DescriptionOptions& options,
    const std::function<std::string(const UIElement&, const std::vector<Attribute>&)>& describe,
    const std::function<std::optional<std::string>(const UIElement&)>& describeAncestors);

class GroundingServices {
public:
    virtual ~GroundingServices() = default;

    // composeOverallDescription with this object's element description and ancestor phrase.
    virtual std::optional<std::string> describeElement(const UIElement& element,
                                                       const DescriptionOptions& options = {});
    // The live role without "AX", lower-cased, then the role description when it differs, then the
    // other descriptive attributes (title, description, value, help, placeholder), joined by blanks.
    virtual std::string getDescriptionFromElement(const UIElement& element,
                                                  const std::vector<Attribute>& exclude);
    // "under ..." words from the ancestors; absent by default.
    virtual std::optional<std::string> describeAncestorsInNaturalLanguage(const UIElement& element);
    // A text naming element uniquely among candidates; absent by default (grounding moves the
    // pointer to build it).
    virtual std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                                 const std::vector<UIElement>& among);
    // Appends, in pre-order, every element strictly below a web area ("AXWebArea", "HTML content").
    virtual void collectWebContentElements(const UIElement& element, bool insideWebContent,
                                           std::vector<UIElement>& into);
};

// The environment's grounding services (the default implementation when it holds none).
std::shared_ptr<GroundingServices> groundingServices(const AgentEnvironment& environment);

} // namespace kv::agent
