/*
 * Maps names to canned functions and logs the calls made through them. A lookup wraps the
 * registered function in a closure that first appends the name and arguments to calls_ and then
 * runs it, so a test can run a script and afterwards compare callNames() or calls() with what it
 * expected. The log is guarded by mutex_, but the table of functions is not, so add belongs before
 * any concurrent lookup.
 */
#pragma once
// A primitive table for interpreter tests: named fake primitives that record their argument
// dictionaries and return scripted results.

#include "agent/Core/OutcomeV2.h"
#include "agent/KevoLang/PrimitiveLookup.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent::KevoLang::test {

class FakePrimitives : public PrimitiveLookup {
public:
    FakePrimitives() {
        add("click",
            [](const Dictionary&) { return Value(OutcomeV2::make(OutcomeType::success, {"clicked"})); });
        add("fail",
            [](const Dictionary&) { return Value(OutcomeV2::make(OutcomeType::failure, {"failed"})); });
        add("getText", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {}, Value("hello"), "string"));
        });
        add("getUntyped", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {}, Value("hello"), ""));
        });
        add("getNumber", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {}, Value(7), "int"));
        });
        add("getDouble", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {}, Value(2.5), "double"));
        });
        add("failWithValue", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::failure, {"failed"}, Value("partial"), "string"));
        });
        add("state", [](const Dictionary&) { return Value(OutcomeType::wrongState); });
        add("bareList", [](const Dictionary&) { return Value(List::strings({"a", "b"})); });
        // Runs and is logged but yields no value, unlike an unknown name, for which the lookup
        // itself returns nullopt.
        add("nothing", [](const Dictionary&) { return std::optional<Value>(); });
        add("nested", [](const Dictionary&) {
            auto inner = OutcomeV2::make(OutcomeType::failure, {"inner"});
            return Value(OutcomeV2::make(OutcomeType::success, {"outer"}, Value(inner), "outcome"));
        });
        // The return type is spelled out because a body that only throws would deduce void, which
        // std::function would not accept here.
        add("throws", [](const Dictionary&) -> std::optional<Value> { throw std::runtime_error("boom"); });
    }

    // Replaces an entry of the same name, including the defaults above. Functions already handed
    // out keep their own copy.
    void add(const std::string& name, std::function<std::optional<Value>(const Dictionary&)> fn) {
        actions_[name] = std::move(fn);
    }

    std::optional<PrimitiveFunction> getPrimitiveAction(const std::string& name) override {
        auto it = actions_.find(name);
        if (it == actions_.end())
            return std::nullopt;
        auto fn = it->second;
        // Captures this, so the table must outlive the functions it returns.
        return PrimitiveFunction([this, name, fn](const Dictionary& args) {
            {
                // The lock ends before fn runs, so fn may itself call calls() without deadlock.
                // Logging first also records a call that throws.
                std::lock_guard lock(mutex_);
                calls_.emplace_back(name, args);
            }
            return fn(args);
        });
    }

    std::vector<std::string> callNames() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& [name, args] : calls_)
            names.push_back(name);
        return names;
    }
    std::vector<std::pair<std::string, Dictionary>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::map<std::string, std::function<std::optional<Value>(const Dictionary&)>> actions_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Dictionary>> calls_;
};

} // namespace kv::agent::KevoLang::test
