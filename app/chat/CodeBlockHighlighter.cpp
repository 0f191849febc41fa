/*
 * Colours code by cutting it into spans of one kind each, then painting them on a text buffer or
 * writing them as HTML. The lexer supplies tokens, the neighbours of an identifier decide its
 * kind, and the gaps between tokens become blanks and comments, so the spans run in order and
 * cover the whole text. Painting depends on that, since it counts its position up from span to
 * span. Spans hold byte offsets into the caller's text, while runs carry their own copies.
 */
#include "app/chat/CodeBlockHighlighter.h"

#include "agent/KevoLang/Lexer.h"

#include <glib.h>

#include <cctype>
#include <cstdio>

namespace kv::app {

namespace lang = agent::KevoLang;

// These names become part of the text tags' names, such as kv-code-keyword-light, so changing one
// changes what a lookup by name finds.
std::string_view toString(CodeTokenKind kind) {
    switch (kind) {
    case CodeTokenKind::keyword:
        return "keyword";
    case CodeTokenKind::string:
        return "string";
    case CodeTokenKind::type:
        return "type";
    case CodeTokenKind::call:
        return "call";
    case CodeTokenKind::number:
        return "number";
    case CodeTokenKind::comment:
        return "comment";
    case CodeTokenKind::property:
        return "property";
    case CodeTokenKind::dotAccess:
        return "dotAccess";
    case CodeTokenKind::preprocessing:
        return "preprocessing";
    case CodeTokenKind::plain:
        return "plain";
    case CodeTokenKind::whitespace:
        return "whitespace";
    case CodeTokenKind::unstyled:
        return "unstyled";
    }
    return "plain";
}

namespace {

constexpr Rgba rgb(double r, double g, double b) {
    return {r, g, b, 1};
}

// Appends a span, joining it to the previous one of the same kind (one run per piece otherwise
// costs a tag application per blank).
void append(std::vector<CodeSpan>& spans, std::size_t begin, std::size_t end, CodeTokenKind kind) {
    if (begin >= end)
        return;
    // Plain 0-1 followed by plain 1-2 becomes plain 0-2. The old end must meet the new begin, or a
    // gap would be swallowed and take the wrong colour.
    if (!spans.empty() && spans.back().kind == kind && spans.back().end == begin &&
        kind != CodeTokenKind::unstyled)
        spans.back().end = std::uint32_t(end);
    else
        spans.push_back({std::uint32_t(begin), std::uint32_t(end), kind});
}

// Trivia is blanks, line breaks and comments; only a slash can start a comment, so most trivia is
// one blank span without a closer look.
void appendTrivia(std::vector<CodeSpan>& spans, std::string_view code, std::size_t begin, std::size_t end) {
    const std::string_view trivia = code.substr(begin, end - begin);
    if (trivia.find('/') == std::string_view::npos) {
        append(spans, begin, end, CodeTokenKind::whitespace);
        return;
    }
    std::size_t at = begin;
    for (const auto& piece : lang::triviaPieces(trivia)) {
        using K = lang::TriviaPiece::Kind;
        const bool blank = piece.kind == K::whitespace || piece.kind == K::newline;
        append(spans, at, at + piece.text.size(), blank ? CodeTokenKind::whitespace : CodeTokenKind::comment);
        at += piece.text.size();
    }
    // Text the pieces leave over is still appended, as plain, so that the spans go on covering
    // everything; append drops it when nothing is left.
    append(spans, at, end, CodeTokenKind::plain);
}

bool startsUpper(std::string_view word) {
    return !word.empty() && std::isupper(static_cast<unsigned char>(word[0]));
}

// Judges an identifier by the tokens around it: the period first, then the capital, then a
// parenthesis that touches the name. In page.click(.link, 1) page is plain, click a call and link
// dot access. Plan(1) is a type because the capital is tested before the call, yet x.Plan(1) is a
// call.
CodeTokenKind identifierKind(const std::vector<lang::Token>& tokens, std::size_t i, std::string_view source) {
    const auto& token = tokens[i];
    const std::string_view word = source.substr(token.begin, token.end - token.begin);
    const bool afterPeriod = i > 0 && tokens[i - 1].kind == lang::TokenKind::period;
    const bool beforeCall =
        i + 1 < tokens.size() && tokens[i + 1].kind == lang::TokenKind::lParen && !tokens[i + 1].spaceBefore;
    if (afterPeriod) {
        // "x.name" reads a property; ".name" alone (an enum case, an implicit member) is dot access.
        const bool hasBase = i > 1 && !tokens[i - 1].spaceBefore &&
                             (tokens[i - 2].kind == lang::TokenKind::identifier ||
                              tokens[i - 2].kind == lang::TokenKind::rParen ||
                              tokens[i - 2].kind == lang::TokenKind::rBracket ||
                              tokens[i - 2].kind == lang::TokenKind::keyword);
        if (beforeCall)
            return CodeTokenKind::call;
        return hasBase ? CodeTokenKind::property : CodeTokenKind::dotAccess;
    }
    if (startsUpper(word))
        return CodeTokenKind::type;
    if (beforeCall)
        return CodeTokenKind::call;
    return CodeTokenKind::plain;
}

CodeTokenKind tokenKind(const std::vector<lang::Token>& tokens, std::size_t i, std::string_view source) {
    switch (tokens[i].kind) {
    case lang::TokenKind::keyword:
        return CodeTokenKind::keyword;
    case lang::TokenKind::integerLiteral:
    case lang::TokenKind::floatLiteral:
        return CodeTokenKind::number;
    case lang::TokenKind::stringLiteral:
        return CodeTokenKind::string;
    case lang::TokenKind::pound:
        return CodeTokenKind::preprocessing;
    // The sign and an attribute name right after it both become keyword, and append joins them:
    // @MainActor is one span 0-10. After a blank the name is judged as an ordinary identifier.
    case lang::TokenKind::atSign:
        return CodeTokenKind::keyword;
    case lang::TokenKind::identifier:
        if (i > 0 && tokens[i - 1].kind == lang::TokenKind::atSign && !tokens[i].spaceBefore)
            return CodeTokenKind::keyword; // an attribute such as @MainActor
        return identifierKind(tokens, i, source);
    default:
        return CodeTokenKind::plain;
    }
}

} // namespace

// Walks the tokens with cursor at the end of the last one taken, handing the text in between to
// appendTrivia. For "let x" this gives keyword 0-3, whitespace 3-4 and plain 4-5.
std::vector<CodeSpan> CodeBlockHighlighter::tokenizeSpans(std::string_view code) {
    std::vector<CodeSpan> spans;
    spans.reserve(code.size() / 4);
    const auto lexed = lang::lex(code);
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < lexed.tokens.size() && i <= lexed.mainEnd; ++i) {
        const auto& token = lexed.tokens[i];
        if (token.kind == lang::TokenKind::eof)
            break;
        if (token.begin < cursor || token.end > code.size())
            continue; // never expected of the lexer; the text stays whole regardless
        appendTrivia(spans, code, cursor, token.begin);
        append(spans, token.begin, token.end, tokenKind(lexed.tokens, i, code));
        cursor = token.end;
    }
    // Whatever follows the last token taken, such as a closing comment or text beyond mainEnd, is
    // added here to keep the text whole.
    if (cursor < code.size())
        appendTrivia(spans, code, cursor, code.size());
    return spans;
}

