/*
 * Holds the nodes of a parsed script and maps them back to slices of its source. Building comes
 * first: nodes are made in the arena, linked by raw pointers and given a root, with diagnostics
 * recorded along the way. The text functions then go from a node to its first and last token, and
 * from those tokens to byte offsets in source_, so the tokens must have been lexed from that same
 * string. They return views into source_, valid only while the tree lives. The dump walks the same
 * nodes and uses these functions to print an outline.
 */
#include "agent/KevoLang/SyntaxTree.h"

namespace kv::agent::KevoLang {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a name. The returned views refer to string literals and never dangle.
std::string_view kindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::sourceFile:
        return "SourceFile";
    case NodeKind::codeBlock:
        return "CodeBlock";
    case NodeKind::variableDecl:
        return "VariableDecl";
    case NodeKind::patternBinding:
        return "PatternBinding";
    case NodeKind::functionDecl:
        return "FunctionDecl";
    case NodeKind::parameterClause:
        return "ParameterClause";
    case NodeKind::parameter:
        return "Parameter";
    case NodeKind::importDecl:
        return "ImportDecl";
    case NodeKind::pathComponent:
        return "PathComponent";
    case NodeKind::typeDecl:
        return "TypeDecl";
    case NodeKind::ifStmt:
        return "IfStmt";
    case NodeKind::guardStmt:
        return "GuardStmt";
    case NodeKind::whileStmt:
        return "WhileStmt";
    case NodeKind::repeatStmt:
        return "RepeatStmt";
    case NodeKind::forStmt:
        return "ForStmt";
    case NodeKind::switchStmt:
        return "SwitchStmt";
    case NodeKind::switchCase:
        return "SwitchCase";
    case NodeKind::caseItemList:
        return "CaseItemList";
    case NodeKind::returnStmt:
        return "ReturnStmt";
    case NodeKind::breakStmt:
        return "BreakStmt";
    case NodeKind::continueStmt:
        return "ContinueStmt";
    case NodeKind::fallthroughStmt:
        return "FallthroughStmt";
    case NodeKind::throwStmt:
        return "ThrowStmt";
    case NodeKind::deferStmt:
        return "DeferStmt";
    case NodeKind::doStmt:
        return "DoStmt";
    case NodeKind::catchClause:
        return "CatchClause";
    case NodeKind::labeledStmt:
        return "LabeledStmt";
    case NodeKind::conditionList:
        return "ConditionList";
    case NodeKind::optionalBindingCondition:
        return "OptionalBindingCondition";
    case NodeKind::matchingPatternCondition:
        return "MatchingPatternCondition";
    case NodeKind::availabilityCondition:
        return "AvailabilityCondition";
    case NodeKind::identifierPattern:
        return "IdentifierPattern";
    case NodeKind::wildcardPattern:
        return "WildcardPattern";
    case NodeKind::tuplePattern:
        return "TuplePattern";
    case NodeKind::valueBindingPattern:
        return "ValueBindingPattern";
    case NodeKind::expressionPattern:
        return "ExpressionPattern";
    case NodeKind::typeAnnotation:
        return "TypeAnnotation";
    case NodeKind::identifierExpr:
        return "IdentifierExpr";
    case NodeKind::integerLiteral:
        return "IntegerLiteral";
    case NodeKind::floatLiteral:
        return "FloatLiteral";
    case NodeKind::stringLiteral:
        return "StringLiteral";
    case NodeKind::stringSegment:
        return "StringSegment";
    case NodeKind::booleanLiteral:
        return "BooleanLiteral";
    case NodeKind::nilLiteral:
        return "NilLiteral";
    case NodeKind::arrayLiteral:
        return "ArrayLiteral";
    case NodeKind::dictionaryLiteral:
        return "DictionaryLiteral";
    case NodeKind::dictionaryElement:
        return "DictionaryElement";
    case NodeKind::sequenceExpr:
        return "SequenceExpr";
    case NodeKind::infixOperatorExpr:
        return "InfixOperatorExpr";
    case NodeKind::binaryOperator:
        return "BinaryOperator";
    case NodeKind::assignmentOperator:
        return "AssignmentOperator";
    case NodeKind::ternaryExpr:
        return "TernaryExpr";
    case NodeKind::castExpr:
        return "CastExpr";
    case NodeKind::prefixOperatorExpr:
        return "PrefixOperatorExpr";
    case NodeKind::postfixOperatorExpr:
        return "PostfixOperatorExpr";
    case NodeKind::forceUnwrapExpr:
        return "ForceUnwrapExpr";
    case NodeKind::optionalChainingExpr:
        return "OptionalChainingExpr";
    case NodeKind::memberAccessExpr:
        return "MemberAccessExpr";
    case NodeKind::callExpr:
        return "CallExpr";
    case NodeKind::argumentList:
        return "ArgumentList";
    case NodeKind::argument:
        return "Argument";
    case NodeKind::subscriptExpr:
        return "SubscriptExpr";
    case NodeKind::closureExpr:
        return "ClosureExpr";
    case NodeKind::tupleExpr:
        return "TupleExpr";
    case NodeKind::tryExpr:
        return "TryExpr";
    case NodeKind::awaitExpr:
        return "AwaitExpr";
    case NodeKind::keyPathExpr:
        return "KeyPathExpr";
    case NodeKind::unexpected:
        return "Unexpected";
    case NodeKind::missing:
        return "Missing";
    }
    // Reached only when kind holds a value outside the cases above, such as an integer cast to
    // NodeKind.
    return "Unknown";
}

