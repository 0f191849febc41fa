#pragma once
// A named syntax definition for the prompt-code editor: the body of a JavaScript function that
// returns a tokens provider in the editor library's Monarch format. The page registers whatever
// definition it gets under one language id; the title is for people only.

#include <expected>
#include <string>
#include <string_view>

namespace kv::app {

struct SyntaxHighlight {
    std::string title;
    std::string configuration;

    // The whole file at `url` (file:// or resource://), which must be UTF-8; else why not.
    static std::expected<SyntaxHighlight, std::string> fromUrl(std::string title, std::string_view url);

    // The predefined definitions, each read once from the editor's resources on first use.
    static const SyntaxHighlight& swift();
    static const SyntaxHighlight& cpp();
    static const SyntaxHighlight& systemVerilog();
    static const SyntaxHighlight& kevoltaPrompt();

    friend bool operator==(const SyntaxHighlight&, const SyntaxHighlight&) = default;
};

} // namespace kv::app
