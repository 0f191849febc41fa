/*
 * Runs a parsed KevoLang program by walking its syntax tree: exec methods carry out statements,
 * and eval methods return an optional Value, empty when no value came out. Failures are not
 * thrown; they are written into lastOutcome_ and lastOutcomeV2_, and the levels above notice them
 * through stopped() and unwind. Break, continue and return likewise travel as flags that the
 * enclosing loop, switch or function call takes down. Named calls go to primitives first, then to
 * functions declared in the script, then to the number conversions. walk() is the entry point: it
 * restarts the clock and refuses a program with syntax errors.
 */
#include "agent/KevoLang/ASTVisitor.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ElementRef.h"
#include "agent/Core/ValueText.h"
#include "agent/KevoLang/PrimitiveWorker.h"
#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/ResultManager.h"
#include "platform/core/Geometry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kv::agent::KevoLang {
namespace {

// Cuts a text to n code points followed by "...(truncated)".
std::string truncated(const std::string& text, std::size_t n) {
    // Counts code points, not bytes. UTF-8 continuation bytes (10xxxxxx) are skipped, so a cut
    // falls only before a lead byte and no character is split. With n = 3, "abcd" becomes
    // "abc...(truncated)", while "abc" runs out of bytes first and comes back unchanged.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (count == n)
            return text.substr(0, i) + "...(truncated)";
        ++count;
    }
    return text;
}

// The seven two-character escapes.
std::string unescapeString(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to pair with and is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[i + 1];
            char r = c == '\\'   ? '\\'
                     : c == 't'  ? '\t'
                     : c == 'n'  ? '\n'
                     : c == 'r'  ? '\r'
                     : c == '"'  ? '"'
                     : c == '\'' ? '\''
                     : c == '/'  ? '/'
                                 : '\0';
            // A known pair is consumed as a whole, so an escaped backslash followed by n gives a
            // backslash and an n, not a line break. For an unknown pair r is zero, so only the
            // backslash is copied now and the next turn copies the character after it.
            if (r) {
                out += r;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Tells whether == may be asked of a value at all. A list qualifies only when its element type is
// not any, so an untyped list is refused even if its items are plain numbers. A script can mark a
// list as strings through evalArrayTypeCall.
bool isEquatable(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::list:
        return v.list()->elementType() != List::ElementType::any;
    case Value::Kind::dictionary:
    case Value::Kind::outcome:
    case Value::Kind::opaque:
        return false;
    default:
        return true;
    }
}

// Declared ahead because the two functions call each other: equalValues compares list items with
// sameValue, and sameValue comes back here for a nested list.
bool sameValue(const Value& a, const Value& b);

// Lists are equal when they have the same length and equal items in the same order. If the left
// list is typed as strings, the right one must hold nothing but strings.
bool equalValues(const Value& left, const Value& right) {
    if (const List* l = left.list()) {
        const List* r = right.list();
        if (!r || l->size() != r->size())
            return false;
        if (l->elementType() == List::ElementType::string && !r->allStrings())
            return false;
        for (std::size_t i = 0; i < l->size(); ++i)
            if (!sameValue((*l)[i], (*r)[i]))
                return false;
        return true;
    }
    return sameValue(left, right);
}

bool sameValue(const Value& a, const Value& b) {
    // Nothing is converted between kinds, so integer 1 and float 1.0 are unequal. The check also
    // makes the dereferences below valid, since both values then hold the type that is asked for.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Value::Kind::nil:
    case Value::Kind::jsonNull:
        return true;
    case Value::Kind::boolean:
        return *a.get<bool>() == *b.get<bool>();
    case Value::Kind::integer:
        return *a.get<int64_t>() == *b.get<int64_t>();
    case Value::Kind::float32:
        return *a.get<float>() == *b.get<float>();
    case Value::Kind::float64:
        return *a.get<double>() == *b.get<double>();
    case Value::Kind::string:
        return *a.string() == *b.string();
    case Value::Kind::element: {
        const auto& x = *a.get<ElementPtr>();
        const auto& y = *b.get<ElementPtr>();
        // Elements are compared through sameElement, not by pointer. If either pointer is null,
        // they are equal only when both are.
        return x && y ? x->sameElement(*y) : x == y;
    }
    case Value::Kind::point:
        return *a.get<platform::Point>() == *b.get<platform::Point>();
    case Value::Kind::rect:
        return *a.get<platform::Rect>() == *b.get<platform::Rect>();
    case Value::Kind::date:
        return *a.get<Date>() == *b.get<Date>();
    case Value::Kind::outcomeType:
        return *a.get<OutcomeType>() == *b.get<OutcomeType>();
    case Value::Kind::list:
        return equalValues(a, b);
    // Dictionaries, outcomes and opaque values end here, so inside a list they count as different
    // even from themselves.
    default:
        return false;
    }
}

// evalInfixOperator passes only the four operators tested here, so the result holds a value and
// the caller may dereference it. A NaN operand makes each of the four comparisons false.
template <class T> std::optional<bool> compareNumbers(T l, std::string_view op, T r) {
    if (op == "<")
        return l < r;
    if (op == "<=")
        return l <= r;
    if (op == ">")
        return l > r;
    if (op == ">=")
        return l >= r;
    return false;
}