SyntaxTree::SyntaxTree(std::string source, Lexed lexed)
    : source_(std::move(source)), lexed_(std::move(lexed)) {}

// The pointer stays valid as more nodes are made, because appending to a std::deque does not move
// its existing elements; growth of a std::vector would leave children and root_ dangling. The
// arena owns the node, so callers must not delete it.
Node* SyntaxTree::make(NodeKind kind, uint32_t first, uint32_t last) {
    Node& n = arena_.emplace_back();
    n.kind = kind;
    n.first = first;
    n.last = last;
    return &n;
}

void SyntaxTree::addDiagnostic(uint32_t token, std::string message) {
    // An index past the end is pulled back to the last token, so such an error still gets a
    // position: with 5 tokens, index 9 reports token 4. The list must hold at least one token.
    const Token& t = lexed_.tokens[std::min<std::size_t>(token, lexed_.tokens.size() - 1)];
    diagnostics_.push_back({t.line, t.column, std::move(message)});
}

std::string_view SyntaxTree::text(const Node* node) const {
    if (!node || node->kind == NodeKind::missing)
        return {};
    // A segment is located by its own byte range, not by whole tokens, so this test comes before
    // first and last are used.
    if (node->kind == NodeKind::stringSegment)
        return std::string_view(source_).substr(node->begin, node->end - node->begin);
    // Kinds other than missing can have an empty range too, say first 4 and last 3. The lookup
    // below would then pair tokens in the wrong order.
    if (node->first > node->last)
        return {};
    // If the first token has leadBegin 10 and begin 12, and the last has end 20 and trailEnd 21,
    // this gives 11 bytes from offset 10, where trimmedText gives 8 bytes from offset 12.
    const Token& a = lexed_.tokens[node->first];
    const Token& b = lexed_.tokens[node->last];
    return std::string_view(source_).substr(a.leadBegin, b.trailEnd - a.leadBegin);
}

// Only the outer trivia is cut. Whitespace and comments between the first and last token remain,
// so the result can contain newlines.
std::string_view SyntaxTree::trimmedText(const Node* node) const {
    if (!node || node->kind == NodeKind::missing)
        return {};
    if (node->kind == NodeKind::stringSegment)
        return text(node);
    if (node->first > node->last)
        return {};
    const Token& a = lexed_.tokens[node->first];
    const Token& b = lexed_.tokens[node->last];
    return std::string_view(source_).substr(a.begin, b.end - a.begin);
}

// The trivia belongs to the first token, so a parent and a child that start at the same token get
// the same slice.
std::string_view SyntaxTree::leadingTrivia(const Node* node) const {
    if (!node || node->kind == NodeKind::missing || node->first > node->last)
        return {};
    const Token& a = lexed_.tokens[node->first];
    return std::string_view(source_).substr(a.leadBegin, a.begin - a.leadBegin);
}

// A node marks an absent token with -1, which yields empty text here, as does an index past the
// end, so node->token can be passed unchecked.
std::string_view SyntaxTree::tokenText(int32_t token) const {
    if (token < 0 || static_cast<std::size_t>(token) >= lexed_.tokens.size())
        return {};
    const Token& t = lexed_.tokens[static_cast<std::size_t>(token)];
    return std::string_view(source_).substr(t.begin, t.end - t.begin);
}

// Diagnostics follow the outline in the order they were added, as lines such as "error 3:5:
// message". With no root set, the outline is a single "-".
std::string SyntaxTree::dump() const {
    std::string out;
    dumpNode(root_, 0, out);
    for (const auto& d : diagnostics_)
        out += "error " + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message + "\n";
    return out;
}

namespace {
// Keeps a node whose text spans several lines on one line of the dump. Quotes and backslashes are
// copied as they are, so the result cannot be unescaped without ambiguity.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}
} // namespace

// Walks in pre-order with an explicit stack, so a deeply nested script does not use up the call
// stack here.
void SyntaxTree::dumpNode(const Node* root, int rootDepth, std::string& out) const {
    std::vector<std::pair<const Node*, int>> pending{{root, rootDepth}};
    while (!pending.empty()) {
        // The entry is copied, not referenced, because pop_back destroys it.
        auto [node, depth] = pending.back();
        pending.pop_back();
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        // A null child still gets a line, which keeps the positions of its siblings readable: an
        // if without else shows its conditions, its body and then "-".
        if (!node) {
            out += "-\n";
            continue;
        }
        out += kindName(node->kind);
        if (node->token >= 0)
            out += " '" + escaped(tokenText(node->token)) + "'";
        if (node->token2 >= 0)
            out += " '" + escaped(tokenText(node->token2)) + "'";
        // Only leaves print their text; otherwise each level would repeat the source of the levels
        // below it.
        if (node->children.empty() && node->kind != NodeKind::missing)
            out += " \"" + escaped(trimmedText(node)) + "\"";
        out += "\n";
        // The last entry pushed is popped first, so children a, b, c go in as c, b, a and come out
        // in list order, each with its whole subtree before the next sibling.
        for (auto c = node->children.rbegin(); c != node->children.rend(); ++c)
            pending.emplace_back(*c, depth + 1);
    }
}

} // namespace kv::agent::KevoLang
