#pragma once
// A named syntax for the prompt-code editor. Either a language the editor library defines itself
// (its "cpp", "swift", "systemverilog", loaded by the library when an editor first uses it), or our
// own definition: the body of a JavaScript function that returns a tokens provider in the library's
// Monarch format, which the page registers under one language id. The title is for people only.

#include <expected>
#include <string>
#include <string_view>

namespace kv::app {

// The language id our own definitions are registered under.
inline constexpr std::string_view editorLanguageId = "mySpecialLanguage";

struct SyntaxHighlight {
    std::string title;
    // Our own Monarch definition; empty for a language of the library.
    std::string configuration;
    // The library's id of its own language; empty for our own definition.
    std::string libraryLanguage;

    // The id the editor's model is made with.
    std::string_view languageId() const;

    // The whole file at `url` (file:// or resource://), which must be UTF-8; else why not.
    static std::expected<SyntaxHighlight, std::string> fromUrl(std::string title, std::string_view url);

    // The predefined syntaxes; our own definition is read once from the editor's resources.
    static const SyntaxHighlight& swift();
    static const SyntaxHighlight& cpp();
    static const SyntaxHighlight& systemVerilog();
    static const SyntaxHighlight& kevoltaPrompt();

    friend bool operator==(const SyntaxHighlight&, const SyntaxHighlight&) = default;
};

} // namespace kv::app
