// Element queries, filters, the state check and page reading of the foreground primitive set.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"

#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/AttributePrimitives.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ValueText.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/SubtreeText.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/Perception/StateChecks.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/DesktopApplications.h"
#include "llm/Log.h"

#include <cctype>

namespace kv::agent {

namespace {

// "button" -> AXButton: "AX", the first character upper-cased, the rest unchanged.
std::optional<Role> roleFromText(const std::string& text) {
    // Without this check an empty text would be looked up as the bare prefix "AX". The empty
    // result also lets getElements pass an absent anchorRole straight through as "no role".
    if (text.empty())
        return std::nullopt;
    std::string name = "AX" + text;
    // Index 2 is the first character after the prefix, so "textField" becomes "AXTextField", while
    // "AXButton" would become "AXAXButton". The cast matters because std::toupper is undefined for
    // negative char values.
    name[2] = char(std::toupper(static_cast<unsigned char>(name[2])));
    return roleFromAX(name);
}

// Arguments of getElements after alternative key names are merged but before roles and the return
// type are parsed. The initial values are what a call with no arguments gets.
struct GetElementsInput {
    // Kept as the caller wrote them, so that a failure message can quote texts that did not parse
    // as roles.
    std::vector<std::string> roleTexts;
    std::string description;
    // The same default is repeated in readGetElements for calls that have arguments but no
    // threshold; change both together.
    double threshold = 0.75;
    std::optional<UIElement> root;
    std::string anchorRole;
    std::string anchorDescription;
    std::string spatialRelation;
    std::vector<UIElement> anchorElements;
    std::optional<long long> horizontalRank;
    std::optional<long long> verticalRank;
    std::string sortBy;
    bool useNeighbor = false;
    std::string returnType = "elementArray";
};

GetElementsInput readGetElements(const Dictionary& arguments, const ElementResolver& resolver) {
    GetElementsInput in;
    if (arguments.empty())
        return in;
    ArgumentReader args(arguments, resolver);
    // The first key present wins and the others are ignored, not merged: with both "elementRoles"
    // and "elemRole" given, only the list is used.
    if (auto roles = args.texts("elementRoles"))
        in.roleTexts = *roles;
    else if (auto role = args.text("elemRole"))
        in.roleTexts = {*role};
    else if (auto role2 = args.text("elementRole"))
        in.roleTexts = {*role2};
    // The shorter key takes precedence; the longer one is consulted only as its fallback, and an
    // empty description stands for "not given".
    in.description =
        args.text("elemOverallDescription").value_or(args.text("elementOverallDescription").value_or(""));
    in.threshold = args.number("threshold").value_or(0.75);
    in.root = args.element("root");
    in.anchorRole = args.text("anchorRole").value_or("");
    in.anchorDescription =
        args.text("anchorConcept").value_or(args.text("anchorOverallDescription").value_or(""));
    in.spatialRelation = args.text("spatialRelation").value_or("");
    in.anchorElements = args.elements("anchorElements").value_or(std::vector<UIElement>{});
    in.horizontalRank = args.integer("horizontalRank");
    in.verticalRank = args.integer("verticalRank");
    in.sortBy = args.text("sortBy").value_or("");
    in.useNeighbor = args.boolean("useNeighborForMissingDescription").value_or(false);
    in.returnType = args.text("returnType").value_or("elementArray");
    // Both spellings must be one before the text is parsed into an enum value in getElements.
    if (in.returnType == "elemArray")
        in.returnType = "elementArray";
    return in;
}

} // namespace

// MARK: GetElements

std::optional<Value> ForegroundPrimitiveActions::getElements(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    // References to elements in the arguments are turned into elements here through the
    // environment's resolver; from this point on the method works with plain values.
    const GetElementsInput in = readGetElements(arguments, environment().resolveElement);

    Kevolax::GetElementsArguments query;
    // A text that does not parse is dropped without a message as long as another role or a
    // description remains, so the search may run with fewer roles than were asked for.
    for (const auto& text : in.roleTexts)
        if (auto role = roleFromText(text))
            query.elementRoles.push_back(*role);
    query.anchorRole = roleFromText(in.anchorRole);
    const auto shape = Kevolax::getElementsReturnTypeFromString(in.returnType);
    // An unknown return type does not fail the call; it falls back to an element array.
    query.returnType = shape.value_or(Kevolax::GetElementsReturnType::elementArray);
    // The test looks at the parsed roles, not the texts. A call with only unparsable roles and no
    // description therefore ends here, with one message naming the texts and a second stating what
    // is needed.
    if (query.elementRoles.empty() && in.description.empty()) {
        if (!in.roleTexts.empty())
            outcome->addMessage("invalid element roles: " + quotedList(in.roleTexts));
        outcome->addMessage("GetElements: Need to specify either elementRoles or elementOverallDescription");
        return Value(outcome);
    }
    query.elemOverallDescription = in.description;
    query.threshold = in.threshold;
    query.root = in.root;
    query.spatialRelation = in.spatialRelation;
    query.anchorOverallDescription = in.anchorDescription;
    query.anchorElements = in.anchorElements;
    query.horizontalRank = in.horizontalRank;
    query.verticalRank = in.verticalRank;
    query.sortBy = in.sortBy;
    query.useNeighborForMissingDescription = in.useNeighbor;

    std::optional<Kevolax::GetElementsResult> result = Kevolax::getElements(actingEnvironment(), query);
    if (!result) {
        // No window to search is a failure, not an empty success.
        outcome->addMessage("Unable to get focused window");
        return Value(outcome);
    }
    // The alternative held by the result decides how the value is built, while the switch below
    // picks the type label from the requested return type. A new return type needs a branch in
    // both places.
    Value value;
    // Set only for the two list shapes, the only ones whose messages report it.
    std::size_t count = 0;
    if (auto* text = std::get_if<std::string>(&*result)) {
        value = Value(*text);
    } else if (auto* texts = std::get_if<std::vector<std::string>>(&*result)) {
        value = Value(List::strings(*texts));
        count = texts->size();
    } else if (auto* map = std::get_if<Kevolax::DescriptionMap>(&*result)) {
        Dictionary dict;
        for (const auto& [key, element] : *map)
            dict.set(key, elementValue_(element));
        value = Value(dict);
    } else if (auto* elements = std::get_if<std::vector<UIElement>>(&*result)) {
        value = elementsValue(*elements);
        count = elements->size();
    }
    switch (query.returnType) {
    case Kevolax::GetElementsReturnType::string:
        outcome->update(OutcomeType::unknown, value, "String");
        break;
    case Kevolax::GetElementsReturnType::stringArray:
        outcome->addMessage("Element count: " + std::to_string(count));
        outcome->update(OutcomeType::unknown, value, "[string]");
        break;
    case Kevolax::GetElementsReturnType::strToElemDict:
        outcome->update(OutcomeType::unknown, value, "dictionary");
        break;
    case Kevolax::GetElementsReturnType::elementArray:
        outcome->addMessage("Element count = " + std::to_string(count));
        outcome->update(OutcomeType::unknown, value, "[UIElement]");
        break;
    }
    outcome->addMessage("successfully executed getElements");
    // The update calls above file the value under an unknown result, so success has to be set
    // after them.
    outcome->setResult(OutcomeType::success);
    return Value(outcome);
}

// Finds an element with getElements, takes the first hit, and reads one attribute of it through
// the primitive that handles lists. Further hits are ignored, so the order getElements returns
// them in decides which element is read.
std::optional<Value> ForegroundPrimitiveActions::getAttributeOfElement(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    Dictionary copy = arguments;
    // readGetElements looks at "elementRoles" first, so a single "elementRole" overrides any other
    // role key in the same call.
    if (const Value* role = arguments.find("elementRole"); role && role->string())
        copy.set(std::string("elementRoles"), Value(List::strings({*role->string()})));
    // Overrides whatever the caller asked for, because the code below can only pick an element out
    // of a list of element references.
    copy.set(std::string("returnType"), Value("elementArray"));
    auto found = getElements(copy);
    std::optional<UIElement> element;
    // getElements reports failure through its outcome as well, so having a record does not mean
    // having an element. Each step down to the resolved reference may come up empty, and all of
    // those cases meet in the single check below.
    if (const OutcomePtr* record = found ? found->get<OutcomePtr>() : nullptr; record && *record) {
        const Value list = (*record)->returnValue();
        if (const List* items = list.list(); items && !items->empty())
            if (const ElementPtr* ref = (*items)[0].get<ElementPtr>())
                element = environment().resolveElement(*ref);
    }
    if (!element) {
        outcome->addMessage("Unable to get element.");
        return Value(outcome);
    }
    // Checked after the search, so a call that lacks both a matching element and the attribute
    // reports only the element.
    const Value* attribute = arguments.find("attribute");
    if (!attribute || !attribute->string()) {
        outcome->addMessage("Argument 'attribute' is missing.");
        return Value(outcome);
    }
    Dictionary inner{{"attributes", Value(List::strings({*attribute->string()}))},
                     {"elements", elementsValue({*element})}};
    auto read = getAttributesOfElementsPrimitive(inner, environment());
    if (const OutcomePtr* record = read ? read->get<OutcomePtr>() : nullptr; record && *record) {
        const Value lines = (*record)->returnValue();
        // One element and one attribute were asked for, so the first entry is the answer. The
        // allStrings test is what makes dereferencing string() valid on the next line.
        if (const List* items = lines.list(); items && !items->empty() && items->allStrings()) {
            outcome->update(OutcomeType::success, Value(*(*items)[0].string()), "String");
            return Value(outcome);
        }
    }
    outcome->addMessage("Unable to get attribute of element " + element->overallDescription() +
                        ". Outcome: KevoltaAgent.OutcomeV2");
    return Value(outcome);
}

// MARK: Filter

std::optional<Value> ForegroundPrimitiveActions::filter(const Dictionary& arguments) {
    ArgumentReader args(arguments, environment().resolveElement);
    const auto elements = args.elements("elements").value_or(std::vector<UIElement>{});
    const std::string relation = args.text("spatialRelation").value_or("");
    const auto anchorElement = args.element("anchorElement");
    const std::string anchorConcept = args.text("anchorConcept").value_or("");
    auto failed = [](const char* reason) {
        return Value(OutcomeV2::make(OutcomeType::failure, {"Primitive action: filter", reason}));
    };
    if (elements.empty())
        return failed("no element given");
    if (relation.empty())
        return failed("no spatial relationship given");
    // Either form of anchor is enough. When both are given, filterElements uses the element and
    // never looks at the concept.
    if (!anchorElement && anchorConcept.empty())
        return failed("no anchor given");
    return Value(filterElements(elements, relation, anchorElement, anchorConcept));
}

// Keeps the elements that stand in the given spatial relation to one anchor. The result is success
// with a non-empty list or a failure with its reason; nothing left over counts as failure. The
// argument checks are repeated here because filter is not needed to reach this method.
std::shared_ptr<OutcomeV2> ForegroundPrimitiveActions::filterElements(
    const std::vector<UIElement>& elements, const std::string& spatialRelation,
    const std::optional<UIElement>& anchorElement, const std::string& anchorConcept) {
    auto outcome = OutcomeV2::make(OutcomeType::unknown);
    outcome->addMessage("Primitive action: filter");
    auto fail = [&](const char* reason) {
        outcome->addMessage(reason);
        outcome->setResult(OutcomeType::failure);
        return outcome;
    };
    if (spatialRelation.empty())
        return fail("no spatial relationship given");
    std::optional<UIElement> anchor = anchorElement;
    if (!anchor) {
        if (anchorConcept.empty())
            return fail("no anchor given");
        // The concept is searched by description alone, with the default threshold of 0.75 and the
        // default element array. The first hit becomes the anchor, even if several elements match.
        auto found = getElements(Dictionary{{"elemOverallDescription", Value(anchorConcept)}});
        if (const OutcomePtr* record = found ? found->get<OutcomePtr>() : nullptr; record && *record) {
            const Value list = (*record)->returnValue();
            if (const List* items = list.list(); items && !items->empty())
                if (const ElementPtr* ref = (*items)[0].get<ElementPtr>())
                    anchor = environment().resolveElement(*ref);
        }
        if (!anchor)
            return fail("no anchor found");
    }
    const auto relations = parseSpatialRelations(spatialRelation);
    // Without one valid relation every element would pass: that is no filter.
    if (relations.empty())
        return fail("no valid spatial relationship given");
    std::vector<BoundingBox> candidates;
    for (const auto& e : elements)
        candidates.emplace_back(e);
    std::vector<BoundingBox> anchors{BoundingBox(*anchor)};
    std::vector<UIElement> kept;
    // The solver works on boxes, so the elements are recovered from the boxes it returns; a box
    // that carries no element is skipped.
    for (const auto& box : BoundingBox::solveRelationships(candidates, anchors, relations))
        if (box.element)
            kept.push_back(*box.element);
    if (kept.empty())
        return fail("no candidates found after solving relations");
    outcome->update(OutcomeType::unknown, elementsValue(kept), "[element]");
    outcome->addMessage("Finished filtering, " + std::to_string(kept.size()) + " elements left");
    outcome->setResult(OutcomeType::success);
    return outcome;
}

// MARK: State check

std::optional<Value> ForegroundPrimitiveActions::checkStateOrWait(const Dictionary& arguments) {
    using Kevolax::AXWhere;
    // Tests the frontmost application once, without delay or retry, and answers with a bare
    // OutcomeType rather than an outcome record. Three groups of conditions must all hold: the app
    // and window path, the "contains" texts, and the named state checks.
    ArgumentReader args(arguments, environment().resolveElement);
    // The application constraint is added before the window constraint, so the path runs from the
    // outer element to the inner one.
    Kevolax::AXWherePath path;
    if (auto app = args.text("app"))
        path.addConstraint(AXWhere::withTexts(std::nullopt, 0, Role::application, std::nullopt, std::nullopt,
                                              *app, std::nullopt, std::nullopt));
    if (auto window = args.text("window"))
        path.addConstraint(AXWhere::withTexts(std::nullopt, std::nullopt, Role::window, std::nullopt,
                                              std::nullopt, *window, std::nullopt, std::nullopt));
    Kevolax::AXWhereSet set;
    if (auto contains = args.text("contains")) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        // Splits at semicolons: for "Save; Cancel" the first pass finds the separator at 4 and
        // stores "Save", then the second starts at 5, finds none, stores "Cancel" and stops. A
        // trailing semicolon yields an empty last piece, which becomes a constraint too.
        while (true) {
            const std::size_t end = contains->find(';', start);
            pieces.push_back(trimBlanks(
                contains->substr(start, end == std::string::npos ? std::string::npos : end - start)));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // With an attribute each piece must equal its value; without one each piece need only
        // occur in the overall description. The "attribute" argument is read only when "contains"
        // is present.
        if (auto attributeName = args.text("attribute")) {
            auto attribute = attributeFromAX(*attributeName);
            if (!attribute) {
                // A condition that cannot be checked is not a satisfied one.
                consoleLine("Attribute " + *attributeName + " is not a valid accessibility attribute.");
                return Value(OutcomeType::wrongState);
            }
            for (const auto& piece : pieces)
                set.addConstraint(AXWhere().has(AXWhere::Attribute(
                    *attribute, std::nullopt, Kevolax::ConstraintOperator::equals, piece)));
        } else {
            for (const auto& piece : pieces)
                set.addConstraint(
                    AXWhere().has(AXWhere::Attribute(std::nullopt, AXWhere::SpecialKey::overallDescription,
                                                     Kevolax::ConstraintOperator::contains, piece)));
        }
    }
    auto front = workspace(actingEnvironment())->frontmostApplication();
    std::optional<UIElement> application =
        front ? Application::fromRunningApplication(actingEnvironment(), *front) : std::nullopt;
    // With no frontmost application there is nothing to test, so even a call without conditions
    // gets wrongState here.
    if (!application)
        return Value(OutcomeType::wrongState);
    // A group without constraints counts as satisfied, so a call with no conditions succeeds once
    // an application is found.
    const bool pathOK = path.constraints.empty() || path.satisfy(*application);
    const bool setOK = set.constraints.empty() || set.satisfy(*application);
    std::vector<StateCheckProtocol> wanted;
    std::map<std::string, bool> expected;
    // The name of each registered check doubles as an argument key, and its boolean is the state
    // the caller expects, so passing false asks for the state to be absent.
    for (const auto& check : stateChecks())
        if (auto flag = args.boolean(check.name)) {
            wanted.push_back(check);
            expected[check.name] = *flag;
        }
    bool statesOK = true;
    // The tree walk is skipped unless at least one check was requested; one walk then serves all
    // of them.
    if (!wanted.empty()) {
        const auto seen = traverseAXTreeWithChecks(wanted, *application);
        for (const auto& [name, flag] : expected) {
            auto it = seen.find(name);
            // A check missing from the walk's results counts as false: it meets an expected false
            // and fails an expected true.
            statesOK = statesOK && (it != seen.end() ? it->second : false) == flag;
        }
    }
    return Value(pathOK && setOK && statesOK ? OutcomeType::success : OutcomeType::wrongState);
}

// MARK: Page reading

Value ForegroundPrimitiveActions::readCurrentPage(const std::string& inConcept,
                                                  const std::optional<UIElement>& inElement,
                                                  const std::string& format) {
    // Chooses its roots by precedence: the given element, then all matches for the concept, then
    // the frontmost window. This outcome reaches a caller only inside the thrown OutcomeError; on
    // success just the text is returned and its messages are dropped.
    auto outcome = OutcomeV2::make();
    // An unrecognised format falls back to flat instead of failing.
    const SubtreeDescriptionFormat parsed =
        subtreeDescriptionFormatFromString(format).value_or(SubtreeDescriptionFormat::flat);
    outcome->addMessage("Setting up format as " + std::string(toString(parsed)) +
                        ", starting to read current page.");
    std::vector<UIElement> roots;
    bool single = true;
    if (inElement) {
        roots.push_back(*inElement);
    } else if (!inConcept.empty()) {
        // A concept search answers with a list even for one match, so the shape of the result
        // depends on how the page was asked for and not on the number of hits.
        single = false;
        Kevolax::GetElementsArguments query;
        query.elemOverallDescription = inConcept;
        auto result = Kevolax::getElements(actingEnvironment(), query);
        auto* elements = result ? std::get_if<std::vector<UIElement>>(&*result) : nullptr;
        if (!elements) {
            outcome->addMessage("Unable to get current elements from current window, aborting.");
            // Leaves through an exception because the return value has room only for page text;
            // getContent catches it and hands the carried outcome to its caller.
            throw OutcomeError::earlyReturn(outcome);
        }
        // An empty match list is not an error here: it gives an empty list of texts, which
        // getContent reports as success.
        roots = *elements;
    } else {
        auto window = Kevolax::getFrontmostAppWindow(actingEnvironment());
        if (!window) {
            outcome->addMessage("Unable to get current window, aborting.");
            throw OutcomeError::earlyReturn(outcome);
        }
        roots.push_back(*window);
    }
    std::vector<std::string> texts;
    for (const auto& root : roots)
        texts.push_back(subtreeDescription(root, parsed));
    if (single && texts.size() == 1)
        return Value(texts.front());
    return Value(List::strings(texts));
}

// Wraps readCurrentPage for callers that pass a dictionary, turning its text or its exceptions
// into an outcome, so that standard exceptions from the reading do not escape.
std::optional<Value> ForegroundPrimitiveActions::getContent(const Dictionary& arguments) {
    llm::systemLog("Primitive action: getContent " + argumentsText(arguments));
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    const std::string inConcept = args.text("inConcept").value_or("");
    const auto inElement = args.element("inElement");
    const std::string format = args.text("format").value_or("flat");
    Value page;
    try {
        page = readCurrentPage(inConcept, inElement, format);
    } catch (const OutcomeError& error) {
        // The outcome carried by the error replaces the local one, which keeps the messages
        // gathered before the abort. This handler must stay ahead of the general one, which would
        // otherwise be free to catch the error first if it derives from std::exception.
        return Value(error.outcome());
    } catch (const std::exception&) {
        outcome->addMessage("An unknown error occured.");
        return Value(outcome);
    }
    // The value's own shape selects the type label: a list for a concept search, a single string
    // for an element or window.
    if (const List* list = page.list())
        outcome->update(OutcomeType::unknown, Value(*list), "[String]");
    else if (const std::string* text = page.string())
        outcome->update(OutcomeType::unknown, Value(*text), "String");
    outcome->addMessage("Getting content succeeded.");
    outcome->setResult(OutcomeType::success);
    return Value(outcome);
}

} // namespace kv::agent
