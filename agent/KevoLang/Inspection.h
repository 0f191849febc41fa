#pragma once
// Reading action scripts without running them: the body of a function, the functions a program
// imports from other modules, and a function's name, description and parameters from its
// declaration and its `///` documentation lines.

#include "agent/KevoLang/SyntaxTree.h"
#include "llm/openai/ChatTypes.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent::KevoLang {

// Collects the body of the last top-level function (functions nested in a function are not
// visited): the lines between the line of the opening brace and the line of the closing brace.
class FunctionBodyExtractor {
public:
    void walk(const SyntaxTree& tree);
    std::optional<std::string> functionBody;

private:
    void visit(const SyntaxTree& tree, const Node* node);
};

struct ImportInfo {
    std::vector<std::string> path; // the module path, in order
    std::string functionName;      // the last component
    friend bool operator==(const ImportInfo&, const ImportInfo&) = default;
};

// Collects `import A.B.c` declarations; an import without a module path (import Foundation)
// clears `success`.
class ImportExtractor {
public:
    void walk(const SyntaxTree& tree);
    std::vector<ImportInfo> importInfo;
    bool success = true;

private:
    void visit(const SyntaxTree& tree, const Node* node);
};

// Reads name, description and parameters of the function declarations of a program. With several
// functions the last name and description win and the parameters of all of them are collected.
class FunctionInfoExtractor {
public:
    struct Parameter {
        std::string description;
        std::string type; // the declared type text; empty when only documented
        friend bool operator==(const Parameter&, const Parameter&) = default;
    };

    void walk(const SyntaxTree& tree);
    std::string functionName;
    std::string functionDescription;
    std::map<std::string, Parameter> parameters; // by name (sorted)

private:
    void visit(const SyntaxTree& tree, const Node* node);
    void readDeclaration(const SyntaxTree& tree, const Node* node);
};

// The body of the program's function, or the text unchanged when it declares no function with a
// body.
std::string extractFunctionBody(const std::string& text);
// The imports, or none when any import lacks a module path.
std::optional<std::vector<ImportInfo>> extractImports(const std::string& text);
// A tool-calling definition: the function's name and description, and an object schema with one
// property per parameter declared Bool, Int or String (other types are left out); no required
// names.
llm::openai::FunctionDefinition functionDefinition(const std::string& text);

// JSON type name of a declared parameter type: "boolean", "integer", "string" for exactly Bool,
// Int, String; none for anything else.
std::optional<std::string> jsonTypeOfSwiftType(const std::string& type);

} // namespace kv::agent::KevoLang
