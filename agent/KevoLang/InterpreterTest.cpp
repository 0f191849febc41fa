/*
 * Runs whole scripts through the interpreter against a table of fake primitives and checks what
 * they leave behind. Most tests call runProgram, which builds an Action, runs it once and copies
 * outcome, transcript, primitive calls and variables into a RunResult. A large table covers the
 * language row by row; further tests cover size and depth limits, transcript capping, cancellation
 * and time limits. The last test drives the visitor directly with randomly damaged programs, under
 * a watchdog thread that cancels runs which take too long.
 */
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"
#include "agent/KevoLang/Action.h"
#include "agent/KevoLang/tests/FakePrimitives.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

namespace kv::agent::KevoLang {
namespace {

using test::FakePrimitives;

// Holds everything a test may ask about after a run. The Action is local to runProgram and gone by
// the time a test looks, so its variables and call records are kept here as values, while the
// outcome record is shared. The kind is stored beside the record so that a test can compare the
// two.
struct RunResult {
    OutcomeType kind;
    std::shared_ptr<OutcomeV2> outcome;
    std::vector<std::string> messages;
    std::vector<std::string> calls;
    Dictionary variables;
    std::vector<std::string> unrolled;
    int64_t primitiveCalls;
};

RunResult runProgram(const std::string& code, RunOptions options = {},
                     std::shared_ptr<FakePrimitives> table = nullptr) {
    // Without a table from the caller, each run gets a new one, so the calls seen in one table row
    // cannot mix with those of another. A test that needs its own primitives, or wants to look at
    // the arguments afterwards, passes a table and keeps its pointer to it.
    if (!table)
        table = std::make_shared<FakePrimitives>();
    // Action::run prints to standard output when the console function is empty. A function that
    // does nothing keeps the test output free of script logs, while a console set by the caller is
    // left alone.
    if (!options.console)
        options.console = [](std::string_view) {};
    Action action(code, table, std::move(options));
    // The run has to come before the getters below, since they read state that the visitor builds
    // while it walks. The options were moved into the Action, so nothing after that point may use
    // them.
    auto [kind, outcome] = action.run();
    return {kind,
            outcome,
            outcome->messages(),
            table->callNames(),
            action.getAllVariables(),
            action.getUnrolledFunctionCalls(),
            action.getNumPrimitiveActionCalls()};
}

// Serves only as the text shown with a failed check: one transcript line per row, indented by two
// blanks.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += "  " + l + "\n";
    return out;
}

// True when every expected line appears in the transcript, in this order.
bool containsInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
    // One pass with one index is enough: i is the next expected line to find and moves on only at
    // an exact match of the whole line. Transcript {a, b, a} holds {a, a}, with i going 1, 1, 2,
    // but not {b, b}, where i stops at 1. Other lines may stand between the matches. An empty
    // expectation is met by any transcript, so a row without transcript lines checks nothing
    // there.
    std::size_t i = 0;
    for (const auto& m : messages)
        if (i < expected.size() && m == expected[i])
            ++i;
    return i == expected.size();
}

// One table row. Transcript and variables are partial checks, where unlisted lines and names are
// ignored, but calls must match the full list. The last field has a default so that only rows that
// need to rule out a line have to give it.
struct Case {
    const char* name;
    const char* code;
    OutcomeType result;
    std::vector<std::string> transcript;                        // lines that must appear, in order
    std::vector<std::string> calls;                             // primitive calls, in order
    std::vector<std::pair<std::string, std::string>> variables; // name -> description ("-" absent)
    std::vector<std::string> absent = {};                       // lines that must not appear
};

