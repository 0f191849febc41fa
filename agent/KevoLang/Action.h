#pragma once
// One action script, parsed and ready to run: the entry point that the shared Agent's
// run(code:) uses. Parse, then walk against a primitive table with a cancellation token and a
// clock; the outcome record carries the transcript.

#include "agent/KevoLang/ASTVisitor.h"
#include "agent/KevoLang/Parser.h"

#include <memory>
#include <string>
#include <utility>

namespace kv::agent::KevoLang {

class Action {
public:
    // Never fails: text that does not parse yields a program whose run reports the failure.
    Action(std::string code, std::shared_ptr<PrimitiveLookup> primeAction, RunOptions options = {});

    // Runs the program once. Refused on the main thread (a primitive may need it).
    std::pair<OutcomeType, std::shared_ptr<OutcomeV2>> run();

    Dictionary getAllVariables() const { return visitor_->scopeManager().getAllVariables(); }
    std::vector<std::string> getUnrolledFunctionCalls() const { return visitor_->unrolledFunctionCalls(); }
    int64_t getNumPrimitiveActionCalls() const { return visitor_->numPrimitiveActionCalls(); }
    const SyntaxTree& tree() const { return *node_; }

private:
    std::unique_ptr<SyntaxTree> node_;
    std::unique_ptr<ASTVisitor> visitor_;
    std::function<void(std::string_view)> console_;
};

} // namespace kv::agent::KevoLang
