#pragma once
// A recursive-descent parser for the Swift syntax that action scripts use. It always yields a
// source-file tree: text it cannot place becomes Unexpected nodes, omitted parts become Missing
// nodes, and each problem is a diagnostic. Infix operators are folded by Swift's standard
// precedence groups; a sequence that cannot be folded (a < b < c) stays a SequenceExpr.

#include "agent/KevoLang/SyntaxTree.h"

#include <memory>
#include <string>

namespace kv::agent::KevoLang {

struct ParseOptions {
    // Deeper nesting than this (brackets, blocks, operators) is reported and skipped, so that
    // hostile input cannot exhaust the stack.
    int maxDepth = 200;
    // Flat text can still fold into a deep tree (a chain of operators, member accesses or
    // subscripts): a subtree deeper than this is cut off as unexpected text and reported, so that
    // whatever walks the tree cannot exhaust the stack.
    int maxTreeDepth = 1000;
    std::size_t maxDiagnostics = 200;
};

std::unique_ptr<SyntaxTree> parse(std::string source, const ParseOptions& options = {});

} // namespace kv::agent::KevoLang
