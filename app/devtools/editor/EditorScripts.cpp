/*
 * Assembles JavaScript for the editor page by joining fixed pieces with values from the options.
 * Several pieces end or begin in the middle of a statement, even inside a quoted string, so they
 * fit together only in the order used by creationScript() and markerScript(). Both scripts share
 * the registration and the option list, and both end by adding a viewport tag and returning true.
 */
#include "app/devtools/editor/EditorScripts.h"

#include "platform/core/Base64.h"

#include <cstdint>
#include <span>

namespace kv::app {
namespace {

constexpr std::string_view creationStart = "(function() {\n";

// Ends inside an open string literal: valueAndOptions() supplies the encoded text and then closes
// the quote and the call to atob.
constexpr std::string_view createCall = "\n\neditor.create({value: atob('";

// Ends with an open quote that markerCall closes, so the language id goes exactly between the two.
constexpr std::string_view markerStart = "\n\nmonaco.languages.registerInlayHintsProvider(\"";

constexpr std::string_view markerCall = "\", {\n"
                                        "    provideInlayHints(model, range, token) {\n"
                                        "        return {\n"
                                        "            hints: [\n"
                                        "                {\n"
                                        "                    kind: monaco.languages.InlayHintKind.Type,\n"
                                        "                    position: { column: 1, lineNumber: line },\n"
                                        "                    label: message,\n"
                                        "                },\n"
                                        "            ],\n"
                                        "            dispose: () => {},\n"
                                        "        };\n"
                                        "    },\n"
                                        "});\n"
                                        "\n"
                                        "editor.create({value: atob('";

// Starts with a comma because the font size before it has none, then closes the option object and
// the create call.
constexpr std::string_view optionsEnd = ",\n"
                                        "    autoIndent: \"advanced\",\n"
                                        "    formatOnPaste: true,\n"
                                        "    formatOnType: true,\n"
                                        "    autoClosingBrackets: \"always\"\n"
                                        "});\n\n";

constexpr std::string_view creationViewport =
    "var meta = document.createElement('meta'); meta.setAttribute('name', 'viewport'); "
    "meta.setAttribute('content', 'width=device-width'); "
    "document.getElementsByTagName('head')[0].appendChild(meta);\n"
    "return true;\n"
    "})();";

constexpr std::string_view markerViewport = "var meta = document.createElement('meta'); \n"
                                            "meta.setAttribute('name', 'viewport');\n"
                                            "meta.setAttribute('content', 'width=device-width');\n"
                                            "document.getElementsByTagName('head')[0].appendChild(meta);\n"
                                            "\n"
                                            "return true;\n"
                                            "})();";

// Our own definitions only: the library registers its languages itself.
std::string registration(const EditorOptions& options) {
    // Without a syntax, or with one whose configuration is empty, nothing is registered.
    if (!options.syntax || options.syntax->configuration.empty())
        return {};
    // The configuration becomes the body of a function that is called at once, so it has to return
    // the definition itself. It is inserted as source text, without any escaping.
    return "// Register a new language\n"
           "monaco.languages.register({ id: 'mySpecialLanguage' });\n"
           "\n"
           "// Register a tokens provider for the language\n"
           "monaco.languages.setMonarchTokensProvider('mySpecialLanguage', (function() {\n"
           "    " +
           options.syntax->configuration + "\n})());";
}

// Base64 uses no quotes, backslashes or line breaks, so the text cannot end the literal it is
// placed in: "it's" becomes "aXQncw==".
std::string encodedText(const std::string& text) {
    return platform::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string_view flag(bool on) {
    return on ? "true" : "false";
}

// From the value to the last option: "...'), automaticLayout: true, theme: \"vs\", minimap: ...".
std::string valueAndOptions(const EditorOptions& options) {
    // Begins in the middle of the literal opened by createCall or markerCall and stops after the
    // font size, where optionsEnd takes over.
    std::string out = encodedText(options.text);
    out += "'), automaticLayout: true, theme: \"";
    out += scriptName(options.theme);
    out += '"';
    // Without a syntax the language option is left out altogether rather than given as an empty
    // name.
    if (options.syntax) {
        out += ", language: '";
        out += options.syntax->languageId();
        out += '\'';
    }
    out += ", minimap: { enabled: ";
    out += flag(options.minimap);
    out += " }, scrollbar: { vertical: \"";
    out += options.verticalScrollbar ? "visible" : "hidden";
    out += "\" }, cursorSmoothCaretAnimation: ";
    out += flag(options.smoothCursor);
    out += ", cursorBlinking: \"";
    out += toString(options.cursorBlink);
    out += "\", fontSize: ";
    out += std::to_string(options.fontSize);
    return out;
}

} // namespace

// The page's host must have registered a message handler named enterKeyPressed, or the lookup
// fails when the key is pressed. The listener does not stop the event, so Enter still reaches the
// editor.
const std::string_view enterKeyScript =
    "document.addEventListener('keydown', function(event) {\n"
    "    if (event.key === 'Enter' || event.keyCode === 13) {\n"
    "        window.webkit.messageHandlers.enterKeyPressed.postMessage(\"Enter key pressed\");\n"
    "    }\n"
    "});";

// The language is registered before the editor is created, so its id is already known when the
// options name it. When registration() is empty, the script goes straight to the create call.
std::string creationScript(const EditorOptions& options) {
    std::string script(creationStart);
    script += registration(options);
    script += createCall;
    script += valueAndOptions(options);
    script += optionsEnd;
    script += creationViewport;
    return script;
}

// Does the same as creationScript() with an inlay hints provider registered in between, so it also
// creates an editor and is not an addition to one already made.
std::string markerScript(const EditorOptions& options) {
    std::string script(creationStart);
    script += registration(options);
    script += markerStart;
    // The provider needs some language id even without a syntax, while the editor's own language
    // option is then omitted.
    script += options.syntax ? options.syntax->languageId() : editorLanguageId;
    script += markerCall;
    script += valueAndOptions(options);
    script += optionsEnd;
    script += markerViewport;
    return script;
}

// Switches the theme without creating the editor again. Monaco's setTheme applies to the whole
// page, so no editor instance is needed.
std::string themeScript(EditorTheme theme) {
    return "(function(){\n    monaco.editor.setTheme('" + std::string(scriptName(theme)) + "')\n})()";
}

} // namespace kv::app
