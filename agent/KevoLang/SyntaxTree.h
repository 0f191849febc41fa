#pragma once
// The syntax tree of an action script. Nodes live in the tree's arena; each covers a token range
// and so a slice of the source: `text` includes the surrounding trivia (whitespace and comments),
// `trimmedText` does not. Child layout per kind is listed beside NodeKind; absent optional parts
// are null children.

#include "agent/KevoLang/Lexer.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent::KevoLang {

enum class NodeKind : uint8_t {
    sourceFile, // statements
    codeBlock,  // statements (between braces, or a case body)
    // Declarations
    variableDecl,    // token: let/var; children: patternBinding...
    patternBinding,  // [pattern, type|null, initializer|null]
    functionDecl,    // token: name; [parameterClause, returnType|null, body codeBlock|null]
    parameterClause, // parameter...
    parameter,       // token: first name, token2: second name; [type|null, default|null]
    importDecl,      // token: kind keyword or import; children: pathComponent...
    pathComponent,   // token: name
    typeDecl,        // token: struct/class/enum/extension/protocol/typealias; [members codeBlock|null]
    // Statements
    ifStmt,       // [conditionList, body, else (codeBlock | ifStmt) | null]
    guardStmt,    // [conditionList, else body]
    whileStmt,    // [conditionList, body]
    repeatStmt,   // [body, condition]
    forStmt,      // [pattern, sequence, where|null, body]
    switchStmt,   // [subject, switchCase...]
    switchCase,   // token: case/default; [caseItemList|null, body]
    caseItemList, // [pattern..., where|null]
    returnStmt,   // [expr|null]
    breakStmt,    // token2: label
    continueStmt, // token2: label
    fallthroughStmt,
    throwStmt,   // [expr]
    deferStmt,   // [body]
    doStmt,      // [body, catchClause...]
    catchClause, // [pattern|null, where|null, body]
    labeledStmt, // token: label; [statement]
    // Conditions
    conditionList,            // condition...
    optionalBindingCondition, // token: let/var; [pattern, type|null, initializer|null]
    matchingPatternCondition, // [pattern, initializer]
    availabilityCondition,    // token: #available
    // Patterns
    identifierPattern, // token: name
    wildcardPattern,
    tuplePattern,        // pattern...
    valueBindingPattern, // token: let/var; [pattern]
    expressionPattern,   // [expr]
    typeAnnotation,      // the type's tokens; no children
    // Expressions
    identifierExpr, // token: name
    integerLiteral,
    floatLiteral,
    stringLiteral, // stringSegment and interpolated expressions, in order
    stringSegment, // byte range [begin, end) of text as written
    booleanLiteral,
    nilLiteral,
    arrayLiteral,      // elements
    dictionaryLiteral, // dictionaryElement... (none for [:])
    dictionaryElement, // [key, value]
    sequenceExpr,      // operand, operator, operand, ... (not folded)
    infixOperatorExpr, // [lhs, operator, rhs]
    binaryOperator,    // token: the operator
    assignmentOperator,
    ternaryExpr,          // [condition, then, else]
    castExpr,             // token: as/is; token2: ? or ! after as; [expr|null, type]
    prefixOperatorExpr,   // token: operator; [operand]
    postfixOperatorExpr,  // token: operator; [operand]
    forceUnwrapExpr,      // [expr]
    optionalChainingExpr, // [expr]
    memberAccessExpr,     // token: member name; [base|null]
    callExpr,             // [callee, argumentList|null, closure...]
    argumentList,         // argument...
    argument,             // token: label (or none); [expr]
    subscriptExpr,        // [base, argumentList]
    closureExpr,          // statements (the signature is only text)
    tupleExpr,            // argument... ; (a) is a tuple with one element
    tryExpr,              // token2: ? or !; [expr]
    awaitExpr,            // [expr]
    keyPathExpr,
    // Recovery
    unexpected, // tokens the parser could not place
    missing     // an omitted part (empty range)
};

std::string_view kindName(NodeKind kind);

struct Node {
    NodeKind kind;
    uint32_t first = 0; // token range [first, last]; first > last for a missing node
    uint32_t last = 0;
    int32_t token = -1;  // the node's main token (name, operator, keyword, literal)
    int32_t token2 = -1; // a second token where the layout says so
    uint32_t begin = 0;  // byte range, for string segments only
    uint32_t end = 0;
    std::vector<Node*> children;

    Node* child(std::size_t i) const { return i < children.size() ? children[i] : nullptr; }
    bool isMissing() const { return kind == NodeKind::missing; }
};

struct Diagnostic {
    uint32_t line = 0;
    uint32_t column = 0;
    std::string message;
};

class SyntaxTree {
public:
    SyntaxTree(std::string source, Lexed lexed);
    SyntaxTree(const SyntaxTree&) = delete;
    SyntaxTree& operator=(const SyntaxTree&) = delete;

    const Node* root() const { return root_; }
    const std::string& source() const { return source_; }
    const std::vector<Token>& tokens() const { return lexed_.tokens; }
    const Lexed& lexed() const { return lexed_; }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    // True when operator folding failed somewhere (the sequences are kept unfolded).
    bool foldingFailed() const { return foldingFailed_; }

    // The node's source text with its leading and trailing trivia.
    std::string_view text(const Node* node) const;
    // Without the trivia at either end.
    std::string_view trimmedText(const Node* node) const;
    std::string_view tokenText(int32_t token) const;
    std::string_view leadingTrivia(const Node* node) const;

    // An indented outline of the tree: kind, main token text and trimmed text of leaves.
    std::string dump() const;

    // Building (the parser's side).
    Node* make(NodeKind kind, uint32_t first, uint32_t last);
    void setRoot(Node* root) { root_ = root; }
    void addDiagnostic(uint32_t token, std::string message);
    void setFoldingFailed() { foldingFailed_ = true; }
    std::size_t diagnosticCount() const { return diagnostics_.size(); }

private:
    void dumpNode(const Node* node, int depth, std::string& out) const;

    std::string source_;
    Lexed lexed_;
    std::deque<Node> arena_;
    Node* root_ = nullptr;
    std::vector<Diagnostic> diagnostics_;
    bool foldingFailed_ = false;
};

} // namespace kv::agent::KevoLang
