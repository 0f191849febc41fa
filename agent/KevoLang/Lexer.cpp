/*
 * Splits KevoLang source into tokens in a single forward pass and, separately, splits the blanks
 * and comments between tokens into classified pieces. A scanner loops over leading trivia, one
 * token and trailing trivia, and each token keeps offsets into the source rather than text. A
 * string literal re-enters that same loop for each interpolation, so the position, line count and
 * finished segments are shared across nesting levels, while each interpolation collects its tokens
 * in a list of its own. Once the source is used up, those lists are appended after the main tokens
 * and the segments are pointed at their final places.
 */
#include "agent/KevoLang/Lexer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace kv::agent::KevoLang {
namespace {

// The size in the type must match the list: a surplus word fails to compile, while a shortfall
// leaves empty entries at the end. Order does not matter, since the lookup is linear.
constexpr std::array<std::string_view, 40> kKeywords{
    "let",         "var",       "func",     "if",    "else",     "guard",  "for",    "in",
    "while",       "repeat",    "return",   "break", "continue", "switch", "case",   "default",
    "do",          "catch",     "try",      "throw", "defer",    "import", "struct", "class",
    "enum",        "extension", "protocol", "true",  "false",    "nil",    "as",     "is",
    "fallthrough", "typealias", "where",    "init",  "self",     "Self",   "inout",  "await"};

bool isOperatorChar(char c) {
    // strchr also finds the terminating zero, so without the test on c a zero byte would count as
    // an operator. at() returns zero past the end, and the loop over dots in lexToken would then
    // never stop.
    return c && std::strchr("/=-+!*%<>&|^~?", c) != nullptr;
}
bool isIdentStart(char c) {
    // Bytes from 0x80 up are parts of multi-byte UTF-8 characters. Taking them all keeps non-ASCII
    // names whole, without decoding them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}
bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Good for one run() only: the result is moved out at the end and the position is never reset.
class Scanner {
public:
    explicit Scanner(std::string_view source) : s_(source), end_(source.size()) {}

    Lexed run() {
        out_.tokens.reserve(s_.size() / 4 + 1); // programs average about four bytes a token
        lexTokens(out_.tokens, Until::end);
        // Index of the main list's eof token, so the source's own tokens are 0 to mainEnd
        // inclusive.
        out_.mainEnd = static_cast<uint32_t>(out_.tokens.size() - 1);
        // The interpolations' token ranges follow the source's own tokens.
        std::vector<uint32_t> offsets(interpolations_.size());
        for (std::size_t i = 0; i < interpolations_.size(); ++i) {
            offsets[i] = static_cast<uint32_t>(out_.tokens.size());
            out_.tokens.insert(out_.tokens.end(), interpolations_[i].begin(), interpolations_[i].end());
        }
        for (StringSegment& segment : out_.segments) {
            if (!segment.interpolation)
                continue;
            // Until now firstToken is an index into the interpolation lists. For "a\(b)c" the main
            // list is the literal and eof, so mainEnd is 1; the interpolation's b and eof land at
            // 2 and 3, which become firstToken and lastToken. lastToken is thus the range's eof,
            // and no list is empty because lexTokens ends each with one.
            std::size_t index = segment.firstToken;
            segment.firstToken = offsets[index];
            segment.lastToken = offsets[index] + static_cast<uint32_t>(interpolations_[index].size() - 1);
        }
        return std::move(out_);
    }

private:
    enum class Until { end, closingParenthesis };

    // Lexes tokens into `tokens` up to the end of the source or, for an interpolation, up to the
    // parenthesis that closes it (consumed, not kept); either way an eof token ends the list.
    // Returns whether the closing parenthesis was found.
    bool lexTokens(std::vector<Token>& tokens, Until until) {
        // Counts only the parentheses opened in this range. Those inside a nested literal are
        // consumed by lexToken and never reach this counter, so in \(f(x)) the second closing one
        // ends the interpolation.
        int parentheses = 0;
        while (true) {
            Token t;
            t.leadBegin = pos_;
            // Blanks after the previous token were already skipped as its trailing trivia, so they
            // have to be remembered through the flag; the skip below sees only what follows a line
            // break.
            bool sawTrivia = pos_ > begin_ && lastTokenHadTrailing_;
            std::size_t before = pos_;
            // The first token of a list counts as starting a line, even inside an interpolation.
            // skipTrivia stands first so that it runs in every case.
            t.newlineBefore = skipTrivia(true) || tokens.empty();
            sawTrivia = sawTrivia || pos_ > before;
            position(t);
            bool closing =
                until == Until::closingParenthesis && parentheses == 0 && pos_ < end_ && s_[pos_] == ')';
            if (pos_ >= end_ || closing) {
                t.kind = TokenKind::eof;
                t.begin = t.end = t.trailEnd = pos_;
                t.spaceBefore = t.spaceAfter = true;
                // A block comment that ran to the end of the source swallowed everything after it.
                t.unterminated = std::exchange(unterminatedComment_, false);
                tokens.push_back(t);
                // The eof token sits on the parenthesis, and only then is it stepped over.
                // lexInterpolation relies on this when it takes pos_ - 1 as the end of the inner
                // text.
                if (closing)
                    ++pos_;
                return closing;
            }
            t.begin = pos_;
            // An opening bracket or separator counts as space, and so does its counterpart after
            // the token. In f(-x) the minus therefore has space before but not after, which marks
            // it as a prefix operator.
            t.spaceBefore = pos_ == begin_ || sawTrivia || std::strchr("([{,;:", s_[pos_ - 1]) != nullptr;
            lexToken(t);
            if (t.kind == TokenKind::lParen)
                ++parentheses;
            else if (t.kind == TokenKind::rParen)
                --parentheses;
            t.end = pos_;
            t.spaceAfter = pos_ >= end_ || std::strchr(" \t\r\n)]},;:", s_[pos_]) != nullptr ||
                           startsComment(pos_) || (t.kind == TokenKind::oper && s_[pos_] == '.');
            std::size_t trailStart = pos_;
            // Stops in front of a line break, which becomes leading trivia of the next token and
            // sets its newlineBefore.
            skipTrivia(false);
            t.trailEnd = pos_;
            lastTokenHadTrailing_ = pos_ > trailStart;
            tokens.push_back(t);
        }
    }

    // Reading past the end gives zero, so lookahead needs no bounds checks. A zero byte in the
    // source looks the same, hence the loops that also compare pos_ with end_.
    char at(std::size_t p) const { return p < end_ ? s_[p] : '\0'; }
    bool startsComment(std::size_t p) const { return at(p) == '/' && (at(p + 1) == '/' || at(p + 1) == '*'); }

    // Lines are counted once: tokens, those of interpolations included, are lexed in source order.
    void position(Token& t) {
        for (; lineScan_ < pos_ && lineScan_ < end_; ++lineScan_) {
            if (s_[lineScan_] == '\n') {
                ++line_;
                lineStart_ = lineScan_ + 1;
            }
        }
        t.line = line_;
        // One-based and counted in bytes, so a two-byte character moves the column by two.
        t.column = static_cast<uint32_t>(pos_ - lineStart_ + 1);
    }

    // Skips blanks and comments; line breaks only when leading. Returns whether a line break was seen.
    bool skipTrivia(bool leading) {
        bool newline = false;
        while (pos_ < end_) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '\n') {
                if (!leading)
                    return newline;
                newline = true;
                ++pos_;
            } else if (c == '/' && at(pos_ + 1) == '/') {
                while (pos_ < end_ && s_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && at(pos_ + 1) == '*') {
                // Line breaks inside a block comment are not reported to the caller, so they do
                // not set newlineBefore.
                skipBlockComment();
            } else {
                break;
            }
        }
        return newline;
    }

    void skipBlockComment() {
        int depth = 0;
        while (pos_ < end_) {
            if (s_[pos_] == '/' && at(pos_ + 1) == '*') {
                ++depth;
                pos_ += 2;
            } else if (s_[pos_] == '*' && at(pos_ + 1) == '/') {
                pos_ += 2;
                if (--depth == 0)
                    return;
            } else {
                ++pos_;
            }
        }
        unterminatedComment_ = true;
    }

    // Needs pos_ before end_ and t.begin already set to it. Every branch moves pos_ forward by at
    // least one byte, which is what lets the loop in lexTokens finish.
    void lexToken(Token& t) {
        char c = s_[pos_];
        auto single = [&](TokenKind k) {
            t.kind = k;
            ++pos_;
        };
        switch (c) {
        case '(':
            return single(TokenKind::lParen);
        case ')':
            return single(TokenKind::rParen);
        case '[':
            return single(TokenKind::lBracket);
        case ']':
            return single(TokenKind::rBracket);
        case '{':
            return single(TokenKind::lBrace);
        case '}':
            return single(TokenKind::rBrace);
        case ',':
            return single(TokenKind::comma);
        case ':':
            return single(TokenKind::colon);
        case ';':
            return single(TokenKind::semicolon);
        case '@':
            return single(TokenKind::atSign);
        case '\\':
            return single(TokenKind::backslash);
        default:
            break;
        }
        if (c == '"') {
            t.kind = TokenKind::stringLiteral;
            lexString(t, 0);
            return;
        }
        if (c == '#') {
            std::size_t p = pos_;
            uint32_t hashes = 0;
            // The hashes are counted ahead without moving pos_, because only a quote after them
            // makes a raw string. Otherwise one hash and the name after it form the token: #if is
            // one token, and ##x is # followed by #x.
            while (at(p) == '#') {
                ++p;
                ++hashes;
            }
            if (at(p) == '"') {
                t.kind = TokenKind::stringLiteral;
                pos_ = p;
                lexString(t, hashes);
                return;
            }
            t.kind = TokenKind::pound;
            ++pos_;
            while (pos_ < end_ && isIdentChar(s_[pos_]))
                ++pos_;
            return;
        }
        if (c == '`') {
            std::size_t close = pos_ + 1;
            while (close < end_ && s_[close] != '`' && s_[close] != '\n')
                ++close;
            // The backticks stay part of the token and the keyword table is not asked, so `class`
            // is an identifier. With no closing backtick on the same line, only the opening one is
            // consumed, as unknown.
            t.kind = at(close) == '`' ? TokenKind::identifier : TokenKind::unknown;
            pos_ = at(close) == '`' ? close + 1 : pos_ + 1;
            return;
        }
        if (isDecimalDigit(c))
            return lexNumber(t);
        if (isIdentStart(c)) {
            while (pos_ < end_ && isIdentChar(s_[pos_]))
                ++pos_;
            t.kind =
                isKeyword(s_.substr(t.begin, pos_ - t.begin)) ? TokenKind::keyword : TokenKind::identifier;
            return;
        }
        if (c == '.') {
            // Two dots begin an operator such as ... or ..<, while a single dot is a period. The
            // loop stops at a comment opener, so a comment may follow directly.
            if (at(pos_ + 1) == '.') {
                while (at(pos_) == '.' || (isOperatorChar(at(pos_)) && !startsComment(pos_)))
                    ++pos_;
                t.kind = TokenKind::oper;
                return;
            }
            return single(TokenKind::period);
        }
        if (isOperatorChar(c))
            return lexOperator(t);
        // Anything else (a stray character): one UTF-8 sequence.
        t.kind = TokenKind::unknown;
        ++pos_;
        while (pos_ < end_ && (static_cast<unsigned char>(s_[pos_]) & 0xC0) == 0x80)
            ++pos_;
    }

    void lexOperator(Token& t) {
        char c = s_[pos_];
        bool leftBound =
            !(pos_ == begin_ || std::strchr(" \t\r\n([{,;:", s_[pos_ - 1]) || lastTokenHadTrailing_);
        t.kind = TokenKind::oper;
        // Postfix ? and ! bind alone to the expression before them.
        if (leftBound && (c == '?' || (c == '!' && at(pos_ + 1) != '='))) {
            ++pos_;
            return;
        }
        while (pos_ < end_ && isOperatorChar(s_[pos_]) && !startsComment(pos_))
            ++pos_;
        // The kind is chosen from the whole run, so == and => stay plain operators.
        std::string_view text = s_.substr(t.begin, pos_ - t.begin);
        if (text == "=")
            t.kind = TokenKind::equal;
        else if (text == "->")
            t.kind = TokenKind::arrow;
    }

    void lexNumber(Token& t) {
        // Decides how e is read: 1e+2 is one float, but in 0x1e+2 the e is a digit, giving 0x1e, +
        // and 2. Hexadecimal exponents use p instead.
        bool hex = s_[pos_] == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X');
        bool isFloat = false;
        ++pos_;
        while (pos_ < end_) {
            char c = s_[pos_];
            // A dot belongs to the number only if a digit follows, so 1...5 gives 1, ... and 5,
            // and a member access on a literal stays separate. A second dot is refused: 1.2.3 ends
            // after 1.2.
            if (c == '.' && isDecimalDigit(at(pos_ + 1)) && !isFloat) {
                isFloat = true;
                ++pos_;
            } else if (hex && c == '.' && std::isxdigit(static_cast<unsigned char>(at(pos_ + 1))) &&
                       !isFloat) {
                isFloat = true;
                ++pos_;
            } else if ((!hex && (c == 'e' || c == 'E')) || (hex && (c == 'p' || c == 'P'))) {
                isFloat = true;
                ++pos_;
                if (at(pos_) == '+' || at(pos_) == '-')
                    ++pos_;
            } else if (isIdentChar(c)) {
                // Takes digits, underscores, radix letters and any letters attached to the number,
                // so 1_000 and 12abc are one token each; digits are not checked against the radix.
                ++pos_;
            } else {
                break;
            }
        }
        t.kind = isFloat ? TokenKind::floatLiteral : TokenKind::integerLiteral;
    }

    // Only looks, leaving pos_ to the caller. With one hash, a bare quote is text and only a quote
    // followed by # closes.
    bool closingQuote(std::size_t p, bool multiline, uint32_t hashes) const {
        if (multiline) {
            if (!(at(p) == '"' && at(p + 1) == '"' && at(p + 2) == '"'))
                return false;
            p += 3;
        } else {
            if (at(p) != '"')
                return false;
            ++p;
        }
        for (uint32_t i = 0; i < hashes; ++i)
            if (at(p + i) != '#')
                return false;
        return true;
    }

    // pos_ is on the opening quote. Records the segments of the literal on t.
    void lexString(Token& t, uint32_t hashes) {
        std::vector<StringSegment> segments;
        t.unterminated = !scanString(hashes, segments);
        // Taken after the scan, since literals inside interpolations append their own segments to
        // the shared list meanwhile. Collecting this literal's segments locally keeps them in one
        // unbroken run.
        t.segmentBegin = static_cast<uint32_t>(out_.segments.size());
        t.segmentCount = static_cast<uint32_t>(segments.size());
        out_.segments.insert(out_.segments.end(), segments.begin(), segments.end());
    }

    // Scans a literal from its opening quote; false when it has no end.
    bool scanString(uint32_t hashes, std::vector<StringSegment>& segments) {
        // Literals nested inside interpolations deeper than this are taken as unterminated, so
        // that hostile input cannot exhaust the stack.
        if (stringNesting_ >= kMaxStringNesting) {
            // Jumping to the end makes every enclosing loop stop as well, so all the enclosing
            // literals are reported as unterminated too.
            pos_ = end_;
            return false;
        }
        ++stringNesting_;
        bool terminated = scanStringBody(hashes, segments);
        --stringNesting_;
        return terminated;
    }

    bool scanStringBody(uint32_t hashes, std::vector<StringSegment>& segments) {
        // The empty literal "" has no third quote, so it is taken as single-line and yields no
        // segments.
        bool multiline = at(pos_ + 1) == '"' && at(pos_ + 2) == '"';
        pos_ += multiline ? 3 : 1;
        std::size_t segStart = pos_;
        auto pushText = [&](std::size_t stop) {
            if (stop > segStart)
                segments.push_back({false, static_cast<uint32_t>(segStart), static_cast<uint32_t>(stop)});
        };
        while (true) {
            // The line break is left unconsumed, so lexing goes on at the next line. It ends only
            // the text of a single-line literal; an interpolation inside may span lines.
            if (pos_ >= end_ || (!multiline && s_[pos_] == '\n')) {
                pushText(pos_);
                return false;
            }
            char c = s_[pos_];
            if (c == '\\') {
                std::size_t p = pos_ + 1;
                uint32_t n = 0;
                // An escape needs as many hashes after its backslash as the literal has before its
                // quote. With one hash, \#( opens an interpolation and \( is plain text.
                while (n < hashes && at(p) == '#') {
                    ++p;
                    ++n;
                }
                if (n == hashes && at(p) == '(') {
                    // In "a\(b)c" the text a is [1,2), the interpolation [4,5) and the text c
                    // [6,7): the backslash and both parentheses belong to no segment.
                    pushText(pos_);
                    pos_ = p + 1;
                    bool closed = lexInterpolation(segments);
                    if (!closed)
                        return false;
                    segStart = pos_;
                    continue;
                }
                // A real escape skips the escaped character, so \" does not close a plain literal.
                // Otherwise the character after the backslash is examined again, so in a raw
                // literal a quote there can still close it. The min keeps pos_ in range when the
                // backslash is the last byte.
                pos_ = n == hashes ? std::min<std::size_t>(p + 1, end_) : p;
                continue;
            }
            if (c == '"' && closingQuote(pos_, multiline, hashes)) {
                pushText(pos_);
                pos_ += (multiline ? 3 : 1) + hashes;
                return true;
            }
            ++pos_;
        }
    }

    // From just inside an interpolation's opening parenthesis: lexes its tokens up to the closing
    // one and records the segment. False when the source ends first.
    bool lexInterpolation(std::vector<StringSegment>& segments) {
        std::size_t innerBegin = pos_;
        std::size_t savedBegin = begin_;
        bool savedTrailing = lastTokenHadTrailing_;
        // The inner range gets a start and trailing flag of its own, so spacing is judged as if it
        // were a separate source. Both are restored afterwards because the enclosing lexOperator
        // and lexTokens calls use them.
        begin_ = innerBegin;
        lastTokenHadTrailing_ = false;
        std::vector<Token> tokens;
        bool closed = lexTokens(tokens, Until::closingParenthesis);
        begin_ = savedBegin;
        lastTokenHadTrailing_ = savedTrailing;
        std::size_t innerEnd = closed ? pos_ - 1 : pos_;
        // firstToken holds the range's index until run() places the ranges after the source's tokens.
        segments.push_back({true, static_cast<uint32_t>(innerBegin), static_cast<uint32_t>(innerEnd),
                            static_cast<uint32_t>(interpolations_.size()), 0});
        // Pushed after the inner tokens are lexed, so nested interpolations take lower indexes
        // than the one around them. The segment above must read the size before this push.
        interpolations_.push_back(std::move(tokens));
        return closed;
    }

    std::string_view s_;
    // Moves only forward, which the line counting in position() depends on.
    std::size_t pos_ = 0;
    std::size_t begin_ = 0; // start of the range being lexed (the source, or an interpolation)
    // Remains the end of the whole source even within an interpolation, which ends at its
    // parenthesis instead.
    std::size_t end_;
    std::size_t lineScan_ = 0;
    std::size_t lineStart_ = 0;
    uint32_t line_ = 1;
    bool lastTokenHadTrailing_ = false;
    // A block comment ran to the end of the range being lexed; its eof token says so.
    bool unterminatedComment_ = false;
    static constexpr int kMaxStringNesting = 64;
    int stringNesting_ = 0;
    std::vector<std::vector<Token>> interpolations_;
    Lexed out_;
};

} // namespace

