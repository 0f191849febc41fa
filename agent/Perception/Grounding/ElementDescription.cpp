/*
 * Turns accessibility elements into texts and scores such texts against a concept. An element's
 * own description is built from one bulk read of its attributes, with its static-text children as
 * a fallback for unlabelled controls; the overall description adds context from the ancestors.
 * Scoring works on text alone: it compares either whole strings by edit distance or sets of words,
 * and both sides must be split in the same way for the result to mean anything.
 */
#include "agent/Perception/Grounding/ElementDescription.h"

#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/AncestorChain.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/TreeWalk.h"
#include "llm/LLM.h"
#include "llm/Log.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace kv::agent {

namespace {

// Applies to each part, not to the joined text: a description with several long parts can be
// several times this long.
constexpr std::size_t kPartLimit = 1000;
constexpr std::size_t kContextWordLimit = 3;

bool isExcluded(const std::vector<Attribute>& excluding, Attribute a) {
    return std::find(excluding.begin(), excluding.end(), a) != excluding.end();
}

bool isSecureField(const UIElement& e) {
    auto sub = e.stringAttribute(Attribute::subrole);
    return sub && *sub && **sub == "AXSecureTextField";
}

// Live text of an attribute read as text (other kinds count as absent).
std::optional<std::string> liveString(const UIElement& e, Attribute a) {
    // The outer result says whether the read worked, the inner optional whether the attribute has
    // a text; both failures become one absent value here.
    auto r = e.stringAttribute(a);
    if (!r || !*r)
        return std::nullopt;
    return **r;
}

// U8_NEXT yields a negative value for malformed UTF-8. The guard makes such bytes neither
// punctuation nor white space, so they stay inside their token.
bool isPunctuation(UChar32 c) {
    return c >= 0 && u_ispunct(c);
}

bool isWhitespace(UChar32 c) {
    return c >= 0 && u_isUWhiteSpace(c);
}

std::string formatScore(double score) {
    return platform::formatDouble(score);
}

} // namespace

// The removal is case-sensitive and takes out each "AX", not just a leading one, so it has to run
// before the lower-casing.
std::string normalizedRoleText(std::string_view role) {
    return unicodeLowercased(replaceAll(std::string(role), "AX", ""));
}

// A control without a label of its own (an icon link whose words sit in a child, drawn out of
// view) is named by the text of its static-text children that are not hidden.
std::optional<std::string> nameFromTextChildren(const UIElement& element) {
    std::vector<std::string> texts;
    for (const auto& child : element.children()) {
        if (liveString(child, Attribute::role) != std::optional<std::string>("AXStaticText"))
            continue;
        if (auto showing = child.boolAttribute("AXShowing"); showing && *showing && !**showing)
            continue;
        // Value is tried before title, and the first that is not blank ends the loop, so a child
        // gives at most one text even when both attributes repeat the same words.
        for (Attribute a : {Attribute::value, Attribute::title})
            if (auto text = liveString(child, a);
                text && text->find_first_not_of(" \t\n") != std::string::npos) {
                texts.push_back(*text);
                break;
            }
    }
    if (texts.empty())
        return std::nullopt;
    return join(texts, " ");
}

