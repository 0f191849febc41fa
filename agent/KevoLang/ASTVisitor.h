#pragma once
// The action-script interpreter: walks a parsed program statement by statement against a table of
// primitive actions, keeping the run's outcome and transcript in one OutcomeV2. After a failure
// every later statement is passed over (the stop rule) until a `try` statement or an opened
// `catch` clause restores success. A program with syntax errors is not walked at all: it fails
// with them. The walk is bounded by the stack left (StackGuard), the values it builds by depth
// and size (RunOptions).

#include "agent/Core/CappedLog.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/KevoLang/PrimitiveLookup.h"
#include "agent/KevoLang/ScopeManager.h"
#include "agent/KevoLang/StackGuard.h"
#include "agent/KevoLang/SyntaxTree.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
struct AgentEnvironment;
}

namespace kv::agent::KevoLang {

struct RunOptions {
    bool isDebug = false;
    // Handed to every primitive as "confirmFunction".
    std::optional<Value> userConfirm;
    // The run's clock; the system clock when null.
    platform::Clock* clock = nullptr;
    // Seconds the run may take, measured from its start; checked before each call.
    std::optional<double> timeLimitSeconds;
    // Stops the run like the user's cancellation (cancelFlag) does.
    platform::CancellationToken cancellation;
    // The user's cancellation flag of the agent that runs the program (its isCancelling); none
    // when null.
    const platform::CancellationFlag* cancelFlag = nullptr;
    // Diagnostic console lines (standard output when unset).
    std::function<void(std::string_view)> console;
    // Script functions calling each other deeper than this fail instead of exhausting the stack.
    int maxCallDepth = 200;
    // Lists and dictionaries the program builds may nest this deep, and texts, lists and
    // dictionaries hold at most maxValueSize bytes or elements; past either the run fails.
    std::size_t maxValueDepth = 200;
    std::size_t maxValueSize = std::size_t{16} << 20;
    // Stack kept free below the deepest level of the walk (at most half the thread's stack); a
    // program that nests deeper fails.
    std::size_t stackReserve = std::size_t{2} << 20;
    // How long a running primitive is given to notice a cancellation and return before the walk
    // leaves it behind (the cancellation stays raised meanwhile, so it does not act on).
    std::chrono::milliseconds cancelGrace{2000};
    // A debug run records each primitive's outcome kind here; the shared file processor's outcome
    // file when unset.
    std::function<void(OutcomeType)> recordOutcome;
};

class PrimitiveWorker;

class ASTVisitor {
public:
    ASTVisitor(const SyntaxTree& tree, std::shared_ptr<PrimitiveLookup> primeAction, RunOptions options);
    ~ASTVisitor();
    ASTVisitor(const ASTVisitor&) = delete;
    ASTVisitor& operator=(const ASTVisitor&) = delete;

    // Walks the whole program.
    void walk();

    OutcomeType lastOutcome() const { return lastOutcome_; }
    const std::shared_ptr<OutcomeV2>& lastOutcomeV2() const { return lastOutcomeV2_; }
    const ScopeManager& scopeManager() const { return scopeManager_; }
    // The calls made, as "name(label: value, ...)"; past a bound, the first and the last ones.
    std::vector<std::string> unrolledFunctionCalls() const { return unrolledFunctionCalls_.lines(); }
    int64_t numPrimitiveActionCalls() const { return numPrimitiveActionCalls_; }

    // The general evaluator: a value, or none.
    std::optional<Value> evaluateExpression(const Node* node);

private:
    // Statements
    void execStatements(const std::vector<Node*>& statements);
    void execBlock(const Node* block);
    void execStatement(const Node* node);
    void execVariableDecl(const Node* node);
    void execTry(const Node* node);
    void execDo(const Node* node);
    void execFor(const Node* node);
    void execIf(const Node* node);
    void execWhile(const Node* node);
    void execRepeat(const Node* node);
    bool runLoopBody(const Node* body);
    void execGuard(const Node* node);
    void execSwitch(const Node* node);
    void execBreak(const Node* node);
    void execContinue(const Node* node);
    void execFunctionDecl(const Node* node);
    void execReturn(const Node* node);
    void unsupported(const Node* node);

