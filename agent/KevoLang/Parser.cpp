/*
 * Turns the token list of an action script into a syntax tree by recursive descent. Source text is
 * lexed first, then one Parser walks the tokens with a single cursor, building nodes that record
 * the range of tokens they cover. Statements call down into conditions, patterns, types and
 * expressions; an expression is first collected as a flat list of operands and operators and then
 * folded by precedence. Bad input does not stop the parse: it becomes a diagnostic plus missing or
 * unexpected nodes, and the cursor moves on. Types, declaration headers and accessor blocks are
 * skipped as text. Limits on recursion, tree depth and chain length bound the work on hostile
 * nesting.
 */
#include "agent/KevoLang/Parser.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kv::agent::KevoLang {
namespace {

// What happens when two operators of the same level meet: left groups a - b - c as (a - b) - c,
// right groups a = b = c as a = (b = c), and none makes the whole expression unfoldable.
enum class Assoc { left, right, none };
// A higher level binds tighter. The numbers matter only relative to each other, since climb
// compares them and asks for level + 1 when it wants strictly tighter operators.
struct Precedence {
    int level;
    Assoc assoc;
};

// Swift's standard precedence groups, lowest first.
Precedence precedenceOf(std::string_view op) {
    static const std::array<std::string_view, 7> comparison{"<", "<=", ">", ">=", "==", "!=", "~="};
    if (op == "=")
        return {1, Assoc::right};
    if (op == "?")
        return {2, Assoc::right}; // ternary
    if (op == "||")
        return {4, Assoc::left};
    if (op == "&&")
        return {5, Assoc::left};
    // These spellings have to be caught before the compound assignment test further down, because
    // <=, ==, != and === also end in '=' and would otherwise get level 1.
    if (std::find(comparison.begin(), comparison.end(), op) != comparison.end() || op == "===" || op == "!==")
        return {6, Assoc::none};
    if (op == "??")
        return {7, Assoc::right};
    if (op == "as" || op == "is")
        return {8, Assoc::none};
    if (op == "..<" || op == "...")
        return {9, Assoc::none};
    if (op == "+" || op == "-" || op == "&+" || op == "&-" || op == "|" || op == "^")
        return {10, Assoc::left};
    if (op == "*" || op == "/" || op == "%" || op == "&" || op == "&*")
        return {11, Assoc::left};
    if (op == "<<" || op == ">>" || op == "&<<" || op == "&>>")
        return {12, Assoc::none};
    // By this point every comparison ending in '=' has returned, so += or <<= lands here while a
    // lone '=' was matched at the top. Any custom operator ending in '=' is treated as an
    // assignment too.
    if (op.size() >= 2 && op.back() == '=')
        return {1, Assoc::right}; // compound assignment
    return {3, Assoc::none};      // custom operators: the default group
}

// Words the lexer delivers as identifiers, not keywords, which is why parseStatement looks them up
// by text. The array size is spelled out and has to change together with the list.
constexpr std::array<std::string_view, 14> kModifiers{
    "public",   "private",  "internal", "fileprivate", "open",    "static",      "final",
    "mutating", "override", "lazy",     "weak",        "unowned", "nonisolated", "convenience"};

class Parser {
public:
    // Parsing starts bounded by the eof token of the main source. Tokens of interpolations lie
    // beyond it in the same vector and are reached only through parseStringLiteral, which moves
    // end_ for a while.
    Parser(SyntaxTree& tree, const ParseOptions& options) : tree_(tree), options_(options) {
        end_ = tree_.lexed().mainEnd;
    }

    Node* parseFile() {
        Node* file = tree_.make(NodeKind::sourceFile, 0, end_);
        file->children = parseStatements(Terminator::file);
        if (pos_ < end_) // the statements stopped at a stray closer
            file->children.push_back(unexpectedUntilEnd());
        // The token at end_ is the eof token, and it carries the flag when a block comment ran to
        // the end of the source, since that comment is part of its leading trivia.
        if (tok(end_).unterminated) // everything after the comment's start was taken as comment
            diag(end_, "unterminated '/*' comment");
        file->first = 0;
        // The root's range includes the eof token, so comments and blank lines after the last
        // statement still belong to some node's text.
        file->last = end_; // includes the trivia before the end
        // Each level of recursion adds at most a fold and a postfix chain and a few fixed nodes,
        // so only a program with a long chain or deep nesting needs the walk.
        if ((maxDepthSeen_ + 1) * (2 * longestChain_ + 16) > static_cast<std::size_t>(options_.maxTreeDepth))
            cutTooDeep(file);
        return file;
    }

private:
    // Says which token ends a statement list: file runs to the end, brace stops before '}', and
    // caseBody stops before '}' or the next case or default. The ending token is left for the
    // caller.
    enum class Terminator { file, brace, caseBody };

    // Turns every node at the deepest allowed level that still has children into unexpected
    // text, reporting the first. Iterative: the tree may be far deeper than the stack allows.
    void cutTooDeep(Node* root) {
        // An explicit stack of nodes with their depth, the root being 0. With a limit of 100, a
        // node at depth 100 keeps its place but loses its children, so nothing in the finished
        // tree lies deeper than 100.
        std::vector<std::pair<Node*, int>> pending{{root, 0}};
        bool reported = false;
        while (!pending.empty()) {
            auto [node, depth] = pending.back();
            pending.pop_back();
            if (depth >= options_.maxTreeDepth && !node->children.empty()) {
                if (!reported)
                    diag(node->first, "expression nested too deeply (more than " +
                                          std::to_string(options_.maxTreeDepth) + " levels)");
                reported = true;
                // The node keeps its token range, so its source text survives even though its
                // structure is dropped. Both token indexes are reset because an unexpected node
                // has no name or operator to point at.
                node->kind = NodeKind::unexpected;
                node->children.clear();
                node->token = node->token2 = -1;
                continue;
            }
            // Children can be null: optional parts keep a fixed slot in the list, so every walk
            // over the tree has to skip the empty ones.
            for (Node* child : node->children)
                if (child)
                    pending.emplace_back(child, depth + 1);
        }
    }

    // MARK: Tokens

    const Token& tok(uint32_t i) const { return tree_.tokens()[std::min(i, end_)]; }
    // Since tok clamps its index to end_, reading the current token or peeking one or two ahead
    // near the end yields the eof token of the range, not a token of some other range.
    const Token& cur() const { return tok(pos_); }
    TokenKind kind() const { return cur().kind; }
    std::string_view text(uint32_t i) const {
        return tree_.tokenText(static_cast<int32_t>(std::min(i, end_)));
    }
    std::string_view curText() const { return text(pos_); }
    bool atEnd() const { return pos_ >= end_; }
    bool atKeyword(std::string_view k) const { return kind() == TokenKind::keyword && curText() == k; }
    bool atIdentifier(std::string_view k) const { return kind() == TokenKind::identifier && curText() == k; }
    bool atOper(std::string_view o) const { return kind() == TokenKind::oper && curText() == o; }
    // Returns the index of the token consumed. At the end it stays put and returns end_, so a loop
    // that relies on progress has to test atEnd() or compare positions itself.
    uint32_t advance() {
        uint32_t i = pos_;
        if (pos_ < end_)
            ++pos_;
        return i;
    }
    // Consumes the token only when it has the wanted kind, and reports nothing when it does not.
    // This drives the comma-separated do/while loops, where the absence of a comma is simply the
    // end of the list.
    bool accept(TokenKind k) {
        if (kind() != k || atEnd())
            return false;
        advance();
        return true;
    }
    // Index of the token just before the cursor, held at 0 at the start so that the unsigned
    // subtraction cannot wrap.
    uint32_t lastConsumed() const { return pos_ > 0 ? pos_ - 1 : 0; }

    // Past the configured maximum, messages are dropped but parsing goes on, so the shape of the
    // tree does not depend on the limit.
    void diag(uint32_t token, std::string message) {
        if (tree_.diagnosticCount() < options_.maxDiagnostics)
            tree_.addDiagnostic(token, std::move(message));
    }

    // Consumes nothing. The node's range names the current token, which really belongs to whatever
    // follows, so code that computes ranges checks isMissing(), and loops need their own test for
    // progress.
    Node* missing(std::string what) {
        diag(pos_, "expected " + what);
        Node* n = tree_.make(NodeKind::missing, pos_, pos_);
        return n;
    }

    // Returns the token's index, or -1 after a diagnostic with the cursor unmoved. Index 0 is a
    // valid result, so callers compare with < 0 or >= 0 and must not test the value as a boolean.
    int32_t expect(TokenKind k, const char* what) {
        if (kind() == k)
            return static_cast<int32_t>(advance());
        diag(pos_, std::string("expected ") + what);
        return -1;
    }

    // Builds a node from exactly one token, whatever its kind; the caller has already checked what
    // it is.
    Node* leaf(NodeKind k) {
        uint32_t i = advance();
        Node* n = tree_.make(k, i, i);
        n->token = static_cast<int32_t>(i);
        return n;
    }

    // Sets the node's range to cover its children and the tokens consumed since `first`.
    Node* finish(Node* n, uint32_t first) {
        // With first at 10 and the cursor at 14 the node covers tokens 10 to 13. When nothing was
        // consumed, last equals first, so the range names a token the node does not own, as with
        // the empty body of a switch case. Has to be called while the cursor still stands right
        // after the construct.
        n->first = first;
        n->last = pos_ > first ? pos_ - 1 : first;
        if (pos_ == first) { // nothing consumed: an empty node at this position
            n->last = first;
            if (n->children.empty() && n->kind != NodeKind::missing)
                n->first = first;
        }
        return n;
    }

