/*
 * Parses a piece of code and walks its tree for calls, keeping the outcome of the last one
 * examined. walk() finds the calls, examineCall() takes the function name and labels from one, and
 * argumentValue() turns each argument into a text, a Boolean or an integer. The outcome holds its
 * own strings, so it outlives the tree that check() parsed.
 */
#include "agent/Orchestration/SyntaxChecker.h"

#include "agent/KevoLang/Parser.h"

#include <charconv>
#include <vector>

namespace kv::agent {

namespace {

using KevoLang::Node;
using KevoLang::NodeKind;
using KevoLang::SyntaxTree;
using Checker = ActionOrchestration::SyntaxChecker;

// The characters between the delimiters of a string literal, as written.
std::string literalBody(std::string_view text) {
    // Raw strings carry number signs outside the quotes: #"a"# has one on each side and gives a.
    std::size_t hashes = 0;
    while (hashes < text.size() && text[hashes] == '#')
        ++hashes;
    text.remove_prefix(hashes);
    for (std::size_t i = 0; i < hashes && !text.empty() && text.back() == '#'; ++i)
        text.remove_suffix(1);
    const std::string_view quote = text.starts_with("\"\"\"") ? "\"\"\"" : "\"";
    if (text.starts_with(quote))
        text.remove_prefix(quote.size());
    if (text.ends_with(quote))
        text.remove_suffix(quote.size());
    return std::string(text);
}

Checker::ArgumentValue argumentValue(const SyntaxTree& tree, const Node* expression) {
    if (!expression)
        return std::string();
    const std::string_view text = tree.trimmedText(expression);
    switch (expression->kind) {
    case NodeKind::stringLiteral:
        return literalBody(text);
    case NodeKind::booleanLiteral:
        return text == "true";
    case NodeKind::integerLiteral: {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
        // The whole literal must be consumed. For 0x10 the conversion stops at x having read 0,
        // for 1_000 it stops at the underscore, and a number too large for int64_t sets error;
        // each gives 0.
        if (error != std::errc() || end != text.data() + text.size())
            return int64_t{0};
        return value;
    }
    default:
        return std::string();
    }
}

Checker::ParseOutcome examineCall(const SyntaxTree& tree, const Node* call) {
    const Node* callee = call->child(0);
    if (!callee || callee->kind != NodeKind::identifierExpr)
        return {Checker::ParseOutcome::Kind::incorrect, std::nullopt};
    Checker::FuncCallSetting setting{std::string(tree.tokenText(callee->token)), {}};
    if (const Node* arguments = call->child(1))
        for (const Node* argument : arguments->children) {
            // A negative token marks an argument without a label.
            if (!argument || argument->kind != NodeKind::argument || argument->token < 0)
                continue;
            setting.arguments[std::string(tree.tokenText(argument->token))] =
                argumentValue(tree, argument->child(0));
        }
    return {Checker::ParseOutcome::Kind::success, std::move(setting)};
}

Checker::ParseOutcome walk(const SyntaxTree& tree) {
    Checker::ParseOutcome outcome;
    // Depth first, in source order, with an explicit stack.
    std::vector<const Node*> stack{tree.root()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!node)
            continue;
        if (node->kind == NodeKind::callExpr) {
            outcome = examineCall(tree, node);
            // The children are not pushed, which keeps arguments and trailing closures out of the
            // walk.
            continue;
        }
        if (node->kind == NodeKind::variableDecl) {
            // Child 2 of a binding is its initialiser. One wrapped in try or await is no callExpr,
            // so the earlier outcome stands.
            for (const Node* binding : node->children)
                if (binding && binding->kind == NodeKind::patternBinding)
                    if (const Node* initializer = binding->child(2);
                        initializer && initializer->kind == NodeKind::callExpr)
                        outcome = examineCall(tree, initializer);
            continue;
        }
        // Pushed in reverse so that the first child is popped first; the last call in the source
        // then sets the outcome.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            stack.push_back(*child);
    }
    return outcome;
}

} // namespace

ActionOrchestration::SyntaxChecker::ParseOutcome
ActionOrchestration::SyntaxChecker::check(std::string_view code) {
    const auto tree = KevoLang::parse(std::string(code));
    return walk(*tree);
}

} // namespace kv::agent
