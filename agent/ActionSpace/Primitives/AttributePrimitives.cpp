/*
 * Turns attributes of accessibility elements into text and offers this as two primitives. The
 * attribute primitive reads its arguments, resolves the requested names to attributes, exactly or
 * by edit distance, and joins the texts found into one line per element. Row index, column index
 * and overall description need special treatment, so those names also travel in a set beside the
 * resolved list; each element gets its own copy because names are erased as they are used. The
 * other primitive flattens the tree of each element instead and returns a bare list when it
 * succeeds.
 */
#include "agent/ActionSpace/Primitives/AttributePrimitives.h"

#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Core/ValueText.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Utilities/EditDistance.h"

#include <algorithm>
#include <cctype>

namespace kv::agent {

namespace {

// These three names ask for special treatment only in this exact spelling. The lookup in
// resolveAttributeName ignores case, so "rowindex" still finds the range attribute but yields the
// full range text.
constexpr std::string_view kRowIndex = "rowIndex";
constexpr std::string_view kColumnIndex = "columnIndex";
constexpr std::string_view kOverallDescription = "overallDescription";

std::string lowercasedAscii(std::string_view text) {
    std::string out(text);
    // Taking the character as unsigned matters: passing a negative char to tolower is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Gives the text of a value, or nullopt when it is empty or an error. A list always has a text:
// one holding 1, true and an empty value becomes "[1, true, nil]".
std::optional<std::string> plainText(const AxValue& value, const UIElement& element) {
    struct Visitor {
        const UIElement& element;
        std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
        std::optional<std::string> operator()(bool b) const { return b ? "true" : "false"; }
        std::optional<std::string> operator()(int64_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(double d) const { return formatSwiftDouble(d); }
        std::optional<std::string> operator()(const std::string& s) const { return s; }
        std::optional<std::string> operator()(platform::Point p) const { return platform::toString(p); }
        std::optional<std::string> operator()(platform::Size s) const { return platform::toString(s); }
        std::optional<std::string> operator()(const platform::Rect& r) const { return platform::toString(r); }
        std::optional<std::string> operator()(platform::Range r) const { return platform::toString(r); }
        std::optional<std::string> operator()(const NodeHandle& n) const {
            // A bare node handle has no text of its own, so it is wrapped through the element it
            // was read from; the visitor carries that element for this purpose.
            return element.wrap(n).textForm();
        }
        std::optional<std::string> operator()(const AxValue::List& items) const {
            std::string out = "[";
            bool first = true;
            for (const auto& item : items) {
                // Visits with the same visitor, so nested lists work. An item without text becomes
                // nil instead of being dropped, which keeps the positions of the others.
                auto text = std::visit(*this, item.v);
                if (!first)
                    out += ", ";
                out += text.value_or("nil");
                first = false;
            }
            return out + "]";
        }
        std::optional<std::string> operator()(AxError) const { return std::nullopt; }
    };
    return std::visit(Visitor{element}, value.v);
}

// Only the start of the range is used: location 3 with length 1 gives "3". A failed read, an
// absent value or a value that is no range gives nullopt, and the caller then tries the general
// path.
std::optional<std::string> rangeLocation(const UIElement& element, Attribute attribute) {
    auto read = element.attribute(attribute);
    if (!read || !*read)
        return std::nullopt;
    if (const auto* range = (*read)->as<platform::Range>())
        return std::to_string(range->location);
    return std::nullopt;
}

// Origin first, then size, joined by commas without spaces. Only the frame attribute takes this
// form; other rectangles go through platform::toString.
std::string frameText(const platform::Rect& r) {
    return formatSwiftDouble(r.minX()) + "," + formatSwiftDouble(r.minY()) + "," +
           formatSwiftDouble(r.size.width) + "," + formatSwiftDouble(r.size.height);
}

} // namespace

// Tries the exact name, then the aliases, then the nearest known name. The aliases must come
// before the distance search, which could otherwise settle on an unrelated attribute or on none.
std::optional<Attribute> resolveAttributeName(std::string_view name, double threshold) {
    std::string formed = "AX";
    if (!name.empty()) {
        // Only the first letter is raised: "value" becomes "AXValue", but "url" becomes "AXUrl",
        // which is not how AXURL is spelt and so needs its alias.
        formed += static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        formed += name.substr(1);
    }
    if (auto exact = attributeFromAX(formed))
        return exact;
    const std::string lower = lowercasedAscii(name);
    if (lower == "url")
        return Attribute::url;
    if (lower == "rowindex")
        return attributeFromAX("AXRowIndexRange");
    if (lower == "columnindex")
        return attributeFromAX("AXColumnIndexRange");
    // Not a single attribute. Stopping here keeps the distance search from picking a similar name;
    // describeElementAttributes supplies the text itself.
    if (lower == "overalldescription")
        return std::nullopt;

    std::optional<Attribute> best;
    std::size_t bestDistance = 0;
    // The cast requires the enum to number its cases from 0 without gaps. The strict comparison
    // below keeps the first of several equally near names.
    for (int i = 0; i < attributeCaseCount; ++i) {
        auto candidate = static_cast<Attribute>(i);
        std::size_t d = levenshteinDistance(toAX(candidate), formed);
        if (!best || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    if (!best)
        return std::nullopt;
    // The distance is weighed against the longer of the two names. With AXValue as the nearest,
    // "valu" is 1 edit in 7 characters, about 0.14, and passes a threshold of 0.2, while "val" is
    // 2 in 7, about 0.29, and is rejected.
    const double longer = double(std::max(characterCount(formed), characterCount(toAX(*best))));
    if (longer > 0 && threshold >= double(bestDistance) / longer)
        return best;
    return std::nullopt;
}

// Returns nullopt when there is nothing to show. A special name is erased from the caller's set on
// first use, so with "rowIndex" and "rowIndexRange" both requested, the first gives the bare
// location and the second the full range.
std::optional<std::string> attributeText(Attribute attribute, const UIElement& element,
                                         SpecialAttributeNames& specialNames) {
    const std::string_view ax = toAX(attribute);
    for (auto [rangeName, special] : {std::pair{std::string_view("AXRowIndexRange"), kRowIndex},
                                      std::pair{std::string_view("AXColumnIndexRange"), kColumnIndex}}) {
        if (ax != rangeName)
            continue;
        if (auto it = specialNames.find(special); it != specialNames.end()) {
            // Erased even if the location turns out to be unavailable; the attribute then takes
            // the general read below.
            specialNames.erase(it);
            if (auto location = rangeLocation(element, attribute))
                return location;
        }
    }
    if (attribute == Attribute::frame) {
        // If no frame can be obtained here, the attribute falls through to the general read.
        if (auto frame = element.frame())
            return frameText(*frame);
    }
    auto read = element.attribute(attribute);
    if (!read || !*read)
        return std::nullopt;
    auto text = plainText(**read, element);
    // Empty text counts as missing, so it leaves no stray separator in the line.
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

std::string describeElementAttributes(const UIElement& element, SpecialAttributeNames specialNames,
                                      const std::vector<Attribute>& attributes, std::string_view separator) {
    std::string head;
    // The overall description leads the line, wherever its name stood in the request.
    if (auto it = specialNames.find(kOverallDescription); it != specialNames.end()) {
        specialNames.erase(it);
        head = element.overallDescription();
    }
    std::string body;
    bool first = true;
    for (Attribute attribute : attributes) {
        auto text = attributeText(attribute, element, specialNames);
        if (!text)
            continue;
        // Tracks texts actually written, not attributes visited: "Send", nothing and "42" with the
        // separator ", " give "Send, 42".
        if (!first)
            body += separator;
        body += *text;
        first = false;
    }
    if (!head.empty() && !body.empty())
        return head + std::string(separator) + body;
    return head + body;
}

// Returns one line per element in input order. An element without any text still gets an empty
// line, so line i belongs to element i.
std::vector<std::string> GetAttributesOfElements(const std::vector<UIElement>& elements,
                                                 const std::vector<std::string>& attributes,
                                                 std::string_view separator, double attributeNameThreshold) {
    SpecialAttributeNames special;
    for (std::string_view name : {kRowIndex, kColumnIndex, kOverallDescription})
        if (std::find(attributes.begin(), attributes.end(), name) != attributes.end())
            special.emplace(name);
    std::vector<Attribute> resolved;
    // A name that resolves to nothing is dropped silently. That includes overallDescription, which
    // lives on only in the special set.
    for (const auto& name : attributes)
        if (auto attribute = resolveAttributeName(name, attributeNameThreshold))
            resolved.push_back(*attribute);
    std::vector<std::string> lines;
    lines.reserve(elements.size());
    for (const auto& element : elements)
        lines.push_back(describeElementAttributes(element, special, resolved, separator));
    return lines;
}

std::optional<Value> getAttributesOfElementsPrimitive(const Dictionary& arguments,
                                                      const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, env.resolveElement);
    auto elements = args.elements("elements");
    // The second key is also tried when the first was present but unusable; the note about the
    // first then stays in the outcome.
    if (!elements)
        elements = args.elements("elems");
    // Read only once elements are known, so a call without usable elements gets no note about its
    // attributes.
    auto attributes = elements ? args.texts("attributes") : std::nullopt;
    const std::string separator = args.text("separator").value_or(" ");
    // An ignored value ends up here as well: the Int 1 gives a threshold of 0.2, not 1.0.
    const double threshold = args.number("attributeNameThreshold").value_or(0.2);
    // Comes after the last read, so no note is lost, and before the messages below, so the verdict
    // stays last.
    args.reportTo(*outcome);
    if (!elements) {
        outcome->addMessage("no elements given, aborting");
        return Value(outcome);
    }
    if (!attributes) {
        outcome->addMessage("no attributes given, aborting");
        return Value(outcome);
    }
    auto lines = GetAttributesOfElements(*elements, *attributes, separator, threshold);
    outcome->update(OutcomeType::success, Value(List::strings(lines)), "[String]");
    outcome->addMessage("success: GetAttributes of Elements");
    return Value(outcome);
}

// Success gives a bare list of texts, failure an outcome, so a caller has to tell the two apart.
std::optional<Value> getStructuredDescriptionPrimitive(const Dictionary& arguments,
                                                       const PrimitiveEnvironment& env) {
    ArgumentReader args(arguments, env.resolveElement);
    auto elements = args.elements("fromElements");
    if (!elements) {
        // No outcome exists yet, so the notes are placed ahead of the verdict by hand instead of
        // through reportTo.
        std::vector<std::string> messages = args.notes();
        messages.push_back("GetStructuredDescription missing required argument {fromElements}.");
        return Value(OutcomeV2::make(OutcomeType::failure, std::move(messages)));
    }
    std::vector<std::string> texts;
    texts.reserve(elements->size());
    for (const auto& element : *elements) {
        // The text comes back through this string, so a fresh one per element keeps the
        // descriptions apart.
        std::string text;
        flatTreeDescription(element, 0, 20, false, text);
        texts.push_back(std::move(text));
    }
    return Value(List::strings(texts));
}

} // namespace kv::agent