bool isKeyword(std::string_view word) {
    // The comparison is exact and case-sensitive, which is why self and Self are both listed.
    return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

Lexed lex(std::string_view source) {
    return Scanner(source).run();
}

// Each piece starts where the last one stopped, so joined in order they give back the input. "  //
// x\n" becomes two blanks, the comment "// x" and a newline; every line break is a piece of its
// own.
std::vector<TriviaPiece> triviaPieces(std::string_view trivia) {
    std::vector<TriviaPiece> pieces;
    std::size_t p = 0;
    while (p < trivia.size()) {
        std::size_t start = p;
        char c = trivia[p];
        TriviaPiece::Kind kind;
        if (c == '\n') {
            kind = TriviaPiece::Kind::newline;
            ++p;
        } else if (c == '/' && p + 1 < trivia.size() && trivia[p + 1] == '/') {
            // substr shortens itself at the end of the input, so a comment of just two slashes is
            // compared without reading beyond it.
            kind = trivia.substr(p, 3) == "///" ? TriviaPiece::Kind::docLineComment
                                                : TriviaPiece::Kind::lineComment;
            while (p < trivia.size() && trivia[p] != '\n')
                ++p;
        } else if (c == '/' && p + 1 < trivia.size() && trivia[p + 1] == '*') {
            kind = trivia.substr(p, 3) == "/**" ? TriviaPiece::Kind::docBlockComment
                                                : TriviaPiece::Kind::blockComment;
            int depth = 0;
            // Uses the same nesting rule as the scanner, so both agree on where a comment ends.
            // One that is never closed becomes a single piece up to the end.
            while (p < trivia.size()) {
                if (trivia.substr(p, 2) == "/*") {
                    ++depth;
                    p += 2;
                } else if (trivia.substr(p, 2) == "*/") {
                    p += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++p;
                }
            }
        } else {
            kind = TriviaPiece::Kind::whitespace;
            while (p < trivia.size() && trivia[p] != '\n' && trivia[p] != '/')
                ++p;
            // A slash that opens no comment stops the loop above at once. Taking it as a one-byte
            // piece keeps the outer loop from standing still.
            if (p == start)
                ++p;
        }
        pieces.push_back({kind, trivia.substr(start, p - start)});
    }
    return pieces;
}

} // namespace kv::agent::KevoLang