// Accepts decimal digits only, with one leading sign if allowSign is set. Empty text, a lone sign,
// blanks, underscores and prefixes such as 0x give no value.
std::optional<int64_t> parseDecimal(std::string_view text, bool allowSign) {
    std::size_t i = 0;
    bool negative = false;
    if (allowSign && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the smallest integer fits.
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        // Tests before the multiplication whether value * 10 - digit would pass the minimum. At
        // value -922337203685477580 the bound for digit 8 is that same number, so ...5808 still
        // fits as a negative; for digit 9 the bound is -922337203685477579 and the text is
        // refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    // The minimum has no positive counterpart, so 9223372036854775808 is accepted with a minus
    // sign and refused without one.
    if (!negative) {
        if (value == std::numeric_limits<int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

// The whole text read as a C floating-point number; no leading blank.
template <class F> std::optional<F> parseFloating(const std::string& text) {
    // strtof and strtod skip leading blanks on their own, so such text has to be turned away
    // first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    F value;
    if constexpr (std::is_same_v<F, float>)
        value = std::strtof(text.c_str(), &end);
    else
        value = std::strtod(text.c_str(), &end);
    // The number must reach the end of the text: in 1.5x the reading stops at the x, and a text
    // without a number leaves end at the start.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

const Node* firstArgumentExpression(const Node* argumentList) {
    if (!argumentList)
        return nullptr;
    // Looks past null and other children to the first argument; later arguments are not read. The
    // result can still be null, which evaluateExpression answers with no value.
    for (const Node* a : argumentList->children)
        if (a && a->kind == NodeKind::argument)
            return a->child(0);
    return nullptr;
}

} // namespace

// MARK: Set-up

ASTVisitor::ASTVisitor(const SyntaxTree& tree, std::shared_ptr<PrimitiveLookup> primeAction,
                       RunOptions options)
    : tree_(tree), primeAction_(std::move(primeAction)), options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : platform::systemClock()), start_(clock_.now()),
      worker_(std::make_unique<PrimitiveWorker>()),
      lastOutcomeV2_(OutcomeV2::make(OutcomeType::success, {"Starting to step"}, Value("N/A"), "string")) {}

// Defined after the PrimitiveWorker header is included, because destroying worker_ through its
// unique_ptr needs the complete type.
ASTVisitor::~ASTVisitor() = default;

void ASTVisitor::walk() {
    // Set again here, so that the time limit counts from the start of the run and not from
    // construction.
    start_ = clock_.now();
    stack_.emplace(options_.stackReserve); // measured on the thread that walks
    // A program the parser could not read whole never runs: what it skipped would be missing
    // from the run without a word.
    if (!tree_.diagnostics().empty()) {
        for (const Diagnostic& d : tree_.diagnostics())
            append("syntax error at " + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " +
                   d.message);
        addMessage("the program has syntax errors and was not run");
        setOutcome(OutcomeType::failure);
        return;
    }
    if (tree_.root())
        execStatements(tree_.root()->children);
}

// MARK: State helpers

bool ASTVisitor::stopped() const {
    // Both records are tested because they can differ: primitiveResult may copy a nested outcome
    // into lastOutcomeV2_ while it marks lastOutcome_ as failed. Anything but success counts, so a
    // missing primitive stops the run just as a failure does.
    return lastOutcome_ != OutcomeType::success || lastOutcomeV2_->result() != OutcomeType::success;
}

void ASTVisitor::setOutcome(OutcomeType type) {
    lastOutcome_ = type;
    lastOutcomeV2_->setResult(type);
}

// Records the failure and returns; it does not unwind by itself. The caller must leave on its own,
// and the levels above find out through stopped(). It overwrites the outcome that was there, so
// enterLevel and unsupported ask stopped() before they call it.
void ASTVisitor::fail(std::string message) {
    setOutcome(OutcomeType::failure);
    append(std::move(message));
}

void ASTVisitor::append(std::string message) {
    lastOutcomeV2_->appendMessage(std::move(message));
}

void ASTVisitor::addMessage(const std::string& message) {
    append(message);
    print("OutcomeV2: " + message);
}

void ASTVisitor::print(std::string_view line) {
    if (options_.console) {
        options_.console(line);
    } else {
        // A string_view need not end in a null byte, so the line is written by its length.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

namespace {
const platform::CancellationFlag& userCancellation(const RunOptions& options) {
    // Gives the caller a flag to refer to when the options hold none. It is static because a
    // reference to it is returned.
    static const platform::CancellationFlag neverRaised;
    return options.cancelFlag ? *options.cancelFlag : neverRaised;
}
} // namespace

// A run can be cancelled from two sides, the user's flag and the token in the options; either is
// enough.
bool ASTVisitor::isCancelling() const {
    return userCancellation(options_).load() || options_.cancellation.isCancelled();
}

platform::CancellationToken ASTVisitor::primitiveToken() const {
    // Joins the two sources that isCancelling() reads into the one token a primitive is given.
    platform::CancellationSource source(userCancellation(options_).token());
    source.link(options_.cancellation);
    return source.token();
}

// Cancelled and timed-out runs are not to be rescued. execTry and execDo put other outcomes back
// to success, but ask here first; a failure or a missing primitive can be cleared that way.
bool ASTVisitor::stoppedForGood() const {
    return lastOutcome_ == OutcomeType::canceled || lastOutcome_ == OutcomeType::timeout ||
           lastOutcomeV2_->result() == OutcomeType::canceled ||
           lastOutcomeV2_->result() == OutcomeType::timeout;
}

void ASTVisitor::recordDebugOutcome(OutcomeType type) {
    if (!options_.isDebug)
        return;
    // Each recorded step names its own file.
    ResultManager::shared().withLock([](ResultManager& results) { ++results.timestep; });
    // A recorder given in the options replaces the shared one. The step number has already been
    // advanced, so the outcome belongs to the new step.
    if (options_.recordOutcome)
        options_.recordOutcome(type);
    else
        FileProcessor::shared().recordOutcome(type);
}

// Turns a pending cancellation into the run's outcome, replacing the one that was there. A true
// result tells the caller to unwind.
bool ASTVisitor::checkCancelled() {
    if (!isCancelling())
        return false;
    setOutcome(OutcomeType::canceled);
    append("Cancelled by user");
    return true;
}

std::string ASTVisitor::valueText(const std::optional<Value>& value) const {
    return value ? description(*value) : std::string();
}

// Guards the recursion. execStatement and evaluateExpression both pass through here on entry, so a
// program nested too deeply ends as a failed run with a message.
bool ASTVisitor::enterLevel(const Node* node) {
    // Covers an evaluation that did not begin with walk(), which otherwise sets up the stack
    // measure.
    if (!stack_)
        stack_.emplace(options_.stackReserve);
    if (!stack_->exhausted())
        return true;
    // Several levels may be refused while the walk unwinds; the first one sets the outcome, and
    // the others must not write over it.
    if (!stopped())
        fail("program nested too deeply to run at {" + truncated(trimmed(node), 100) + "}");
    return false;
}

// The gate for containers built by the script: array and dictionary literals, stores through a
// subscript, and append. An absent value passes through; one over a limit fails the run and is
// dropped before it reaches a variable.
std::optional<Value> ASTVisitor::bounded(std::optional<Value> value, const Node* node) {
    if (!value)
        return value;
    if (value->depth() > options_.maxValueDepth) {
        fail("value nested deeper than " + std::to_string(options_.maxValueDepth) + " levels in {" +
             truncated(trimmed(node), 100) + "}");
        return std::nullopt;
    }
    // Strings are measured in bytes, lists and dictionaries by their own entries, without adding
    // up what is nested inside. Other kinds count as 0 and pass.
    std::size_t size = 0;
    if (const std::string* s = value->string())
        size = s->size();
    else if (const List* l = value->list())
        size = l->size();
    else if (const Dictionary* d = value->dictionary())
        size = d->size();
    if (!fitsSize(size, node))
        return std::nullopt;
    return value;
}

// A size equal to the limit still passes. Callers that join strings ask before joining, so an
// oversized string is not built first.
bool ASTVisitor::fitsSize(std::size_t size, const Node* node) {
    if (size <= options_.maxValueSize)
        return true;
    fail("value larger than " + std::to_string(options_.maxValueSize) + " bytes or elements in {" +
         truncated(trimmed(node), 100) + "}");
    return false;
}

// MARK: Statements

void ASTVisitor::execStatements(const std::vector<Node*>& statements) {
    for (const Node* s : statements) {
        // Asked before each statement, so that what the previous one set off can end the rest of
        // this list.
        if (passingOver())
            return;
        if (s)
            execStatement(s);
    }
}

// Opens no scope of its own; a caller that needs one pushes and pops it around this call. A null
// node, or one that is not a block, runs nothing.
void ASTVisitor::execBlock(const Node* block) {
    if (block && block->kind == NodeKind::codeBlock)
        execStatements(block->children);
}

void ASTVisitor::execStatement(const Node* node) {
    if (!enterLevel(node))
        return;
    switch (node->kind) {
    case NodeKind::variableDecl:
        return execVariableDecl(node);
    case NodeKind::callExpr:
        // Needed here because evalFunctionCall itself asks only about cancellation and the time
        // limit, so after a plain failure the call would still go out.
        if (stopped())
            return;
        print("Visiting FunctionCallExpr");
        evalFunctionCall(node);
        return;
    case NodeKind::infixOperatorExpr:
        if (stopped())
            return;
        append("Evaluating {" + text(node) + "}");
        // Assignments come this way too. The result is dropped, and an operator that gives no
        // value does not by itself fail the statement.
        evalInfixOperator(node);
        return;
    case NodeKind::tryExpr:
        return execTry(node);
    case NodeKind::doStmt:
        return execDo(node);
    case NodeKind::unexpected:
        addMessage("detected illegal syntax, aborting");
        print("found illegal syntax");
        setOutcome(OutcomeType::failure);
        return;
    case NodeKind::forStmt:
        return execFor(node);
    case NodeKind::ifStmt:
        return execIf(node);
    case NodeKind::whileStmt:
        return execWhile(node);
    case NodeKind::repeatStmt:
        return execRepeat(node);
    case NodeKind::guardStmt:
        return execGuard(node);
    case NodeKind::switchStmt:
        return execSwitch(node);
    case NodeKind::breakStmt:
        return execBreak(node);
    case NodeKind::continueStmt:
        return execContinue(node);
    case NodeKind::functionDecl:
        return execFunctionDecl(node);
    case NodeKind::returnStmt:
        return execReturn(node);
    // The label is not read here; the statement under it runs as it would alone.
    case NodeKind::labeledStmt:
        if (node->child(0))
            execStatement(node->child(0));
        return;
    case NodeKind::importDecl:
    case NodeKind::missing:
        return;
    // Plain values written as statements are evaluated and dropped.
    case NodeKind::identifierExpr:
    case NodeKind::integerLiteral:
    case NodeKind::floatLiteral:
    case NodeKind::stringLiteral:
    case NodeKind::booleanLiteral:
    case NodeKind::nilLiteral:
    case NodeKind::arrayLiteral:
    case NodeKind::dictionaryLiteral:
    case NodeKind::memberAccessExpr:
    case NodeKind::subscriptExpr:
    case NodeKind::prefixOperatorExpr:
    case NodeKind::tupleExpr:
    case NodeKind::forceUnwrapExpr:
    case NodeKind::optionalChainingExpr:
    case NodeKind::keyPathExpr:
    case NodeKind::awaitExpr:
        if (stopped())
            return;
        evaluateExpression(node);
        return;
    default:
        return unsupported(node);
    }
}

// Constructs the interpreter does not run (closures, type declarations, defer, throw, ternaries
// and unfolded operator chains as statements) fail the run instead of being walked blindly.
void ASTVisitor::unsupported(const Node* node) {
    if (stopped())
        return;
    fail("unsupported construct {" + text(node) + "}");
}

void ASTVisitor::execVariableDecl(const Node* node) {
    if (stopped())
        return;
    print("Visiting VariableDecl");
    for (const Node* binding : node->children) {
        if (!binding)
            continue;
        // The text of child(0) serves as the name and child(2) is the initial value. A binding
        // without an initial value takes the same failing path as one whose value could not be
        // worked out.
        std::string name = trimmed(binding->child(0));
        std::optional<Value> value = binding->child(2) ? evaluateExpression(binding->child(2)) : std::nullopt;
        if (!value) {
            // A primitive that failed, or a cancelled run, has already reported why.
            if (stopped()) {
                print("VariableDecl binding failed: " + text(binding));
                break;
            }
            print("VariableDecl binding not parsed: " + text(binding));
            fail("unable to parse {" + text(binding) + "}");
            continue;
        }
        // A nil is stored as no value at all, not as a Value that holds nil.
        bool isNilLiteral = value->isNil();
        scopeManager_.setVariable(name, isNilLiteral ? std::nullopt : value, Binding::declaration);
        std::string shown = isNilLiteral ? std::string("nil") : description(*value);
        append("Assigned {" + truncated(shown, 100) + "} to variable {" + name + "}");
        print("Assigned\n" + truncated(shown, 250) + "\nto variable\n" + name);
    }
}

void ASTVisitor::execTry(const Node* node) {
    addMessage("Detected try expression: the run goes on even if its outcome is not a success");
    if (node->child(0))
        evaluateExpression(node->child(0));
    // A failure inside the expression is forgiven here, so the next statement finds stopped()
    // false. Without the check, a cancelled or timed-out run would be revived as well.
    if (!stoppedForGood())
        setOutcome(OutcomeType::success);
}

// Failures are not thrown to a catch: after the body has been left, stopped() tells whether one
// happened. child(0) is the do body, and the children after it are the catch clauses, each with
// its own body in child(2).
void ASTVisitor::execDo(const Node* node) {
    addMessage("detected do statement");
    print("found do statement");
    execBlock(node->child(0));
    for (std::size_t i = 1; i < node->children.size(); ++i) {
        const Node* clause = node->children[i];
        if (!clause || passingOver())
            continue;
        addMessage("detected catch statement");
        print("found catch statement");
        if (stopped() && !stoppedForGood()) {
            // The outcome must be success again before the catch body runs, because calls,
            // assignments and declarations return at once while stopped() is true. It also keeps
            // the next clause from running, unless this body fails in turn.
            setOutcome(OutcomeType::success);
            execBlock(clause->child(2));
        }
    }
}

void ASTVisitor::execFor(const Node* node) {
    if (stopped())
        return;
    print("Visiting ForStmt");
    const Node* sequence = node->child(1);
    std::optional<Value> value = evaluateExpression(sequence);
    // Only a list can be walked; a string, a dictionary or an expression without a value fails the
    // run.
    if (!value || !value->list()) {
        print("For loop does not support " + text(sequence));
        fail("For loop does not support {" + text(sequence) + "}");
        return;
    }
    // The loop goes over its own copy, so a body that appends to the list variable or replaces it
    // does not change the number of passes.
    List items = *value->list();
    std::string name = trimmed(node->child(0));
    scopeManager_.pushScope();
    // Both depths rise in a loop, while execSwitch raises only breakableDepth_; that is how
    // continue is refused in a switch that stands outside a loop. From here on the loop must be
    // left by break and not by return, or the counters and the scope would not be undone.
    ++loopDepth_;
    ++breakableDepth_;
    for (const Value& item : items) {
        if (checkCancelled() || stopped())
            break;
        // One scope serves the whole loop, and execBlock opens none, so each pass declares the
        // loop variable again in the same scope.
        scopeManager_.setVariable(name, item, Binding::declaration);
        if (const Node* where = node->child(2)) {
            // An item for which the where clause is false is passed over. A clause that is not
            // Boolean, or that stopped the run, ends the loop.
            Truth t = booleanCondition(where, evaluateExpression(where));
            if (t == Truth::failed)
                break;
            if (t == Truth::no)
                continue;
        }
        if (!runLoopBody(node->child(3)))
            break;
    }
    --loopDepth_;
    --breakableDepth_;
    scopeManager_.popScope();
}

// Keeps false apart from failed: no lets the program go on past the condition, while failed means
// that the outcome is already set and the caller has to unwind.
ASTVisitor::Truth ASTVisitor::booleanCondition(const Node* expr, const std::optional<Value>& value) {
    // Asked first, so that a condition whose evaluation failed the run keeps its own message and
    // gains no second one about Booleans.
    if (stopped())
        return Truth::failed;
    if (value && value->is<bool>())
        return *value->get<bool>() ? Truth::yes : Truth::no;
    fail("Condition is not a Boolean: {" + text(expr) + "}");
    return Truth::failed;
}

// Every condition of the list must hold, in order; a later condition is not evaluated once one
// is false.
ASTVisitor::Truth ASTVisitor::evalConditions(const Node* conditionList) {
    if (!conditionList || conditionList->children.empty()) {
        fail("If conditions are not recognized: {" + text(conditionList) + "}");
        return Truth::failed;
    }
    for (const Node* condition : conditionList->children) {
        Truth t;
        if (condition && condition->kind == NodeKind::optionalBindingCondition) {
            print("Optional binding");
            std::optional<bool> bound = evalOptionalBinding(condition);
            // An unsupported keyword or pattern leaves bound empty and counts as not bound; only a
            // stopped run makes the condition failed.
            t = stopped() ? Truth::failed : bound.value_or(false) ? Truth::yes : Truth::no;
        } else if (!condition || condition->kind == NodeKind::matchingPatternCondition ||
                   condition->kind == NodeKind::availabilityCondition ||
                   condition->kind == NodeKind::missing) {
            print("IfStmt conditions are not recognized: " + text(conditionList));
            fail("If conditions are not recognized: {" + text(conditionList) + "}");
            return Truth::failed;
        } else {
            t = booleanCondition(condition, evaluateExpression(condition));
        }
        if (t != Truth::yes)
            return t;
    }
    return Truth::yes;
}

void ASTVisitor::execIf(const Node* node) {
    if (stopped() || checkCancelled())
        return;
    print("Visiting IfStmt");
    const Node* conditions = node->child(0);
    // The scope opens before the conditions, so that a name bound by if let is there for the body
    // and goes away after the statement.
    scopeManager_.pushScope();
    Truth t = evalConditions(conditions);
    // Conditions can call primitives, so cancellation and failure are asked about again before a
    // body starts.
    if (t == Truth::failed || checkCancelled() || stopped()) {
        scopeManager_.popScope();
        return;
    }
    if (t == Truth::yes) {
        print("Walking If body\n");
        append("Executing If statement for {" + text(conditions) + "}");
        execBlock(node->child(1));
    } else if (const Node* elseBody = node->child(2)) {
        print("Walking Else body\n");
        append("Executing Else statement for {" + text(conditions) + "}");
        // An else if runs as a nested if inside this scope, which is popped only after the whole
        // chain has ended.
        if (elseBody->kind == NodeKind::ifStmt)
            execIf(elseBody);
        else
            execBlock(elseBody);
    }
    scopeManager_.popScope();
}

void ASTVisitor::execWhile(const Node* node) {
    if (stopped())
        return;
    print("Visiting WhileStmt");
    const Node* conditions = node->child(0);
    // A while takes plain expressions only. Optional bindings, which evalConditions accepts for an
    // if, are refused here before the first pass.
    bool allExpressions = conditions && !conditions->children.empty();
    if (allExpressions)
        for (const Node* c : conditions->children)
            if (!c || c->kind == NodeKind::optionalBindingCondition ||
                c->kind == NodeKind::matchingPatternCondition || c->kind == NodeKind::availabilityCondition ||
                c->kind == NodeKind::missing)
                allExpressions = false;
    if (!allExpressions) {
        print("WhileStmt conditions are empty: " + text(conditions));
        fail("Inappropriate while loop condition: {" + text(conditions) + "}");
        return;
    }
    scopeManager_.pushScope();
    ++loopDepth_;
    ++breakableDepth_;
    // Goes on only while the conditions give yes. A failed condition therefore leaves the loop the
    // same way as a false one, with the outcome already set.
    while (evalConditions(conditions) == Truth::yes) {
        if (checkCancelled() || stopped())
            break;
        if (!runLoopBody(node->child(1)))
            break;
    }
    --loopDepth_;
    --breakableDepth_;
    scopeManager_.popScope();
}

// Runs one pass of a loop body; false when the loop ends here (return or break). A continue only
// ends the pass.
bool ASTVisitor::runLoopBody(const Node* body) {
    execBlock(body);
    // The flag stays set, so each enclosing loop ends as well, up to callScriptFunction, which
    // clears it.
    if (returning_)
        return false;
    // A break belongs to the innermost loop. Its flag is taken down here, so that a loop outside
    // this one goes on.
    if (shouldExitLoop_) {
        shouldExitLoop_ = false;
        return false;
    }
    // The continue has done its work once the body is left; the flag has to be down before the
    // next pass starts.
    skipToNextIteration_ = false;
    return true;
}

void ASTVisitor::execRepeat(const Node* node) {
    if (stopped())
        return;
    scopeManager_.pushScope();
    ++loopDepth_;
    ++breakableDepth_;
    while (true) {
        if (checkCancelled() || stopped())
            break;
        if (!runLoopBody(node->child(0)))
            break;
        const Node* condition = node->child(1);
        // The loop repeats while this holds. A continue in the body still gets here, as
        // runLoopBody answers true for it.
        if (booleanCondition(condition, evaluateExpression(condition)) != Truth::yes)
            break;
    }
    --loopDepth_;
    --breakableDepth_;
    scopeManager_.popScope();
}

// The bindings of a guard stay visible after it, so its conditions are evaluated in the current
// scope; the else body runs, in its own scope, when a condition is false.
void ASTVisitor::execGuard(const Node* node) {
    if (stopped() || checkCancelled())
        return;
    const Node* conditions = node->child(0);
    Truth t = evalConditions(conditions);
    // On yes the program goes on behind the guard with its names bound; on failed the outcome
    // already says why.
    if (t != Truth::no)
        return;
    append("Executing guard else body for {" + text(conditions) + "}");
    scopeManager_.pushScope();
    execBlock(node->child(1));
    scopeManager_.popScope();
}

// Cases compare the subject with literal values (==); `default` matches anything. Patterns that
// bind or test types, and `where` clauses, are refused.
void ASTVisitor::execSwitch(const Node* node) {
    if (stopped() || checkCancelled())
        return;
    const Node* subjectNode = node->child(0);
    std::optional<Value> subject = evaluateExpression(subjectNode);
    if (!subject) {
        fail("unable to evaluate switch subject {" + text(subjectNode) + "}");
        return;
    }
    for (std::size_t i = 1; i < node->children.size(); ++i) {
        const Node* c = node->children[i];
        // A child that is not a case ends the switch. An unexpected node is run as a statement
        // first, which records the syntax failure.
        if (!c || c->kind != NodeKind::switchCase) {
            if (c && c->kind == NodeKind::unexpected)
                execStatement(c);
            return;
        }
        bool matches = false;
        if (const Node* items = c->child(0)) {
            // The last child is a slot that has to be empty, and the patterns are the children
            // before it. So case 1, 2 has three children here: two patterns and the empty slot.
            if (items->children.empty() || items->children.back()) {
                unsupported(items);
                return;
            }
            for (std::size_t k = 0; k + 1 < items->children.size() && !matches; ++k) {
                const Node* pattern = items->children[k]->child(0);
                std::optional<Value> v = pattern && pattern->kind != NodeKind::valueBindingPattern
                                             ? evaluateExpression(pattern)
                                             : std::nullopt;
                // Comes before the test for a missing value, because a pattern that stopped the
                // run has already reported why.
                if (stopped())
                    return;
                if (!v) {
                    unsupported(items->children[k]);
                    return;
                }
                // Both sides must be comparable, so a dictionary as the subject can reach only
                // default. The first match ends this loop, and later patterns of the same case are
                // not evaluated.
                matches = isEquatable(*subject) && isEquatable(*v) && equalValues(*subject, *v);
            }
        } else {
            matches = true; // default
        }
        if (!matches)
            continue;
        scopeManager_.pushScope();
        ++breakableDepth_;
        execBlock(c->child(1));
        --breakableDepth_;
        scopeManager_.popScope();
        shouldExitLoop_ = false; // a break ends the switch
        // The first matching case ends the switch, so nothing falls through to the next one. A
        // continue flag is left standing for the loop outside. If no case matches, the switch does
        // nothing and the run goes on.
        return;
    }
}

void ASTVisitor::execBreak(const Node*) {
    if (breakableDepth_ == 0) {
        if (!stopped())
            fail("break outside of a loop");
        return;
    }
    print("Break detected, exiting loop");
    // Only raises the flag; runLoopBody or execSwitch, whichever is innermost, takes it down.
    shouldExitLoop_ = true;
}

void ASTVisitor::execContinue(const Node*) {
    if (loopDepth_ == 0) {
        if (!stopped())
            fail("continue outside of a loop");
        return;
    }
    addMessage("Found continue statement");
    skipToNextIteration_ = true;
}

void ASTVisitor::execFunctionDecl(const Node* node) {
    if (stopped())
        return;
    std::string name(tree_.tokenText(node->token));
    print("Visited function declaration of: " + name + ".");
    addMessage("Declare function: {" + name + "}");
    // Functions sit in one map for the whole run, not in a scope, and a declaration must have been
    // executed before a call can find it. The map points at nodes of the syntax tree, so the tree
    // must outlive it. A later declaration of the same name replaces the earlier one, and one
    // without a body removes it.
    if (node->child(2))
        functions_[name] = node;
    else
        functions_.erase(name);
}

// `return` ends the function it is in (at top level, the program) after storing its value.
void ASTVisitor::execReturn(const Node* node) {
    // Worked out before returnValue_ is touched, because a script function called inside the
    // expression resets and uses that same field.
    std::optional<Value> value = node->child(0) ? evaluateExpression(node->child(0)) : std::nullopt;
    returnValue_ = value;
    addMessage("Returning value:" + valueText(value));
    returning_ = true;
}

// MARK: Conditions and patterns

std::optional<bool> ASTVisitor::evalOptionalBinding(const Node* node) {
    // The answer has three forms: true when the name was bound, false when there was no value to
    // bind, and empty when the keyword or the pattern is not handled.
    std::string keyword(tree_.tokenText(node->token));
    if (keyword != "let" && keyword != "var") {
        append("Current only supports let and var. Found {" + text(node) + "}");
        return std::nullopt;
    }
    std::optional<std::string> name = evalPattern(node->child(0));
    if (!name) {
        append("Agent can not get variable name from input. Found {" + text(node->child(0)) + "}");
        return std::nullopt;
    }
    // The short form if let x has no expression; it looks up the variable of that name and
    // declares it again in the current scope.
    std::optional<Value> value =
        node->child(2) ? evaluateExpression(node->child(2)) : scopeManager_.getVariable(*name);
    if (!value)
        return false;
    scopeManager_.setVariable(*name, value, Binding::declaration);
    return true;
}

// Only a plain name is handled. Any other pattern leaves a message and gives no name, without
// failing the run here.
std::optional<std::string> ASTVisitor::evalPattern(const Node* node) {
    if (node && node->kind == NodeKind::identifierPattern)
        return std::string(tree_.tokenText(node->token));
    append("KevoLang can not parse {" + text(node) + "}");
    return std::nullopt;
}

// MARK: Expressions

std::optional<Value> ASTVisitor::evaluateExpression(const Node* node) {
    // An empty result means that no value came out, which differs from the nil literal below, a
    // Value like any other. It is not in itself a failure: each caller decides whether to fail,
    // skip or go on.
    if (!node || !enterLevel(node))
        return std::nullopt;
    switch (node->kind) {
    case NodeKind::infixOperatorExpr:
        return evalInfixOperator(node);
    case NodeKind::prefixOperatorExpr:
        return evalPrefixOperator(node);
    // Operators evaluate to their own spelling, which evalInfixOperator reads back as a string to
    // choose its branch.
    case NodeKind::binaryOperator:
        return Value(trimmed(node));
    case NodeKind::assignmentOperator:
        return Value("=");
    case NodeKind::stringLiteral:
        return evalStringLiteral(node);
    case NodeKind::booleanLiteral:
        return Value(tree_.tokenText(node->token) == "true");
    // Float literals are float and not double. Since kinds must match, Double("1.5") < 2.0 sets a
    // float64 against a float32 and gives no value.
    case NodeKind::floatLiteral: {
        if (auto f = parseFloating<float>(std::string(tree_.tokenText(node->token))))
            return Value(*f);
        return std::nullopt;
    }
    // Digits only, because the sign is a prefix operator of its own: -5 is read as 5 and then
    // negated.
    case NodeKind::integerLiteral: {
        if (auto i = parseDecimal(tree_.tokenText(node->token), false))
            return Value(*i);
        return std::nullopt;
    }
    case NodeKind::nilLiteral:
        return Value{};
    case NodeKind::arrayLiteral:
        return evalArrayLiteral(node);
    case NodeKind::dictionaryLiteral:
        return evalDictionaryLiteral(node);
    case NodeKind::subscriptExpr:
        return evalSubscriptCall(node, std::nullopt);
    case NodeKind::identifierExpr:
        return scopeManager_.getVariable(std::string(tree_.tokenText(node->token)));
    case NodeKind::memberAccessExpr:
        // The null argument list marks this as reading a property, such as count, and not as a
        // method call.
        return executeMemberAccess(node, nullptr);
    case NodeKind::callExpr:
        return evalFunctionCall(node);
    // A label or a second entry makes it a real tuple, so (a: 1) and (1, 2) give no value.
    case NodeKind::tupleExpr:
        // A parenthesised expression is its inner value.
        if (node->children.size() == 1 && node->children[0]->kind == NodeKind::argument &&
            node->children[0]->token < 0)
            return evaluateExpression(node->children[0]->child(0));
        return std::nullopt;
    default:
        // Closures are values the interpreter cannot hold: they are not run.
        return std::nullopt;
    }
}

std::optional<Value> ASTVisitor::evalStringLiteral(const Node* node) {
    std::string out;
    const Token& token = tree_.tokens()[static_cast<std::size_t>(node->token)];
    std::string_view literal = tree_.tokenText(node->token);
    bool multiline = literal.find("\"\"\"") != std::string_view::npos &&
                     literal.find("\"\"\"") < literal.find_first_not_of('#');
    // Segments are added as the tree gives them, with no escape resolved here, and an
    // interpolation is added as its description. An interpolation without a value adds nothing as
    // long as the run has not stopped.
    for (const Node* part : node->children) {
        if (part->kind == NodeKind::stringSegment) {
            out += tree_.text(part);
        } else if (auto value = evaluateExpression(firstArgumentExpression(part))) {
            std::string piece = description(*value);
            if (!fitsSize(out.size() + piece.size(), node))
                return std::nullopt;
            out += piece;
        } else if (stopped()) {
            return std::nullopt; // the interpolation failed the run: no text stands for it
        }
    }
    (void)token;
    if (multiline) {
        // The text starts after the opening line and ends before the closing delimiter's line,
        // whose indentation is removed from every line.
        if (!out.empty() && out.front() == '\n')
            out.erase(0, 1);
        std::size_t lastBreak = out.rfind('\n');
        std::string indent;
        if (lastBreak != std::string::npos &&
            out.find_first_not_of(" \t", lastBreak + 1) == std::string::npos) {
            indent = out.substr(lastBreak + 1);
            out.erase(lastBreak);
        } else if (lastBreak == std::string::npos && out.find_first_not_of(" \t") == std::string::npos) {
            out.clear();
        }
        if (!indent.empty()) {
            std::string stripped;
            std::size_t pos = 0;
            while (pos <= out.size()) {
                std::size_t nl = out.find('\n', pos);
                std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                if (line.compare(0, indent.size(), indent) == 0)
                    line.erase(0, indent.size());
                stripped += line;
                if (nl == std::string::npos)
                    break;
                stripped += '\n';
                pos = nl + 1;
            }
            out = std::move(stripped);
        }
    }
    return Value(std::move(out));
}

std::optional<Value> ASTVisitor::evalArrayLiteral(const Node* node) {
    List list;
    // An element without a value is left out and the others close up, so [1, x, 3] with no value
    // for x becomes a list of two.
    for (const Node* element : node->children)
        if (auto value = evaluateExpression(element))
            list.push_back(std::move(*value));
    return bounded(Value(std::move(list)), node);
}

// The first key decides the key type; entries with another key type or without a value are left
// out. Each key and value is evaluated once.
std::optional<Value> ASTVisitor::evalDictionaryLiteral(const Node* node) {
    std::vector<const Node*> entries;
    for (const Node* e : node->children)
        if (e && e->kind == NodeKind::dictionaryElement)
            entries.push_back(e);
    // The key type comes from the first entry, so a literal without entries has nothing to decide
    // it and gives no value.
    if (entries.empty())
        return std::nullopt;
    std::optional<Value> firstKey = evaluateExpression(entries[0]->child(0));
    if (!firstKey)
        return std::nullopt;
    Dictionary::KeyType keyType;
    if (firstKey->is<int64_t>())
        keyType = Dictionary::KeyType::integer;
    else if (firstKey->is<std::string>())
        keyType = Dictionary::KeyType::string;
    else
        return std::nullopt;
    Dictionary dict(keyType);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::optional<Value> key = i == 0 ? firstKey : evaluateExpression(entries[i]->child(0));
        std::optional<Value> value = evaluateExpression(entries[i]->child(1));
        if (!key || !value)
            continue;
        // In ["a": 1, 2: "b"] the key type is string, so the second entry has been evaluated by
        // now but is not stored.
        if (keyType == Dictionary::KeyType::integer && key->is<int64_t>())
            dict.set(*key->get<int64_t>(), std::move(*value));
        else if (keyType == Dictionary::KeyType::string && key->is<std::string>())
            dict.set(*key->string(), std::move(*value));
    }
    return bounded(Value(std::move(dict)), node);
}

std::optional<Value> ASTVisitor::evalInfixOperator(const Node* node) {
    // The operator comes first because it decides how the operands are treated: && and || may skip
    // the right side, and a plain assignment must not read the left side as a value.
    std::optional<Value> opValue = evaluateExpression(node->child(1));
    if (!opValue || !opValue->string())
        return std::nullopt;
    const std::string op = *opValue->string();
    const Node* lhs = node->child(0);
    const Node* rhs = node->child(2);
    if (op == "<" || op == "<=" || op == ">" || op == ">=") {
        std::optional<Value> l = evaluateExpression(lhs);
        if (!l)
            return std::nullopt;
        std::optional<Value> r = evaluateExpression(rhs);
        // Kinds must match exactly, which also makes the reads of r below valid. 1 < 2.0 gives no
        // value, and used as a condition that fails the run as not Boolean.
        if (!r || l->kind() != r->kind())
            return std::nullopt;
        if (auto* a = l->get<int64_t>())
            return Value(*compareNumbers(*a, op, *r->get<int64_t>()));
        if (auto* a = l->get<double>())
            return Value(*compareNumbers(*a, op, *r->get<double>()));
        if (auto* a = l->get<float>())
            return Value(*compareNumbers(*a, op, *r->get<float>()));
        return std::nullopt;
    }
    if (op == "+") {
        std::optional<Value> l = evaluateExpression(lhs);
        if (!l)
            return std::nullopt;
        std::optional<Value> r = evaluateExpression(rhs);
        // Two strings are joined; operands of any other kind give no value. The right side has
        // been evaluated by this point, so calls in it have run either way.
        if (l->string() && r && r->string()) {
            if (!fitsSize(l->string()->size() + r->string()->size(), node))
                return std::nullopt;
            return Value(*l->string() + *r->string());
        }
        return std::nullopt;
    }
    if (op == "==" || op == "!=") {
        std::optional<Value> l = evaluateExpression(lhs);
        // A left side that cannot be compared ends the expression here, before anything on the
        // right side runs.
        if (!l || !isEquatable(*l))
            return std::nullopt;
        std::optional<Value> r = evaluateExpression(rhs);
        if (!r || !isEquatable(*r))
            return std::nullopt;
        // Different kinds are unequal rather than an error, so 1 == "1" is false and 1 != "1" is
        // true.
        bool equal = equalValues(*l, *r);
        return Value(op == "==" ? equal : !equal);
    }
    if (op == "+=" || op == "-=")
        return compoundAssign(node, op);
    if (op == "=")
        return assign(node);
    if (op == "&&" || op == "||") {
        // Short-circuit: the right side runs only when the left does not decide.
        std::optional<Value> l = evaluateExpression(lhs);
        if (!l || !l->is<bool>())
            return std::nullopt;
        bool left = *l->get<bool>();
        if (op == "&&" && !left)
            return Value(false);
        if (op == "||" && left)
            return Value(true);
        std::optional<Value> r = evaluateExpression(rhs);
        if (!r || !r->is<bool>())
            return std::nullopt;
        return Value(*r->get<bool>());
    }
    return std::nullopt;
}

std::optional<Value> ASTVisitor::compoundAssign(const Node* node, const std::string& op) {
    const Node* lhs = node->child(0);
    if (!lhs || lhs->kind != NodeKind::identifierExpr)
        return std::nullopt;
    std::string name(tree_.tokenText(lhs->token));
    // Read before the right side is evaluated, so in x += f() the sum starts from x as it was
    // before f ran.
    std::optional<Value> current = scopeManager_.getVariable(name);
    if (!current)
        return std::nullopt;
    std::optional<Value> r = evaluateExpression(node->child(2));
    // With x = 1, x += 0.5 changes nothing, since an integer and a float are different kinds.
    if (!r || r->kind() != current->kind())
        return std::nullopt;
    bool plus = op == "+=";
    std::optional<Value> result;
    if (auto* a = current->get<int64_t>()) {
        // Signed overflow is undefined in C++, so checked arithmetic is used. Adding 1 to a
        // variable that holds 9223372036854775807 fails the run and leaves the variable as it was.
        int64_t out;
        bool overflow = plus ? __builtin_add_overflow(*a, *r->get<int64_t>(), &out)
                             : __builtin_sub_overflow(*a, *r->get<int64_t>(), &out);
        if (overflow) {
            fail("integer overflow in {" + text(node) + "}");
            return std::nullopt;
        }
        result = Value(out);
    } else if (auto* f = current->get<float>()) {
        result = Value(plus ? *f + *r->get<float>() : *f - *r->get<float>());
    } else if (auto* d = current->get<double>()) {
        result = Value(plus ? *d + *r->get<double>() : *d - *r->get<double>());
    } else if (auto* s = current->string()) {
        if (!fitsSize(s->size() + r->string()->size(), node))
            return std::nullopt;
        result = Value(*s + *r->string()); // -= appends as well
    }
    if (result)
        scopeManager_.setVariable(name, std::move(result), Binding::assignment);
    // An assignment gives no value, so it cannot serve as an operand. For a kind without a branch
    // above, such as a list, result is empty and nothing was stored.
    return std::nullopt;
}

std::optional<Value> ASTVisitor::assign(const Node* node) {
    // Evaluated before the target is looked at; if no value comes out, the target keeps what it
    // had.
    std::optional<Value> r = evaluateExpression(node->child(2));
    if (!r)
        return std::nullopt;
    // For a subscript target the value is handed on as the store argument, which turns the lookup
    // in evalSubscriptCall into a write.
    const Node* lhs = node->child(0);
    if (lhs && lhs->kind == NodeKind::identifierExpr)
        scopeManager_.setVariable(std::string(tree_.tokenText(lhs->token)), std::move(r),
                                  Binding::assignment);
    else if (lhs && lhs->kind == NodeKind::subscriptExpr)
        evalSubscriptCall(lhs, r);
    return std::nullopt;
}

std::optional<Value> ASTVisitor::evalPrefixOperator(const Node* node) {
    std::string_view op = tree_.tokenText(node->token);
    if (op != "!" && op != "-")
        return std::nullopt;
    std::optional<Value> operand = evaluateExpression(node->child(0));
    if (!operand)
        return std::nullopt;
    if (op == "!")
        return operand->is<bool>() ? std::optional<Value>(Value(!*operand->get<bool>())) : std::nullopt;
    if (auto* i = operand->get<int64_t>()) {
        // The smallest integer has no positive counterpart, and negating it would be undefined. A
        // script can reach it with Int("-9223372036854775808"), which parseDecimal accepts.
        if (*i == std::numeric_limits<int64_t>::min()) {
            fail("integer overflow in {" + text(node) + "}");
            return std::nullopt;
        }
        return Value(-*i);
    }
    if (auto* f = operand->get<float>())
        return Value(-*f);
    if (auto* d = operand->get<double>())
        return Value(-*d);
    return std::nullopt;
}

// Serves both reading and writing; an empty store means read. evaluateExpression returns a value
// and not a place in the scope, so a write copies the container, changes the copy and stores it
// back under the variable's name.
std::optional<Value> ASTVisitor::evalSubscriptCall(const Node* node, const std::optional<Value>& store) {
    const Node* baseNode = node->child(0);
    const Node* keyNode = firstArgumentExpression(node->child(1));
    std::optional<Value> key;
    if (keyNode) {
        key = evaluateExpression(keyNode);
        // The key is evaluated before the base. If it has no value, a message is left and the base
        // is not evaluated, but this does not itself fail the run.
        if (!key) {
            print("subscript key could not be interpreted");
            const Node* argument = nullptr;
            for (const Node* a : node->child(1)->children)
                if (a && a->kind == NodeKind::argument) {
                    argument = a;
                    break;
                }
            append("key could not be interpreted: {" + text(argument) + "}");
            return std::nullopt;
        }
    }
    std::optional<Value> base = evaluateExpression(baseNode);
    // The changed container is stored under a name, so the base of a write has to be a plain
    // variable.
    bool storeIntoVariable = store && baseNode && baseNode->kind == NodeKind::identifierExpr;
    if (base && key) {
        if (const Dictionary* dict = base->dictionary();
            dict && dict->keyType() == Dictionary::KeyType::string && key->string()) {
            if (storeIntoVariable) {
                Dictionary copy = *dict;
                copy.set(*key->string(), *store);
                // A store can make the container larger or deeper, so the copy is measured before
                // it replaces the variable; over a limit, the old content stays.
                if (auto stored = bounded(Value(std::move(copy)), node))
                    scopeManager_.setVariable(std::string(tree_.tokenText(baseNode->token)),
                                              std::move(stored), Binding::assignment);
                return std::nullopt;
            }
            // A missing key is an ordinary absence that if let can test for, whereas a list index
            // out of range fails the run at the end of the method.
            if (const Value* v = dict->find(*key->string()))
                return *v;
            return std::nullopt;
        }
        if (const List* list = base->list(); list && key->is<int64_t>()) {
            int64_t index = *key->get<int64_t>();
            // The sign is tested before the cast, because -1 as an unsigned number would be huge.
            // For a list of three, indexes 0 to 2 pass, and 3 or -1 fall through to the failure
            // below.
            if (index >= 0 && static_cast<uint64_t>(index) < list->size()) {
                if (storeIntoVariable) {
                    List copy = *list;
                    copy.set(static_cast<std::size_t>(index), *store);
                    if (auto stored = bounded(Value(std::move(copy)), node))
                        scopeManager_.setVariable(std::string(tree_.tokenText(baseNode->token)),
                                                  std::move(stored), Binding::assignment);
                    return std::nullopt;
                }
                return (*list)[static_cast<std::size_t>(index)];
            }
        }
    }
    // The common end for what matched no branch: a base without a value, a missing key expression,
    // a key of the wrong kind for the container, or an index out of range.
    print("Failed evalSubscriptCall\n");
    fail("unable to evaluate subscript call with {" + text(baseNode) + "}");
    return std::nullopt;
}

// Serves properties and method calls alike; arguments is null for a property. The kind of the base
// picks the set of members, and a name outside that set gives no value without failing the run.
std::optional<Value> ASTVisitor::executeMemberAccess(const Node* node, const Node* arguments) {
    const Node* baseNode = node->child(0);
    if (!baseNode) {
        print("executeMemberAccess has no base object");
        append("No object given for execution");
        return std::nullopt;
    }
    std::string member(tree_.tokenText(node->token));
    std::optional<Arguments> args;
    if (arguments) {
        // Arguments are evaluated before the base, so calls inside them run first. If one has no
        // value, the base is not evaluated at all.
        args = evalArguments(arguments);
        if (!args)
            return std::nullopt;
    }
    std::optional<Value> base = evaluateExpression(baseNode);
    if (!base)
        return std::nullopt;
    // Both pointers reach into args and hold as long as it does, to the end of the method. The
    // members below use the first argument only.
    const Value* first = args && !args->empty() ? &(*args)[0].second : nullptr;
    const std::string* firstLabel = args && !args->empty() ? &(*args)[0].first : nullptr;

    if (const std::string* s = base->string()) {
        if (member == "contains" && first && first->string())
            return Value(s->find(*first->string()) != std::string::npos);
        if (member == "components" && first && first->string() && *firstLabel == "separatedBy") {
            const std::string& sep = *first->string();
            std::vector<std::string> pieces;
            // A search for an empty separator would match at pos again and again without moving
            // on, so the whole text becomes one piece.
            if (sep.empty()) {
                pieces.push_back(*s);
            } else {
                // Empty pieces are kept: "a,,b" cut at "," gives a, an empty piece and b.
                std::size_t pos = 0;
                while (true) {
                    std::size_t found = s->find(sep, pos);
                    pieces.push_back(
                        s->substr(pos, found == std::string::npos ? std::string::npos : found - pos));
                    if (found == std::string::npos)
                        break;
                    pos = found + sep.size();
                }
            }
            return Value(List::strings(pieces));
        }
        if (member == "split" && first && first->string() && *firstLabel == "separator") {
            // The separator is unescaped, so a backslash and an n in it cut at line breaks. In
            // contrast to components, empty pieces are dropped: "a,,b" cut at "," gives a and b.
            std::string sep = unescapeString(*first->string());
            std::vector<std::string> pieces;
            std::size_t pos = 0;
            while (pos <= s->size()) {
                std::size_t found = sep.empty() ? std::string::npos : s->find(sep, pos);
                std::string piece =
                    s->substr(pos, found == std::string::npos ? std::string::npos : found - pos);
                if (!piece.empty())
                    pieces.push_back(piece);
                if (found == std::string::npos)
                    break;
                pos = found + sep.size();
            }
            return Value(List::strings(pieces));
        }
        return std::nullopt;
    }
    if (const Dictionary* dict = base->dictionary()) {
        if (member == "keys") {
            // The type key is not any, so isEquatable does not refuse a list of this type.
            List keys({}, List::ElementType::key);
            for (const auto& [k, v] : *dict)
                keys.push_back(std::holds_alternative<std::string>(k) ? Value(std::get<std::string>(k))
                                                                      : Value(std::get<int64_t>(k)));
            return Value(std::move(keys));
        }
        if (member == "values") {
            List values;
            for (const auto& [k, v] : *dict)
                values.push_back(v);
            return Value(std::move(values));
        }
        if (member == "isEmpty")
            return Value(dict->empty());
        if (member == "count")
            return Value(static_cast<int64_t>(dict->size()));
        return std::nullopt;
    }
    if (const List* list = base->list()) {
        if (member == "joined" && first && first->string() && *firstLabel == "separator") {
            // A single item that is not a string refuses the whole join. The check also makes the
            // dereference of each item's string below valid.
            if (!list->allStrings())
                return std::nullopt;
            std::string sep = unescapeString(*first->string());
            std::string out;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const std::string& item = *(*list)[i].string();
                // The separator counts only between items. Joining a and b with a two-byte
                // separator checks 1 byte first, then 1 + 2 + 1 = 4.
                if (!fitsSize(out.size() + (i ? sep.size() : 0) + item.size(), node))
                    return std::nullopt;
                out += (i ? sep : "") + item;
            }
            return Value(std::move(out));
        }
        if (member == "append" && first) {
            // The longer list is written back under the variable's name, so a base that is not a
            // plain name is refused.
            if (baseNode->kind != NodeKind::identifierExpr)
                return std::nullopt;
            List updated = *list;
            updated.push_back(*first);
            std::optional<Value> result = bounded(Value(std::move(updated)), node);
            if (!result)
                return std::nullopt;
            scopeManager_.setVariable(std::string(tree_.tokenText(baseNode->token)), result,
                                      Binding::assignment);
            // In contrast to an assignment, the call also has a value: the list with the new item.
            return result;
        }
        if (member == "count")
            return Value(static_cast<int64_t>(list->size()));
        if (member == "isEmpty")
            return Value(list->empty());
        return std::nullopt;
    }
    // AXIncrement, AXDecrement and AXValue are names from the macOS Accessibility API. A null
    // element is passed over, and acting on an element gives no value.
    if (const ElementPtr* element = base->get<ElementPtr>(); element && *element) {
        if (member == "increment")
            (*element)->performAction("AXIncrement");
        else if (member == "decrement")
            (*element)->performAction("AXDecrement");
        else if (member == "setValue" && first)
            (*element)->setAttribute("AXValue", *first);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Value> ASTVisitor::evalArrayTypeCall(const Node* callee, const Node* arguments) {
    // Handles a type in brackets used as a call, as in [String](items), with exactly one
    // identifier inside the brackets. For a name other than String the first argument comes back
    // unchanged.
    if (callee->children.size() != 1 || callee->children[0]->kind != NodeKind::identifierExpr)
        return std::nullopt;
    std::optional<Arguments> args = evalArguments(arguments);
    if (!args || args->empty())
        return std::nullopt;
    const Value& value = (*args)[0].second;
    if (tree_.tokenText(callee->children[0]->token) != "String")
        return value;
    const List* list = value.list();
    if (!list || !list->allStrings())
        return std::nullopt;
    List strings = *list;
    // Marking the copy as strings is what lets isEquatable accept it, so that == can be used on it
    // afterwards.
    strings.setElementType(List::ElementType::string);
    return Value(std::move(strings));
}

// All or nothing: one argument without a value refuses the entire list, so a call does not start
// with a gap. Having no list at all counts as no arguments and not as an error. Evaluation goes
// from left to right.
std::optional<ASTVisitor::Arguments> ASTVisitor::evalArguments(const Node* argumentList) {
    Arguments out;
    if (!argumentList)
        return out;
    for (const Node* a : argumentList->children) {
        if (!a || a->kind != NodeKind::argument)
            return std::nullopt; // text the parser could not place, or a missing closer
        std::optional<Value> value = evaluateExpression(a->child(0));
        if (!value)
            return std::nullopt;
        // A token below zero marks an argument without a label.
        out.emplace_back(a->token >= 0 ? std::string(tree_.tokenText(a->token)) : std::string(),
                         std::move(*value));
    }
    return out;
}

// Keeps the call as text with its evaluated arguments: tap(at: x) with x = 5 is recorded as
// tap(at: 5).
void ASTVisitor::recordFunctionCall(const std::string& name, const Arguments& arguments) {
    std::string record = name + "(";
    for (std::size_t i = 0; i < arguments.size(); ++i)
        record += (i ? ", " : "") + arguments[i].first + ": " + description(arguments[i].second);
    unrolledFunctionCalls_.push_back(record + ")");
}

std::optional<Value> ASTVisitor::evalFunctionCall(const Node* node) {
    // Each call is a checkpoint, so cancellation and the time limit are tested before its
    // arguments are evaluated and before it has any effect.
    if (isCancelling()) {
        print("Canceled by user.");
        checkCancelled();
        return std::nullopt;
    }
    // Time is measured from start_, which walk() sets. Exactly reaching the limit still lets the
    // call start. The test does not cut short a primitive that is already running.
    if (options_.timeLimitSeconds && clock_.secondsSince(start_) > *options_.timeLimitSeconds) {
        print("Timeout.");
        setOutcome(OutcomeType::timeout);
        append("action reaches maximumTime " + platform::formatDouble(*options_.timeLimitSeconds) +
               ", quit.");
        return std::nullopt;
    }
    const Node* callee = node->child(0);
    const Node* arguments = node->child(1);
    if (callee && callee->kind == NodeKind::memberAccessExpr) {
        print("Visiting MemberAccessExpr");
        append("found member access declaration from {" + text(callee) + "}");
        return executeMemberAccess(callee, arguments ? arguments : nullptr);
    }
    if (callee && callee->kind == NodeKind::arrayLiteral) {
        print("Visiting ArrayExpr");
        append("found array declaration from {" + text(callee) + "}");
        return evalArrayTypeCall(callee, arguments);
    }
    if (!callee || callee->kind != NodeKind::identifierExpr) {
        fail("unable to get execution declaration from {" + text(callee) + "}");
        return std::nullopt;
    }
    std::string name(tree_.tokenText(callee->token));
    std::optional<Arguments> args = evalArguments(arguments);
    if (!args) {
        // The text between the parentheses.
        std::string_view inner = arguments ? tree_.trimmedText(arguments) : std::string_view();
        if (inner.starts_with('('))
            inner.remove_prefix(1);
        if (inner.ends_with(')'))
            inner.remove_suffix(1);
        fail("unable to get arguments from {" + std::string(inner) + "}");
        return std::nullopt;
    }
    // Recorded before the name is resolved, so a call to an unknown name is in the record too.
    // Member and array-type calls have returned above and are not in it.
    recordFunctionCall(name, *args);
    // The order of lookup matters: a primitive hides a script function of the same name, and both
    // hide the conversions Int, Float and Double.
    if (auto primitive = primeAction_ ? primeAction_->getPrimitiveAction(name) : std::nullopt) {
        ++numPrimitiveActionCalls_;
        return callPrimitive(name, *primitive, *args);
    }
    if (functions_.contains(name))
        return callScriptFunction(name, *args);
    if (name == "Int" || name == "Float" || name == "Double") {
        // Conversions read strings only. Int("-12") gives -12, while Int("12.5") gives no value
        // and does not fail the run, so a script can test the result with if let.
        if (args->empty() || !(*args)[0].second.string())
            return std::nullopt;
        const std::string& t = *(*args)[0].second.string();
        if (name == "Int") {
            if (auto i = parseDecimal(t, true))
                return Value(*i);
        } else if (name == "Double") {
            if (auto d = parseFloating<double>(t))
                return Value(*d);
        } else if (auto f = parseFloating<float>(t)) {
            return Value(*f);
        }
        return std::nullopt;
    }
    // An outcome of its own that stops the run, though a try or a catch can still clear it, as
    // stoppedForGood() does not count it.
    setOutcome(OutcomeType::missingPrimitive);
    addMessage("missing primitives");
    return std::nullopt;
}

std::optional<Value> ASTVisitor::callPrimitive(const std::string& name, const PrimitiveFunction& primitive,
                                               const Arguments& arguments) {
    Dictionary dict;
    for (const auto& [label, value] : arguments)
        dict.set(label, value); // a repeated label: the later value wins
    // Set after the arguments, so an argument with this same label does not replace it.
    if (options_.userConfirm)
        dict.set(std::string("confirmFunction"), *options_.userConfirm);
    print("KevoLang executing action: " + name + "\n");
    append("KevoLang executing: {" + name + "}");

    std::optional<Value> result;
    // The lambda holds its own copies of the primitive and the arguments, because after a
    // cancellation the work may still be going on when this method has returned.
    auto status = worker_->run([primitive, dict] { return primitive(dict); }, primitiveToken(), result,
                               options_.cancelGrace);
    if (status == PrimitiveWorker::Status::cancelled) {
        // The primitive is left to finish on its own; its result is dropped.
        checkCancelled();
        return std::nullopt;
    }
    std::optional<Value> value = primitiveResult(name, std::move(result));
    // A primitive that saw the user take over and returned by itself still ends the run on the
    // user's cancel, as one left behind does.
    if (checkCancelled())
        return std::nullopt;
    return value;
}

// A primitive can answer with a bare outcome type, with a full outcome that may carry a value, or
// with a plain value. The first two set the run's outcome. A plain value, nil or nothing at all
// leaves it as it was, and the run goes on.
std::optional<Value> ASTVisitor::primitiveResult(const std::string& name, std::optional<Value> result) {
    if (!result || result->isNil())
        return std::nullopt;
    if (const OutcomeType* kind = result->get<OutcomeType>()) {
        recordDebugOutcome(*kind);
        print("Outcome of " + name + ": " + std::string(caseName(*kind)));
        setOutcome(*kind);
        append(name + " return " + std::string(caseName(lastOutcomeV2_->result())));
        return result;
    }
    if (const OutcomePtr* outcome = result->get<OutcomePtr>(); outcome && *outcome) {
        print("caught OutcomeV2");
        OutcomePtr o = *outcome;
        recordDebugOutcome(o->result());
        // The contents go into the run's own outcome object. lastOutcome_ has to follow, since
        // stopped() reads both.
        lastOutcomeV2_->copy(*o);
        lastOutcome_ = o->result();
        // An empty type name marks an outcome that carries no value.
        if (o->returnValueType().empty())
            return std::nullopt;
        Value v = o->returnValue();
        // An outcome carried as the value of another one takes over lastOutcomeV2_. lastOutcome_
        // becomes failure whatever the inner result is, so the run stops.
        if (const OutcomePtr* nested = v.get<OutcomePtr>(); nested && *nested) {
            lastOutcomeV2_->copy(**nested);
            lastOutcome_ = OutcomeType::failure;
        }
        if (v.isNil())
            return std::nullopt;
        return v;
    }
    return result;
}

std::optional<Value> ASTVisitor::callScriptFunction(const std::string& name, const Arguments& arguments) {
    // callDepth_ counts script functions only. With a limit of 3, calls at depth 0, 1 and 2 start
    // and a fourth one inside them is refused, which ends endless recursion with a message that
    // names the function.
    if (callDepth_ >= options_.maxCallDepth) {
        fail("script function calls nested too deeply at {" + name + "}");
        return std::nullopt;
    }
    print("Executing derived function");
    // evalFunctionCall has already found the name in functions_, so the iterator can be
    // dereferenced.
    const Node* decl = functions_.find(name)->second;
    const Node* clause = decl->child(0);
    std::vector<const Node*> parameters;
    if (clause)
        for (const Node* p : clause->children)
            if (p && p->kind == NodeKind::parameter)
                parameters.push_back(p);
    auto internalName = [&](const Node* p) {
        // The second token, where there is one, is the name used inside the function: for move(to
        // target: Int) that is target. An underscore gives an empty name, which the loops below
        // treat as none.
        std::string_view n = tree_.tokenText(p->token2 >= 0 ? p->token2 : p->token);
        return std::string(n == "_" ? std::string_view() : n);
    };
    // Cleared so that a function without a return gives no value and not one left from an earlier
    // call. The arguments were evaluated before this point, so calls inside them cannot disturb
    // it.
    returnValue_.reset();
    scopeManager_.pushScope();
    ++callDepth_;
    // Arguments bind by position to the declared parameter names; a call with more arguments
    // than parameters binds the extra ones by their labels.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string bound = i < parameters.size() ? internalName(parameters[i]) : std::string();
        if (bound.empty())
            bound = arguments[i].first;
        // With neither a declared name nor a label there is nothing to bind the value to, so it is
        // dropped.
        if (bound.empty())
            continue;
        const Value& value = arguments[i].second;
        scopeManager_.setVariable(bound, value, Binding::declaration);
        print("Assigned value " + description(value) + " to variable " + bound);
        append("Assigned value {" + description(value) + "} to {" + bound + "}");
    }
    for (std::size_t i = arguments.size(); i < parameters.size(); ++i) {
        const Node* defaultValue = parameters[i]->child(1);
        std::string bound = internalName(parameters[i]);
        if (!defaultValue || bound.empty())
            continue;
        // Evaluated inside the new scope, after the passed arguments are bound, so a default can
        // refer to an earlier parameter. A parameter with neither argument nor default is not
        // declared.
        if (auto value = evaluateExpression(defaultValue))
            scopeManager_.setVariable(bound, *value, Binding::declaration);
    }
    execBlock(decl->child(2));
    --callDepth_;
    scopeManager_.popScope();
    // The return ends with this function; left set, the flag would also end the body of the
    // caller.
    returning_ = false;
    std::optional<Value> result = std::move(returnValue_);
    // Moving out of an optional does not empty it, so it is reset by hand.
    returnValue_.reset();
    return result;
}

} // namespace kv::agent::KevoLang
