#pragma once
// Element handles inside dynamic values: putting them in, and getting them back out.
//
// A value holds an element as the shared ElementRef face. Getting the element handle back needs
// the element layer's help; until it offers that itself, the agent environment may carry a resolver
// (the controller's primitive environment may carry its own).

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"

#include <mutex>
#include <optional>
#include <vector>

namespace kv::agent {

Value elementValue(const UIElement& element);
// A list value of elements (declared as a list of elements).
Value elementListValue(const std::vector<UIElement>& elements);

// Asks the environment's resolver first, then the element layer.
ElementResolver elementResolver(std::shared_ptr<const AgentEnvironment> environment);

// A resolver that knows the handles registered with it (matched by element identity). Holds the
// handles strongly; meant for one run or one test.
class KnownElements {
public:
    void add(const UIElement& element);
    void add(const std::vector<UIElement>& elements);
    std::optional<UIElement> resolve(const ElementPtr& ref) const;
    ElementResolver resolver() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<UIElement> elements;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace kv::agent