    // Conditions: true, false, or none after a reported failure.
    enum class Truth { yes, no, failed };
    Truth evalConditions(const Node* conditionList);
    Truth booleanCondition(const Node* expr, const std::optional<Value>& value);
    std::optional<bool> evalOptionalBinding(const Node* node);
    std::optional<std::string> evalPattern(const Node* node);

    // Expressions
    std::optional<Value> evalInfixOperator(const Node* node);
    std::optional<Value> evalPrefixOperator(const Node* node);
    std::optional<Value> evalStringLiteral(const Node* node);
    std::optional<Value> evalArrayLiteral(const Node* node);
    std::optional<Value> evalDictionaryLiteral(const Node* node);
    std::optional<Value> evalSubscriptCall(const Node* node, const std::optional<Value>& store);
    std::optional<Value> executeMemberAccess(const Node* node, const Node* arguments);
    std::optional<Value> evalArrayTypeCall(const Node* callee, const Node* arguments);
    using Arguments = std::vector<std::pair<std::string, Value>>;
    std::optional<Arguments> evalArguments(const Node* argumentList);
    std::optional<Value> evalFunctionCall(const Node* node);
    std::optional<Value> primitiveResult(const std::string& name, std::optional<Value> result);
    std::optional<Value> callPrimitive(const std::string& name, const PrimitiveFunction& primitive,
                                       const Arguments& arguments);
    std::optional<Value> callScriptFunction(const std::string& name, const Arguments& arguments);
    std::optional<Value> compoundAssign(const Node* node, const std::string& op);
    std::optional<Value> assign(const Node* node);
    void recordFunctionCall(const std::string& name, const Arguments& arguments);

    // State helpers
    bool stopped() const;
    void setOutcome(OutcomeType type);
    void fail(std::string message);
    void append(std::string message);
    void addMessage(const std::string& message);
    void print(std::string_view line);
    bool checkCancelled();
    bool isCancelling() const;
    // A token cancelled by either of the run's cancellations, for a primitive about to run.
    platform::CancellationToken primitiveToken() const;
    // A stop by the user or by the time limit is final: try and catch do not undo it.
    bool stoppedForGood() const;
    void recordDebugOutcome(OutcomeType type);
    bool passingOver() const { return shouldExitLoop_ || skipToNextIteration_ || returning_; }
    std::string text(const Node* node) const { return std::string(tree_.text(node)); }
    std::string trimmed(const Node* node) const { return std::string(tree_.trimmedText(node)); }
    std::string valueText(const std::optional<Value>& value) const;
    // False, after failing the run, when the walk is too deep to go on safely.
    bool enterLevel(const Node* node);
    // The value, or none after failing the run when it nests or grows past the run's bounds.
    std::optional<Value> bounded(std::optional<Value> value, const Node* node);
    // False, after failing the run, when a value of this size would be too big.
    bool fitsSize(std::size_t size, const Node* node);

    const SyntaxTree& tree_;
    std::shared_ptr<PrimitiveLookup> primeAction_;
    RunOptions options_;
    platform::Clock& clock_;
    platform::Clock::TimePoint start_;
    std::unique_ptr<PrimitiveWorker> worker_;

    ScopeManager scopeManager_;
    bool shouldExitLoop_ = false;
    bool skipToNextIteration_ = false;
    bool returning_ = false;
    int loopDepth_ = 0;
    int breakableDepth_ = 0;
    int callDepth_ = 0;
    std::optional<Value> returnValue_;
    std::map<std::string, const Node*, std::less<>> functions_;
    CappedLog unrolledFunctionCalls_;
    std::optional<StackGuard> stack_;
    int64_t numPrimitiveActionCalls_ = 0;
    OutcomeType lastOutcome_ = OutcomeType::success;
    std::shared_ptr<OutcomeV2> lastOutcomeV2_;
};

} // namespace kv::agent::KevoLang
