/*
 * Puts UI elements into dynamic values as shared references and turns such references back into
 * handles. Resolving asks an injected resolver or a mutex-guarded registry of known handles, and
 * the environment route falls back to the element layer.
 */
#include "agent/ActionSpace/Primitives/ElementValues.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ElementRef.h"

namespace kv::agent {

Value elementValue(const UIElement& element) {
    return Value(element.ref());
}

Value elementListValue(const std::vector<UIElement>& elements) {
    std::vector<Value> items;
    items.reserve(elements.size());
    for (const auto& e : elements)
        items.emplace_back(e.ref());
    return Value(List(std::move(items), List::ElementType::element));
}

ElementResolver elementResolver(std::shared_ptr<const AgentEnvironment> environment) {
    // The closure shares ownership of the environment, which must not be null because each call
    // dereferences it.
    return [environment = std::move(environment)](const ElementPtr& ref) -> std::optional<UIElement> {
        if (const auto& current = environment->elementResolver)
            if (auto element = current(ref))
                return element;
        return UIElement::fromRef(ref);
    };
}

void KnownElements::add(const UIElement& element) {
    std::lock_guard lock(state_->mutex);
    state_->elements.push_back(element);
}

void KnownElements::add(const std::vector<UIElement>& elements) {
    std::lock_guard lock(state_->mutex);
    state_->elements.insert(state_->elements.end(), elements.begin(), elements.end());
}

std::optional<UIElement> KnownElements::resolve(const ElementPtr& ref) const {
    if (!ref)
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    // The very same reference wins over an equal one registered earlier; only then is element
    // identity compared.
    for (const auto& e : state_->elements)
        if (e.ref() == ref)
            return e;
    for (const auto& e : state_->elements)
        if (e.ref()->sameElement(*ref))
            return e;
    return std::nullopt;
}

ElementResolver KnownElements::resolver() const {
    // The copied object shares state_, so the resolver sees handles added later and may outlive
    // this object.
    return [self = *this](const ElementPtr& ref) { return self.resolve(ref); };
}

} // namespace kv::agent
