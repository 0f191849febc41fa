/*
 * Supplies the building blocks that the flow tables share, describes the two pointer flows, and
 * gathers the whole catalogue. Tables in the other flow sources call parameter() for their
 * entries, and GetElements also reuses spatialRelations(). The tables and value lists are
 * function-local statics, built on first use, so they can refer to one another without depending
 * on the order in which source files are initialized. allFlowTypes() calls the flow functions in
 * turn and stores the addresses of what they return.
 */
#include "agent/ActionSpace/Flows/FlowCatalogue.h"

namespace kv::agent::flows {

// Callers pass `allowed` only when the value must come from a fixed set, as clickType does with
// "left", "right" and "doubleClick"; free text and flags leave it out.
FlowParameter parameter(JSONType type, std::string description,
                        std::optional<std::vector<std::string>> allowed) {
    FlowParameter p;
    p.type = type;
    p.description = std::move(description);
    p.enumValues = std::move(allowed);
    return p;
}

// These values relate a target to an anchor, so "left" here means left of the anchor object.
// Click, Move and GetElements offer the same list, and an edit changes what all three accept.
const std::vector<std::string>& spatialRelations() {
    static const std::vector<std::string> values{"closest",  "furthest",    "above",   "right",
                                                 "below",    "left",        "sameRow", "sameColumn",
                                                 "contains", "containedIn", "none"};
    return values;
}

// Places on the screen rather than relations to another object: "left" and "right" also appear in
// spatialRelations(), but need no anchor here.
const std::vector<std::string>& positionPriors() {
    static const std::vector<std::string> values{"left", "right", "top", "bottom"};
    return values;
}

namespace {
// Wording shared by Click and Move, so that the same argument reads the same in both. GetElements
// words its spatialRelation itself because its anchor arguments differ.
const char* spatialRelationText = "Spatial relationship between the target object and the anchorConcept.";
const char* anchorConceptText = "Description of an object used as an anchor with spatialRelation.";
const char* priorText =
    "A hint about the spatial location of the object on the screen. Do not use this argument "
    "if there is no additional information about the location of the object.";
const char* includeInvisibleText =
    "Whether or not to include elements that are not visible on the current page and needs scrolling.";
} // namespace

// The target is given either as a description in `at` or as an element in `elem`, not both. A
// phrase such as "slider closest to pointer size" is split in three: `at` takes "slider",
// spatialRelation takes "closest" and anchorConcept takes "pointer size". Holding command is a
// separate flag, so it can be combined with any clickType.
const ActionFlowProtocol& Click() {
    static const ActionFlowProtocol flow{
        "Click",
        "Click",
        "Click on something, either specified by the `at` argument or the `elem` argument",
        {{"click new tab", "Click(at: \"new tab\")"},
         {"cmd+click verify insurance button", "Click(at: \"verify insurance button\", withCommand: true)"},
         {"double click Styles.zip", "Click(at: \"Styles.zip\", clickType: \"doubleClick\")"},
         {"click slider closest to pointer size",
          "Click(at: \"slider\", spatialRelation: \"closest\", anchorConcept: \"pointer size\")"},
         {"click san francisco furthest from menuitem - Select -",
          "Click(at: \"san francisco\", spatialRelation: \"furthest\", anchorConcept: \"menuitem - Select "
          "-\")"},
         {"click the element", "Click(elem: element)"}},
        std::vector<std::pair<std::string, FlowParameter>>{
            {"at", parameter(JSONType::string, "Natural language description of a target to click.")},
            {"clickType", parameter(JSONType::string, "Which mouse button to click.",
                                    std::vector<std::string>{"left", "right", "doubleClick"})},
            {"withCommand",
             parameter(JSONType::boolean, "Whether or not to press command key during click.")},
            {"spatialRelation", parameter(JSONType::string, spatialRelationText, spatialRelations())},
            {"anchorConcept", parameter(JSONType::string, anchorConceptText)},
            {"prior", parameter(JSONType::string, priorText, positionPriors())},
            {"includeInvisible", parameter(JSONType::boolean, includeInvisibleText)},
            {"elem",
             parameter(JSONType::object, "Element to click. Only use this argument if the instruction "
                                         "mentions an element. Do not use this if the `at` argument is "
                                         "provided.")}},
        std::vector<std::string>{"at"},
        std::nullopt,
        std::vector<std::string>{"access", "choose", "click", "explore", "go", "navigate", "open", "pick",
                                 "select", "tap"}};
    return flow;
}

// Locates its target the way Click does, with the same relation, anchor, prior and visibility
// arguments, but names it `to` and has no element form. An argument added to the shared search
// options has to be added to both tables.
const ActionFlowProtocol& Move() {
    static const ActionFlowProtocol flow{
        "Move",
        "Move",
        "Move the cursor to something",
        {{"move to new tab", "Move(to: \"new tab\")"},
         {"Move to textarea below verify insurance",
          "Move(to: \"textarea\", spatialRelation: \"below\", anchorConcept: \"verify insurance\")"}},
        std::vector<std::pair<std::string, FlowParameter>>{
            {"to", parameter(JSONType::string, "Description of the target.")},
            {"spatialRelation", parameter(JSONType::string, spatialRelationText, spatialRelations())},
            {"anchorConcept", parameter(JSONType::string, anchorConceptText)},
            {"prior", parameter(JSONType::string, priorText, positionPriors())},
            {"includeInvisible", parameter(JSONType::boolean, includeInvisibleText)}},
        std::vector<std::string>{"to"},
        std::nullopt,
        std::vector<std::string>{"move"}};
    return flow;
}

// A flow function missing from this list is not in the catalogue, even if it is defined. The
// vector is new on each call, but the pointers in it are the same every time because they refer to
// static objects, so they can be compared by address and must not be deleted. The first call
// builds those tables that have not been used yet.
std::vector<FlowType> allFlowTypes() {
    return {&Click(),           &Move(),
            &CopyToClipboard(), &GetFromClipboard(),
            &SaveScreenshot(),  &ScreenshotToClipboard(),
            &SoftDictLookup(),  &Wait(),
            &OpenApp(),         &GetElements(),
            &GetContent(),      &GetAttributesOfElements(),
            &GetCells(),        &GetCellValue(),
            &ConceptsExist(),   &WaitForConcepts(),
            &Respond(),         &RunLLM(),
            &SummarizePage(),   &SummarizeOCR(),
            &Typing(),          &SetValue(),
            &RobustTyping(),    &Shortcut()};
}

} // namespace kv::agent::flows
