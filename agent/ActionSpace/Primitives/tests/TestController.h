/*
 * Every requirement override runs through one macro into record(), which stores the call under a
 * mutex and answers with a success outcome whose message is "ran " plus the requirement's name. A
 * test can therefore check both ends of a primitive: calls() shows what it asked for and in which
 * order, and outcomeOf() unwraps what came back. The primitive table is the default one, built
 * anew on each read and counted in tableReads.
 */
#pragma once
// A primitive controller for tests: the default table, and requirements that record their
// arguments and answer with an outcome naming themselves.

#include "agent/ActionSpace/PrimeActionProtocol.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent::test {

class TestController : public PrimeActionProtocol {
public:
    explicit TestController(PrimitiveEnvironment environment = {})
        : PrimeActionProtocol(std::move(environment)) {}

    PrimitiveTable primitives() override {
        ++tableReads;
        return makeDefaultPrimitives();
    }

// The macro argument becomes both the method name and, through #name, the recorded string, so the
// two cannot drift apart. With override, a name that the base class does not declare as virtual
// fails to compile.
#define KV_TEST_REQUIREMENT(name)                                                                            \
    std::optional<Value> name(const Dictionary& arguments) override {                                        \
        return record(#name, arguments);                                                                     \
    }
    KV_TEST_REQUIREMENT(open)
    KV_TEST_REQUIREMENT(type)
    KV_TEST_REQUIREMENT(click)
    KV_TEST_REQUIREMENT(respond)
    KV_TEST_REQUIREMENT(conceptsExist)
    KV_TEST_REQUIREMENT(getContent)
    KV_TEST_REQUIREMENT(getElements)
    KV_TEST_REQUIREMENT(llm)
    KV_TEST_REQUIREMENT(saveScreenshot)
    KV_TEST_REQUIREMENT(screenshotToClipboard)
    KV_TEST_REQUIREMENT(waitForConcepts)
#undef KV_TEST_REQUIREMENT

    std::vector<std::pair<std::string, Dictionary>> calls() const {
        // Returns a copy made under the lock, so a caller can walk the list while other threads
        // still append to it.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int tableReads = 0;

private:
    std::optional<Value> record(const char* name, const Dictionary& arguments) {
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(name, arguments);
        }
        return Value(OutcomeV2::make(OutcomeType::success, {std::string("ran ") + name}));
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Dictionary>> calls_;
};

// The outcome a primitive returned, or null.
inline std::shared_ptr<OutcomeV2> outcomeOf(const std::optional<Value>& value) {
    // Null stands for no value at all, for a value of another type, and for an outcome pointer
    // that is itself null.
    if (!value)
        return nullptr;
    const OutcomePtr* outcome = value->get<OutcomePtr>();
    return outcome ? *outcome : nullptr;
}

} // namespace kv::agent::test
