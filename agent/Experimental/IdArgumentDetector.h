#pragma once
// Finds the element number in a Click or Move call of a KevoLang program: walking the syntax tree,
// each call whose callee is a plain name sets functionName; for Click and Move, the first argument
// labelled "id" whose expression is a decimal integer literal sets id. The walk never descends into
// a call, so calls nested in another call's arguments are not seen; on a line with several calls the
// last one visited wins.

#include "agent/KevoLang/SyntaxTree.h"

#include <optional>
#include <string>

namespace kv::agent {

class IdArgumentDetector {
public:
    IdArgumentDetector() = default;

    std::string functionName;
    std::optional<long long> id;

    void walk(const KevoLang::SyntaxTree& tree);

private:
    void visitCall(const KevoLang::SyntaxTree& tree, const KevoLang::Node& call);
};

} // namespace kv::agent
