// The editor's scripts: exact texts against expectation files, and what they do when run against
// stand-ins for the page's `editor`, `monaco` and `document`.

#include "app/devtools/editor/EditorScripts.h"
#include "app/devtools/editor/EditorResources.h"
#include "platform/core/GObjectPtr.h"
#include "tests/support/Golden.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <string>

namespace kv::app {
namespace {

const SyntaxHighlight tiny{"Tiny", "return { tokenizer: { root: [[/[0-9]+/, 'number']] } };"};

// What the page would have received, as JSON: the options editor.create got (with the text decoded
// from the UTF-8 bytes atob gives), the registered language, the tokens provider's keys and the
// first hint of a registered hints provider.
constexpr const char* standIns = R"JS(
var created = null, language = null, tokens = null, hints = null;
var editor = { create: function (options) { created = options; } };
var monaco = { languages: {
    register: function (l) { language = l.id; },
    setMonarchTokensProvider: function (id, definition) { tokens = { id: id, keys: Object.keys(definition) }; },
    registerInlayHintsProvider: function (id, provider) {
        hints = { id: id, first: provider.provideInlayHints(null, null, null).hints[0] };
    },
    InlayHintKind: { Type: 1 } } };
var document = {
    createElement: function () { return { setAttribute: function () {} }; },
    getElementsByTagName: function () { return [{ appendChild: function () {} }]; } };
function atob(text) {
    var letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    var out = '', bits = 0, count = 0;
    for (var i = 0; i < text.length && text[i] !== '='; ++i) {
        var v = letters.indexOf(text[i]);
        if (v < 0) throw new Error('not base 64');
        bits = ((bits << 6) | v) & 0xffffff; count += 6;
        if (count >= 8) { count -= 8; out += String.fromCharCode((bits >> count) & 0xff); }
    }
    return out;
}
function received() {
    var options = Object.assign({}, created);
    options.value = decodeURIComponent(escape(created.value));
    return JSON.stringify({ options: options, language: language, tokens: tokens, hints: hints });
}
)JS";

// Holds one of two outcomes: either `exception` is empty and `received` is the parsed answer, or
// `exception` has the message and `received` is null. Tests therefore assert on `exception` before
// they read `received`.
struct PageRun {
    nlohmann::json received;
    std::string exception;
};

// Runs `script` (for a marker script: as the body of a function of `line` and `message`, called
// with the given values) and reads what the stand-ins received.
PageRun runInPage(const std::string& script, std::optional<std::pair<int, std::string>> marker = {}) {
    // Each run gets a context of its own, so `created`, `hints` and the other globals of one
    // script cannot pass for the result of the next.
    auto context = platform::adoptGObject(jsc_context_new());
    auto prelude = platform::adoptGObject(jsc_context_evaluate(context.get(), standIns, -1));
    std::string source = script;
    if (marker) {
        // The marker's values enter as globals rather than being spliced into the source. A
        // message with quotes or line breaks thus reaches the function unparsed, as it does when
        // the controller passes it as a call argument.
        jsc_context_set_value(
            context.get(), "markerLine",
            platform::adoptGObject(jsc_value_new_number(context.get(), marker->first)).get());
        jsc_context_set_value(
            context.get(), "markerMessage",
            platform::adoptGObject(jsc_value_new_string(context.get(), marker->second.c_str())).get());
        // The marker script is only a function body, so it needs this wrapper to have `line` and
        // `message` in scope. The line breaks around it keep a closing line comment in the script
        // from swallowing the brace.
        source = "(function(line, message) {\n" + script + "\n})(markerLine, markerMessage);";
    }
    auto result = platform::adoptGObject(jsc_context_evaluate(context.get(), source.c_str(), -1));
    // The exception belongs to the context, so it is not adopted, and its message is copied into
    // the result before the context goes away.
    if (JSCException* exception = jsc_context_get_exception(context.get()))
        return {nullptr, jsc_exception_get_message(exception)};
    // A script that runs without error but never calls editor.create is caught here: `created` is
    // still null, so received() throws when it reads `created.value`.
    auto answer = platform::adoptGObject(jsc_context_evaluate(context.get(), "received()", -1));
    if (JSCException* exception = jsc_context_get_exception(context.get()))
        return {nullptr, jsc_exception_get_message(exception)};
    return {nlohmann::json::parse(platform::takeGString(jsc_value_to_string(answer.get()))), ""};
}

// `marker` chooses which function makes the text that is compared with the `golden` file.
struct GoldenCase {
    const char* name;
    EditorOptions options;
    bool marker;
    const char* golden;
};

// Fields left out keep the defaults of EditorOptions, so changing a default can alter the first
// and third expectation files. The second case sets every field and does not depend on them.
const GoldenCase goldenCases[] = {
    {"defaults without a syntax", {.text = "let x = 1\n"}, false, "editor/creation-no-syntax.js"},
    {"every option changed, a syntax and text beyond ASCII",
     {.text = "é漢 x",
      .syntax = tiny,
      .minimap = false,
      .verticalScrollbar = false,
      .smoothCursor = true,
      .cursorBlink = CursorBlink::phase,
      .fontSize = 14,
      .theme = EditorTheme::dark},
     false,
     "editor/creation-with-syntax.js"},
    {"a marker over a syntax", {.text = "let x = 1\n", .syntax = tiny}, true, "editor/marker-with-syntax.js"},
};

// This pins only the text of the scripts. Whether they run and what they hand to the page is
// checked by the tests below.
TEST(EditorScripts, MatchTheirExpectationFiles) {
    for (const auto& c : goldenCases) {
        SCOPED_TRACE(c.name);
        test::expectGolden(c.golden, c.marker ? markerScript(c.options) : creationScript(c.options));
    }
}

TEST(EditorScripts, HandTheTextAndOptionsToThePage) {
    struct Case {
        const char* name;
        EditorOptions options;
    };
    // The second text has both kinds of quote, a backtick, `${1}` and a line break, each of which
    // would end, expand or break some form of script literal if it were pasted in raw.
    const Case cases[] = {
        {"empty text", {}},
        {"text beyond ASCII with quotes and a line break", {.text = "é漢 x\n'\"`${1}"}},
        {"a syntax and a dark theme",
         {.text = "int main() {}",
          .syntax = tiny,
          .cursorBlink = CursorBlink::solid,
          .theme = EditorTheme::dark}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runInPage(creationScript(c.options));
        // A failed assertion leaves the whole test, not just this case, so the later cases do not
        // run.
        ASSERT_EQ(run.exception, "");
        const auto& options = run.received["options"];
        // Worked example: é is the UTF-8 bytes C3 A9, which atob gives as two characters. In
        // received(), escape turns them into "%C3%A9" and decodeURIComponent joins them into é
        // again, so equality here means the bytes survived the trip.
        EXPECT_EQ(options["value"], c.options.text);
        EXPECT_EQ(options["theme"], scriptName(c.options.theme));
        EXPECT_EQ(options["cursorBlinking"], toString(c.options.cursorBlink));
        EXPECT_EQ(options["automaticLayout"], true);
        if (c.options.syntax) {
            EXPECT_EQ(options["language"], "mySpecialLanguage");
            EXPECT_EQ(run.received["language"], "mySpecialLanguage");
            EXPECT_EQ(run.received["tokens"]["keys"], nlohmann::json::array({"tokenizer"}));
        } else {
            // The options must lack the key, and `options` is const, so `contains` is asked
            // instead of indexing. `tokens` is written by received() in every run and stays null
            // unless a provider was registered.
            EXPECT_FALSE(options.contains("language"));
            EXPECT_TRUE(run.received["tokens"].is_null());
        }
    }
}

// The messages try to escape from the script's text with a backtick and `${1+1}`, with a quote
// that closes a call, and with a line break. The empty one must still produce a hint, with an
// empty label.
TEST(EditorScripts, MarkerMessagesStayData) {
    const std::string messages[] = {"a`b${1+1}", "'); editor = null; ('", "line one\nline two", ""};
    for (const auto& message : messages) {
        SCOPED_TRACE(message);
        const auto run = runInPage(markerScript({.text = "a\nb\nc", .syntax = tiny}), std::pair{3, message});
        ASSERT_EQ(run.exception, "");
        const auto& hint = run.received["hints"];
        EXPECT_EQ(hint["id"], "mySpecialLanguage");
        EXPECT_EQ(hint["first"]["label"], message);
        EXPECT_EQ(hint["first"]["position"], nlohmann::json({{"column", 1}, {"lineNumber", 3}}));
        EXPECT_EQ(hint["first"]["kind"], 1);
        // The marker script also makes the editor again, so the text has to arrive just as with
        // the creation script.
        EXPECT_EQ(run.received["options"]["value"], "a\nb\nc");
    }
}

TEST(EditorScripts, ThemeScriptsNameTheLibrarysThemes) {
    EXPECT_EQ(themeScript(EditorTheme::light), "(function(){\n    monaco.editor.setTheme('vs')\n})()");
    EXPECT_EQ(themeScript(EditorTheme::dark), "(function(){\n    monaco.editor.setTheme('vs-dark')\n})()");
}

TEST(EditorScripts, PredefinedSyntaxes) {
    // The library's own languages: the page names them and registers nothing; the bundle holds the
    // library's module that defines each.
    struct Case {
        const SyntaxHighlight& syntax;
        const char* title;
        const char* language;
    };
    const Case library[] = {
        {SyntaxHighlight::swift(), "Swift", "swift"},
        {SyntaxHighlight::cpp(), "C++", "cpp"},
        {SyntaxHighlight::systemVerilog(), "SystemVerilog/Verilog", "systemverilog"},
    };
    for (const auto& c : library) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.syntax.title, c.title);
        const auto run = runInPage(creationScript({.text = "x", .syntax = c.syntax}));
        ASSERT_EQ(run.exception, "");
        EXPECT_EQ(run.received["options"]["language"], c.language);
        EXPECT_TRUE(run.received["language"].is_null());
        EXPECT_TRUE(run.received["tokens"].is_null());
        // For "cpp" the module is "vs/basic-languages/cpp/cpp.js". Dropping the three characters
        // of ".js" gives the name the source must define: "vs/basic-languages/cpp/cpp".
        const std::string module = std::string("vs/basic-languages/") + c.language + "/" + c.language + ".js";
        const auto source = editorResource(module);
        ASSERT_TRUE(source) << module;
        EXPECT_NE(source->find("define(\"" + module.substr(0, module.size() - 3) + "\""), std::string::npos);

        // Hints are registered per language, so a marker over a library language must use that
        // language's own id, not the one for custom definitions.
        const auto marked = runInPage(markerScript({.text = "x", .syntax = c.syntax}), std::pair{1, "m"});
        ASSERT_EQ(marked.exception, "");
        EXPECT_EQ(marked.received["hints"]["id"], c.language);
    }

    // Our own definition is a Monarch tokens provider, registered under the editor's language id.
    const auto& own = SyntaxHighlight::kevoltaPrompt();
    EXPECT_EQ(own.title, "Kevolta Prompt");
    const auto run = runInPage(creationScript({.text = "x", .syntax = own}));
    ASSERT_EQ(run.exception, "");
    EXPECT_EQ(run.received["language"], editorLanguageId);
    const auto keys = run.received["tokens"]["keys"];
    // Asks only that `tokenizer` is among the keys, so the definition may have others; a failure
    // prints the whole list.
    EXPECT_NE(std::find(keys.begin(), keys.end(), "tokenizer"), keys.end()) << keys.dump();
}

} // namespace
} // namespace kv::app
