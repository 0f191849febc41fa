#pragma once
// Colours the fenced code of chat replies. One total tokenizer for the Swift syntax (the action
// script lexer, which never fails) splits any block, whatever its language tag, into runs of
// (text, kind): the token kinds keyword, string, type, call, number, comment, property, dot access
// and preprocessing, plain text, and whitespace. A block without a tag is one uncoloured run.
//
// A theme maps kinds to colours (light and dark); whitespace has no colour of its own, so it keeps
// the view's foreground. Adapters turn runs into GtkTextTags of a buffer and into HTML spans.

#include "app/ui/Appearance.h"
#include "app/ui/AssetCatalogue.h"

#include <gtkmm/textbuffer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class CodeTokenKind {
    keyword,
    string,
    type,
    call,
    number,
    comment,
    property,
    dotAccess,
    preprocessing,
    plain,      // the theme's plain-text colour
    whitespace, // no colour of its own
    unstyled,   // a block without a language tag: no colour at all
};
std::string_view toString(CodeTokenKind kind);

struct CodeRun {
    std::string text;
    CodeTokenKind kind = CodeTokenKind::plain;
    friend bool operator==(const CodeRun&, const CodeRun&) = default;
};

// A run as a byte range of the code: what the buffer adapter needs, with no copy of the text.
struct CodeSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    CodeTokenKind kind = CodeTokenKind::plain;
    friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

struct CodeTheme {
    Rgba plainText;
    Rgba keyword, string, type, call, number, comment, property, dotAccess, preprocessing;
    Rgba background; // carried, not applied: the code block's own style draws the background

    // The colour of a kind; none for whitespace and unstyled runs.
    std::optional<Rgba> color(CodeTokenKind kind) const;
    static const CodeTheme& light();
    static const CodeTheme& dark();
    static const CodeTheme& forAppearance(Appearance appearance);
};

class CodeBlockHighlighter {
public:
    // The runs of a block; joined they give the code back byte for byte.
    static std::vector<CodeRun> highlight(std::string_view code, const std::optional<std::string>& language);
    // Just the tokenizer, for any text.
    static std::vector<CodeRun> tokenize(std::string_view code);
    // The same runs as byte ranges of code, in one allocation.
    static std::vector<CodeSpan> highlightSpans(std::string_view code,
                                                const std::optional<std::string>& language);
    static std::vector<CodeSpan> tokenizeSpans(std::string_view code);
    static std::vector<CodeRun> runsOf(std::string_view code, const std::vector<CodeSpan>& spans);

    // Colours buffer's text (which must be code) with tags named "kv-code-<kind>-<light|dark>".
    // An empty language is a block without a tag: the buffer stays plain.
    static void applyTo(Gtk::TextBuffer& buffer, const std::string& language, Appearance appearance);
    static void applyRuns(Gtk::TextBuffer& buffer, const std::vector<CodeRun>& runs, Appearance appearance);
    // Colours buffer's text, which is code, by spans of it.
    static void applySpans(Gtk::TextBuffer& buffer, std::string_view code, const std::vector<CodeSpan>& spans,
                           Appearance appearance);
    static std::string toHtml(const std::vector<CodeRun>& runs, const CodeTheme& theme);
};

} // namespace kv::app
