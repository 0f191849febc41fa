/*
 * Checks SyntaxChecker::check() against a table of code snippets, each with the outcome it must
 * give. One loop runs every row, comparing the kind first and then, for a success, the function
 * name and the labelled arguments. The rows also pin down which calls are passed over, such as
 * those inside arguments, closures or a declaration's try.
 */
#include "agent/Orchestration/SyntaxChecker.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using Checker = ActionOrchestration::SyntaxChecker;
using Kind = Checker::ParseOutcome::Kind;
using Arguments = std::map<std::string, Checker::ArgumentValue>;

TEST(SyntaxChecker, Table) {
    // function and arguments have defaults, so rows that expect no success stop after the kind.
    struct Case {
        const char* name;
        std::string code;
        Kind kind;
        std::string function = {};
        Arguments arguments = {};
    };
    // Values are written as int64_t or std::string to fix the alternative of the variant. Equality
    // compares the alternative before the value, so an integer 0, false and an empty text are
    // three different results. Rows with two calls show that the later one replaces the outcome
    // entirely: an incorrect call after a good one leaves no setting behind.
    const Case cases[] = {
        {"empty text", "", Kind::unknown},
        {"no call", "let x = 1\nx + 2", Kind::unknown},
        {"plain call with literals",
         "click(x: 10, y: \"done\", on: true)",
         Kind::success,
         "click",
         {{"x", int64_t{10}}, {"y", std::string("done")}, {"on", true}}},
        {"member access", "app.click(x: 1)", Kind::incorrect},
        {"a call of a call", "make()(x: 1)", Kind::incorrect},
        {"two calls: the second counts",
         "first(a: 1)\nsecond(b: 2)",
         Kind::success,
         "second",
         {{"b", int64_t{2}}}},
        {"incorrect after success", "first(a: 1)\nobj.second()", Kind::incorrect},
        {"hexadecimal literal reads as 0", "f(n: 0x10)", Kind::success, "f", {{"n", int64_t{0}}}},
        {"digit separators read as 0", "f(n: 1_000)", Kind::success, "f", {{"n", int64_t{0}}}},
        {"a negative number is no literal", "f(n: -5)", Kind::success, "f", {{"n", std::string()}}},
        {"other expressions give empty text",
         "f(a: 1.5, b: v, c: [1], d: g(x: 1))",
         Kind::success,
         "f",
         {{"a", std::string()}, {"b", std::string()}, {"c", std::string()}, {"d", std::string()}}},
        {"false and escapes as written",
         "f(b: false, s: \"a\\\"b\")",
         Kind::success,
         "f",
         {{"b", false}, {"s", std::string("a\\\"b")}}},
        {"unlabelled arguments are left out", "f(1, \"x\")", Kind::success, "f", {}},
        {"a repeated label keeps the later value", "f(a: 1, a: 2)", Kind::success, "f", {{"a", int64_t{2}}}},
        {"nested calls are not examined",
         "outer(a: inner(b: 1))",
         Kind::success,
         "outer",
         {{"a", std::string()}}},
        {"calls in a trailing closure are not examined",
         "outer(a: 1) { obj.m() }",
         Kind::success,
         "outer",
         {{"a", int64_t{1}}}},
        {"declaration with a plain call",
         "let r = fetch(url: \"u\")",
         Kind::success,
         "fetch",
         {{"url", std::string("u")}}},
        {"try in a declaration leaves the outcome",
         "first(a: 1)\nlet r = try fetch(url: \"u\")",
         Kind::success,
         "first",
         {{"a", int64_t{1}}}},
        {"await in a declaration leaves the outcome", "let r = await fetch(url: \"u\")", Kind::unknown},
        {"try in a statement is examined",
         "try fetch(url: \"u\")",
         Kind::success,
         "fetch",
         {{"url", std::string("u")}}},
        {"await in a statement is examined",
         "await fetch(n: 3)",
         Kind::success,
         "fetch",
         {{"n", int64_t{3}}}},
        {"call inside a function body", "func go() { run(n: 1) }", Kind::success, "run", {{"n", int64_t{1}}}},
    };
    for (const auto& c : cases) {
        const auto outcome = Checker::check(c.code);
        // The row's name is streamed into each check, since all rows share one test and a failure
        // would not otherwise tell which snippet it came from.
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        if (c.kind != Kind::success) {
            // Outcomes other than success must carry no setting, and there is nothing further to
            // compare.
            EXPECT_FALSE(outcome.setting) << c.name;
            continue;
        }
        // ASSERT leaves the test at once, where EXPECT would go on and read an empty optional in
        // the next lines. The rows after a failing one are then not run.
        ASSERT_TRUE(outcome.setting) << c.name;
        EXPECT_EQ(outcome.setting->name, c.function) << c.name;
        EXPECT_EQ(outcome.setting->arguments, c.arguments) << c.name;
    }
}

} // namespace
} // namespace kv::agent