// One row per statement or expression behaviour: program text -> outcome, transcript,
// primitive calls and the variables left at the end.
TEST(Interpreter, Table) {
    // Expected lines quote the script as the interpreter reports it, so a statement that starts on
    // a new line often carries that line break inside the braces, as in {\nx = 5}. Loop rows are
    // built so that a wrong jump changes the number. In "break and continue" s takes 1, skips 2,
    // takes 3 and stops at 4, which gives 4. In "break ends only the switch" the first pass adds
    // 10 and the second 1 and 10, which gives 21; had break left the loop, n would be 0.
    const Case cases[] = {
        {"empty program", "", OutcomeType::success, {"Starting to step"}, {}, {}},
        {"declaration",
         "let a = 1",
         OutcomeType::success,
         {"Assigned {1} to variable {a}"},
         {},
         {{"a", "1"}}},
        {"binding without value fails",
         "var x: Int\nclick()",
         OutcomeType::failure,
         {"unable to parse {x: Int}"},
         {},
         {{"x", "-"}}},
        {"second binding without value",
         "let a = 1, b",
         OutcomeType::failure,
         {"Assigned {1} to variable {a}", "unable to parse {b}"},
         {},
         {{"a", "1"}}},
        {"nil declares nothing",
         "let x = nil",
         OutcomeType::success,
         {"Assigned {nil} to variable {x}"},
         {},
         {{"x", "-"}}},
        {"text concatenation", "let s = \"a\" + \"b\"", OutcomeType::success, {}, {}, {{"s", "\"ab\""}}},
        {"numbers do not add",
         "let n = 1 + 2",
         OutcomeType::failure,
         {"unable to parse {n = 1 + 2}"},
         {},
         {}},
        {"float literal is 32-bit",
         "let f = 2.5\nlet c = f > 1.5",
         OutcomeType::success,
         {},
         {},
         {{"f", "2.5"}, {"c", "true"}}},
        {"int compared with float has no value",
         "let c = 3 < 5.0",
         OutcomeType::failure,
         {"unable to parse {c = 3 < 5.0}"},
         {},
         {}},
        {"equality with nil",
         "let x = 1\nlet a = x == nil\nlet b = x != nil",
         OutcomeType::success,
         {},
         {},
         {{"a", "false"}, {"b", "true"}}},
        {"undefined in equality has no value",
         "let a = y == 1",
         OutcomeType::failure,
         {"unable to parse {a = y == 1}"},
         {},
         {}},
        {"list of values is not equatable",
         "let l = [1]\nlet a = l == l",
         OutcomeType::failure,
         {"unable to parse {a = l == l}"},
         {},
         {}},
        {"parentheses give their inner value",
         "let x = 2\nlet y = 1\nlet ok = (x > 1) && (y < 2)",
         OutcomeType::success,
         {},
         {},
         {{"ok", "true"}}},
        {"prefix minus and not",
         "let n = -5\nlet t = !false\nlet bad = !3",
         OutcomeType::failure,
         {"unable to parse {bad = !3}"},
         {},
         {{"n", "-5"}, {"t", "true"}}},
        {"integer literal forms",
         "let a = 0x10",
         OutcomeType::failure,
         {"unable to parse {a = 0x10}"},
         {},
         {}},
        {"assignment to an undeclared name",
         "y = 3",
         OutcomeType::success,
         {"Evaluating {y = 3}"},
         {},
         {{"y", "-"}}},
        {"assignment", "var x = 1\nx = 5", OutcomeType::success, {"Evaluating {\nx = 5}"}, {}, {{"x", "5"}}},
        {"compound assignment",
         "var n = 1\nn += 2\nvar s = \"a\"\ns -= \"b\"\nvar f = 1.5\nf -= 0.5",
         OutcomeType::success,
         {},
         {},
         {{"n", "3"}, {"s", "\"ab\""}, {"f", "1.0"}}},
        {"compound assignment overflow fails",
         "var n = 9223372036854775807\nn += 1",
         OutcomeType::failure,
         {"integer overflow in {\nn += 1}"},
         {},
         {{"n", "9223372036854775807"}}},
        {"string interpolation and escapes",
         "let n = 3\nlet s = \"n=\\(n) \\(undefined)x\\n\"",
         OutcomeType::success,
         {},
         {},
         {{"s", "\"n=3 x\\\\n\""}}},
        {"array literal drops values-less elements",
         "let a = [1, nil, undefinedName]",
         OutcomeType::success,
         {},
         {},
         {{"a", "[1, nil]"}}},
        {"dictionary key type from the first key",
         "let d = [\"a\": 1, 2: 3]\nlet e = [2: 3, \"a\": 1]",
         OutcomeType::success,
         {},
         {},
         {{"d", "[\"a\": 1]"}, {"e", "[2: 3]"}}},
        {"empty dictionary literal has no value",
         "let d = [:]",
         OutcomeType::failure,
         {"unable to parse {d = [:]}"},
         {},
         {}},
        {"subscript read and write",
         "var a = [1, 2, 3]\na[0] = 5\nlet b = a[2]\nvar d = [\"k\": 1]\nd[\"n\"] = 2\n"
         "let m = d[\"missing\"]",
         OutcomeType::failure,
         {"unable to parse {m = d[\"missing\"]}"},
         {},
         {{"a", "[5, 2, 3]"}, {"b", "3"}, {"d", "[\"k\": 1, \"n\": 2]"}}},
        {"subscript out of range fails",
         "var a = [1, 2, 3]\na[7] = 5\nclick()",
         OutcomeType::failure,
         {"unable to evaluate subscript call with {\na}"},
         {},
         {}},
        {"subscript key without value",
         "let a = [1]\nlet b = a[nope]",
         OutcomeType::failure,
         {"key could not be interpreted: {nope}", "unable to parse {b = a[nope]}"},
         {},
         {}},
        {"integer-keyed dictionary cannot be subscripted",
         "let m = [1: 2]\nlet v = m[1]",
         OutcomeType::failure,
         {"unable to evaluate subscript call with {m}"},
         {},
         {}},
        {"text members",
         "let s = \"a,b,,c\"\nlet c = s.contains(\"b,\")\nlet p = s.components(separatedBy: \",\")\n"
         "let q = s.split(separator: \",\")\nlet n = s.count",
         OutcomeType::failure,
         {"found member access declaration from {s.contains}", "unable to parse {n = s.count}"},
         {},
         {{"c", "true"}, {"p", "[\"a\", \"b\", \"\", \"c\"]"}, {"q", "[\"a\", \"b\", \"c\"]"}}},
        {"split resolves escapes, components does not",
         "let s = \"x\\ny\"\nlet a = s.split(separator: \"\\n\")\nlet b = s.components(separatedBy: \"\\n\")",
         OutcomeType::success,
         {},
         {},
         {{"a", "[\"x\\\\ny\"]"}, {"b", "[\"x\", \"y\"]"}}},
        {"list members",
         "var l = [1]\nl.append(2)\nlet n = l.count\nlet e = l.isEmpty\n"
         "let j = [\"a\", \"b\"].joined(separator: \"-\")",
         OutcomeType::success,
         {"found member access declaration from {\nl.append}"},
         {},
         {{"l", "[1, 2]"}, {"n", "2"}, {"e", "false"}, {"j", "\"a-b\""}}},
        {"append on a literal gives nothing",
         "let x = [1].append(2)",
         OutcomeType::failure,
         {"unable to parse {x = [1].append(2)}"},
         {},
         {}},
        {"dictionary members and String conversion",
         "let d = [\"k\": 1]\nlet k = [String](d.keys)\n"
         "let c = d.count\nlet v = [Int](5)",
         OutcomeType::success,
         {"found array declaration from {[String]}"},
         {},
         {{"k", "[\"k\"]"}, {"c", "1"}, {"v", "5"}}},
        {"conversions",
         "let a = Int(\"42\")\nlet b = Double(\"1e3\")\nlet c = Float(\"2.5\")\nlet d = Int(\" 42\")",
         OutcomeType::failure,
         {"unable to parse {d = Int(\" 42\")}"},
         {},
         {{"a", "42"}, {"b", "1000.0"}, {"c", "2.5"}}},
        {"primitive call and record",
         "click(x: 1, \"ok\")",
         OutcomeType::success,
         {"KevoLang executing: {click}", "clicked"},
         {"click"},
         {}},
        {"primitive value",
         "let t = getText()",
         OutcomeType::success,
         {"Assigned {hello} to variable {t}"},
         {"getText"},
         {{"t", "\"hello\""}}},
        {"empty value type gives no value",
         "let t = getUntyped()",
         OutcomeType::failure,
         {"unable to parse {t = getUntyped()}"},
         {"getUntyped"},
         {}},
        {"failed primitive stops later statements",
         "fail()\nclick()\nlet x = 1",
         OutcomeType::failure,
         {"failed"},
         {"fail"},
         {{"x", "-"}}},
        {"failed primitive in a declaration reports its own failure",
         "let x = fail()\nclick()",
         OutcomeType::failure,
         {"KevoLang executing: {fail}", "failed"},
         {"fail"},
         {{"x", "-"}},
         {"unable to parse {x = fail()}"}},
        {"failed primitive in a second binding reports its own failure",
         "let a = 1, b = fail()",
         OutcomeType::failure,
         {"Assigned {1} to variable {a}", "failed"},
         {"fail"},
         {{"a", "1"}, {"b", "-"}},
         {"unable to parse {b = fail()}"}},
        {"failed primitive still hands over its value",
         "let v = failWithValue()",
         OutcomeType::failure,
         {"failed", "Assigned {partial} to variable {v}"},
         {"failWithValue"},
         {{"v", "\"partial\""}}},
        {"try forgives a failure",
         "fail()\ntry click()\nclick()",
         OutcomeType::success,
         {"failed", "clicked"},
         {"fail", "click", "click"},
         {}},
        {"outcome kind result",
         "state()",
         OutcomeType::wrongState,
         {"state return wrongState"},
         {"state"},
         {}},
        {"bare value",
         "let l = bareList()",
         OutcomeType::success,
         {},
         {"bareList"},
         {{"l", "[\"a\", \"b\"]"}}},
        {"nested outcome fails the run",
         "let v = nested()",
         OutcomeType::failure,
         {"outer", "inner"},
         {"nested"},
         {}},
        {"a throwing primitive fails instead of crashing",
         "throws()",
         OutcomeType::failure,
         {"an unknown error occured: boom"},
         {"throws"},
         {}},
        {"missing primitive",
         "print(\"x\")\nclick()",
         OutcomeType::missingPrimitive,
         {"missing primitives"},
         {},
         {}},
        {"argument without value",
         "click(x: undefinedName)",
         OutcomeType::failure,
         {"unable to get arguments from {x: undefinedName}"},
         {},
         {}},
        {"do catch after failure",
         "do {\n  fail()\n} catch {\n  click()\n}",
         OutcomeType::success,
         {"detected do statement", "failed", "detected catch statement", "clicked"},
         {"fail", "click"},
         {}},
        {"do catch without failure",
         "do {\n  click()\n} catch {\n  fail()\n}",
         OutcomeType::success,
         {"detected catch statement"},
         {"click"},
         {}},
        {"stray token: the program does not run at all",
         "click()\n)\nclick()",
         OutcomeType::failure,
         {"syntax error at 2:1: unexpected text ')'", "the program has syntax errors and was not run"},
         {},
         {}},
        {"for loop over a list",
         "var s = 0\nfor x in [1, 2, 3] {\n  s += x\n}",
         OutcomeType::success,
         {},
         {},
         {{"s", "6"}, {"x", "-"}}},
        {"for loop over a number",
         "for x in 5 {\n}",
         OutcomeType::failure,
         {"For loop does not support {5 }"},
         {},
         {}},
        {"failure in a loop stops it",
         "for x in [1, 2, 3] {\n  click()\n  fail()\n}",
         OutcomeType::failure,
         {},
         {"click", "fail"},
         {}},
        {"loop body variables",
         "var last = 0\nfor x in [1, 2] {\n  var seen = x\n  last = seen\n}",
         OutcomeType::success,
         {},
         {},
         {{"last", "2"}, {"seen", "-"}}},
        {"for where clause",
         "var s = 0\nfor x in [1, 2, 3] where x > 1 {\n  s += x\n}",
         OutcomeType::success,
         {},
         {},
         {{"s", "5"}}},
        {"if else",
         "let x = 1\nif x > 1 {\n  click()\n} else {\n  getText()\n}",
         OutcomeType::success,
         {"Executing Else statement for {x > 1 }"},
         {"getText"},
         {}},
        {"if with every condition",
         "let a = true\nlet b = false\nif a, b {\n  click()\n}",
         OutcomeType::success,
         {},
         {},
         {},
         {"Executing If statement for {a, b }"}},
        {"non-Boolean condition fails",
         "if 1 {\n  click()\n} else {\n  click()\n}",
         OutcomeType::failure,
         {"Condition is not a Boolean: {1 }"},
         {},
         {}},
        {"optional binding",
         "if let v = getText() {\n  let w = v\n}\nif let u = undefined {\n} else {\n  click()\n}",
         OutcomeType::success,
         {"Assigned {hello} to variable {w}"},
         {"getText", "click"},
         {{"v", "-"}}},
        {"if let nil binds", "if let v = nil {\n  click()\n}", OutcomeType::success, {}, {"click"}, {}},
        {"case pattern condition fails",
         "if case .some(let v) = x {\n}",
         OutcomeType::failure,
         {"If conditions are not recognized: {case .some(let v) = x }"},
         {},
         {}},
        {"short-circuit and", "if false && click() {\n}", OutcomeType::success, {}, {}, {}},
        {"while loop", "var n = 0\nwhile n < 3 {\n  n += 1\n}", OutcomeType::success, {}, {}, {{"n", "3"}}},
        {"while with binding fails",
         "while let x = y {\n}",
         OutcomeType::failure,
         {"Inappropriate while loop condition: {let x = y }"},
         {},
         {}},
        {"break and continue",
         "var s = 0\nfor x in [1, 2, 3, 4] {\n  if x == 2 {\n    continue\n  }\n"
         "  if x == 4 {\n    break\n  }\n  s += x\n}",
         OutcomeType::success,
         {"Found continue statement"},
         {},
         {{"s", "4"}}},
        {"break outside a loop fails",
         "break\nclick()",
         OutcomeType::failure,
         {"break outside of a loop"},
         {},
         {}},
        {"continue outside a loop fails",
         "continue",
         OutcomeType::failure,
         {"continue outside of a loop"},
         {},
         {}},
        {"function call and return value",
         "func f() -> Int {\n  return 4\n}\nlet v = f()",
         OutcomeType::success,
         {"Declare function: {f}", "Returning value:4"},
         {},
         {{"v", "4"}}},
        {"return ends the function",
         "func f() -> Int {\n  return 1\n  click()\n}\nlet v = f()\nclick()",
         OutcomeType::success,
         {},
         {"click"},
         {{"v", "1"}}},
        {"return at top level ends the program",
         "click()\nreturn\nclick()",
         OutcomeType::success,
         {},
         {"click"},
         {}},
        {"pending return value does not leak",
         "func g() {\n  click()\n}\nfunc f() -> Int {\n  return 1\n}\n"
         "let a = f()\nlet b = g()",
         OutcomeType::failure,
         {"unable to parse {b = g()}"},
         {"click"},
         {{"a", "1"}}},
        {"arguments bind to parameter names",
         "func f(y: Int) -> Int {\n  return y\n}\nlet v = f(x: 3)",
         OutcomeType::success,
         {"Assigned value {3} to {y}"},
         {},
         {{"v", "3"}}},
        {"unlabelled parameter binds its inner name",
         "func f(_ name: String) -> String {\n  return name\n}\n"
         "let v = f(\"n\")",
         OutcomeType::success,
         {},
         {},
         {{"v", "\"n\""}}},
        {"default parameter value",
         "func f(a: Int = 9) -> Int {\n  return a\n}\nlet v = f()",
         OutcomeType::success,
         {},
         {},
         {{"v", "9"}}},
        {"function sees and changes globals",
         "var g = 1\nfunc f() {\n  g = 2\n}\nf()",
         OutcomeType::success,
         {},
         {},
         {{"g", "2"}}},
        {"call before declaration is missing",
         "f()\nfunc f() {\n}",
         OutcomeType::missingPrimitive,
         {"missing primitives"},
         {},
         {}},
        {"primitive wins over script function",
         "func click() {\n  fail()\n}\nclick()",
         OutcomeType::success,
         {"clicked"},
         {"click"},
         {}},
        {"runaway recursion fails",
         "func f() {\n  f()\n}\nf()",
         OutcomeType::failure,
         {"script function calls nested too deeply at {f}"},
         {},
         {}},
        {"guard runs else only when false",
         "guard true else {\n  fail()\n}\nguard false else {\n  click()\n}",
         OutcomeType::success,
         {"Executing guard else body for {false }"},
         {"click"},
         {}},
        {"guard binding stays visible",
         "guard let v = getText() else {\n  fail()\n}\nlet w = v",
         OutcomeType::success,
         {},
         {"getText"},
         {{"w", "\"hello\""}}},
        {"switch runs the matching case only",
         "let x = 2\nswitch x {\ncase 1:\n  fail()\ncase 2, 3:\n  click()\n"
         "default:\n  fail()\n}",
         OutcomeType::success,
         {},
         {"click"},
         {}},
        {"switch default",
         "switch \"z\" {\ncase \"a\":\n  fail()\ndefault:\n  click()\n}",
         OutcomeType::success,
         {},
         {"click"},
         {}},
        {"switch binding pattern is refused",
         "switch 1 {\ncase let v:\n  click()\n}",
         OutcomeType::failure,
         {"unsupported construct {let v}"},
         {},
         {}},
        {"break ends only the switch",
         "var n = 0\nfor x in [1, 2] {\n  switch x {\n  case 1:\n    break\n"
         "  default:\n    n += 1\n  }\n  n += 10\n}",
         OutcomeType::success,
         {},
         {},
         {{"n", "21"}}},
        {"repeat while",
         "var n = 0\nrepeat {\n  n += 1\n} while n < 3",
         OutcomeType::success,
         {},
         {},
         {{"n", "3"}}},
        {"repeat runs once when false",
         "var n = 0\nrepeat {\n  n += 1\n} while false",
         OutcomeType::success,
         {},
         {},
         {{"n", "1"}}},
        {"closure is not run",
         "let f = { click() }",
         OutcomeType::failure,
         {"unable to parse {f = { click() }}"},
         {},
         {}},
        {"closure statement is refused",
         "{ click() }",
         OutcomeType::failure,
         {"unsupported construct {{ click() }}"},
         {},
         {}},
        {"type declaration is refused",
         "struct S {\n  func f() {}\n}",
         OutcomeType::failure,
         {"unsupported construct {struct S {\n  func f() {}\n}}"},
         {},
         {}},
        {"unfolded chain is refused",
         "let x = 1\nx < 2 < 3",
         OutcomeType::failure,
         {"unsupported construct {\nx < 2 < 3}"},
         {},
         {}},
        {"try inside an expression has no value",
         "let t = try getText()",
         OutcomeType::failure,
         {"unable to parse {t = try getText()}"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        // The trace adds the row's name and its program to any failure below, as all rows share
        // the same checks.
        SCOPED_TRACE(std::string(c.name) + "\n" + c.code);
        RunResult r = runProgram(c.code);
        EXPECT_EQ(r.kind, c.result) << joined(r.messages);
        // The kind comes back twice, once in the returned pair and once inside the record. Both
        // are checked, so they cannot drift apart without a row failing.
        EXPECT_EQ(r.outcome->result(), c.result);
        EXPECT_TRUE(containsInOrder(r.messages, c.transcript)) << joined(r.messages);
        // Lines are looked up one at a time, so each of them must be missing on its own. These
        // rows guard against a second, misleading message, such as "unable to parse" after a
        // primitive that has already reported its own failure.
        for (const auto& line : c.absent)
            EXPECT_FALSE(containsInOrder(r.messages, {line})) << line;
        // Exact comparison, order included. For a row with an empty list this proves that no
        // primitive was recorded, which is how the rows with a trailing click() show that a failed
        // program stopped.
        EXPECT_EQ(r.calls, c.calls);
        for (const auto& [name, expected] : c.variables) {
            // A missing variable gives a null pointer and is written as "-". Texts are shown with
            // quotes, so the text "5" and the number 5 cannot be confused, and a text holding a
            // dash would not look like a missing name either.
            const Value* v = r.variables.find(name);
            EXPECT_EQ(v ? debugDescription(*v) : std::string("-"), expected) << name;
        }
    }
}

// Builds the oversized programs below. The full size is reserved first, since some of them repeat
// a unit 100,000 times. The count must not be negative, because it is converted to an unsigned
// size.
std::string repeated(std::string_view unit, int times) {
    std::string out;
    out.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Programs that used to crash the process, report success for what they never ran, or grow
// without end: each fails with a message that says why, and the test process lives on.
TEST(Interpreter, HostileProgramsFailClearly) {
    // The message is only a part of a line, so a row need not quote an offending expression that
    // is thousands of characters long. The calls also decide the expected result: an empty list,
    // the default, means that the run must fail.
    struct Case {
        const char* name;
        std::string code;
        std::string message; // a substring of some transcript line
        std::vector<std::string> calls = {};
        int maxCallDepth = 200;
    };
    // This prefix leaves the loop body open on purpose; each row that uses it adds one statement
    // that nests the value deeper, and then the closing brace. With a limit of 200 levels the run
    // should fail after about 200 passes, so the 100,000 is only an upper end that keeps the loop
    // finite.
    const std::string loop100k = "var i = 0\nwhile i < 100000 {\n  i += 1\n";
    // The printing row sits exactly on the limit: [1] is one level and 199 passes wrap it 199
    // times, which makes 200, so it must still work. The doubling rows begin with 2 bytes and
    // reach 16777216 after 23 doublings; the message says "larger than", so the next doubling is
    // the one to fail. The last row sets the call depth to 1 << 30, far out of reach, so that a
    // different guard has to stop the recursion.
    const Case cases[] = {
        {"chain of 100,000 &&", "let x = true" + repeated(" && true", 100000) + "\nclick()",
         "expression has too many operators (more than 1000)"},
        {"18,000 + terms", "let x = \"a\"" + repeated(" + \"a\"", 18000) + "\nclick()",
         "expression has too many operators"},
        {"59,000 nested ?:", "let x = " + repeated("true ? 1 : ", 59000) + "2\nclick()",
         "expression has too many operators"},
        {"17,000 member accesses", "let x = a" + repeated(".b", 17000) + "\nclick()",
         "expression nested too deeply (more than 1000 levels)"},
        {"18,000 subscripts", "let x = a" + repeated("[0]", 18000) + "\nclick()",
         "expression nested too deeply"},
        {"array nested 100,000 deep at run time", "var a = [1]\n" + loop100k + "  a = [a]\n}\nclick()",
         "value nested deeper than 200 levels in {[a]}"},
        {"dictionary nested 100,000 deep at run time",
         "var d = [\"k\": 1]\n" + loop100k + "  d = [\"k\": d]\n}\nclick()",
         "value nested deeper than 200 levels in {[\"k\": d]}"},
        {"array nested by append", "var a = [1]\n" + loop100k + "  a.append(a)\n}\nclick()",
         "value nested deeper than 200 levels in {a.append}"},
        {"dictionary nested by subscript store",
         "var d = [\"k\": 1]\n" + loop100k + "  d[\"k\"] = d\n}\nclick()",
         "value nested deeper than 200 levels in {d[\"k\"]}"},
        {"printing a value nested to the limit still works",
         "var a = [1]\nvar i = 0\nwhile i < 199 {\n  a = [a]\n  i += 1\n}\nlet t = \"\\(a)\"\nclick(at: t)",
         "KevoLang executing: {click}",
         {"click"}},
        {"text doubling itself", "var s = \"ab\"\nwhile true {\n  s += s\n}\nclick()",
         "value larger than 16777216 bytes or elements in {s += s}"},
        {"text doubling by concatenation", "var s = \"ab\"\nwhile true {\n  s = s + s\n}\nclick()",
         "value larger than 16777216 bytes or elements in {s + s}"},
        {"text doubling by interpolation", "var s = \"ab\"\nwhile true {\n  s = \"\\(s)\\(s)\"\n}\nclick()",
         "value larger than 16777216 bytes or elements"},
        {"70 nested parentheses in a function body",
         "func f() {\n  let x = " + repeated("(", 70) + "1" + repeated(")", 70) + "\n}\nclick()",
         "the program has syntax errors and was not run"},
        {"interpolation nested past the limit",
         "let s = " + repeated("\"\\(", 70) + "1" + repeated(")\"", 70) + "\nclick(at: s)",
         "the program has syntax errors and was not run"},
        {"recursion stopped by the stack, not a count",
         "func f() {\n  f()\n}\nf()\nclick()",
         "program nested too deeply to run at {f()}",
         {},
         1 << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        // Only the call depth varies between rows. No cancellation or time limit is set here, so
        // the endless `while true` rows end only because a size limit stops them.
        options.maxCallDepth = c.maxCallDepth;
        RunResult r = runProgram(c.code, options);
        bool found = false;
        for (const auto& m : r.messages)
            found = found || m.find(c.message) != std::string::npos;
        // A failing row prints at most the last five messages, as a transcript here can be very
        // long. The minimum with the real size keeps the start iterator from moving in front of
        // begin() when there are fewer than five.
        EXPECT_TRUE(found) << joined(
            {r.messages.end() - std::min<std::ptrdiff_t>(5, std::ssize(r.messages)), r.messages.end()});
        // Each program ends with a click. A row that expects no calls must therefore fail before
        // it gets there, and a recorded click would show that the program went on after its error.
        EXPECT_EQ(r.kind, c.calls.empty() ? OutcomeType::failure : OutcomeType::success);
        EXPECT_EQ(r.calls, c.calls);
    }
}

// A busy loop that reports every pass keeps the first and last lines of its transcript and
// says how many it dropped between them.
TEST(Interpreter, TranscriptOfABusyLoopIsCapped) {
    // Each of the 30,000 passes reports at least its assignment, so the transcript has far more
    // lines than the test wants kept. The click at the end gives a known last line.
    RunResult r = runProgram("var i = 0\nwhile i < 30000 {\n  i += 1\n}\nclick()");
    EXPECT_EQ(r.kind, OutcomeType::success);
    // The bound is one block of kept lines from the start, one from the end, and a single line
    // between them that reports the gap.
    ASSERT_LE(r.messages.size(), 2 * CappedLog::kDefaultKeep + 1);
    EXPECT_EQ(r.messages.front(), "Starting to step");
    EXPECT_EQ(r.messages.back(), "clicked");
    std::size_t gaps = 0;
    // The comparison gives 0 or 1, so the sum counts the gap lines. Exactly one must exist: none
    // would mean that lines vanished without notice, and more would mean that the notices pile up
    // as the loop goes on.
    for (const auto& m : r.messages)
        gaps += m.find(" messages dropped ...") != std::string::npos;
    EXPECT_EQ(gaps, 1u);
}

// Here the transcript is compared as a whole, unlike in the table, so this also pins that an empty
// program adds no other line. A run that never sets a return value reports the text "N/A" with the
// type name "string".
TEST(Interpreter, EmptyProgramTranscriptAndReturnValue) {
    RunResult r = runProgram("");
    EXPECT_EQ(r.messages, (std::vector<std::string>{"Starting to step"}));
    EXPECT_EQ(*r.outcome->returnValue().string(), "N/A");
    EXPECT_EQ(r.outcome->returnValueType(), "string");
}

// A primitive acts on the outside world, so evaluating an operand twice, say once for its type and
// once for its value, would carry out the action twice. Each program puts its single call into an
// operand, a dictionary value or a dictionary key and counts how often it ran.
TEST(Interpreter, PrimitiveRunsOncePerCallExpression) {
    struct Case {
        const char* code;
        int expectedCalls;
    };
    const Case cases[] = {
        {"let t = getNumber() < 10", 1},
        {"let t = getDouble() < 10", 1},
        {"var s = \"a\"\ns += getText()", 1},
        {"let t = getText() == \"x\"", 1},
        {"let v = [\"k\": getNumber()][\"k\"]", 1},
        {"let v = [getText(): 1, \"z\": 2]", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        RunResult r = runProgram(c.code);
        // Only the number of calls is checked and not the outcome, because some of these
        // expressions may have no value, for example a comparison that mixes number types.
        EXPECT_EQ(static_cast<int>(r.calls.size()), c.expectedCalls);
    }
}

TEST(Interpreter, ValueTextTruncation) {
    // Checks both sides of the cut. Of 300 characters the message shows the first 100 and then the
    // marker, while the text below of exactly 100 characters must appear whole and without a
    // marker. An off-by-one in the length test would break the second case.
    std::string longText(300, 'x');
    RunResult r = runProgram("let t = \"" + longText + "\"");
    EXPECT_TRUE(containsInOrder(r.messages,
                                {"Assigned {" + std::string(100, 'x') + "...(truncated)} to variable {t}"}));
    std::string exact(100, 'y');
    r = runProgram("let t = \"" + exact + "\"");
    EXPECT_TRUE(containsInOrder(r.messages, {"Assigned {" + exact + "} to variable {t}"}));
}

TEST(Interpreter, CallRecordsAndArgumentDictionary) {
    // The test makes its own table so that it can read the recorded arguments after the run, and
    // not just the names of the calls.
    auto table = std::make_shared<FakePrimitives>();
    RunOptions options;
    options.userConfirm = Value("approve");
    RunResult r = runProgram("click(x: 1, \"ok\")\nlet n = Int(\"3\")", options, table);
    // An argument without a label has an empty name, hence ": ok" in the record and the key "" in
    // the dictionary below. The Int conversion is recorded as a call as well but is not a
    // primitive, so there are two records and a primitive count of one.
    EXPECT_EQ(r.unrolled, (std::vector<std::string>{"click(x: 1, : ok)", "Int(: 3)"}));
    EXPECT_EQ(r.primitiveCalls, 1);
    auto calls = table->calls();
    ASSERT_EQ(calls.size(), 1u);
    const Dictionary& args = calls[0].second;
    EXPECT_EQ(*args.find("x")->get<int64_t>(), 1);
    EXPECT_EQ(*args.find("")->string(), "ok");
    // The script never passes this argument. The interpreter adds the userConfirm value from the
    // options under this name, and yet the record above does not list it.
    EXPECT_EQ(*args.find("confirmFunction")->string(), "approve");
}

TEST(Interpreter, UserCancellationStopsBeforeTheNextCall) {
    // The run's flag is the one its options give (the agent's isCancelling). Whether the primitive
    // that saw the user take over finished or gave up itself, the run ends on the user's cancel.
    for (OutcomeType returned : {OutcomeType::success, OutcomeType::canceled}) {
        SCOPED_TRACE(std::string(caseName(returned)));
        platform::CancellationFlag flag;
        auto table = std::make_shared<FakePrimitives>();
        // The primitive sets the flag while it is running, as if the user stepped in during the
        // call, and then returns either success or canceled. The lambda holds a reference to the
        // flag, which is declared before the run and outlives it.
        table->add("stop", [&flag, returned](const Dictionary&) {
            flag = true;
            return Value(OutcomeV2::make(returned, {"wait canceled"}));
        });
        RunOptions options;
        options.cancelFlag = &flag;
        // Both a primitive call and a loop follow the stop, so a run that noticed the flag late
        // would leave a second call in the list.
        RunResult r = runProgram("stop()\nclick()\nfor x in [1] {\n}", options, table);
        EXPECT_EQ(r.kind, OutcomeType::canceled);
        ASSERT_FALSE(r.messages.empty());
        // The cancel message must be the last line, so nothing may be reported after it, whichever
        // result the primitive gave.
        EXPECT_EQ(r.messages.back(), "Cancelled by user");
        EXPECT_EQ(r.calls, (std::vector<std::string>{"stop"}));
    }
}

TEST(Interpreter, CancellingAHangingPrimitiveEndsTheRun) {
    auto table = std::make_shared<FakePrimitives>();
    // The run returns while the primitive is still waiting, so the flag that ends the wait may be
    // read after this function's own variables are gone. Sharing ownership with the lambda keeps
    // it alive until then.
    auto release = std::make_shared<std::atomic<bool>>(false);
    platform::CancellationSource source;
    table->add("hang", [release, &source](const Dictionary&) {
        // Cancelling from inside the call makes sure that the primitive is already running when
        // the request arrives. It then waits until the test releases it, and the test does so only
        // after the run has returned. If the run waited for the primitive to finish, the test
        // would hang here.
        source.cancel();
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Value(OutcomeV2::make(OutcomeType::success, {"late"}));
    });
    RunOptions options;
    options.cancellation = source.token();
    options.cancelGrace = std::chrono::milliseconds(0); // left behind at once
    RunResult r = runProgram("hang()\nclick()", options, table);
    *release = true;
    EXPECT_EQ(r.kind, OutcomeType::canceled);
    EXPECT_TRUE(containsInOrder(r.messages, {"KevoLang executing: {hang}", "Cancelled by user"}));
    // The primitive's own result must not reach the transcript, since the run had given up on the
    // call before it returned. The messages were copied before the release, so this check does not
    // depend on timing.
    EXPECT_FALSE(containsInOrder(r.messages, {"late"}));
}

TEST(Interpreter, TimeLimitMeasuresTheRunItself) {
    // Time moves only when a test advances this clock, so the limits are checked exactly and
    // without real waiting.
    platform::FakeClock clock;
    auto table = std::make_shared<FakePrimitives>();
    table->add("slow", [&clock](const Dictionary&) {
        // The time passes inside the call. The third call starts at 50 s and ends at 75 s, and is
        // still recorded; the limit takes effect when the next call is due, which is why three
        // calls are expected and not two.
        clock.advance(std::chrono::seconds(25));
        return Value(OutcomeV2::make(OutcomeType::success, {}));
    });
    RunOptions options;
    options.clock = &clock;
    options.timeLimitSeconds = 60;
    // 0 s, 25 s, 50 s: within the limit; at 75 s the fourth call times out.
    RunResult r = runProgram("slow()\nslow()\nslow()\nslow()\nclick()", options, table);
    EXPECT_EQ(r.kind, OutcomeType::timeout);
    EXPECT_EQ(r.calls.size(), 3u);
    EXPECT_TRUE(containsInOrder(r.messages, {"action reaches maximumTime 60.0, quit."}));

    // Time that passed before the run started does not count.
    clock.advance(std::chrono::seconds(500));
    RunOptions again;
    again.clock = &clock;
    again.timeLimitSeconds = 60;
    // The clock has moved on by 575 s in total by now. If the limit were compared with the clock
    // itself and not with the time since the start of this run, a single click would already time
    // out.
    RunResult fresh = runProgram("click()", again);
    EXPECT_EQ(fresh.kind, OutcomeType::success);

    // Without a limit a long run never times out.
    RunOptions unlimited;
    unlimited.clock = &clock;
    // Five calls take 125 s, more than twice the limit used above, so a limit that applied by
    // default at that length would show up here.
    RunResult longRun = runProgram("slow()\nslow()\nslow()\nslow()\nslow()", unlimited, table);
    EXPECT_EQ(longRun.kind, OutcomeType::success);
}

TEST(Interpreter, EndlessLoopStopsOnCancellation) {
    platform::CancellationSource source;
    auto table = std::make_shared<FakePrimitives>();
    int calls = 0;
    table->add("tick", [&](const Dictionary&) {
        // The call that cancels still returns success like the others, so it is the interpreter,
        // and not the primitive, that has to end the loop. The count of exactly 50 shows that no
        // further call began once the token was cancelled.
        if (++calls == 50)
            source.cancel();
        return Value(OutcomeV2::make(OutcomeType::success, {}));
    });
    RunOptions options;
    options.cancellation = source.token();
    RunResult r = runProgram("while true {\n  tick()\n}", options, table);
    EXPECT_EQ(r.kind, OutcomeType::canceled);
    EXPECT_EQ(calls, 50);
}

// Mutated programs run against a real table until they end or a watchdog cancels them: whatever
// the text, the run ends with an outcome and the scopes it opened are closed again.
TEST(Interpreter, MutatedProgramsRunToAnEnd) {
    // Fragments to insert into the sample: keywords, operators, literals and whole calls. Some are
    // left open on purpose, such as "f(" and ".append(", so that both the parser's error handling
    // and the running of odd but valid programs are exercised.
    const std::vector<std::string> pieces{
        "let",         "var",      "func",      "if",          "else",   "for",  "in",      "while",
        "return",      "break",    "continue",  "guard",       "switch", "case", "default", ":",
        "repeat",      "do",       "catch",     "try",         "{",      "}",    "(",       ")",
        "[",           "]",        ",",         ".",           "=",      "==",   "+=",      "-=",
        "+",           "-",        "!",         "&&",          "||",     "<",    "x",       "y",
        "d",           "click()",  "getText()", "getNumber()", "fail()", "f(",   "Int(",    "\"s\"",
        "\"a\\(x)b\"", "nil",      "true",      "\n",          " ",      ";",    "[:]",     "[1, 2]",
        "[\"k\": 1]",  ".append(", ".count",    "[0]",         "\"k\"",  "1",    "2.5"};
    // Mutations start from a program that uses many constructs, since a few small edits often
    // leave most of it intact and so reach the interpreter and not just the parser. Unchanged, it
    // ends by itself: f(1) calls f(2), which returns 2, and n climbs to 3 and is counted down to 0
    // again. A small edit to a condition or a step can make a loop or the recursion endless, which
    // the watchdog below allows for.
    const std::string sample =
        "var n = 0\nvar l = [1, 2]\nvar d = [\"k\": 1]\n"
        "func f(_ y: Int) -> Int {\n  if y > 1 { return y }\n  return f(y: 2)\n}\n"
        "while n < 3 {\n  n += 1\n  l.append(n)\n  if n == 2 { continue }\n  click()\n}\n"
        "for x in l where x > 1 {\n  d[\"k\"] = x\n  let t = getText() + \"\\(x)\"\n}\n"
        "do {\n  try fail()\n} catch {\n  let z = f(1)\n}\nguard n > 0 else { break }\n"
        "switch n {\ncase 3:\n  click()\ndefault:\n  fail()\n}\nrepeat { n -= 1 } while n > 0\n";
    // The fixed seed gives the same programs each time the same build runs, so a failing iteration
    // can be repeated.
    std::mt19937 rng(2024);
    auto table = std::make_shared<FakePrimitives>();
    for (int iteration = 0; iteration < 600; ++iteration) {
        std::string code = sample;
        // Makes one to six edits. The loop also stops once the text is empty, because the next
        // position is taken modulo its size and that must not be zero.
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0 && !code.empty(); --n) {
            std::size_t at = rng() % code.size();
            switch (rng() % 3) {
            case 0:
                // The position is inside the text and erase stops at its end, so asking for up to
                // five characters near the end just removes fewer.
                code.erase(at, 1 + rng() % 5);
                break;
            case 1:
                code.insert(at, pieces[rng() % pieces.size()]);
                break;
            default:
                // Copies up to twelve characters from one place in the program to another. substr
                // makes a separate string first, so the insertion does not read from the text that
                // it is changing.
                code.insert(at, code.substr(rng() % code.size(), 1 + rng() % 12));
                break;
            }
        }
        // Prints the mutated program with any failure, as the iteration number alone would not
        // show what was run.
        SCOPED_TRACE(code);
        platform::CancellationSource source;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // Waits until the run is done or 20 ms have passed, and cancels only in the second
            // case. The flag is tested before waiting and after each wake-up, so a run that ends
            // before this thread starts to wait is not missed and a wake-up without cause does no
            // harm.
            if (!finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
                source.cancel();
        });
        RunOptions options;
        options.cancellation = source.token();
        // With no grace period, a cancelled run does not wait for a primitive that is still busy,
        // which keeps 600 iterations short.
        options.cancelGrace = std::chrono::milliseconds(0);
        options.console = [](std::string_view) {};
        auto tree = parse(code);
        // The visitor is used directly because the scope depth checked below is not offered by
        // Action. It works on the tree held by the local above, which must stay alive as long as
        // the visitor does.
        ASTVisitor visitor(*tree, table, options);
        visitor.walk();
        {
            // The flag is set under the mutex that the watchdog waits with. The inner block
            // releases it before the join: if it were still held there, the watchdog could never
            // get it back and neither thread would go on.
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        // The watchdog uses this iteration's mutex, flag and source, so it must end before they go
        // away. The join also has to stand before the ASSERT, which returns from the test when it
        // fails and would otherwise destroy a thread that is still joinable, ending the process.
        watchdog.join();
        ASSERT_NE(visitor.lastOutcomeV2(), nullptr);
        // Only the outermost scope may be left. Whether the run ended normally, by an error or by
        // cancellation in the middle of nested blocks and function calls, each scope that it
        // opened must have been closed again.
        EXPECT_EQ(visitor.scopeManager().depth(), 1u);
    }
}

} // namespace
} // namespace kv::agent::KevoLang
