#pragma once
// The CSS selectors the page extraction needs, matched against an HtmlDocument: type selectors and
// "*", "#id", ".class", "[a]", "[a=v]", "[a*=v]", "[a^=v]", "[a$=v]", "[a~=v]" (values quoted with
// either quote or bare), ":nth-of-type(n | odd | even | an+b)", the descendant and child
// combinators, and comma lists. Anything else is refused when parsing, with the reason.

#include "app/agents/sensors/HtmlDocument.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct SelectorError {
    std::string description;
};

class CssSelector {
public:
    static std::expected<CssSelector, SelectorError> parse(std::string_view text);

    bool matches(const HtmlDocument& document, HtmlElement element) const;
    // The matching elements of the document in document order, each once.
    std::vector<HtmlElement> select(const HtmlDocument& document) const;

    struct Attribute {
        enum class Operator { exists, equals, contains, prefix, suffix, word };
        std::string name;
        Operator op = Operator::exists;
        std::string value;
    };
    struct NthOfType {
        long step = 0;   // a of an+b
        long offset = 0; // b of an+b
    };
    struct Compound {
        std::string tag;                       // empty: any
        GumboTag knownTag = GUMBO_TAG_UNKNOWN; // the parser's tag for `tag`, when it knows it
        std::vector<std::string> ids;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
        std::vector<NthOfType> positions;
    };
    enum class Combinator { descendant, child };
    // Compounds from left to right; combinators[i] joins compounds[i] and compounds[i + 1].
    struct Complex {
        std::vector<Compound> compounds;
        std::vector<Combinator> combinators;
    };

private:
    std::vector<Complex> alternatives_;
};

// Whether the text can stand in a selector as a name (an id or class) without escaping.
bool isPlainSelectorName(std::string_view name);

} // namespace kv::app
