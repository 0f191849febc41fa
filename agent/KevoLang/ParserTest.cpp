/*
 * Checks the parser from both ends: exact trees, node texts, folding and positions for small
 * programs, then bounds and survival for huge or random ones. Most tests hand a source string to
 * parse() and read the tree through root(), children, text() and dump(), so they depend on the
 * child order and the dump format. Malformed input is judged by the first diagnostic, sometimes
 * with a recovery node in the dump. The last two tests go beyond parsing: one walks the cut tree
 * with an extractor, the other runs each program as an Action under a token cancelled beforehand.
 */
#include "agent/KevoLang/Parser.h"
#include "agent/KevoLang/Action.h"
#include "agent/KevoLang/Inspection.h"

#include <gtest/gtest.h>

#include <random>

namespace kv::agent::KevoLang {
namespace {

TEST(Parser, GoldenTree) {
    auto tree = parse("let a = 1 + 2 * 3 // sum\nif a > 1 { click(at: \"OK\", 3) } else { x = y ? 1 : 2 }\n"
                      "for v in list where v != nil {\n  list.append(\"\\(v)\")\n}\n");
    // The lone '-' under PatternBinding is an empty child slot, here between the pattern and the
    // initializer. Slots that hold nothing still count, so code that reads children by index finds
    // the initializer at 2 with or without them.
    const char* expected = R"TREE(SourceFile
  VariableDecl 'let'
    PatternBinding
      IdentifierPattern 'a' "a"
      -
      InfixOperatorExpr
        IntegerLiteral '1' "1"
        BinaryOperator '+' "+"
        InfixOperatorExpr
          IntegerLiteral '2' "2"
          BinaryOperator '*' "*"
          IntegerLiteral '3' "3"
  IfStmt
    ConditionList
      InfixOperatorExpr
        IdentifierExpr 'a' "a"
        BinaryOperator '>' ">"
        IntegerLiteral '1' "1"
    CodeBlock
      CallExpr
        IdentifierExpr 'click' "click"
        ArgumentList
          Argument 'at'
            StringLiteral '"OK"'
              StringSegment "OK"
          Argument
            IntegerLiteral '3' "3"
    CodeBlock
      InfixOperatorExpr
        IdentifierExpr 'x' "x"
        AssignmentOperator '=' "="
        TernaryExpr '?'
          IdentifierExpr 'y' "y"
          IntegerLiteral '1' "1"
          IntegerLiteral '2' "2"
  ForStmt
    IdentifierPattern 'v' "v"
    IdentifierExpr 'list' "list"
    InfixOperatorExpr
      IdentifierExpr 'v' "v"
      BinaryOperator '!=' "!="
      NilLiteral 'nil' "nil"
    CodeBlock
      CallExpr
        MemberAccessExpr 'append'
          IdentifierExpr 'list' "list"
        ArgumentList
          Argument
            StringLiteral '"\(v)"'
              ArgumentList
                Argument
                  IdentifierExpr 'v' "v"
)TREE";
    EXPECT_EQ(tree->dump(), expected);
    // The dump alone would not show a stray complaint about valid input, so the empty list is
    // checked separately.
    EXPECT_TRUE(tree->diagnostics().empty());
}

TEST(Parser, NodeTextsKeepTheirTrivia) {
    auto tree = parse("let x = 1 // one\nfor a in 5 {\n}\nvar y: Int");
    const Node* root = tree->root();
    ASSERT_EQ(root->children.size(), 3u);
    // text() keeps the comment that trails on the same line but not the newline after it.
    EXPECT_EQ(tree->text(root->children[0]), "let x = 1 // one");
    // Child 1 of the loop is the sequence after 'in'; its text keeps the space before the brace,
    // which trimmedText() would drop.
    EXPECT_EQ(tree->text(root->children[1]->child(1)), "5 ");
    EXPECT_EQ(tree->text(root->children[2]->child(0)), "y: Int");
    EXPECT_EQ(tree->trimmedText(root->children[2]), "var y: Int");
}

TEST(Parser, OperatorPrecedenceAndFolding) {
    struct Case {
        const char* code;
        const char* rootKind; // kind of the statement
        bool foldingFails;
    };
    const Case cases[] = {
        {"a = b + c * d", "InfixOperatorExpr", false}, {"a = b ?? c ?? d", "InfixOperatorExpr", false},
        {"a < b < c", "SequenceExpr", true},           {"a == b && c != d || e", "InfixOperatorExpr", false},
        {"x = y as? Int", "InfixOperatorExpr", false}, {"r = 0..<n", "InfixOperatorExpr", false},
        {"a ..< b ..< c", "SequenceExpr", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto tree = parse(c.code);
        // Guards the children[0] access below; an ASSERT leaves the whole test, so later cases are
        // not tried after it fails.
        ASSERT_FALSE(tree->root()->children.empty());
        EXPECT_EQ(kindName(tree->root()->children[0]->kind), c.rootKind);
        EXPECT_EQ(tree->foldingFailed(), c.foldingFails);
    }
    // Right associativity of assignment: a = (b = c).
    auto tree = parse("a = b = c");
    const Node* top = tree->root()->children[0];
    // An infix node holds left operand, operator, right operand, so child(2) is the right side.
    // Grouping to the left would give just "c" here.
    EXPECT_EQ(tree->trimmedText(top->child(2)), "b = c");
    // Left associativity: (a - b) - c.
    tree = parse("x = a - b - c");
    // child(2) is everything right of '=', and its child(0) is the left operand of the outer
    // minus. Grouping to the right would make that "a" alone.
    EXPECT_EQ(tree->trimmedText(tree->root()->children[0]->child(2)->child(0)), "a - b");
}

TEST(Parser, MalformedInputGivesDiagnosticsAndRecoveryNodes) {
    struct Case {
        const char* code;
        const char* diagnostic; // a substring of the first diagnostic
        // Null where the case checks the message only; otherwise this kind name must occur
        // somewhere in the dump.
        const char* recoveryKind;
    };
    const Case cases[] = {
        {"let x =", "expected expression", "Missing"},
        {"click(x: 1", "expected ')'", "Missing"},
        {"if x {\n click()", "expected '}'", "Missing"},
        {"click()\n)\nclick()", "unexpected text ')'", "Unexpected"},
        {"let s = \"abc", "unterminated string literal", nullptr},
        {"let a = [1, 2", "expected ']'", "Missing"},
        {"func f( { }", "expected ':'", nullptr},
        {"for in x { }", "expected pattern", "Missing"},
        {"let x = 1 2", "consecutive statements", nullptr},
        {"switch x {\n click()\n}", "must be covered by a 'case'", "Unexpected"},
        {"guard x { }", "expected 'else'", nullptr},
        {"a.", "expected a member name", nullptr},
        {"click()\n/* never closed\nclick()", "unterminated '/*' comment", nullptr},
        {"click() /* /* nested */ only one closed\nclick()", "unterminated '/*' comment", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto tree = parse(c.code);
        ASSERT_FALSE(tree->diagnostics().empty());
        // Only the first diagnostic is compared, so follow-up reports after recovery may change
        // freely, but an earlier new one breaks the case.
        EXPECT_NE(tree->diagnostics()[0].message.find(c.diagnostic), std::string::npos)
            << tree->diagnostics()[0].message;
        if (c.recoveryKind) {
            EXPECT_NE(tree->dump().find(c.recoveryKind), std::string::npos) << tree->dump();
        }
    }
}

TEST(Parser, DiagnosticPositions) {
    auto tree = parse("let a = 1\nlet b = (2");
    ASSERT_FALSE(tree->diagnostics().empty());
    EXPECT_EQ(tree->diagnostics()[0].line, 2u);
    // Lines and columns count from 1. "let b = (2" has 10 characters, so the missing ')' is
    // reported at column 11, just past the end.
    EXPECT_EQ(tree->diagnostics()[0].column, 11u);
}

TEST(Parser, DeepNestingIsBoundedNotACrash) {
    // Each unit opens a level that is never closed, through a different construct: brackets,
    // blocks, prefix operators, calls and string interpolation. 20000 levels far exceed the
    // default maxDepth of 200.
    for (const char* unit : {"(", "[", "{", "-", "f(", "if x { ", "\"\\("}) {
        std::string code;
        for (int i = 0; i < 20000; ++i)
            code += unit;
        auto tree = parse(code);
        EXPECT_FALSE(tree->diagnostics().empty()) << unit;
    }
}

// Flat text that folds into a deep tree is cut at the tree depth bound: the tree can then be
// walked by anything that recurses over it.
TEST(Parser, LongFlatChainsAreBoundedNotACrash) {
    struct Case {
        const char* unit;
        // Postfix units lengthen one operand, while units with an operator lengthen the sequence
        // to be folded; the two are stopped with different messages.
        const char* diagnostic;
    };
    const Case cases[] = {
        {".b", "expression nested too deeply"},  {"[0]", "expression nested too deeply"},
        {"(1)", "expression nested too deeply"}, {"!", "expression nested too deeply"},
        {" && x", "too many operators"},         {" ?? x", "too many operators"},
        {" = x", "too many operators"},          {" ? 1 : x", "too many operators"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        std::string code = "func f() {\n  let y = x";
        // Nothing here nests in the source, yet 30000 links would fold far past the default
        // maxTreeDepth of 1000.
        for (int i = 0; i < 30000; ++i)
            code += c.unit;
        code += "\n}\n";
        auto tree = parse(code);
        ASSERT_FALSE(tree->diagnostics().empty());
        EXPECT_NE(tree->diagnostics()[0].message.find(c.diagnostic), std::string::npos)
            << tree->diagnostics()[0].message;
        // dump() and the extractor both go through the whole tree, so they would overflow the
        // stack if the cut came too late. Finding "f" shows that the enclosing declaration
        // survives the cut.
        EXPECT_FALSE(tree->dump().empty());
        FunctionInfoExtractor extractor;
        extractor.walk(*tree);
        EXPECT_EQ(extractor.functionName, "f");
    }
}

// Random token soup and mutated programs must parse (and run) without crashing or hanging.
TEST(Parser, RandomInputNeverCrashesOrHangs) {
    const std::vector<std::string> vocabulary{
        "let",     "var",   "func",        "if",     "else",     "for",
        "in",      "while", "return",      "break",  "continue", "guard",
        "switch",  "case",  "default",     ":",      "repeat",   "do",
        "catch",   "try",   "import",      "struct", "{",        "}",
        "(",       ")",     "[",           "]",      ",",        ".",
        "=",       "==",    "+",           "-",      "!",        "?",
        "&&",      "..<",   "x",           "y",      "click",    "1",
        "2.5",     "\"s\"", "\"a\\(x)b\"", "nil",    "true",     "\n",
        " ",       ";",     "//c\n",       "/*",     "*/",       "\"\"\"\nm\n\"\"\"",
        "#\"r\"#", "@",     "#available",  "\\",     "`",        "->",
        "_"};
    const std::string sample =
        "let a = [1, 2]\nfor x in a where x > 1 {\n  if x == 2 { click(at: \"\\(x)\") }\n}\n"
        "func f(_ y: Int) -> Int {\n  return y\n}\nvar d = [\"k\": f(1)]\nd[\"k\"] = nil\n";
    // A fixed seed repeats the same programs on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(12345);
    platform::CancellationSource cancelled;
    cancelled.cancel();
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::string code;
        // Even iterations build token soup, odd ones damage a valid program, which gets further
        // into the parser before it goes wrong.
        if (iteration % 2 == 0) {
            std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
            std::uniform_int_distribution<int> length(1, 60);
            // About a third of the tokens get no space after them, so neighbours can fuse: "x" and
            // "1" become "x1".
            for (int n = length(rng); n > 0; --n)
                code += vocabulary[pick(rng)] + (rng() % 3 ? " " : "");
        } else {
            code = sample;
            std::uniform_int_distribution<int> edits(1, 8);
            // Erasing can empty the text, and the modulo by code.size() below would then divide by
            // zero.
            for (int n = edits(rng); n > 0 && !code.empty(); --n) {
                std::size_t at = rng() % code.size();
                switch (rng() % 3) {
                case 0:
                    code.erase(at, 1 + rng() % 4);
                    break;
                case 1:
                    code.insert(at, vocabulary[rng() % vocabulary.size()]);
                    break;
                default:
                    // Duplicates a run of up to 6 characters elsewhere; substr() returns a copy,
                    // so inserting into the same string is sound.
                    code.insert(at, code.substr(rng() % code.size(), 1 + rng() % 6));
                    break;
                }
            }
        }
        SCOPED_TRACE(code);
        auto tree = parse(code);
        ASSERT_NE(tree->root(), nullptr);
        // Every node's text lies inside the source.
        ASSERT_LE(tree->text(tree->root()).size(), code.size());
        // Running it against an empty table with the run already cancelled exercises the
        // evaluators without letting an endless loop run.
        RunOptions options;
        options.cancellation = cancelled.token();
        // Swallows whatever the random programs print.
        options.console = [](std::string_view) {};
        Action action(code, nullptr, options);
        auto [kind, outcome] = action.run();
        (void)kind;
        // Even a cancelled or unparsable program must come back with an outcome object; which kind
        // it is does not matter here.
        ASSERT_NE(outcome, nullptr);
    }
}

} // namespace
} // namespace kv::agent::KevoLang
