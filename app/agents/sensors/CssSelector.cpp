/*
 * Parses a subset of CSS selectors and matches them against a Gumbo-parsed HTML document. Parser
 * turns the text into alternatives, each a chain of compounds with the combinators between them,
 * and rejects the whole text at the first thing it does not understand. Matching goes from right
 * to left: the element is tested against the last compound, then its parent or ancestors against
 * the ones before. select applies this to the document's elements one after another.
 */
#include "app/agents/sensors/CssSelector.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace kv::app {

namespace {

// Bytes from 0x80 up count as name characters, so names in UTF-8 stay whole. The cast is needed
// because isalnum is undefined for negative char values.
bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '_' || u >= 0x80;
}

bool isCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A recursive-descent parser for a single pass: pos_ only moves forward. text_ is a view, so the
// text must outlive the parser; errors carry a copy of it.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Reads alternatives separated by commas. After a comma another one must follow, so "a," fails
    // in parseCompound with "a selector is missing", as does empty text.
    std::expected<std::vector<CssSelector::Complex>, SelectorError> list() {
        std::vector<CssSelector::Complex> out;
        while (true) {
            skipSpace();
            auto complex = parseComplex();
            if (!complex)
                return std::unexpected(complex.error());
            out.push_back(std::move(*complex));
            skipSpace();
            if (atEnd())
                return out;
            if (peek() != ',')
                return fail("unexpected character");
            ++pos_;
        }
    }

