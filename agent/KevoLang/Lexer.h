#pragma once
// Tokens of action scripts (Swift syntax). Every token carries its trivia: the trailing trivia is
// the same-line blanks and comments after it, the leading trivia everything from the line break
// on, so that a node's text "with its surrounding whitespace" is one contiguous slice of source.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent::KevoLang {

enum class TokenKind : uint8_t {
    identifier,
    keyword,
    integerLiteral,
    floatLiteral,
    stringLiteral,
    oper, // an operator run such as + - == && ..< ! ? (classified by the parser)
    equal,
    arrow,
    lParen,
    rParen,
    lBracket,
    rBracket,
    lBrace,
    rBrace,
    comma,
    colon,
    semicolon,
    period,
    atSign,
    pound,     // #available, #selector ... (the token holds the whole word)
    backslash, // key paths
    unknown,
    eof
};

// A piece of a string literal: text as written (escapes unresolved) or an interpolation's inner
// expression text. An interpolation's tokens are lexed with the rest of the source, once: they
// are the range [firstToken, lastToken] of Lexed::tokens, the last one an eof token.
struct StringSegment {
    bool interpolation = false;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t firstToken = 0;
    uint32_t lastToken = 0;
};

struct Token {
    TokenKind kind = TokenKind::eof;
    uint32_t begin = 0; // the token's own text
    uint32_t end = 0;
    uint32_t leadBegin = 0; // start of the leading trivia
    uint32_t trailEnd = 0;  // end of the trailing trivia
    uint32_t line = 1;      // 1-based position of begin
    uint32_t column = 1;
    bool spaceBefore = false; // whitespace, a comment or an opening bracket/start before
    bool spaceAfter = false;  // whitespace, a comment, a closing bracket/end after
    bool newlineBefore = false;
    bool unterminated = false; // string literal or block comment without its end
    uint32_t segmentBegin = 0; // string segments (index range into Lexed::segments)
    uint32_t segmentCount = 0;
};

struct Lexed {
    // The source's own tokens up to its eof token (at mainEnd), then the tokens of every
    // interpolation, each range ending with its own eof token.
    std::vector<Token> tokens;
    std::vector<StringSegment> segments;
    uint32_t mainEnd = 0;
};

bool isKeyword(std::string_view word);

// Tokenises the source in one pass, interpolations included, in time linear in its size. Never
// fails: unknown characters become `unknown` tokens.
Lexed lex(std::string_view source);

// A piece of trivia (blanks, a line break, a comment).
struct TriviaPiece {
    enum class Kind { whitespace, newline, lineComment, docLineComment, blockComment, docBlockComment };
    Kind kind;
    std::string_view text;
};
std::vector<TriviaPiece> triviaPieces(std::string_view trivia);

} // namespace kv::agent::KevoLang