    // Counts one level of recursion for as long as it lives, so each early return gives the level
    // back. One pair of parentheses costs three levels, for parseExpression, parseUnary and
    // parseArguments, so maxDepth is not the number of brackets a script may nest.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            ++p.depth_;
            p.maxDepthSeen_ = std::max(p.maxDepthSeen_, static_cast<std::size_t>(p.depth_));
        }
        ~DepthGuard() { --p.depth_; }
        // A depth equal to maxDepth is still allowed. Callers test this before recursing further,
        // and what they do on true decides whether the remaining text is swallowed or left.
        bool tooDeep() const { return p.depth_ > p.options_.maxDepth; }
    };

    Node* unexpectedUntilEnd() {
        // Moving the cursor to end_ is what unwinds the parse: each enclosing loop sees atEnd()
        // and finishes. Inside a string interpolation end_ is the interpolation's own end, so only
        // its remainder is swallowed and parsing resumes after the string.
        uint32_t first = pos_;
        // Reported once per parse, because after running to the end the enclosing constructs will
        // complain about their absent closers anyway.
        if (!tooDeepReported_) {
            diag(pos_, "nesting too deep or unexpected text up to the end");
            tooDeepReported_ = true;
        }
        while (!atEnd())
            advance();
        Node* n = tree_.make(NodeKind::unexpected, first, pos_ > first ? pos_ - 1 : first);
        return n;
    }

    // Tokens up to the end of the line (or ;, or a closer at depth 0), brackets kept balanced.
    Node* unexpectedUntilLineEnd() {
        // Must be called before the end of the range. The do/while consumes at least one token
        // even if that token is itself a stop token, and parseStatements and parseSwitch depend on
        // this to make progress on a stray closer.
        uint32_t first = pos_;
        int depth = 0;
        do {
            TokenKind k = kind();
            if (k == TokenKind::lParen || k == TokenKind::lBracket || k == TokenKind::lBrace)
                ++depth;
            else if (k == TokenKind::rParen || k == TokenKind::rBracket || k == TokenKind::rBrace)
                --depth;
            // An open bracket overrides the line end, so a bad construct with a multi-line { ... }
            // is taken whole instead of leaking its inner lines as statements.
            advance();
        } while (!atEnd() && (depth > 0 || (!cur().newlineBefore && kind() != TokenKind::semicolon &&
                                            kind() != TokenKind::rBrace)));
        Node* n = tree_.make(NodeKind::unexpected, first, pos_ - 1);
        diag(first, "unexpected text '" + std::string(tree_.trimmedText(n).substr(0, 40)) + "'");
        return n;
    }

    // Has to agree with parseUnary and parsePrimary: for every token accepted here they return a
    // node. If a kind were added only here, parseExpressionOrMissing could hand null to callers
    // that expect a node.
    bool canStartExpression() const {
        switch (kind()) {
        case TokenKind::identifier:
        case TokenKind::integerLiteral:
        case TokenKind::floatLiteral:
        case TokenKind::stringLiteral:
        case TokenKind::lParen:
        case TokenKind::lBracket:
        case TokenKind::lBrace:
        case TokenKind::period:
        case TokenKind::backslash:
        case TokenKind::pound:
            return true;
        case TokenKind::oper:
            // Spacing decides: '-x' starts an expression, while in '- x' the operator is followed
            // by a blank and cannot be a prefix.
            return !cur().spaceAfter; // a prefix operator
        case TokenKind::keyword: {
            std::string_view k = curText();
            // The words let and var are accepted because a case pattern is parsed as an
            // expression, as in case .some(let x).
            return k == "true" || k == "false" || k == "nil" || k == "self" || k == "Self" || k == "init" ||
                   k == "try" || k == "await" || k == "let" || k == "var";
        }
        default:
            return false;
        }
    }

    // Any keyword is let through except those that only continue another construct. A keyword that
    // then turns out to begin nothing makes parseStatement return null, which parseStatements
    // handles.
    bool canStartStatement() const {
        if (kind() == TokenKind::keyword) {
            std::string_view k = curText();
            return !(k == "else" || k == "in" || k == "as" || k == "is" || k == "where" || k == "catch" ||
                     k == "case" || k == "default");
        }
        return canStartExpression() || kind() == TokenKind::atSign;
    }

    // MARK: Statements

    std::vector<Node*> parseStatements(Terminator terminator) {
        // Each turn of the loop consumes at least one token, either in parseStatement or by force
        // in unexpectedUntilLineEnd, so the loop ends on any input.
        std::vector<Node*> statements;
        while (!atEnd()) {
            if (kind() == TokenKind::semicolon) {
                advance();
                continue;
            }
            if (kind() == TokenKind::rBrace && terminator != Terminator::file)
                break;
            // This test has to come before the one for enum cases below. The flag inTypeBody_
            // stays set inside the methods of a type, so in a switch there the word case would
            // otherwise be read as a declaration and not as the next label.
            if (terminator == Terminator::caseBody && (atKeyword("case") || atKeyword("default")))
                break;
            uint32_t start = pos_;
            Node* statement =
                canStartStatement() || (inTypeBody_ && atKeyword("case")) ? parseStatement() : nullptr;
            // Null with the cursor unmoved means nothing could start here, and the line is
            // skipped. Null after progress means attributes or modifiers were consumed with no
            // declaration behind them; just those tokens become unexpected and the loop looks
            // again at what follows.
            if (!statement || pos_ == start) {
                if (pos_ == start)
                    statements.push_back(unexpectedUntilLineEnd());
                else
                    statements.push_back(tree_.make(NodeKind::unexpected, start, pos_ - 1));
                continue;
            }
            statements.push_back(statement);
            if (atEnd() || cur().newlineBefore || kind() == TokenKind::semicolon ||
                kind() == TokenKind::rBrace)
                continue;
            // Lets 'case 1: a case 2: b' stand on one line. Without it the second label, which
            // cannot start a statement, would be swallowed as unexpected text.
            if (terminator == Terminator::caseBody && (atKeyword("case") || atKeyword("default")))
                continue;
            // Only a message: the next turn parses the second statement normally, so 'a b' yields
            // two statements and one diagnostic.
            if (canStartStatement())
                diag(pos_, "consecutive statements on a line must be separated by ';'");
            else
                statements.push_back(unexpectedUntilLineEnd());
        }
        return statements;
    }

    Node* codeBlock(const char* what) {
        // Without a '{' nothing is consumed and a missing node is returned, so the caller can
        // carry on at the same token. The parameter only completes the message; callers that have
        // already seen the brace pass an empty string.
        DepthGuard guard(*this);
        if (kind() != TokenKind::lBrace)
            return missing(std::string("'{' ") + what);
        if (guard.tooDeep())
            return unexpectedUntilEnd();
        uint32_t first = advance();
        Node* block = tree_.make(NodeKind::codeBlock, first, first);
        block->children = parseStatements(Terminator::brace);
        // The missing child marks an unclosed block in the tree itself, so it can be noticed even
        // when the diagnostic was dropped because of the limit.
        if (expect(TokenKind::rBrace, "'}' to end the block") < 0)
            block->children.push_back(tree_.make(NodeKind::missing, pos_, pos_));
        return finish(block, first);
    }

    Node* parseStatement() {
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return unexpectedUntilEnd();
        // A modifier word counts as one only if the next token is not '.', '(' or '='. That keeps
        // a variable or function of the same name usable: 'open(file)' and 'final = 3' remain
        // expressions.
        uint32_t first = pos_;
        // Attributes and modifiers before a declaration.
        while (kind() == TokenKind::atSign ||
               (kind() == TokenKind::identifier &&
                std::find(kModifiers.begin(), kModifiers.end(), curText()) != kModifiers.end() &&
                tok(pos_ + 1).kind != TokenKind::period && tok(pos_ + 1).kind != TokenKind::lParen &&
                tok(pos_ + 1).kind != TokenKind::equal)) {
            if (kind() == TokenKind::atSign) {
                advance();
                if (kind() == TokenKind::identifier)
                    advance();
                // Arguments of an attribute must touch its name. After a space the parenthesis is
                // taken as the start of what the attribute is attached to.
                if (kind() == TokenKind::lParen && !cur().spaceBefore)
                    skipBalanced();
            } else {
                advance();
            }
        }
        // Attributes and modifiers get no nodes of their own. In '@x static let a' the declaration
        // starts at its fourth token, and its range is moved back to the '@'. A missing node is
        // left alone because it owns no tokens.
        Node* n = parseStatementBody();
        if (n && pos_ > first && n->first > first && n->kind != NodeKind::missing)
            n->first = first;
        return n;
    }

    Node* parseStatementBody() {
        // A label is recognised only when a loop, if, switch or do follows the colon, which takes
        // a lookahead of two tokens. Any other name before a colon goes on to the expression
        // parser.
        if (kind() == TokenKind::identifier && tok(pos_ + 1).kind == TokenKind::colon) {
            const Token& after = tok(pos_ + 2);
            std::string_view next = text(pos_ + 2);
            if (after.kind == TokenKind::keyword && (next == "for" || next == "while" || next == "repeat" ||
                                                     next == "if" || next == "switch" || next == "do")) {
                uint32_t first = pos_;
                Node* n = tree_.make(NodeKind::labeledStmt, first, first);
                n->token = static_cast<int32_t>(advance());
                advance();
                // Going through parseStatement again, and not straight to the loop parser, makes
                // the labelled statement count towards the depth limit.
                n->children = {parseStatement()};
                return finish(n, first);
            }
        }
        if (kind() != TokenKind::keyword)
            return parseExpression();
        std::string_view k = curText();
        if (k == "let" || k == "var")
            return parseVariableDecl();
        // The word init opens a declaration only when '(' follows directly; otherwise it is read
        // as an ordinary name in an expression.
        if (k == "func" || k == "init")
            return k == "init" && tok(pos_ + 1).kind != TokenKind::lParen ? parseExpression()
                                                                          : parseFunctionDecl();
        if (k == "if")
            return parseIf();
        if (k == "guard")
            return parseGuard();
        if (k == "while")
            return parseWhile();
        if (k == "repeat")
            return parseRepeat();
        if (k == "for")
            return parseFor();
        if (k == "switch")
            return parseSwitch();
        if (k == "return")
            return parseReturn();
        if (k == "break" || k == "continue")
            return parseJump(k == "break" ? NodeKind::breakStmt : NodeKind::continueStmt);
        if (k == "fallthrough")
            return leaf(NodeKind::fallthroughStmt);
        if (k == "throw")
            return parseKeywordThenExpression(NodeKind::throwStmt);
        if (k == "defer") {
            uint32_t first = advance();
            Node* n = tree_.make(NodeKind::deferStmt, first, first);
            n->children = {codeBlock("after 'defer'")};
            return finish(n, first);
        }
        if (k == "do")
            return parseDo();
        if (k == "import")
            return parseImport();
        // Here case means an enum case, which is why it depends on inTypeBody_; the labels of a
        // switch are consumed by parseSwitch and do not get this far.
        if (k == "struct" || k == "class" || k == "enum" || k == "extension" || k == "protocol" ||
            k == "typealias" || (k == "case" && inTypeBody_))
            return parseTypeDecl();
        // Reached by keywords that begin expressions, such as self, nil, try and await. For other
        // keywords the result is null and parseStatements turns the line into unexpected text.
        return parseExpression();
    }

    // pattern [: Type] [= initialiser], as {pattern, type or null, initialiser or null}.
    std::vector<Node*> parseBinding() {
        // The result has three slots whatever was written: 'x: Int = 3' fills all of them, and
        // plain 'x' gives the pattern and two nulls. Variable declarations and optional bindings
        // both rely on these positions.
        Node* pattern = parsePattern();
        Node* type = nullptr;
        Node* init = nullptr;
        if (kind() == TokenKind::colon) {
            advance();
            type = parseType();
        }
        if (kind() == TokenKind::equal) {
            advance();
            init = parseExpressionOrMissing();
        }
        return {pattern, type, init};
    }

    Node* parseVariableDecl() {
        uint32_t first = pos_;
        Node* decl = tree_.make(NodeKind::variableDecl, first, first);
        decl->token = static_cast<int32_t>(advance());
        // One turn per binding, so 'let a = 1, b = 2' becomes a single declaration with two
        // patternBinding children.
        do {
            uint32_t bindingFirst = pos_;
            Node* binding = tree_.make(NodeKind::patternBinding, bindingFirst, bindingFirst);
            binding->children = parseBinding();
            // Only a binding with a type and no initialiser, with the brace on the same line, can
            // have accessors. Their contents are stepped over unparsed, so mistakes inside are not
            // reported here, but finish comes afterwards and keeps the text within the binding.
            if (!binding->children[2] && binding->children[1] && kind() == TokenKind::lBrace &&
                !cur().newlineBefore)
                skipBalanced(); // computed property accessors: kept as text
            decl->children.push_back(finish(binding, bindingFirst));
        } while (accept(TokenKind::comma));
        return finish(decl, first);
    }

    Node* parsePattern() {
        // Nested tuples and let patterns recurse through here, so each level is counted. The
        // function does not return null: where no pattern starts it gives a missing node.
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return unexpectedUntilEnd();
        if (kind() == TokenKind::identifier) {
            if (curText() == "_")
                return leaf(NodeKind::wildcardPattern);
            return leaf(NodeKind::identifierPattern);
        }
        if (atKeyword("let") || atKeyword("var")) {
            uint32_t first = pos_;
            Node* n = tree_.make(NodeKind::valueBindingPattern, first, first);
            n->token = static_cast<int32_t>(advance());
            n->children = {parsePattern()};
            return finish(n, first);
        }
        if (kind() == TokenKind::lParen) {
            uint32_t first = advance();
            Node* n = tree_.make(NodeKind::tuplePattern, first, first);
            while (!atEnd() && kind() != TokenKind::rParen) {
                uint32_t before = pos_;
                n->children.push_back(parsePattern());
                if (kind() == TokenKind::colon) { // a typed element
                    advance();
                    // The type node is not attached to the tuple pattern. The type stays visible
                    // only as part of the text that the tuple's range covers.
                    parseType();
                }
                // A missing pattern consumes nothing, so without the position check a token such
                // as a number inside the parentheses would keep the loop running forever.
                if (kind() == TokenKind::comma)
                    advance();
                else if (pos_ == before || kind() != TokenKind::rParen)
                    break;
            }
            expect(TokenKind::rParen, "')' to end the tuple pattern");
            return finish(n, first);
        }
        return missing("pattern");
    }

    // A type, kept as text: names with generic arguments and dots, [T], [K: V], (T) -> U,
    // optionals, attributes, some/any/inout.
    Node* parseType() {
        // Types have no inner structure in the tree; the node is just the range that
        // skipTypeTokens stepped over. If that was nothing, a missing node is returned.
        uint32_t first = pos_;
        skipTypeTokens();
        if (pos_ == first)
            return missing("type");
        return tree_.make(NodeKind::typeAnnotation, first, pos_ - 1);
    }

    void skipTypeTokens() {
        // Bracketed parts are skipped by counting, so only arrows recurse: (A) -> (B) -> C goes
        // three levels deep. Past the limit it returns without consuming, leaving parseType with
        // what was stepped over so far.
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return;
        while (kind() == TokenKind::atSign || atKeyword("inout") || atIdentifier("some") ||
               atIdentifier("any") || atIdentifier("escaping") || atIdentifier("sending")) {
            advance();
        }
        if (kind() == TokenKind::identifier || atKeyword("Self") || atKeyword("self")) {
            advance();
            skipGenericArguments();
            // Walks dotted names such as A.B<C>.D. The dot has to touch the name before it and be
            // followed by another name, otherwise it is left to the caller.
            while (
                kind() == TokenKind::period && !cur().spaceBefore &&
                (tok(pos_ + 1).kind == TokenKind::identifier || tok(pos_ + 1).kind == TokenKind::keyword)) {
                advance();
                advance();
                skipGenericArguments();
            }
        } else if (kind() == TokenKind::lBracket || kind() == TokenKind::lParen) {
            skipBalanced();
        } else {
            return;
        }
        while (kind() == TokenKind::oper && !cur().spaceBefore &&
               curText().find_first_not_of("?!") == std::string_view::npos)
            advance();
        while (atIdentifier("async") || atIdentifier("throws") || atIdentifier("rethrows"))
            advance();
        if (kind() == TokenKind::arrow) {
            advance();
            skipTypeTokens();
        }
    }

    void skipGenericArguments() {
        // The '<' must touch the name before it, so a spaced comparison is not mistaken for
        // generic arguments.
        if (!(kind() == TokenKind::oper && !cur().spaceBefore && curText().front() == '<'))
            return;
        int depth = 0;
        do {
            // Counts characters, not tokens, because the lexer joins neighbouring brackets into
            // one operator. For A<B<C>> the depth goes 1, 2, and then the single token >> brings
            // it down to 0.
            for (char c : curText())
                depth += c == '<' ? 1 : c == '>' ? -1 : 0;
            // An unclosed '<' is given up at a brace or a line break, so it cannot eat the body of
            // a function or the following lines.
            advance();
        } while (!atEnd() && depth > 0 && kind() != TokenKind::lBrace && kind() != TokenKind::rBrace &&
                 !cur().newlineBefore);
    }

    // Skips a bracketed group ((...), [...], {...}) with its nesting.
    void skipBalanced() {
        // Starts on the opening bracket, which raises the depth to 1. For (a[0]) the depth goes 1,
        // 2, 1, 0 and the cursor ends after the last bracket. All bracket kinds share one counter,
        // and reaching the end of the tokens stops the skip without a message.
        int depth = 0;
        do {
            TokenKind k = kind();
            if (k == TokenKind::lParen || k == TokenKind::lBracket || k == TokenKind::lBrace)
                ++depth;
            else if (k == TokenKind::rParen || k == TokenKind::rBracket || k == TokenKind::rBrace)
                --depth;
            advance();
        } while (!atEnd() && depth > 0);
    }

    Node* parseFunctionDecl() {
        uint32_t first = pos_;
        Node* fn = tree_.make(NodeKind::functionDecl, first, first);
        bool isInit = atKeyword("init");
        advance();
        if (isInit) {
            // For an initialiser the node's token is the word init itself; for other functions it
            // is the name after func, which may be an operator or a keyword.
            fn->token = static_cast<int32_t>(first);
        } else if (kind() == TokenKind::identifier || kind() == TokenKind::oper ||
                   kind() == TokenKind::keyword) {
            fn->token = static_cast<int32_t>(advance());
        } else {
            diag(pos_, "expected a function name");
        }
        skipGenericArguments();
        Node* params = parseParameterClause();
        while (atIdentifier("async") || atIdentifier("throws") || atIdentifier("rethrows"))
            advance();
        Node* returnType = nullptr;
        if (kind() == TokenKind::arrow) {
            advance();
            returnType = parseType();
        }
        // A where clause is stepped over up to the body or the end of the line, and survives only
        // as text in the declaration's range.
        if (atKeyword("where"))
            while (!atEnd() && kind() != TokenKind::lBrace && !cur().newlineBefore)
                advance();
        // A declaration without a body, such as a protocol requirement, is accepted silently with
        // null in the third slot. The slots are parameters, return type, body.
        Node* body = kind() == TokenKind::lBrace ? codeBlock("") : nullptr;
        fn->children = {params, returnType, body};
        return finish(fn, first);
    }

    Node* parseParameterClause() {
        if (kind() != TokenKind::lParen)
            return missing("'(' to start the parameter list");
        uint32_t first = advance();
        Node* clause = tree_.make(NodeKind::parameterClause, first, first);
        while (!atEnd() && kind() != TokenKind::rParen) {
            uint32_t pFirst = pos_;
            Node* p = tree_.make(NodeKind::parameter, pFirst, pFirst);
            // One or two names may come before the colon. In 'at index: Int' the token is 'at' and
            // token2 is 'index'; in 'x: Int' only the first is set.
            if (kind() == TokenKind::identifier || kind() == TokenKind::keyword)
                p->token = static_cast<int32_t>(advance());
            if (kind() == TokenKind::identifier || kind() == TokenKind::keyword)
                p->token2 = static_cast<int32_t>(advance());
            Node* type = nullptr;
            Node* defaultValue = nullptr;
            if (expect(TokenKind::colon, "':' and a parameter type") >= 0)
                type = parseType();
            // The dots of a variadic parameter are consumed without being recorded, so they can be
            // found only in the parameter's text.
            if (atOper("..."))
                advance();
            if (kind() == TokenKind::equal) {
                advance();
                defaultValue = parseExpressionOrMissing();
            }
            p->children = {type, defaultValue};
            clause->children.push_back(finish(p, pFirst));
            if (kind() == TokenKind::comma) {
                advance();
            } else if (kind() != TokenKind::rParen) {
                // Leaves the loop if this turn consumed nothing, or if '{' suggests that the
                // closing parenthesis was forgotten, so that the function body is still parsed. In
                // other cases the rest of the line is kept as unexpected and the list continues.
                if (pos_ == pFirst || atEnd() || kind() == TokenKind::lBrace)
                    break;
                clause->children.push_back(unexpectedUntilLineEnd());
            }
        }
        expect(TokenKind::rParen, "')' to end the parameter list");
        return finish(clause, first);
    }

    Node* parseImport() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::importDecl, first, first);
        // The token is the import keyword at first, and is replaced by struct, func or another
        // kind word when only one declaration is imported, as in 'import struct A.B'.
        n->token = static_cast<int32_t>(first);
        if (kind() == TokenKind::keyword && !cur().newlineBefore &&
            (curText() == "struct" || curText() == "class" || curText() == "enum" ||
             curText() == "protocol" || curText() == "typealias" || curText() == "func" ||
             curText() == "let" || curText() == "var"))
            n->token = static_cast<int32_t>(advance());
        // Staying on the line matters: without a terminator after the module name, the identifier
        // that opens the next line would otherwise be taken as part of the path.
        while (
            (kind() == TokenKind::identifier || kind() == TokenKind::keyword || kind() == TokenKind::oper) &&
            !cur().newlineBefore) {
            n->children.push_back(leaf(NodeKind::pathComponent));
            if (kind() == TokenKind::period && !cur().newlineBefore)
                advance();
            else
                break;
        }
        if (n->children.empty())
            n->children.push_back(missing("module name"));
        return finish(n, first);
    }

    Node* parseTypeDecl() {
        uint32_t first = pos_;
        Node* n = tree_.make(NodeKind::typeDecl, first, first);
        n->token = static_cast<int32_t>(advance());
        // The header (name, generics, inheritance, where clause) is kept as text.
        int depth = 0;
        // At depth 0 the header ends at '{', a line break, ';' or '}'. Inside parentheses or
        // square brackets these are passed over, so associated values of an enum case may span
        // several lines.
        while (!atEnd() && !(depth == 0 && kind() == TokenKind::lBrace) &&
               !(depth == 0 &&
                 (cur().newlineBefore || kind() == TokenKind::semicolon || kind() == TokenKind::rBrace))) {
            if (kind() == TokenKind::lParen || kind() == TokenKind::lBracket)
                ++depth;
            else if (kind() == TokenKind::rParen || kind() == TokenKind::rBracket)
                --depth;
            advance();
            if (depth < 0)
                break;
        }
        Node* members = nullptr;
        // An enum case and a typealias have no member block, so a brace after them is left where
        // it is. For these the single child stays null.
        if (kind() == TokenKind::lBrace && text(n->token) != "case" && text(n->token) != "typealias") {
            // Saved and restored, not just cleared, so that after a nested type ends, the word
            // case is still accepted in the outer enum.
            bool saved = inTypeBody_;
            inTypeBody_ = true;
            members = codeBlock("");
            inTypeBody_ = saved;
        }
        n->children = {members};
        return finish(n, first);
    }

    Node* parseConditionList() {
        uint32_t first = pos_;
        Node* list = tree_.make(NodeKind::conditionList, first, first);
        // Without this flag 'if ready { ... }' would read the braces as a closure passed to ready,
        // and the statement would lose its body. Parentheses, square brackets and closures inside
        // the condition lift the restriction for their contents.
        bool saved = noTrailingClosure_;
        noTrailingClosure_ = true;
        do {
            list->children.push_back(parseCondition());
        } while (accept(TokenKind::comma));
        // Has to be restored before the caller parses the body, or calls with trailing closures
        // inside that body would be cut short.
        noTrailingClosure_ = saved;
        return finish(list, first);
    }

    Node* parseCondition() {
        uint32_t first = pos_;
        if (atKeyword("let") || atKeyword("var")) {
            Node* n = tree_.make(NodeKind::optionalBindingCondition, first, first);
            n->token = static_cast<int32_t>(advance());
            // The slots are the same as for a variable: pattern, type, initialiser. The short form
            // 'if let x' is accepted and leaves the initialiser null.
            n->children = parseBinding();
            return finish(n, first);
        }
        if (atKeyword("case")) {
            advance();
            Node* n = tree_.make(NodeKind::matchingPatternCondition, first, first);
            // The pattern is taken as raw tokens up to the first '=' outside brackets, so this
            // expressionPattern has no children, unlike the one in a switch case, which holds a
            // parsed expression. Code that reads patterns has to cope with both forms.
            uint32_t patternFirst = pos_;
            int depth = 0;
            while (!atEnd() && !(depth == 0 && (kind() == TokenKind::equal || kind() == TokenKind::lBrace))) {
                if (kind() == TokenKind::lParen || kind() == TokenKind::lBracket)
                    ++depth;
                else if (kind() == TokenKind::rParen || kind() == TokenKind::rBracket)
                    --depth;
                advance();
            }
            Node* pattern = pos_ > patternFirst
                                ? tree_.make(NodeKind::expressionPattern, patternFirst, pos_ - 1)
                                : missing("pattern");
            Node* init = nullptr;
            if (expect(TokenKind::equal, "'=' after the case pattern") >= 0)
                init = parseExpressionOrMissing();
            n->children = {pattern, init};
            return finish(n, first);
        }
        if (kind() == TokenKind::pound && (curText() == "#available" || curText() == "#unavailable")) {
            Node* n = tree_.make(NodeKind::availabilityCondition, first, first);
            n->token = static_cast<int32_t>(advance());
            // Platform names and versions are not parsed; the parenthesised list is kept as text
            // within the node.
            if (kind() == TokenKind::lParen)
                skipBalanced();
            return finish(n, first);
        }
        return parseExpressionOrMissing();
    }

    Node* parseIf() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::ifStmt, first, first);
        Node* conditions = parseConditionList();
        Node* body = codeBlock("after the if condition");
        Node* elseBody = nullptr;
        if (atKeyword("else")) {
            advance();
            if (atKeyword("if")) {
                // An 'else if' calls parseIf directly, without passing through parseStatement, so
                // the level has to be counted here. Otherwise a long chain of them could recurse
                // without limit.
                DepthGuard guard(*this);
                elseBody = guard.tooDeep() ? unexpectedUntilEnd() : parseIf();
            } else {
                elseBody = codeBlock("after 'else'");
            }
        }
        n->children = {conditions, body, elseBody};
        return finish(n, first);
    }

    Node* parseGuard() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::guardStmt, first, first);
        Node* conditions = parseConditionList();
        // A forgotten else is only reported. The block is still parsed, so the statements in
        // 'guard x { return }' stay in the tree.
        if (!atKeyword("else"))
            diag(pos_, "expected 'else' after the guard condition");
        else
            advance();
        n->children = {conditions, codeBlock("after 'else'")};
        return finish(n, first);
    }

    Node* parseWhile() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::whileStmt, first, first);
        Node* conditions = parseConditionList();
        n->children = {conditions, codeBlock("after the while condition")};
        return finish(n, first);
    }

    Node* parseRepeat() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::repeatStmt, first, first);
        Node* body = codeBlock("after 'repeat'");
        Node* condition = nullptr;
        if (atKeyword("while")) {
            advance();
            // Here too a '{' after the condition is not to be read as a closure. Note the slot
            // order, body before condition, which is the reverse of the while statement.
            bool saved = noTrailingClosure_;
            noTrailingClosure_ = true;
            condition = parseExpressionOrMissing();
            noTrailingClosure_ = saved;
        } else {
            condition = missing("'while' after the repeat body");
        }
        n->children = {body, condition};
        return finish(n, first);
    }

    Node* parseFor() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::forStmt, first, first);
        // These words are consumed without setting a token, so a 'for case' or 'for await' loop
        // can be told apart only by its text.
        if (atKeyword("case") || atKeyword("try") || atKeyword("await"))
            advance();
        Node* pattern = parsePattern();
        if (kind() == TokenKind::colon) {
            advance();
            parseType();
        }
        Node* sequence = nullptr;
        bool saved = noTrailingClosure_;
        noTrailingClosure_ = true;
        if (atKeyword("in")) {
            advance();
            sequence = parseExpressionOrMissing();
        } else {
            // As a missing node consumes nothing, the loop body is still found when 'in' was
            // forgotten.
            sequence = missing("'in' and a sequence");
        }
        Node* where = nullptr;
        if (atKeyword("where")) {
            advance();
            where = parseExpressionOrMissing();
        }
        // The restriction covers the sequence and the where clause and must end here, because the
        // body is parsed in the next statement.
        noTrailingClosure_ = saved;
        n->children = {pattern, sequence, where, codeBlock("to start the loop body")};
        return finish(n, first);
    }

    Node* parseSwitch() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::switchStmt, first, first);
        bool saved = noTrailingClosure_;
        noTrailingClosure_ = true;
        // Child 0 is the subject; the cases follow from child 1 on, possibly with unexpected nodes
        // between them.
        n->children.push_back(parseExpressionOrMissing());
        noTrailingClosure_ = saved;
        if (expect(TokenKind::lBrace, "'{' after the switch subject") < 0)
            return finish(n, first);
        // Each branch moves the cursor: a case consumes its label, a semicolon is skipped, and
        // anything else is taken to the end of its line together with a message.
        while (!atEnd() && kind() != TokenKind::rBrace) {
            if (atKeyword("case") || atKeyword("default")) {
                n->children.push_back(parseSwitchCase());
            } else if (kind() == TokenKind::semicolon) {
                advance();
            } else {
                diag(pos_, "all statements inside a switch must be covered by a 'case' or 'default'");
                n->children.push_back(unexpectedUntilLineEnd());
            }
        }
        expect(TokenKind::rBrace, "'}' to end the switch");
        return finish(n, first);
    }

    Node* parseSwitchCase() {
        uint32_t first = pos_;
        Node* n = tree_.make(NodeKind::switchCase, first, first);
        bool isDefault = atKeyword("default");
        n->token = static_cast<int32_t>(advance());
        Node* items = nullptr;
        if (!isDefault) {
            uint32_t itemsFirst = pos_;
            items = tree_.make(NodeKind::caseItemList, itemsFirst, itemsFirst);
            // A pattern in a case label is parsed as an ordinary expression wrapped in an
            // expressionPattern; bindings work because parsePrimary accepts let and var.
            do {
                uint32_t pFirst = pos_;
                Node* p = tree_.make(NodeKind::expressionPattern, pFirst, pFirst);
                p->children = {parseExpressionOrMissing()};
                items->children.push_back(finish(p, pFirst));
            } while (accept(TokenKind::comma));
            Node* where = nullptr;
            if (atKeyword("where")) {
                advance();
                where = parseExpressionOrMissing();
            }
            // The last child of the list is the where clause, null when absent, so 'case 1, 2:'
            // has three children: two patterns and a null. Code that loops over the patterns must
            // leave out the last one.
            items->children.push_back(where);
            finish(items, itemsFirst);
        }
        expect(TokenKind::colon, "':' after the case");
        // The body has no braces of its own, so parseStatements ends it at the next label or at
        // the '}' of the switch. If it is empty, its range names that following token.
        uint32_t bodyFirst = pos_;
        Node* body = tree_.make(NodeKind::codeBlock, bodyFirst, bodyFirst);
        body->children = parseStatements(Terminator::caseBody);
        if (body->children.empty())
            diag(pos_, "'case' label in a 'switch' must have at least one executable statement");
        finish(body, bodyFirst);
        n->children = {items, body};
        return finish(n, first);
    }

    Node* parseReturn() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::returnStmt, first, first);
        Node* value = nullptr;
        // Only an expression starting on the same line is the returned value; one on the next line
        // becomes a statement of its own. Without a value the single child is null.
        if (!atEnd() && !cur().newlineBefore && kind() != TokenKind::semicolon &&
            kind() != TokenKind::rBrace && canStartExpression())
            value = parseExpression();
        n->children = {value};
        return finish(n, first);
    }

    Node* parseJump(NodeKind k) {
        uint32_t first = advance();
        Node* n = tree_.make(k, first, first);
        n->token = static_cast<int32_t>(first);
        // The label must be on the same line, otherwise the identifier that opens the next
        // statement would be taken for it.
        if (kind() == TokenKind::identifier && !cur().newlineBefore)
            n->token2 = static_cast<int32_t>(advance());
        return finish(n, first);
    }

    Node* parseKeywordThenExpression(NodeKind k) {
        uint32_t first = advance();
        Node* n = tree_.make(k, first, first);
        n->children = {parseExpressionOrMissing()};
        return finish(n, first);
    }

    Node* parseDo() {
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::doStmt, first, first);
        n->children.push_back(codeBlock("after 'do'"));
        // Clauses follow the block as further children, in source order. Each has three slots:
        // pattern, where and body, the first two null in a plain 'catch { ... }'.
        while (atKeyword("catch")) {
            uint32_t cFirst = advance();
            Node* c = tree_.make(NodeKind::catchClause, cFirst, cFirst);
            Node* pattern = nullptr;
            Node* where = nullptr;
            bool saved = noTrailingClosure_;
            noTrailingClosure_ = true;
            if (kind() != TokenKind::lBrace && !atKeyword("where"))
                pattern = parseExpressionOrMissing();
            if (atKeyword("where")) {
                advance();
                where = parseExpressionOrMissing();
            }
            // Restored before the clause's block is parsed on the next line, for the same reason
            // as in parseConditionList.
            noTrailingClosure_ = saved;
            c->children = {pattern, where, codeBlock("after 'catch'")};
            n->children.push_back(finish(c, cFirst));
        }
        return finish(n, first);
    }

    // MARK: Expressions

    Node* parseExpressionOrMissing() {
        // Never returns null, so callers can store the result directly. When no expression can
        // start here it consumes nothing.
        if (!canStartExpression())
            return missing("expression");
        return parseExpression();
    }

    bool atBinaryOperator() const {
        const Token& t = cur();
        if (t.kind == TokenKind::equal)
            return true;
        if (t.kind == TokenKind::keyword && (curText() == "as" || curText() == "is"))
            return true;
        if (t.kind != TokenKind::oper)
            return false;
        // Equal spacing on both sides makes an operator binary: 'a + b' and 'a+b' qualify, while
        // in 'a -b' the minus is a prefix and the expression ends after a. The tokens '=', as and
        // is count whatever their spacing.
        return t.spaceBefore == t.spaceAfter;
    }

    Node* parseExpression() {
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return unexpectedUntilEnd();
        uint32_t first = pos_;
        // Holds operands and operators in turn, so its size is odd and operators sit at the odd
        // indexes. Both fold and climb index it on that assumption.
        std::vector<Node*> elements;
        Node* operand = parseUnary();
        if (!operand)
            return nullptr;
        elements.push_back(operand);
        while (!atEnd() && atBinaryOperator()) {
            uint32_t opFirst = pos_;
            Node* op;
            if (kind() == TokenKind::equal) {
                op = leaf(NodeKind::assignmentOperator);
            } else if (kind() == TokenKind::keyword) {
                // The right side of a cast is a type, not an expression, so it is added here and
                // the usual operand step is skipped. The '?' or '!' of 'as?' has to touch the
                // word.
                op = tree_.make(NodeKind::castExpr, opFirst, opFirst);
                op->token = static_cast<int32_t>(advance());
                if (kind() == TokenKind::oper && !cur().spaceBefore && (curText() == "?" || curText() == "!"))
                    op->token2 = static_cast<int32_t>(advance());
                elements.push_back(op);
                elements.push_back(parseType());
                continue;
            } else if (atOper("?")) {
                op = tree_.make(NodeKind::ternaryExpr, opFirst, opFirst);
                op->token = static_cast<int32_t>(advance());
                // Whatever stands between '?' and ':' is a complete expression of its own, so the
                // whole '? b :' acts as one operator between a and c. The two outer slots stay
                // null until combine fills them.
                Node* middle = parseExpressionOrMissing();
                expect(TokenKind::colon, "':' in the ternary expression");
                op->children = {nullptr, middle, nullptr};
                // Extends the operator to the colon, so that combine still has a correct end when
                // the operand after it is missing.
                op->last = lastConsumed();
            } else {
                op = leaf(NodeKind::binaryOperator);
            }
            elements.push_back(op);
            Node* rhs = canStartExpression() ? parseUnary() : nullptr;
            // A missing operand still takes its place in the list, which keeps operands and
            // operators alternating.
            elements.push_back(rhs ? rhs : missing("expression after the operator"));
        }
        if (elements.size() == 1)
            return elements[0];
        // Half the size, rounded down, is the number of operators: a + b + c + d has 7 elements
        // and 7 / 2 = 3.
        longestChain_ = std::max(longestChain_, elements.size() / 2);
        // This check also bounds the recursion of climb, which has no depth guard of its own and
        // can go as deep as there are operators.
        if (static_cast<int>(elements.size() / 2) > options_.maxTreeDepth) {
            // Folding would nest as deep as the chain is long: keep it flat and refuse it.
            diag(first, "expression has too many operators (more than " +
                            std::to_string(options_.maxTreeDepth) + ")");
            Node* n = tree_.make(NodeKind::sequenceExpr, first, first);
            n->children = std::move(elements);
            return finish(n, first);
        }
        return fold(elements, first);
    }

    Node* parseUnary() {
        DepthGuard guard(*this);
        if (guard.tooDeep())
            return unexpectedUntilEnd();
        uint32_t first = pos_;
        if (kind() == TokenKind::oper && !cur().spaceAfter) {
            Node* n = tree_.make(NodeKind::prefixOperatorExpr, first, first);
            n->token = static_cast<int32_t>(advance());
            // The recursive call includes the postfix chain, so in '-a.b' the minus applies to a.b
            // as a whole.
            Node* operand = parseUnary();
            n->children = {operand ? operand : missing("expression after the prefix operator")};
            return finish(n, first);
        }
        if (atKeyword("try")) {
            Node* n = tree_.make(NodeKind::tryExpr, first, first);
            n->token = static_cast<int32_t>(advance());
            if (kind() == TokenKind::oper && !cur().spaceBefore && (curText() == "?" || curText() == "!"))
                n->token2 = static_cast<int32_t>(advance());
            // Here try covers one operand with its postfix chain, not the rest of the expression:
            // 'try a + b' becomes an infix node whose left side is the try node. The same holds
            // for await.
            Node* operand = canStartExpression() ? parseUnary() : nullptr;
            n->children = {operand ? operand : missing("expression after 'try'")};
            return finish(n, first);
        }
        if (atKeyword("await")) {
            Node* n = tree_.make(NodeKind::awaitExpr, first, first);
            n->token = static_cast<int32_t>(advance());
            Node* operand = canStartExpression() ? parseUnary() : nullptr;
            n->children = {operand ? operand : missing("expression after 'await'")};
            return finish(n, first);
        }
        Node* primary = parsePrimary();
        if (!primary)
            return nullptr;
        return parsePostfix(primary, first);
    }

    // Returns null without consuming anything if no operand starts here, which lets callers choose
    // their own message. Suffixes such as calls and member access are left to parsePostfix.
    Node* parsePrimary() {
        uint32_t first = pos_;
        switch (kind()) {
        case TokenKind::integerLiteral:
            return leaf(NodeKind::integerLiteral);
        case TokenKind::floatLiteral:
            return leaf(NodeKind::floatLiteral);
        case TokenKind::stringLiteral:
            return parseStringLiteral();
        case TokenKind::identifier:
            return leaf(NodeKind::identifierExpr);
        case TokenKind::keyword: {
            std::string_view k = curText();
            if (k == "true" || k == "false")
                return leaf(NodeKind::booleanLiteral);
            if (k == "nil")
                return leaf(NodeKind::nilLiteral);
            if (k == "self" || k == "Self" || k == "init")
                return leaf(NodeKind::identifierExpr);
            if (k == "let" || k == "var") {
                Node* n = tree_.make(NodeKind::valueBindingPattern, first, first);
                n->token = static_cast<int32_t>(advance());
                n->children = {parsePattern()};
                return finish(n, first);
            }
            return nullptr;
        }
        // Parentheses give a tupleExpr even around one value, so (x) is a tuple with a single
        // argument child.
        case TokenKind::lParen: {
            Node* n = tree_.make(NodeKind::tupleExpr, first, first);
            n->children = parseArguments(TokenKind::rParen, "')'");
            return finish(n, first);
        }
        case TokenKind::lBracket:
            return parseCollectionLiteral();
        case TokenKind::lBrace:
            return parseClosure();
        case TokenKind::period: {
            Node* n = tree_.make(NodeKind::memberAccessExpr, first, first);
            advance();
            if (kind() == TokenKind::identifier || kind() == TokenKind::keyword)
                n->token = static_cast<int32_t>(advance());
            else
                diag(pos_, "expected a member name after '.'");
            // An implicit member such as .red uses the same node kind as a.red, with null where
            // the base would be.
            n->children = {nullptr};
            return finish(n, first);
        }
        case TokenKind::backslash: {
            advance();
            // Stops at the first token with a space before it. The key path is kept as text,
            // without a node for each component.
            while ((kind() == TokenKind::identifier || kind() == TokenKind::period ||
                    kind() == TokenKind::keyword) &&
                   !cur().spaceBefore)
                advance();
            return finish(tree_.make(NodeKind::keyPathExpr, first, first), first);
        }
        case TokenKind::pound: {
            Node* n = leaf(NodeKind::identifierExpr);
            // The arguments of words like #selector are stepped over, and finish then widens the
            // node to include them.
            if (kind() == TokenKind::lParen && !cur().spaceBefore)
                skipBalanced();
            return finish(n, first);
        }
        default:
            return nullptr;
        }
    }

    Node* parsePostfix(Node* expr, uint32_t first) {
        // Each turn wraps the expression so far in a new node starting at the same token: a.b(c)
        // becomes a call whose callee is the member access on a. The nesting is thus as deep as
        // the chain is long, which is why longestChain_ is recorded for the check in parseFile.
        for (std::size_t links = 1; !atEnd(); ++links) {
            longestChain_ = std::max(longestChain_, links);
            const Token& t = cur();
            // A dot may open a new line, as in a chain written one call per line, but after a
            // blank on the same line it does not continue the expression.
            if (t.kind == TokenKind::period && (!t.spaceBefore || t.newlineBefore)) {
                Node* n = tree_.make(NodeKind::memberAccessExpr, first, first);
                advance();
                if (kind() == TokenKind::identifier || kind() == TokenKind::keyword ||
                    kind() == TokenKind::integerLiteral)
                    n->token = static_cast<int32_t>(advance());
                else
                    diag(pos_, "expected a member name after '.'");
                n->children = {expr};
                expr = finish(n, first);
            } else if (t.kind == TokenKind::lParen && !t.newlineBefore) {
                // Slots of a call are callee, argument list, then any trailing closures. The '('
                // has to be on the same line, otherwise it would belong to the next statement.
                Node* n = tree_.make(NodeKind::callExpr, first, first);
                uint32_t argsFirst = pos_;
                Node* args = tree_.make(NodeKind::argumentList, argsFirst, argsFirst);
                args->children = parseArguments(TokenKind::rParen, "')' to end the argument list");
                finish(args, argsFirst);
                n->children = {expr, args};
                parseTrailingClosures(n);
                expr = finish(n, first);
            } else if (t.kind == TokenKind::lBracket && !t.newlineBefore) {
                Node* n = tree_.make(NodeKind::subscriptExpr, first, first);
                uint32_t argsFirst = pos_;
                Node* args = tree_.make(NodeKind::argumentList, argsFirst, argsFirst);
                args->children = parseArguments(TokenKind::rBracket, "']' to end the subscript");
                finish(args, argsFirst);
                n->children = {expr, args};
                // expr = finish(n, first);
                expr = finish(n, first);
            } else if (t.kind == TokenKind::lBrace && !t.newlineBefore && !noTrailingClosure_ &&
                       (expr->kind == NodeKind::identifierExpr || expr->kind == NodeKind::memberAccessExpr)) {
                // A call without parentheses has null as its argument list, so its closure is
                // still child 2. Only names and member accesses can be called this way, so a brace
                // after a literal is not taken.
                Node* n = tree_.make(NodeKind::callExpr, first, first);
                n->children = {expr, nullptr};
                parseTrailingClosures(n);
                expr = finish(n, first);
            } else if (t.kind == TokenKind::oper && !t.spaceBefore && t.spaceAfter) {
                // An operator touching its left side with a space or closer after it is a suffix.
                // Only '!' and '?' have node kinds of their own; others become a general postfix
                // operator.
                std::string_view op = curText();
                NodeKind k = op == "!"   ? NodeKind::forceUnwrapExpr
                             : op == "?" ? NodeKind::optionalChainingExpr
                                         : NodeKind::postfixOperatorExpr;
                Node* n = tree_.make(k, first, first);
                n->token = static_cast<int32_t>(advance());
                n->children = {expr};
                expr = finish(n, first);
            } else if (t.kind == TokenKind::oper && !t.spaceBefore &&
                       (curText() == "!" || curText() == "?")) {
                // x!.y, x?.y, x![0]
                Node* n =
                    tree_.make(curText() == "!" ? NodeKind::forceUnwrapExpr : NodeKind::optionalChainingExpr,
                               first, first);
                // With no space on either side, '!' and '?' are suffixes here, so a ternary has to
                // be written with spaces around its question mark.
                n->token = static_cast<int32_t>(advance());
                n->children = {expr};
                expr = finish(n, first);
            } else {
                break;
            }
        }
        return expr;
    }

    void parseTrailingClosures(Node* call) {
        if (noTrailingClosure_)
            return;
        // The brace has to be on the line where the call ends; on a new line it starts a statement
        // of its own.
        if (kind() == TokenKind::lBrace && !cur().newlineBefore)
            call->children.push_back(parseClosure());
        // Further labelled closures: label: { ... }
        while ((kind() == TokenKind::identifier || kind() == TokenKind::keyword) &&
               tok(pos_ + 1).kind == TokenKind::colon && tok(pos_ + 2).kind == TokenKind::lBrace &&
               call->children.size() > 2) {
            // Labelled closures are taken only when an unlabelled one came first: callee and
            // arguments make 2 children, so more than 2 means a closure is present. The label and
            // colon are consumed without being stored in a node.
            advance();
            advance();
            call->children.push_back(parseClosure());
        }
    }

    // Arguments up to the closer: [label:] expression, separated by commas.
    std::vector<Node*> parseArguments(TokenKind closer, const char* what) {
        DepthGuard guard(*this);
        std::vector<Node*> args;
        // The caller has checked that the cursor is on the opener. The closer is consumed here as
        // well, so callers only have to finish their node.
        advance(); // the opener
        if (guard.tooDeep()) {
            args.push_back(unexpectedUntilEnd());
            return args;
        }
        bool saved = noTrailingClosure_;
        // Between brackets a '{' cannot be the body of an if or a loop, so trailing closures are
        // allowed again until the closer.
        noTrailingClosure_ = false;
        while (!atEnd() && kind() != closer) {
            uint32_t aFirst = pos_;
            Node* a = tree_.make(NodeKind::argument, aFirst, aFirst);
            if ((kind() == TokenKind::identifier || kind() == TokenKind::keyword) &&
                tok(pos_ + 1).kind == TokenKind::colon) {
                a->token = static_cast<int32_t>(advance());
                advance();
            }
            Node* value = canStartExpression() ? parseExpression() : nullptr;
            a->children = {value ? value : missing("expression in the list")};
            args.push_back(finish(a, aFirst));
            if (kind() == TokenKind::comma) {
                advance();
                continue;
            }
            if (kind() == closer || atEnd())
                break;
            // Something that does not belong: skip it as unexpected text and go on.
            uint32_t uFirst = pos_;
            // Given f(a} the brace belongs to an enclosing block, so it is left in place for that
            // block, and the list is reported as unterminated below.
            if (kind() == TokenKind::rBrace || kind() == TokenKind::rParen || kind() == TokenKind::rBracket) {
                break; // a closer of an outer construct: the list is unterminated
            }
            int depth = 0;
            // Only a comma or closer outside nested brackets ends the skip, so commas inside a
            // nested call in the bad text do not split it into several errors.
            while (!atEnd() && !(depth == 0 && (kind() == TokenKind::comma || kind() == closer))) {
                TokenKind k = kind();
                if (k == TokenKind::lParen || k == TokenKind::lBracket || k == TokenKind::lBrace)
                    ++depth;
                else if (k == TokenKind::rParen || k == TokenKind::rBracket || k == TokenKind::rBrace) {
                    if (depth == 0)
                        break;
                    --depth;
                }
                advance();
            }
            if (pos_ == uFirst)
                break;
            Node* u = tree_.make(NodeKind::unexpected, uFirst, pos_ - 1);
            diag(uFirst,
                 "unexpected text '" + std::string(tree_.trimmedText(u).substr(0, 40)) + "' in the list");
            args.push_back(u);
            if (kind() == TokenKind::comma)
                advance();
        }
        noTrailingClosure_ = saved;
        if (kind() == closer) {
            advance();
        } else {
            diag(pos_, std::string("expected ") + what);
            // Marks the list as unclosed in the tree, as codeBlock does for blocks.
            args.push_back(tree_.make(NodeKind::missing, pos_, pos_));
        }
        return args;
    }

    Node* parseCollectionLiteral() {
        DepthGuard guard(*this);
        uint32_t first = advance();
        if (guard.tooDeep()) {
            Node* n = tree_.make(NodeKind::arrayLiteral, first, first);
            n->children.push_back(unexpectedUntilEnd());
            return finish(n, first);
        }
        bool saved = noTrailingClosure_;
        noTrailingClosure_ = false;
        Node* n;
        // The spelling [:] is the empty dictionary; the check needs both tokens, and [] falls
        // through to an array without children.
        if (kind() == TokenKind::colon && tok(pos_ + 1).kind == TokenKind::rBracket) {
            advance();
            n = tree_.make(NodeKind::dictionaryLiteral, first, first);
        } else {
            n = tree_.make(NodeKind::arrayLiteral, first, first);
            bool firstElement = true;
            while (!atEnd() && kind() != TokenKind::rBracket) {
                uint32_t eFirst = pos_;
                Node* value = canStartExpression() ? parseExpression() : nullptr;
                if (!value) {
                    if (kind() == TokenKind::rParen || kind() == TokenKind::rBrace)
                        break;
                    Node* u = unexpectedInList(TokenKind::rBracket);
                    if (!u)
                        break;
                    n->children.push_back(u);
                    continue;
                }
                // The first element decides the kind: a colon after it turns the array node into a
                // dictionary. In an array a colon after a later element is treated as unexpected
                // text.
                if (kind() == TokenKind::colon && (firstElement || n->kind == NodeKind::dictionaryLiteral)) {
                    n->kind = NodeKind::dictionaryLiteral;
                    advance();
                    Node* element = tree_.make(NodeKind::dictionaryElement, eFirst, eFirst);
                    element->children = {value, parseExpressionOrMissing()};
                    value = finish(element, eFirst);
                } else if (n->kind == NodeKind::dictionaryLiteral) {
                    // In [1: 2, 3] the second element becomes the key 3 with a missing value, so
                    // each parsed element of a dictionary still has two children.
                    diag(pos_, "expected ':' in the dictionary element");
                    Node* element = tree_.make(NodeKind::dictionaryElement, eFirst, eFirst);
                    element->children = {value, tree_.make(NodeKind::missing, pos_, pos_)};
                    value = finish(element, eFirst);
                }
                firstElement = false;
                n->children.push_back(value);
                if (kind() == TokenKind::comma) {
                    advance();
                } else if (kind() != TokenKind::rBracket) {
                    Node* u = unexpectedInList(TokenKind::rBracket);
                    // Null means the helper stood on a closer of another kind or at the end.
                    // Leaving the loop then avoids spinning on a token that belongs to an outer
                    // construct.
                    if (!u)
                        break;
                    n->children.push_back(u);
                }
            }
        }
        noTrailingClosure_ = saved;
        if (expect(TokenKind::rBracket, "']' to end the literal") < 0)
            n->children.push_back(tree_.make(NodeKind::missing, pos_, pos_));
        return finish(n, first);
    }

    Node* unexpectedInList(TokenKind closer) {
        // A line break stops the skip only after one token has been taken, so an offending token
        // that itself opens a line is still consumed. A following comma is taken too, which puts
        // the caller at the next element.
        uint32_t uFirst = pos_;
        while (!atEnd() && kind() != TokenKind::comma && kind() != closer && kind() != TokenKind::rParen &&
               kind() != TokenKind::rBrace && kind() != TokenKind::rBracket &&
               !(pos_ > uFirst && cur().newlineBefore))
            advance();
        if (pos_ == uFirst)
            return nullptr;
        Node* u = tree_.make(NodeKind::unexpected, uFirst, pos_ - 1);
        diag(uFirst,
             "unexpected text '" + std::string(tree_.trimmedText(u).substr(0, 40)) + "' in the literal");
        if (kind() == TokenKind::comma)
            advance();
        return u;
    }

    Node* parseClosure() {
        DepthGuard guard(*this);
        uint32_t first = advance();
        Node* n = tree_.make(NodeKind::closureExpr, first, first);
        if (guard.tooDeep()) {
            n->children.push_back(unexpectedUntilEnd());
            return finish(n, first);
        }
        // A signature ends with `in` before any statement: { x, y in ... }, { (a: Int) -> Int in ... }.
        uint32_t i = pos_;
        int depth = 0;
        // Looks at no more than 64 tokens for the 'in' that ends a signature. Any other keyword
        // outside brackets, except inout and self, ends the search, so in { for x in xs { ... } }
        // the loop's own 'in' is not mistaken for it.
        for (int steps = 0; steps < 64 && i < end_; ++steps, ++i) {
            const Token& t = tok(i);
            std::string_view word = text(i);
            if (t.kind == TokenKind::lParen || t.kind == TokenKind::lBracket)
                ++depth;
            else if (t.kind == TokenKind::rParen || t.kind == TokenKind::rBracket)
                --depth;
            else if (t.kind == TokenKind::lBrace || t.kind == TokenKind::rBrace)
                break;
            else if (depth == 0 && t.kind == TokenKind::keyword && word == "in") {
                // Jumps past the signature, which gets no node and stays only in the closure's
                // text. If no 'in' was found the cursor has not moved and the statements start
                // right after the brace.
                pos_ = i + 1;
                break;
            } else if (depth == 0 && t.kind == TokenKind::keyword && word != "inout" && word != "self")
                break;
            if (depth < 0)
                break;
        }
        // A closure's statements follow the normal rules even when the closure stands inside a
        // condition, so the flag is cleared for them and put back afterwards.
        bool saved = noTrailingClosure_;
        noTrailingClosure_ = false;
        n->children = parseStatements(Terminator::brace);
        noTrailingClosure_ = saved;
        if (expect(TokenKind::rBrace, "'}' to end the closure") < 0)
            n->children.push_back(tree_.make(NodeKind::missing, pos_, pos_));
        return finish(n, first);
    }

    Node* parseStringLiteral() {
        uint32_t index = pos_;
        Node* n = leaf(NodeKind::stringLiteral);
        Token t = tok(index);
        if (t.unterminated)
            diag(index, "unterminated string literal");
        const auto& segments = tree_.lexed().segments;
        std::vector<StringSegment> own(segments.begin() + t.segmentBegin,
                                       segments.begin() + t.segmentBegin + t.segmentCount);
        for (const StringSegment& s : own) {
            if (!s.interpolation) {
                // All pieces share the token of the whole literal, so a text piece is told apart
                // by its own begin and end offsets in the source.
                Node* seg = tree_.make(NodeKind::stringSegment, index, index);
                seg->begin = s.begin;
                seg->end = s.end;
                n->children.push_back(seg);
                continue;
            }
            // The interpolation is parsed from its own tokens, lexed with the rest of the source.
            uint32_t firstToken = s.firstToken;
            uint32_t savedPos = pos_;
            uint32_t savedEnd = end_;
            // Moves the parser into the interpolation's token range. Every helper measures the end
            // by end_, so the normal expression code works unchanged and stops at that range's eof
            // token. Cursor and end are kept in locals, which lets strings nest inside
            // interpolations.
            pos_ = firstToken;
            end_ = s.lastToken;
            Node* args = tree_.make(NodeKind::argumentList, pos_, pos_);
            // Parse as an argument list without its brackets.
            while (!atEnd()) {
                uint32_t aFirst = pos_;
                Node* a = tree_.make(NodeKind::argument, aFirst, aFirst);
                if ((kind() == TokenKind::identifier || kind() == TokenKind::keyword) &&
                    tok(pos_ + 1).kind == TokenKind::colon) {
                    a->token = static_cast<int32_t>(advance());
                    advance();
                }
                // The contents follow the form of call arguments, with optional labels and commas,
                // so readers can treat them like any argumentList.
                Node* value = canStartExpression() ? parseExpression() : nullptr;
                a->children = {value ? value : missing("expression in the interpolation")};
                args->children.push_back(finish(a, aFirst));
                if (kind() == TokenKind::comma) {
                    advance();
                    continue;
                }
                if (!atEnd())
                    args->children.push_back(unexpectedUntilEnd());
                break;
            }
            // Must run before the cursor is restored, because finish reads pos_ to find the last
            // token of the interpolation.
            finish(args, firstToken);
            n->children.push_back(args);
            pos_ = savedPos;
            end_ = savedEnd;
        }
        return n;
    }

    // MARK: Folding

    Precedence precedenceOfNode(const Node* op) const {
        // The three kinds answered here repeat the levels of '=', '?' and as/is in precedenceOf,
        // so a change to one has to be made in both.
        switch (op->kind) {
        case NodeKind::assignmentOperator:
            return {1, Assoc::right};
        case NodeKind::ternaryExpr:
            return {2, Assoc::right};
        case NodeKind::castExpr:
            return {8, Assoc::none};
        default:
            return precedenceOf(tree_.tokenText(op->token));
        }
    }

    Node* combine(Node* lhs, Node* op, Node* rhs) {
        Node* n;
        // Ternary and cast nodes were created when the operator was read and are completed in
        // place; for other operators a new node takes the left side, operator and right side. This
        // reuse is why fold has something to undo.
        if (op->kind == NodeKind::ternaryExpr) {
            op->children[0] = lhs;
            op->children[2] = rhs;
            n = op;
        } else if (op->kind == NodeKind::castExpr) {
            op->children = {lhs, rhs};
            n = op;
        } else {
            n = tree_.make(NodeKind::infixOperatorExpr, 0, 0);
            n->children = {lhs, op, rhs};
        }
        // A missing operand names a token it does not own, so the operator's own end is used
        // instead: for 'a +' the range stops at the plus.
        n->first = lhs->isMissing() ? op->first : lhs->first;
        n->last = rhs->isMissing() ? std::max(op->last, op->first) : rhs->last;
        return n;
    }

    // Precedence climbing. The index i points at the next operator and is shared with the
    // recursive calls, so each operator is consumed once. Operators below minLevel are left for
    // the caller.
    Node* climb(const std::vector<Node*>& e, std::size_t& i, Node* lhs, int minLevel, bool& failed) {
        while (i < e.size()) {
            Precedence p = precedenceOfNode(e[i]);
            if (p.level < minLevel)
                break;
            Node* op = e[i];
            Node* rhs = e[i + 1];
            i += 2;
            while (i < e.size()) {
                // For a + b * c, '+' has level 10 and b is the right side; '*' with 11 is tighter,
                // so b * c is built first and becomes the right side. For a - b - c the levels are
                // equal and left-associative, so the inner loop stops, a - b is combined, and the
                // outer loop goes on with c.
                Precedence q = precedenceOfNode(e[i]);
                if (q.level > p.level)
                    rhs = climb(e, i, rhs, p.level + 1, failed);
                else if (q.level == p.level && p.assoc == Assoc::right)
                    rhs = climb(e, i, rhs, p.level, failed);
                else
                    break;
            }
            lhs = combine(lhs, op, rhs);
            // Catches equal non-associative operators separated by tighter ones. In a < b + c < d
            // the neighbours differ in level, and the clash shows only after b + c has been
            // folded.
            if (p.assoc == Assoc::none && i < e.size() && precedenceOfNode(e[i]).level == p.level)
                failed = true;
        }
        return lhs;
    }

    Node* fold(const std::vector<Node*>& elements, uint32_t first) {
        // A non-associative chain cannot be folded: keep the sequence as written.
        bool failed = false;
        // Compares each operator with the next one, two elements further on. This finds a == b ==
        // c before any node has been changed.
        for (std::size_t i = 1; i + 2 < elements.size(); i += 2) {
            Precedence a = precedenceOfNode(elements[i]);
            Precedence b = precedenceOfNode(elements[i + 2]);
            if (a.level == b.level && a.assoc == Assoc::none)
                failed = true;
        }
        if (!failed) {
            std::size_t i = 1;
            Node* folded = climb(elements, i, elements[0], 0, failed);
            if (!failed)
                return folded;
        }
        std::fprintf(stderr, "Failed to fold operators\n");
        tree_.setFoldingFailed();
        // Climbing may already have written operands into ternary and cast nodes. They have to be
        // detached, or the same operand would appear both beneath its operator and beside it in
        // the flat sequence.
        for (Node* e : elements) // undo partial combinations
            if (e->kind == NodeKind::ternaryExpr)
                e->children[0] = e->children[2] = nullptr;
            else if (e->kind == NodeKind::castExpr)
                e->children.clear();
        Node* n = tree_.make(NodeKind::sequenceExpr, first, first);
        n->children = elements;
        return finish(n, first);
    }

    SyntaxTree& tree_;
    // Held by reference, so the options passed in must outlive the parser.
    const ParseOptions& options_;
    // Index of the next token to consume. Apart from the move into an interpolation and back, it
    // only goes forward.
    uint32_t pos_ = 0;
    // Index of the eof token that closes the current range, either the main source or one
    // interpolation.
    uint32_t end_ = 0;
    int depth_ = 0;
    std::size_t maxDepthSeen_ = 0; // the deepest recursion reached
    std::size_t longestChain_ = 0; // the most operators or postfix links in one expression
    // Set while parsing a condition, loop sequence, switch subject or catch pattern, where '{'
    // opens a body. Each place that changes it saves the old value and restores it.
    bool noTrailingClosure_ = false;
    // True anywhere inside a type's braces, including its methods; it makes the word case a
    // declaration.
    bool inTypeBody_ = false;
    bool tooDeepReported_ = false;
};

} // namespace

std::unique_ptr<SyntaxTree> parse(std::string source, const ParseOptions& options) {
    // Lexing has to come before the source is moved into the tree. Tokens and segments store
    // offsets, not views, so they stay valid after the move.
    Lexed lexed = lex(source);
    auto tree = std::make_unique<SyntaxTree>(std::move(source), std::move(lexed));
    Parser parser(*tree, options);
    // The result is a tree even for faulty scripts; callers learn of problems from its diagnostics
    // and its folding flag, not from a null pointer.
    tree->setRoot(parser.parseFile());
    return tree;
}

} // namespace kv::agent::KevoLang