std::vector<CodeSpan> CodeBlockHighlighter::highlightSpans(std::string_view code,
                                                           const std::optional<std::string>& language) {
    // Only the presence of a language matters: its name is not looked at, and every named one goes
    // through the same lexer. Unstyled differs from plain, which would be painted with the theme's
    // text colour.
    if (!language)
        return code.empty() ? std::vector<CodeSpan>{}
                            : std::vector<CodeSpan>{{0, std::uint32_t(code.size()), CodeTokenKind::unstyled}};
    return tokenizeSpans(code);
}

std::vector<CodeRun> CodeBlockHighlighter::runsOf(std::string_view code, const std::vector<CodeSpan>& spans) {
    std::vector<CodeRun> runs;
    runs.reserve(spans.size());
    for (const auto& span : spans)
        runs.push_back({std::string(code.substr(span.begin, span.end - span.begin)), span.kind});
    return runs;
}

std::vector<CodeRun> CodeBlockHighlighter::tokenize(std::string_view code) {
    return runsOf(code, tokenizeSpans(code));
}

std::vector<CodeRun> CodeBlockHighlighter::highlight(std::string_view code,
                                                     const std::optional<std::string>& language) {
    return runsOf(code, highlightSpans(code, language));
}

// None means that the text keeps the colour it has. tagFor then makes no tag and toHtml writes the
// text without a span element.
std::optional<Rgba> CodeTheme::color(CodeTokenKind kind) const {
    switch (kind) {
    case CodeTokenKind::keyword:
        return keyword;
    case CodeTokenKind::string:
        return string;
    case CodeTokenKind::type:
        return type;
    case CodeTokenKind::call:
        return call;
    case CodeTokenKind::number:
        return number;
    case CodeTokenKind::comment:
        return comment;
    case CodeTokenKind::property:
        return property;
    case CodeTokenKind::dotAccess:
        return dotAccess;
    case CodeTokenKind::preprocessing:
        return preprocessing;
    case CodeTokenKind::plain:
        return plainText;
    case CodeTokenKind::whitespace:
    case CodeTokenKind::unstyled:
        break;
    }
    return std::nullopt;
}

