/*
 * Checks the script readers on small programs: function bodies, imports, documented signatures and
 * the tool definition built from them. Most tests are tables whose rows carry a name that is
 * printed when a row fails. The signature test drives the extractor directly because it compares
 * parameters with their raw type text, while the last test goes through the schema, where some
 * types disappear.
 */
#include "agent/KevoLang/Inspection.h"
#include "agent/KevoLang/Parser.h"

#include <gtest/gtest.h>

namespace kv::agent::KevoLang {
namespace {

TEST(ScriptInspection, FunctionBody) {
    struct Case {
        const char* name;
        std::string program;
        std::string body;
    };
    // The body loses its first and last line. In the third row the lines are "{ a()", "    b()"
    // and "    c() }", so only the middle one stays. The one-line body gives empty text and not
    // the whole program, because a function was found.
    const Case cases[] = {
        {"three lines keep their indentation", "func f() {\n    a()\n      b()\n    c()\n}\n",
         "    a()\n      b()\n    c()"},
        {"a body on one line is empty", "func f() { a() }", ""},
        {"text beside the braces is dropped", "func f() { a()\n    b()\n    c() }", "    b()"},
        {"no function gives the program back", "Click(at: \"x\")\nWait(1)", "Click(at: \"x\")\nWait(1)"},
        {"the last top-level function wins", "func f() {\n  a()\n}\nfunc g() {\n  b()\n}", "  b()"},
        {"a nested function is not visited", "func f() {\n  func g() {\n    x()\n  }\n  a()\n}",
         "  func g() {\n    x()\n  }\n  a()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractFunctionBody(c.program), c.body) << c.name;
}

TEST(ScriptInspection, Imports) {
    auto imports = extractImports("import Tools.Browser.click\nimport Kit.open\n");
    ASSERT_TRUE(imports);
    ASSERT_EQ(imports->size(), 2u);
    EXPECT_EQ((*imports)[0], (ImportInfo{{"Tools", "Browser"}, "click"}));
    EXPECT_EQ((*imports)[1], (ImportInfo{{"Kit"}, "open"}));
    // One bare module makes the whole result absent, good imports included.
    EXPECT_FALSE(extractImports("import Tools.Browser.click\nimport Foundation\n"));
    // A program without imports gives an empty list, not an absent one: success starts out true
    // and only a bad import clears it.
    EXPECT_EQ(extractImports("Click(at: \"x\")"), std::vector<ImportInfo>{});
}

TEST(ScriptInspection, DocumentedSignature) {
    struct Case {
        const char* name;
        std::string program;
        std::string description;
        std::map<std::string, FunctionInfoExtractor::Parameter> parameters;
    };
    // An empty type in an expected parameter means that the name occurs only in the documentation.
    // Each program declares one function named f, which the loop relies on.
    const Case cases[] = {
        {"description, header and one parameter",
         "/// Description: Clicks the button\n/// Parameters:\n///   - label: The title\nfunc f(label: "
         "String) {}",
         "Clicks the button",
         {{"label", {"The title", "String"}}}},
        {"no blank after the colon", "/// Description:x\nfunc f() {}", "x", {}},
        {"no blank after the slashes keeps them", "///Description: x\nfunc f() {}", "///Description: x", {}},
        {"a Returns line after the header is a parameter",
         "/// Parameters:\n/// - Returns: the text\nfunc f() {}",
         "",
         {{"Returns", {"the text", ""}}}},
        {"every \"- \" is removed before the split",
         "/// Parameters:\n/// - mode: a - b\nfunc f(mode: Int) {}",
         "",
         {{"mode", {"a b", "Int"}}}},
        {"an undocumented parameter",
         "func f(count: Int) {}",
         "",
         {{"count", {"an argument named count", "Int"}}}},
        {"an unlabelled parameter is recorded under _",
         "func f(_ x: Int) {}",
         "",
         {{"_", {"an argument named _", "Int"}}}},
        {"lines before the header are not parameters",
         "/// - early: no\n/// Parameters:\n/// - late: yes\nfunc f() {}",
         "",
         {{"late", {"yes", ""}}}},
    };
    for (const Case& c : cases) {
        auto tree = parse(c.program);
        FunctionInfoExtractor extractor;
        extractor.walk(*tree);
        EXPECT_EQ(extractor.functionName, "f") << c.name;
        EXPECT_EQ(extractor.functionDescription, c.description) << c.name;
        // The whole map is compared, so a parameter too many fails the row just like a missing
        // one.
        EXPECT_EQ(extractor.parameters, c.parameters) << c.name;
    }
}

TEST(ScriptInspection, FunctionDefinitionKeepsOnlyBoolIntString) {
    auto definition =
        functionDefinition("/// Description: Divides\nfunc divide(n: Int, d: Double, s: String?, "
                           "flag: Bool, names: [String]) {}");
    EXPECT_EQ(definition.name, "divide");
    EXPECT_EQ(definition.description, "Divides");
    ASSERT_TRUE(definition.parameters);
    // The comparison is between JSON values, so the order of keys does not matter. Double, String?
    // and [String] match none of the three exact type names, which leaves n and flag; even the
    // optional form of an accepted type is dropped.
    EXPECT_EQ(*definition.parameters, nlohmann::json::parse(R"({"type":"object","required":[],"properties":{
        "n":{"type":"integer","description":"an argument named n"},
        "flag":{"type":"boolean","description":"an argument named flag"}}})"));
}

} // namespace
} // namespace kv::agent::KevoLang
