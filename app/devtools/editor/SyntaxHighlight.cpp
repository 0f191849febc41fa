/*
 * Supplies the syntaxes the prompt-code editor offers and the loader for definitions kept in
 * files. The library's languages carry only an id, while our own definition goes through fromUrl
 * on first use and is then kept for the life of the process.
 */
#include "app/devtools/editor/SyntaxHighlight.h"

#include "app/devtools/editor/EditorResources.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/Utf8.h"

#include <gio/gio.h>

namespace kv::app {
namespace {

SyntaxHighlight predefined(std::string title, std::string_view file) {
    auto syntax =
        SyntaxHighlight::fromUrl(std::move(title), editorResourceUrl("Languages/" + std::string(file)));
    // The dereference below has no check of its own, so it relies on this call not returning.
    if (!syntax)
        missingEditorResource(syntax.error());
    return *std::move(syntax);
}

} // namespace

// The view points into this object or at the constant, so it must not outlive the syntax.
std::string_view SyntaxHighlight::languageId() const {
    return libraryLanguage.empty() ? editorLanguageId : std::string_view(libraryLanguage);
}

std::expected<SyntaxHighlight, std::string> SyntaxHighlight::fromUrl(std::string title,
                                                                     std::string_view url) {
    auto file = platform::adoptGObject(g_file_new_for_uri(std::string(url).c_str()));
    char* contents = nullptr;
    gsize length = 0;
    platform::GErrorSlot error;
    if (!g_file_load_contents(file.get(), nullptr, &contents, &length, nullptr, error.out()))
        return std::unexpected(std::string(url) + ": " + error.message());
    // GLib leaves the buffer to its caller, so it gets an owner before the UTF-8 check can return
    // early. The text is built by length, which keeps zero bytes inside it.
    platform::GCharPtr owned(contents);
    std::string text(contents, length);
    if (!platform::utf8::isValid(text))
        return std::unexpected(std::string(url) + ": not UTF-8 text");
    return SyntaxHighlight{std::move(title), std::move(text)};
}

const SyntaxHighlight& SyntaxHighlight::swift() {
    static const SyntaxHighlight syntax{.title = "Swift", .libraryLanguage = "swift"};
    return syntax;
}

const SyntaxHighlight& SyntaxHighlight::cpp() {
    static const SyntaxHighlight syntax{.title = "C++", .libraryLanguage = "cpp"};
    return syntax;
}

const SyntaxHighlight& SyntaxHighlight::systemVerilog() {
    static const SyntaxHighlight syntax{.title = "SystemVerilog/Verilog", .libraryLanguage = "systemverilog"};
    return syntax;
}

const SyntaxHighlight& SyntaxHighlight::kevoltaPrompt() {
    static const SyntaxHighlight syntax = predefined("Kevolta Prompt", "kevoltaPrompt.js");
    return syntax;
}

} // namespace kv::app