const CodeTheme& CodeTheme::light() {
    static const CodeTheme theme{
        .plainText = rgb(0, 0, 0),
        .keyword = rgb(0.161, 0.259, 0.467),
        .string = rgb(0.875, 0.027, 0),
        .type = rgb(0.706, 0.27, 0),
        .call = rgb(0.278, 0.415, 0.593),
        .number = rgb(0.161, 0.259, 0.467),
        .comment = rgb(0.765, 0.455, 0.11),
        .property = rgb(0.278, 0.415, 0.593),
        .dotAccess = rgb(0.278, 0.415, 0.593),
        .preprocessing = rgb(0.392, 0.391, 0.52),
        .background = rgb(1.0, 0.99, 0.9),
    };
    return theme;
}

const CodeTheme& CodeTheme::dark() {
    static const CodeTheme theme{
        .plainText = rgb(0.84, 0.84, 0.84),
        .keyword = rgb(0.992, 0.791, 0.45),
        .string = rgb(0.966, 0.517, 0.29),
        .type = rgb(0.431, 0.714, 0.533),
        .call = rgb(0.431, 0.714, 0.533),
        .number = rgb(0.559, 0.504, 0.745),
        .comment = rgb(0.484, 0.483, 0.504),
        .property = rgb(0.431, 0.714, 0.533),
        .dotAccess = rgb(0.431, 0.714, 0.533),
        .preprocessing = rgb(0.992, 0.791, 0.45),
        .background = rgb(0.18, 0.19, 0.2),
    };
    return theme;
}

const CodeTheme& CodeTheme::forAppearance(Appearance appearance) {
    return appearance == Appearance::dark ? dark() : light();
}

namespace {

// The buffer's tag for a kind in a scheme, made on first use.
Glib::RefPtr<Gtk::TextTag> tagFor(Gtk::TextBuffer& buffer, CodeTokenKind kind, Appearance appearance) {
    const auto color = CodeTheme::forAppearance(appearance).color(kind);
    if (!color)
        return {};
    // The scheme is part of the name because a tag's colour is set only when it is made; a light
    // and a dark tag can thus sit in one table. Names must be unique there, hence the lookup
    // before adding.
    const std::string name =
        "kv-code-" + std::string(toString(kind)) + (appearance == Appearance::dark ? "-dark" : "-light");
    auto table = buffer.get_tag_table();
    auto tag = table->lookup(name);
    if (!tag) {
        tag = Gtk::TextTag::create(name);
        Gdk::RGBA rgba;
        rgba.set_rgba(color->red, color->green, color->blue, color->alpha);
        tag->property_foreground_rgba() = rgba;
        table->add(tag);
    }
    return tag;
}

} // namespace

