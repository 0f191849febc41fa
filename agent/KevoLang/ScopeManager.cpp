/*
 * Keeps script variables in a stack of hash maps. Lookup and assignment scan from the back, so an
 * inner variable hides an outer one of the same name. A stored name has a value: writing none
 * erases the entry, and a hidden outer variable then shows through again.
 */
#include "agent/KevoLang/ScopeManager.h"

namespace kv::agent::KevoLang {

void ScopeManager::setVariable(const std::string& name, std::optional<Value> value, Binding binding) {
    if (binding == Binding::declaration) {
        auto& scope = scopeStack_.back();
        if (value)
            scope.insert_or_assign(name, std::move(*value));
        else
            scope.erase(name);
        return;
    }
    for (auto it = scopeStack_.rbegin(); it != scopeStack_.rend(); ++it) {
        auto found = it->find(name);
        if (found == it->end())
            continue;
        if (value)
            found->second = std::move(*value);
        else
            it->erase(found);
        return;
    }
}

// The pointer leads into the scope's own map, so it must not outlive the entry or its scope.
const Value* ScopeManager::findVariable(const std::string& name) const {
    for (auto it = scopeStack_.rbegin(); it != scopeStack_.rend(); ++it) {
        auto found = it->find(name);
        if (found != it->end())
            return &found->second;
    }
    return nullptr;
}

std::optional<Value> ScopeManager::getVariable(const std::string& name) const {
    if (const Value* v = findVariable(name))
        return *v;
    return std::nullopt;
}

Dictionary ScopeManager::getAllVariables() const {
    Dictionary all;
    // Outer scopes go first so that inner ones overwrite them: x = 1 globally and x = 2 inside
    // gives 2.
    for (const auto& scope : scopeStack_)
        for (const auto& [name, value] : scope)
            all.set(name, value);
    return all;
}

} // namespace kv::agent::KevoLang