std::string computeElementDescription(const UIElement& element, const std::vector<Attribute>& excluding) {
    // Every attribute the description may use comes in one read of the element, not one each.
    const auto values = element.getMultipleAttributes(std::vector<Attribute>{
        Attribute::role, Attribute::roleDescription, Attribute::description, Attribute::value,
        Attribute::title, Attribute::placeholderValue, Attribute::subrole});
    // Keeps values of any kind, so that a slider's number 30 can be rendered as "30". The
    // text-only lookup below serves role and subrole, where another kind counts as absent.
    auto valueOf = [&values](Attribute a) -> std::optional<AxValue> {
        auto it = values.find(a);
        return it == values.end() ? std::nullopt : std::optional<AxValue>(it->second);
    };
    auto stringOf = [&values](Attribute a) -> std::optional<std::string> {
        auto it = values.find(a);
        const std::string* text = it == values.end() ? nullptr : it->second.as<std::string>();
        return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    std::vector<std::string> parts;
    auto role = stringOf(Attribute::role);
    if (role) {
        const std::string roleText = normalizedRoleText(*role);
        // The role text is kept to compare with the role description: AXButton with the
        // description "button" gives "button" once, not twice.
        parts.push_back(roleText);
        // An empty role description next to a role is kept as an empty part (a doubled blank).
        if (auto rd = valueOf(Attribute::roleDescription)) {
            std::string text = renderValueText(*rd);
            if (text != roleText)
                parts.push_back(std::move(text));
        }
    } else if (auto rd = valueOf(Attribute::roleDescription)) {
        // Without a role in front, an empty role description is dropped, unlike in the branch
        // above.
        std::string text = renderValueText(*rd);
        if (!text.empty())
            parts.push_back(std::move(text));
    }
    // Records whether the element has a label of its own, apart from whether that label is
    // printed.
    bool labelled = false;
    for (Attribute a :
         {Attribute::description, Attribute::value, Attribute::title, Attribute::placeholderValue}) {
        auto v = valueOf(a);
        if (!v)
            continue;
        // A secure field's value stays out, whatever the backend hands over.
        if (a == Attribute::value && stringOf(Attribute::subrole) == "AXSecureTextField")
            continue;
        std::string text = renderValueText(*v);
        if (text.empty())
            continue;
        // Set before the exclusion test on purpose of order: a button whose title "OK" is excluded
        // still counts as labelled, so the fallback below does not bring in its children's words,
        // and the result is just "button".
        labelled = true;
        if (!isExcluded(excluding, a))
            parts.push_back(std::move(text));
    }
    // Only here are the children read, which costs further calls; the role must be a control's.
    // The name found stands in for a title, so excluding the title switches it off too.
    if (!labelled && role && actionabilityOfRole(*role) == Actionability::control &&
        !isExcluded(excluding, Attribute::title))
        if (auto name = nameFromTextChildren(element))
            parts.push_back(std::move(*name));
    // The cut comes before the join, so a long value cannot push out the parts after it. It counts
    // grapheme clusters, so an accent is not parted from its letter.
    for (auto& part : parts)
        part = platform::graphemePrefix(part, kPartLimit);
    return join(parts, " ");
}

std::optional<std::string> ancestorContextDescription(const UIElement& element) {
    // Parent by parent, up to the first that describes the element: most elements have one a few
    // links up, far below the window.
    AncestorChain chain(element);
    // The chain yields null past the last ancestor, which ends the loop.
    for (std::size_t i = 0; const UIElement* ancestor = chain.at(i); ++i) {
        auto description = ancestor->description();
        if (!description || description->empty())
            continue;
        // Counts runs of characters between blanks. "List of all open documents" gives 5, over the
        // limit of 3, so the search goes on with the next ancestor.
        std::size_t words = 0;
        bool inWord = false;
        for (char c : *description) {
            if (c == ' ') {
                inWord = false;
            } else if (!inWord) {
                inWord = true;
                ++words;
            }
        }
        if (words <= kContextWordLimit)
            return "under " + unicodeLowercased(*description);
    }
    return std::nullopt;
}

std::string computeOverallDescription(const UIElement& element, const DescriptionOptions& options) {
    return composeOverallDescription(element, options, computeElementDescription, ancestorContextDescription);
}

std::string indentedTextTree(const UIElement& element) {
    std::string result;
    forEachBounded(element,
                   [&](const UIElement& e, int depth) {
                       // Depth 0 has an empty indent; the extra blank added to each line puts the
                       // root's text after one blank and a child's after two.
                       const std::string indent(std::size_t(depth), ' ');
                       std::string block;
                       if (auto d = liveString(e, Attribute::description); d && !d->empty())
                           block += indent + " " + *d + "\n";
                       if (auto v = liveString(e, Attribute::value); v && !v->empty() && !isSecureField(e))
                           block += indent + " " + *v + "\n";
                       if (!block.empty())
                           result += block + "\n";
                       // An element without text still has its children visited, so text below
                       // plain containers is found.
                       return WalkStep::descend;
                   },
                   {.children = WalkChildren::live});
    return result;
}

std::vector<std::string> tokenizeForMatching(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    int32_t i = 0;
    const int32_t length = int32_t(text.size());
    // Does nothing on an empty token, so runs of separators such as "... (" produce no empty
    // entries.
    auto flush = [&] {
        if (!current.empty())
            tokens.push_back(std::move(current));
        // A moved-from string has an unspecified content; clearing it makes it fit for the next
        // token.
        current.clear();
    };
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one whole code point, so the bytes from start to i are copied unchanged,
        // multi-byte characters included.
        U8_NEXT(text.data(), i, length, c);
        if (isPunctuation(c) || isWhitespace(c))
            flush();
        else
            current.append(text.substr(size_t(start), size_t(i - start)));
    }
    // Text that ends without a separator still has its last token pending.
    flush();
    return tokens;
}

namespace {
// Unlike the tokenizer it keeps punctuation, and it splits only at these four ASCII characters.
std::vector<std::string> blankSeparated(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += ch;
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}
} // namespace

double matchScore(std::string_view candidate, std::string_view conceptText, bool matchEntireString) {
    if (matchEntireString) {
        // The texts go in without lower-casing. "abc" against "abd" gives 1 - 1/3; two empty texts
        // give 0/0, which is NaN.
        const double longer = double(std::max(characterCount(candidate), characterCount(conceptText)));
        const double score = 1.0 - double(levenshteinDistance(candidate, conceptText)) / longer;
        llm::printLine("score: " + formatScore(score));
        return score;
    }
    auto t = tokenizeForMatching(unicodeLowercased(candidate));
    auto c = tokenizeForMatching(unicodeLowercased(conceptText));
    // Both lists are rebuilt, since the tokenizer dropped the candidate's symbols as well: "+
    // button" becomes "+" and "button", and the concept "+" scores 1.
    if (c.empty()) {
        // A concept made only of symbols ("+", "=", "%") has no words; compare its blank-separated
        // pieces instead, so that such a label can still be found.
        c = blankSeparated(unicodeLowercased(conceptText));
        t = blankSeparated(unicodeLowercased(candidate));
    }
    // Reached by an empty or blank concept, and keeps the division below from being 0/0. NaN fails
    // each ordering comparison, so a threshold test on it is false.
    if (c.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // Order, distance and extra candidate words do not matter. "Save file" against "save" finds 1
    // of 2 and scores 0.5; "save save" against "button Save" finds 2 of 2, as one candidate word
    // may serve twice.
    std::size_t found = 0;
    for (const auto& word : c)
        if (std::find(t.begin(), t.end(), word) != t.end())
            ++found;
    const double score = double(found) / double(c.size());
    if (score > 0.8) {
        llm::printLine("tokenizer: " + std::string(candidate) + " [" + join(t, ", ") + "]");
        llm::printLine("tokenizer: " + std::string(conceptText) + " [" + join(c, ", ") +
                       "], score = " + formatScore(score));
    }
    return score;
}

} // namespace kv::agent