void CodeBlockHighlighter::applySpans(Gtk::TextBuffer& buffer, std::string_view code,
                                      const std::vector<CodeSpan>& spans, Appearance appearance) {
    // highlightSpans gives unstyled only as a sole span, so the first one decides for the block.
    if (spans.empty() || spans.front().kind == CodeTokenKind::unstyled)
        return; // a block without a tag stays plain
    GtkTextBuffer* raw = buffer.gobj();
    GtkTextIter from, to;
    // Plain text is most of the code: its colour goes on the whole block once, below every other
    // tag, and only the other kinds get a tag of their own. Blanks show no colour either way.
    const auto plain = tagFor(buffer, CodeTokenKind::plain, appearance);
    // A tag must be in a table before its priority can be set, which tagFor has seen to. Plain has
    // a colour in both themes, so the tag is never empty here.
    gtk_text_tag_set_priority(plain->gobj(), 0);
    gtk_text_buffer_get_bounds(raw, &from, &to);
    gtk_text_buffer_apply_tag(raw, plain->gobj(), &from, &to);

    // Each kind's tag is looked up at most once per call. looked tells a kind not yet asked for
    // from one without a colour; plain and whitespace start as looked with an empty tag, so the
    // loop paints neither. The arrays are indexed by the kind's value, so unstyled must stay the
    // highest enumerator.
    Glib::RefPtr<Gtk::TextTag> tags[int(CodeTokenKind::unstyled) + 1];
    bool looked[int(CodeTokenKind::unstyled) + 1] = {};
    looked[int(CodeTokenKind::plain)] = looked[int(CodeTokenKind::whitespace)] = true;
    int offset = 0;
    for (const auto& span : spans) {
        // Spans count bytes but the buffer counts characters: the literal "9 €" with its quotes is
        // 7 bytes and 5 characters. Counting bytes would push every later colour to the right. The
        // offset also advances over spans without a tag, or the next one would start too early.
        const int length = int(g_utf8_strlen(code.data() + span.begin, gssize(span.end - span.begin)));
        const int k = int(span.kind);
        if (!looked[k]) {
            tags[k] = tagFor(buffer, span.kind, appearance);
            looked[k] = true;
        }
        if (tags[k]) {
            gtk_text_buffer_get_iter_at_offset(raw, &from, offset);
            to = from;
            gtk_text_iter_forward_chars(&to, length);
            gtk_text_buffer_apply_tag(raw, tags[k]->gobj(), &from, &to);
        }
        offset += length;
    }
}

void CodeBlockHighlighter::applyRuns(Gtk::TextBuffer& buffer, const std::vector<CodeRun>& runs,
                                     Appearance appearance) {
    // Offsets are rebuilt from the growing length: runs of 3, 1 and 4 bytes become 0-3, 3-4 and
    // 4-8. The buffer must already hold the same text, since only tags are applied.
    std::string code;
    std::vector<CodeSpan> spans;
    spans.reserve(runs.size());
    for (const auto& run : runs) {
        spans.push_back({std::uint32_t(code.size()), std::uint32_t(code.size() + run.text.size()), run.kind});
        code += run.text;
    }
    applySpans(buffer, code, spans, appearance);
}

void CodeBlockHighlighter::applyTo(Gtk::TextBuffer& buffer, const std::string& language,
                                   Appearance appearance) {
    const std::string code = buffer.get_text();
    applySpans(buffer, code, highlightSpans(code, language.empty() ? std::nullopt : std::optional(language)),
               appearance);
}

std::string CodeBlockHighlighter::toHtml(const std::vector<CodeRun>& runs, const CodeTheme& theme) {
    std::string html;
    for (const auto& run : runs) {
        // Angle brackets and ampersands in the code must not turn into markup. The escaped copy is
        // allocated by GLib and has to be freed in each pass.
        char* escaped = g_markup_escape_text(run.text.data(), gssize(run.text.size()));
        const auto color = theme.color(run.kind);
        if (color) {
            char style[64];
            // Adding 0.5 rounds to the nearest step: the light keyword colour 0.161, 0.259, 0.467
            // gives 41, 66, 119, so #294277. With channels from 0 to 1 the text takes 28
            // characters and fits the array. Alpha is not written.
            std::snprintf(style, sizeof style, "<span style=\"color:#%02x%02x%02x\">",
                          int(color->red * 255 + 0.5), int(color->green * 255 + 0.5),
                          int(color->blue * 255 + 0.5));
            html += style;
            html += escaped;
            html += "</span>";
        } else {
            html += escaped;
        }
        g_free(escaped);
    }
    return html;
}

} // namespace kv::app
