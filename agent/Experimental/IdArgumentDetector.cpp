/*
 * Walks a syntax tree with an explicit stack and leaves the callee name and id of the calls it
 * meets in public fields. Nothing clears those fields, so a later call, or a second walk, starts
 * from what the earlier one left.
 */
#include "agent/Experimental/IdArgumentDetector.h"

#include <charconv>
#include <vector>

namespace kv::agent {

using KevoLang::Node;
using KevoLang::NodeKind;

namespace {

// The whole text has to be consumed: "12" gives 12, while "1_000" stops at the underscore and a
// number too large for long long reports an error, so both are absent.
std::optional<long long> decimalLiteral(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

void IdArgumentDetector::walk(const KevoLang::SyntaxTree& tree) {
    std::vector<const Node*> pending;
    if (tree.root())
        pending.push_back(tree.root());
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        if (node->kind == NodeKind::callExpr) {
            visitCall(tree, *node);
            continue;
        }
        // Children in source order: pushed last to first.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            if (*child)
                pending.push_back(*child);
    }
}

void IdArgumentDetector::visitCall(const KevoLang::SyntaxTree& tree, const Node& call) {
    const Node* callee = call.child(0);
    if (!callee || callee->kind != NodeKind::identifierExpr || callee->token < 0)
        return;
    functionName = std::string(tree.tokenText(callee->token));
    if (functionName != "Click" && functionName != "Move")
        return;
    const Node* arguments = call.child(1);
    if (!arguments)
        return;
    for (const Node* argument : arguments->children) {
        if (!argument || argument->token < 0 || tree.tokenText(argument->token) != "id")
            continue;
        const Node* expression = argument->child(0);
        // An "id" argument of another kind is passed over, and a later one may still count.
        if (!expression || expression->kind != NodeKind::integerLiteral)
            continue;
        id = decimalLiteral(tree.trimmedText(expression));
        return;
    }
}

} // namespace kv::agent
