#pragma once
// Script variables: a stack of scopes, the global one first. Lookups and assignments search from
// the innermost scope outwards; declarations go into the innermost scope.

#include "agent/Core/Value.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::agent::KevoLang {

enum class Binding { declaration, assignment };

class ScopeManager {
public:
    ScopeManager() : scopeStack_(1) {}

    void pushScope() { scopeStack_.emplace_back(); }
    // The global scope is never removed.
    void popScope() {
        if (scopeStack_.size() > 1)
            scopeStack_.pop_back();
    }
    std::size_t depth() const { return scopeStack_.size(); }

    // A declaration sets (or, for no value, removes) the name in the innermost scope; an
    // assignment changes the nearest scope that holds the name and does nothing when none does.
    void setVariable(const std::string& name, std::optional<Value> value, Binding binding);
    std::optional<Value> getVariable(const std::string& name) const;
    const Value* findVariable(const std::string& name) const;
    // Global scope first, inner scopes over it.
    Dictionary getAllVariables() const;

private:
    std::vector<std::unordered_map<std::string, Value>> scopeStack_;
};

} // namespace kv::agent::KevoLang
