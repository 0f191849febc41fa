#include "agent/Kevolax/SubtreeText.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/SimpleTree.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/TreeWalk.h"
#include "platform/accessibility/ActionNamesAttribute.h"

#include <algorithm>
#include <cctype>

namespace kv::agent {

std::string_view toString(SubtreeDescriptionFormat format) {
    switch (format) {
    case SubtreeDescriptionFormat::json:
        return "json";
    case SubtreeDescriptionFormat::xml:
        return "xml";
    case SubtreeDescriptionFormat::flat:
        return "flat";
    case SubtreeDescriptionFormat::xmlSlim:
        return "xmlSlim";
    case SubtreeDescriptionFormat::flatFull:
        return "flatFull";
    }
    return "";
}

std::optional<SubtreeDescriptionFormat> subtreeDescriptionFormatFromString(std::string_view text) {
    for (auto f :
         {SubtreeDescriptionFormat::json, SubtreeDescriptionFormat::xml, SubtreeDescriptionFormat::flat,
          SubtreeDescriptionFormat::xmlSlim, SubtreeDescriptionFormat::flatFull})
        if (toString(f) == text)
            return f;
    return std::nullopt;
}

bool isEmptyXmlLine(std::string_view line) {
    if (std::count(line.begin(), line.end(), '<') != 2 || std::count(line.begin(), line.end(), '>') != 2)
        return false;
    size_t first = line.find('>');
    size_t last = line.rfind('<');
    if (last < first)
        return false;
    std::string between;
    for (char c : line.substr(first, last - first + 1))
        if (!std::isspace((unsigned char)c))
            between += c;
    return between == "><";
}

std::string flatFullText(const UIElement& element) {
    return trimBlanks(element.description().value_or("") + element.title().value_or("") +
                      element.value().value_or("") + element.placeholderValue().value_or(""));
}

namespace {

std::vector<UIElement> queryAll(const UIElement& root, std::vector<Role> roles) {
    Kevolax::GetElementsArguments args;
    args.elementRoles = std::move(roles);
    args.root = root;
    return Kevolax::getElementArray(root.environment(), args);
}

std::string xmlText(const UIElement& element) {
    std::string out;
    flatTreeDescription(element, 0, 20, false, out);
    return out;
}

// The tag attributes in a fixed order.
constexpr std::pair<const char*, Attribute> kTagAttributes[] = {
    {"title", Attribute::title},
    {"value", Attribute::value},
    {"placeholderValue", Attribute::placeholderValue},
    {"valueDescription", Attribute::valueDescription},
    {"roleDescription", Attribute::roleDescription},
};

bool isInteractive(const UIElement& element, const std::optional<std::string>& role) {
    if (auto actions = element.actions())
        for (Action a : *actions)
            if (a == Action::press || a == Action::increment || a == Action::decrement ||
                a == Action::confirm || a == Action::showMenu)
                return true;
    return role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox";
}

struct TagOptions {
    bool numbered;
    bool links;
    bool indent;
};

struct TagState {
    long long* currentID = nullptr;
    std::map<long long, BoundingBox>* boxes = nullptr;
    std::string* focused = nullptr;
    WalkGuard guard;
};

std::string renderTag(const UIElement& e, int depth, const TagOptions& options, TagState& state) {
    if (!state.guard.enter(e, depth))
        return "";
    const auto role = e.role();
    const std::string tag = replaceAll(role.value_or("AXGroup"), "AX", "");
    std::vector<std::string> parts{tag};
    if (options.numbered && isInteractive(e, role)) {
        const long long n = (*state.currentID)++;
        state.boxes->insert_or_assign(n, BoundingBox(e, n, BoxColor::redColor()));
        parts.push_back("id=" + std::to_string(n));
    }
    for (const auto& [key, attr] : kTagAttributes) {
        auto r = e.attribute(attr);
        if (!r || !*r)
            continue;
        // A secure field's value never reaches a model text, whatever the backend returned.
        if (attr == Attribute::value)
            if (isSecureTextField(e))
                continue;
        std::optional<std::string> text = renderValueText(**r);
        if (text && !text->empty())
            parts.push_back(std::string(key) + "=\"" + *text + "\"");
    }
    if (options.links)
        if (auto url = e.url())
            parts.push_back("url=\"" + *url + "\"");
    const std::string indentText = options.indent ? std::string(size_t(depth), ' ') : "";
    std::string result = indentText + "<" + join(parts, " ") + ">";
    if (auto d = e.stringAttribute(Attribute::description); d && *d && !(*d)->empty())
        result += **d;
    if (options.numbered)
        if (auto focused = e.boolAttribute(toAX(Attribute::focused)); focused && *focused && **focused)
            *state.focused = e.overallDescription();
    for (const auto& child : e.children()) {
        std::string text = renderTag(child, depth + 1, options, state);
        if (!text.empty())
            result += (options.indent ? "\n" : "") + text;
    }
    if (trimBlanks(result) == "<" + tag + " roleDescription=\"group\">")
        return "";
    result += options.indent ? "\n" + indentText + "</" + tag + ">" : "</" + tag + ">";
    return result;
}

} // namespace

namespace {

std::string describeSubtree(const UIElement& element, SubtreeDescriptionFormat format) {
    switch (format) {
    case SubtreeDescriptionFormat::json: {
        auto tree = Kevolax::buildSimpleTree(element, 0, 20);
        if (!tree)
            return "";
        return encodeSimpleTree(*tree).value_or("");
    }
    case SubtreeDescriptionFormat::xml:
        return xmlText(element);
    case SubtreeDescriptionFormat::xmlSlim: {
        std::string text = xmlText(element);
        std::vector<std::string> kept;
        size_t start = 0;
        while (true) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!isEmptyXmlLine(line))
                kept.push_back(line);
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        return join(kept, "\n");
    }
    case SubtreeDescriptionFormat::flat: {
        std::vector<std::string> values;
        for (const auto& e : queryAll(element, {Role::staticText}))
            if (auto v = e.value())
                values.push_back(*v);
        return join(values, " ");
    }
    case SubtreeDescriptionFormat::flatFull: {
        std::vector<std::string> texts;
        for (const auto& e : queryAll(element, {}))
            texts.push_back(flatFullText(e));
        return join(texts, " ");
    }
    }
    return "";
}

// Runs fn on the element as one bulk read of its subtree with these attributes sees it. Elements
// that fn keeps read live again once it returns.
template <class F>
std::string inBulk(const UIElement& element, const std::vector<std::string>& attributes, F fn) {
    auto memo = std::make_shared<SearchMemoBackend>(element.backendPtr());
    memo->prefetch(element.node(), attributes);
    struct Seal {
        SearchMemoBackend& memo;
        ~Seal() { memo.seal(); }
    } seal{*memo};
    UIElement read(memo, element.environmentPtr(), element.node());
    read.setNewFrame(element.newFrame());
    read.setEstrangedParent(element.estrangedParent());
    read.setBackup(element.backup());
    return fn(read);
}

// What a tag walk reads of every element, action names for numbering and link targets included.
std::vector<std::string> tagReads(const TagOptions& options) {
    std::vector<std::string> names = SearchMemoBackend::everyDescriptionPart();
    names.push_back(std::string(toAX(Attribute::valueDescription)));
    names.push_back(std::string(toAX(Attribute::focused)));
    if (options.numbered)
        names.push_back(platform::kActionNamesAttribute);
    if (options.links)
        names.push_back(std::string(toAX(Attribute::url)));
    return names;
}

} // namespace

std::string subtreeDescription(const UIElement& element, SubtreeDescriptionFormat format) {
    // Every format reads the same few attributes of every element of the subtree: one bulk read
    // answers them all (the flat formats' element query asks for the same read and gets it from memory).
    return inBulk(element, SearchMemoBackend::everyDescriptionPart(),
                  [&](const UIElement& read) { return describeSubtree(read, format); });
}

std::string subtreeWithClickableID(const UIElement& element, long long& currentID,
                                   std::map<long long, BoundingBox>& idToBoundingBox,
                                   std::string& focusedElementDescription, bool indent, int depth) {
    TagState state;
    state.currentID = &currentID;
    state.boxes = &idToBoundingBox;
    state.focused = &focusedElementDescription;
    const TagOptions options{true, false, indent};
    return inBulk(element, tagReads(options),
                  [&](const UIElement& read) { return renderTag(read, depth, options, state); });
}

std::string subtreeWithLinks(const UIElement& element, bool indent, int depth) {
    TagState state;
    const TagOptions options{false, true, indent};
    return inBulk(element, tagReads(options),
                  [&](const UIElement& read) { return renderTag(read, depth, options, state); });
}

} // namespace kv::agent
