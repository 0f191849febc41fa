/*
 * Reads facts out of a script's syntax tree without running it. Each free function parses the
 * text, lets one extractor walk the tree from the root, and turns the extractor's public fields
 * into a result. The extractors share one pattern: visit descends until it meets the node kind it
 * wants, records it and goes no deeper there. Documentation comments are read first and the
 * declared parameters are merged over them, so the declaration decides the types.
 */
#include "agent/KevoLang/Inspection.h"

#include "agent/KevoLang/Parser.h"
#include "agent/Utilities/StringUtilities.h"

#include <algorithm>

namespace kv::agent::KevoLang {

namespace {

// Keeps empty parts and returns at least one part, so callers may use front() without a check:
// "a,,b" gives "a", "", "b", and empty text gives one empty part. The separator must not be empty,
// because the search would then never move forward.
std::vector<std::string> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which bytes above 127 would give where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool textContains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A documented parameter line: "///   - name: text" -> (name, text). Every "- " is removed before
// the split, so "a - b" in the text reads "a b".
std::pair<std::string, std::string> parameterLine(std::string_view piece) {
    std::string line = replaceAll(std::string(piece), "///", "");
    line = trimBlanks(line);
    line = replaceAll(line, "- ", "");
    line = trimBlanks(line);
    // Only the first ": " parts name from text; the rest is joined again. "url: see: here" gives
    // "url" and "see: here", and a line without ": " becomes a name with empty text.
    std::vector<std::string> parts = splitAll(line, ": ");
    std::string name = parts.front();
    parts.erase(parts.begin());
    return {name, join(parts, ": ")};
}

} // namespace

// MARK: Function body

void FunctionBodyExtractor::walk(const SyntaxTree& tree) {
    if (tree.root())
        visit(tree, tree.root());
}

void FunctionBodyExtractor::visit(const SyntaxTree& tree, const Node* node) {
    if (!node)
        return;
    if (node->kind == NodeKind::functionDecl) {
        // Child 2 of a function declaration is its body. Without one, functionBody keeps what an
        // earlier function left there, or stays unset.
        if (const Node* body = node->child(2)) {
            std::vector<std::string> lines = splitAll(tree.trimmedText(body), "\n");
            std::vector<std::string> inner;
            // With one or two lines there is nothing between the brace lines, so the body becomes
            // empty text, which still counts as found.
            if (lines.size() > 2)
                inner.assign(lines.begin() + 1, lines.end() - 1);
            functionBody = join(inner, "\n");
        }
        return; // functions nested in a function are not visited
    }
    for (const Node* child : node->children)
        visit(tree, child);
}

std::string extractFunctionBody(const std::string& text) {
    auto tree = parse(text);
    FunctionBodyExtractor extractor;
    extractor.walk(*tree);
    return extractor.functionBody ? *extractor.functionBody : text;
}

// MARK: Imports

void ImportExtractor::walk(const SyntaxTree& tree) {
    if (tree.root())
        visit(tree, tree.root());
}

void ImportExtractor::visit(const SyntaxTree& tree, const Node* node) {
    if (!node)
        return;
    if (node->kind == NodeKind::importDecl) {
        std::vector<std::string> components;
        for (const Node* c : node->children)
            if (c && c->kind == NodeKind::pathComponent)
                components.emplace_back(tree.tokenText(c->token));
        // The last component is the function and the ones before it are the path: A.B.c gives {A,
        // B} and c. A lone component leaves the path empty, which counts as a failure.
        std::string functionName = components.empty() ? std::string() : components.back();
        if (!components.empty())
            components.pop_back();
        if (!functionName.empty() && !components.empty())
            importInfo.push_back({std::move(components), std::move(functionName)});
        else
            success = false;
        return;
    }
    for (const Node* child : node->children)
        visit(tree, child);
}

std::optional<std::vector<ImportInfo>> extractImports(const std::string& text) {
    auto tree = parse(text);
    ImportExtractor extractor;
    extractor.walk(*tree);
    if (!extractor.success)
        return std::nullopt;
    return extractor.importInfo;
}

// MARK: Function information

void FunctionInfoExtractor::walk(const SyntaxTree& tree) {
    if (tree.root())
        visit(tree, tree.root());
}

void FunctionInfoExtractor::visit(const SyntaxTree& tree, const Node* node) {
    if (!node)
        return;
    if (node->kind == NodeKind::functionDecl) {
        readDeclaration(tree, node);
        return;
    }
    for (const Node* child : node->children)
        visit(tree, child);
}

void FunctionInfoExtractor::readDeclaration(const SyntaxTree& tree, const Node* node) {
    functionName = std::string(tree.tokenText(node->token));

    std::vector<TriviaPiece> pieces = triviaPieces(tree.leadingTrivia(node));
    for (const TriviaPiece& piece : pieces) {
        if (piece.kind != TriviaPiece::Kind::docLineComment)
            continue;
        if (textContains(piece.text, "Description:")) {
            // Only the exact prefix with one blank after the slashes is removed. Any other spacing
            // that still holds "Description:" is kept with its slashes.
            functionDescription = trimBlanks(replaceAll(std::string(piece.text), "/// Description:", ""));
            continue;
        }
        if (!textContains(asciiLower(piece.text), "parameters:"))
            continue;
        // The parameters header: every documentation line after it that holds "- " documents one
        // parameter.
        auto header = std::find_if(pieces.begin(), pieces.end(),
                                   [&](const TriviaPiece& p) { return p.text == piece.text; });
        // The search for the header cannot miss, since the current piece is itself in the list, so
        // header + 1 is valid. The scan runs to the end of the comments, past any other section,
        // and leaves the type empty for the parameter clause below to fill.
        for (auto it = header + 1; it != pieces.end(); ++it) {
            if (it->kind != TriviaPiece::Kind::docLineComment || !textContains(it->text, "- "))
                continue;
            auto [name, description] = parameterLine(it->text);
            parameters[name] = Parameter{description, ""};
        }
    }

    if (const Node* clause = node->child(0); clause && clause->kind == NodeKind::parameterClause) {
        for (const Node* p : clause->children) {
            if (!p || p->kind != NodeKind::parameter)
                continue;
            std::string name(tree.tokenText(p->token));
            // Child 0 of a parameter is its type. The lookup key is the parameter's own token, so
            // `_ x: Int` is stored under "_".
            std::string type = trimWhitespaceAndNewlines(tree.trimmedText(p->child(0)));
            auto it = parameters.find(name);
            // A documented parameter keeps its description and only gains the type; an
            // undocumented one gets a stock description.
            if (it != parameters.end())
                it->second.type = type;
            else
                parameters[name] = Parameter{"an argument named " + name, type};
        }
    }
}

std::optional<std::string> jsonTypeOfSwiftType(const std::string& type) {
    if (type == "Bool")
        return "boolean";
    if (type == "Int")
        return "integer";
    if (type == "String")
        return "string";
    return std::nullopt;
}

llm::openai::FunctionDefinition functionDefinition(const std::string& text) {
    auto tree = parse(text);
    FunctionInfoExtractor extractor;
    extractor.walk(*tree);
    nlohmann::json properties = nlohmann::json::object();
    // A parameter that is only documented has an empty type, which maps to no JSON type, so it is
    // left out of the schema too.
    for (const auto& [name, parameter] : extractor.parameters)
        if (auto type = jsonTypeOfSwiftType(parameter.type))
            properties[name] = {{"type", *type}, {"description", parameter.description}};
    nlohmann::json schema = {
        {"type", "object"}, {"properties", std::move(properties)}, {"required", nlohmann::json::array()}};
    return {extractor.functionName, extractor.functionDescription, std::move(schema)};
}

} // namespace kv::agent::KevoLang