private:
    // Leaves exactly one combinator fewer than compounds: "ul > li a" gives ul, li, a with child,
    // descendant. complexMatches relies on this when it indexes combinators.
    std::expected<CssSelector::Complex, SelectorError> parseComplex() {
        CssSelector::Complex complex;
        while (true) {
            auto compound = parseCompound();
            if (!compound)
                return std::unexpected(compound.error());
            complex.compounds.push_back(std::move(*compound));
            // Whether there was space has to be remembered, since it means descendant only if
            // neither the end, a comma nor '>' follows.
            const bool spaced = skipSpace();
            if (atEnd() || peek() == ',')
                return complex;
            if (peek() == '>') {
                ++pos_;
                skipSpace();
                complex.combinators.push_back(CssSelector::Combinator::child);
            } else if (spaced) {
                complex.combinators.push_back(CssSelector::Combinator::descendant);
            } else {
                // Reached by text such as "a+b". With spaces, "a + b" first counts as descendant
                // and then fails at '+' in parseCompound.
                return std::unexpected(error("unexpected character"));
            }
        }
    }

    // A tag name or '*' can only come first; after it, ids, classes, attributes and positions may
    // follow in any order and number. '*' leaves the tag empty, which compoundMatches takes as any
    // tag.
    std::expected<CssSelector::Compound, SelectorError> parseCompound() {
        CssSelector::Compound compound;
        bool any = false;
        if (!atEnd() && peek() == '*') {
            ++pos_;
            any = true;
        } else if (auto name = parseName()) {
            compound.tag = lower(*name);
            // Looked up once here so that matching can compare enum values; a name Gumbo does not
            // know gives GUMBO_TAG_UNKNOWN.
            compound.knownTag = gumbo_tag_enum(compound.tag.c_str());
            any = true;
        }
        while (!atEnd()) {
            const char c = peek();
            if (c == '#' || c == '.') {
                ++pos_;
                auto name = parseName();
                if (!name)
                    return std::unexpected(error("a name must follow # or ."));
                (c == '#' ? compound.ids : compound.classes).push_back(std::move(*name));
            } else if (c == '[') {
                auto attribute = parseAttribute();
                if (!attribute)
                    return std::unexpected(attribute.error());
                compound.attributes.push_back(std::move(*attribute));
            } else if (c == ':') {
                auto position = parsePseudo();
                if (!position)
                    return std::unexpected(position.error());
                compound.positions.push_back(*position);
            } else {
                break;
            }
            any = true;
        }
        if (!any)
            return std::unexpected(error("a selector is missing"));
        return compound;
    }

    // Expects pos_ on '['. Accepts a bare name, or a name, one of the operators = *= ^= $= ~= and
    // a value, with space allowed between the parts.
    std::expected<CssSelector::Attribute, SelectorError> parseAttribute() {
        ++pos_; // [
        skipSpace();
        auto name = parseName();
        if (!name)
            return std::unexpected(error("an attribute name is missing"));
        CssSelector::Attribute attribute{lower(*name), CssSelector::Attribute::Operator::exists, {}};
        skipSpace();
        if (atEnd())
            return std::unexpected(error("an attribute selector is not closed"));
        if (peek() != ']') {
            using Op = CssSelector::Attribute::Operator;
            const char c = peek();
            std::optional<Op> op;
            if (c == '=')
                op = Op::equals;
            else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=')
                op = c == '*'   ? std::optional(Op::contains)
                     : c == '^' ? std::optional(Op::prefix)
                     : c == '$' ? std::optional(Op::suffix)
                     : c == '~' ? std::optional(Op::word)
                                : std::nullopt;
            if (!op)
                return std::unexpected(error("unknown attribute operator"));
            // Only '=' is one character long; the other operators take two.
            pos_ += *op == Op::equals ? 1 : 2;
            skipSpace();
            auto value = parseValue();
            if (!value)
                return std::unexpected(value.error());
            attribute.op = *op;
            attribute.value = std::move(*value);
            skipSpace();
        }
        if (atEnd() || peek() != ']')
            return std::unexpected(error("an attribute selector is not closed"));
        ++pos_;
        return attribute;
    }

    // A quoted value runs to the next quote of the same kind, and a backslash inside has no
    // special meaning. Unquoted, only name characters are read, so a value such as "/a" needs
    // quotes.
    std::expected<std::string, SelectorError> parseValue() {
        if (atEnd())
            return std::unexpected(error("an attribute value is missing"));
        const char quote = peek();
        if (quote == '"' || quote == '\'') {
            const auto end = text_.find(quote, pos_ + 1);
            if (end == std::string_view::npos)
                return std::unexpected(error("a quoted value is not closed"));
            std::string value(text_.substr(pos_ + 1, end - pos_ - 1));
            pos_ = end + 1;
            return value;
        }
        if (auto name = parseName())
            return std::move(*name);
        return std::unexpected(error("an attribute value is missing"));
    }

    // Expects pos_ on ':' and understands only nth-of-type with odd, even, a number or the an+b
    // form. "2n + 1" gives step 2 and offset 1.
    std::expected<CssSelector::NthOfType, SelectorError> parsePseudo() {
        ++pos_; // :
        auto name = parseName();
        if (!name || lower(*name) != "nth-of-type" || atEnd() || peek() != '(')
            return std::unexpected(error("only :nth-of-type() is understood"));
        const auto end = text_.find(')', pos_);
        if (end == std::string_view::npos)
            return std::unexpected(error(":nth-of-type( is not closed"));
        std::string argument;
        // Spaces are dropped and letters lowered first, so "2N + 1" is read as "2n+1".
        for (const char c : text_.substr(pos_ + 1, end - pos_ - 1))
            if (!isCssSpace(c))
                argument += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        pos_ = end + 1;
        if (argument == "odd")
            return CssSelector::NthOfType{2, 1};
        if (argument == "even")
            return CssSelector::NthOfType{2, 0};
        // from_chars does not accept a leading '+', so it is removed. The whole text must be used
        // up, so "2x" fails, as does a number too large for long.
        auto number = [](std::string_view text, long& out) {
            if (!text.empty() && text.front() == '+')
                text.remove_prefix(1);
            const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
            return result.ec == std::errc() && result.ptr == text.data() + text.size();
        };
        const auto n = argument.find('n');
        CssSelector::NthOfType position;
        if (n == std::string::npos) {
            if (!number(argument, position.offset))
                return std::unexpected(error("bad :nth-of-type() argument"));
            return position;
        }
        const std::string a = argument.substr(0, n);
        // A missing factor means one: "n" and "+n" have step 1, "-n" has step -1.
        if (a.empty() || a == "+")
            position.step = 1;
        else if (a == "-")
            position.step = -1;
        else if (!number(a, position.step))
            return std::unexpected(error("bad :nth-of-type() argument"));
        const std::string b = argument.substr(n + 1);
        if (!b.empty() && !number(b, position.offset))
            return std::unexpected(error("bad :nth-of-type() argument"));
        return position;
    }

    // When no name starts here pos_ is left unchanged, so the caller can try something else or
    // report the place. A leading digit is allowed, unlike in isPlainSelectorName.
    std::optional<std::string> parseName() {
        const std::size_t start = pos_;
        while (!atEnd() && isNameChar(peek()))
            ++pos_;
        if (pos_ == start)
            return std::nullopt;
        return std::string(text_.substr(start, pos_ - start));
    }

    bool skipSpace() {
        const std::size_t start = pos_;
        while (!atEnd() && isCssSpace(peek()))
            ++pos_;
        return pos_ != start;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    SelectorError error(std::string what) const {
        return SelectorError{what + " at " + std::to_string(pos_) + " in \"" + std::string(text_) + "\""};
    }
    std::unexpected<SelectorError> fail(std::string what) const {
        return std::unexpected(error(std::move(what)));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// An element without the attribute fails under each operator, the exists test included.
bool attributeMatches(const HtmlElement& element, const CssSelector::Attribute& attribute) {
    using Op = CssSelector::Attribute::Operator;
    const auto value = element.attribute(attribute.name);
    if (!value)
        return false;
    const std::string_view wanted = attribute.value;
    switch (attribute.op) {
    case Op::exists:
        return true;
    case Op::equals:
        return *value == wanted;
    case Op::contains:
        // Every string contains, starts with and ends with the empty string, so an empty value is
        // refused here and in the two cases below; otherwise it would match each element that has
        // the attribute.
        return !wanted.empty() && value->find(wanted) != std::string_view::npos;
    case Op::prefix:
        return !wanted.empty() && value->starts_with(wanted);
    case Op::suffix:
        return !wanted.empty() && value->ends_with(wanted);
    // Compares whole words separated by space: "primary" matches "btn primary" but not
    // "btn-primary". A wanted value that is empty or contains a space matches nothing.
    case Op::word: {
        std::size_t start = 0;
        while (start < value->size()) {
            while (start < value->size() && isCssSpace((*value)[start]))
                ++start;
            std::size_t end = start;
            while (end < value->size() && !isCssSpace((*value)[end]))
                ++end;
            if (end > start && value->substr(start, end - start) == wanted)
                return true;
            start = end;
        }
        return false;
    }
    }
    return false;
}

// The element's 1-based place among its parent's children of the same tag.
long positionOfType(const HtmlDocument& document, const HtmlElement& element) {
    const auto parent = document.parentElement(element);
    // An element without a parent element has no siblings to count and is taken as the first.
    if (!parent)
        return 1;
    long position = 0;
    for (const HtmlElement& sibling : document.childElements(*parent)) {
        // Counted before the comparison, so the element includes itself: among p, div, p the last
        // one is at position 2.
        if (sibling.hasSameTag(element))
            ++position;
        if (sibling == element)
            return position;
    }
    return position;
}

// Asks whether position equals step * k + offset for some k of zero or more. For 2n+1, position 5
// gives 4 / 2 = 2 and matches. For -n+3, position 1 gives -2 / -1 = 2 and matches, while position
// 4 gives -1 and does not.
bool positionMatches(long position, const CssSelector::NthOfType& nth) {
    // Handled apart, as a step of zero would divide by zero below.
    if (nth.step == 0)
        return position == nth.offset;
    const long difference = position - nth.offset;
    return difference % nth.step == 0 && difference / nth.step >= 0;
}

bool compoundMatches(const HtmlDocument& document, const HtmlElement& element,
                     const CssSelector::Compound& compound) {
    // A tag Gumbo knows is compared by its enum value. An unknown one, such as a custom element,
    // needs an element that is unknown as well and has the same name.
    if (!compound.tag.empty()) {
        const GumboTag tag = element.node()->v.element.tag;
        if (compound.knownTag != GUMBO_TAG_UNKNOWN
                ? tag != compound.knownTag
                : tag != GUMBO_TAG_UNKNOWN || element.tagName() != compound.tag)
            return false;
    }
    // Every id listed must equal the element's single id, so "#a#b" matches nothing.
    for (const auto& id : compound.ids)
        if (element.attribute("id") != std::optional<std::string_view>(id))
            return false;
    if (!compound.classes.empty()) {
        const auto names = element.classNames();
        for (const auto& wanted : compound.classes)
            if (std::find(names.begin(), names.end(), wanted) == names.end())
                return false;
    }
    for (const auto& attribute : compound.attributes)
        if (!attributeMatches(element, attribute))
            return false;
    // Finding the position walks the siblings, so it is done once, after the other tests have
    // passed.
    if (!compound.positions.empty()) {
        const long position = positionOfType(document, element);
        for (const auto& nth : compound.positions)
            if (!positionMatches(position, nth))
                return false;
    }
    return true;
}

// Whether compounds [0, last] match with the element matching compound `last`.
bool complexMatches(const HtmlDocument& document, const HtmlElement& element,
                    const CssSelector::Complex& complex, std::size_t last) {
    if (!compoundMatches(document, element, complex.compounds[last]))
        return false;
    if (last == 0)
        return true;
    // combinators[last - 1] stands between compounds last - 1 and last.
    const auto combinator = complex.combinators[last - 1];
    auto ancestor = document.parentElement(element);
    if (combinator == CssSelector::Combinator::child)
        return ancestor && complexMatches(document, *ancestor, complex, last - 1);
    // Goes on past an ancestor that fails, since one further up may fit. For "div > ul li" with
    // nested lists, the inner ul sits in an li and fails, while the outer ul, directly in the div,
    // matches.
    for (; ancestor; ancestor = document.parentElement(*ancestor))
        if (complexMatches(document, *ancestor, complex, last - 1))
            return true;
    return false;
}

} // namespace

// One bad alternative fails the whole list; no partial selector is returned.
std::expected<CssSelector, SelectorError> CssSelector::parse(std::string_view text) {
    Parser parser(text);
    auto alternatives = parser.list();
    if (!alternatives)
        return std::unexpected(alternatives.error());
    CssSelector selector;
    selector.alternatives_ = std::move(*alternatives);
    return selector;
}

// Removed elements never match. The index size() - 1 is valid because the parser puts at least one
// compound in each alternative.
bool CssSelector::matches(const HtmlDocument& document, HtmlElement element) const {
    if (document.isRemoved(element))
        return false;
    return std::any_of(alternatives_.begin(), alternatives_.end(), [&](const Complex& complex) {
        return complexMatches(document, element, complex, complex.compounds.size() - 1);
    });
}

// Keeps the order of document.elements() and adds an element once per visit, even if several
// alternatives match it.
std::vector<HtmlElement> CssSelector::select(const HtmlDocument& document) const {
    std::vector<HtmlElement> out;
    for (const HtmlElement& element : document.elements())
        if (matches(document, element))
            out.push_back(element);
    return out;
}

// Tells whether a name can stand after '#' or '.' without escaping. It is stricter than parseName
// about the start: "item-1" passes, while "1a", "-1a" and the empty name do not.
bool isPlainSelectorName(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar))
        return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (std::isdigit(first))
        return false;
    if (name[0] == '-' && name.size() > 1 && std::isdigit(static_cast<unsigned char>(name[1])))
        return false;
    return true;
}

} // namespace kv::app
