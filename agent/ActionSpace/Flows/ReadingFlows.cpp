/*
 * Describes the flows that find elements on a page, read content or attributes from them, and test
 * or wait for what is shown. Their examples chain: GetElements yields elements that go on to
 * GetAttributesOfElements or, as a row, to GetCells. Rules that tie arguments together exist only
 * as description text, since the tables can list required names but not conditions between them.
 * Nothing here runs a query; the functions return references to static tables that allFlowTypes()
 * gathers.
 */
#include "agent/ActionSpace/Flows/FlowCatalogue.h"

namespace kv::agent::flows {

using Parameters = std::vector<std::pair<std::string, FlowParameter>>;
using Names = std::vector<std::string>;

// GetElements uses this list for both elemRole and anchorRole, so a role added here becomes
// available for targets and anchors alike.
const std::vector<std::string>& elementRoles() {
    static const std::vector<std::string> roles{
        "button",   "radioButton", "checkBox", "textField", "staticText", "popUpButton",
        "group",    "list",        "image",    "menuItem",  "column",     "row",
        "comboBox", "link",        "cell",     "heading",   "dockItem",   "webArea"};
    return roles;
}

namespace {
// ConceptsExist and WaitForConcepts share this parameter.
const FlowParameter& conceptsParameter() {
    // Built once and shared, so the two flows describe the argument in the same words; a text that
    // suits only one of them would need its own parameter.
    static const FlowParameter p = parameter(JSONType::array, "An array of String concepts to check.");
    return p;
}
} // namespace

// No argument is required, because a search may go by role, by description or by both. An anchor
// can be given by role, by description or as elements, and the elements win over the other two.
// Ranks count from 1, unlike the zero-based index in the GetCells example. The declared result
// "[UIElement]" is the default form; returnType can ask for another, such as the "strToElemDict"
// that the SoftDictLookup example relies on.
const ActionFlowProtocol& GetElements() {
    static const ActionFlowProtocol flow{
        "GetElements",
        "GetElements",
        "Get UI elements from the page",
        {{"get all links from the page", "var allLinks = GetElements(elemRole: \"link\")"},
         {"get all text fields", "var allTextFields = GetElements(elemRole: \"textField\")"},
         {"get all names", "var allNames = GetElements(elemOverallDescription: \"name\")"}},
        Parameters{
            {"elemRole", parameter(JSONType::string, "the role of elements to get.", elementRoles())},
            {"elemOverallDescription", parameter(JSONType::string, "description of elements to get.")},
            {"spatialRelation",
             parameter(
                 JSONType::string,
                 "Spatial relationship between the target element and the anchor. spatialRelation must be "
                 "specified if either anchorRole or anchorOverallDescription is given.",
                 spatialRelations())},
            {"anchorRole",
             parameter(JSONType::string, "the role of an element to use as anchor for spatial relation.",
                       elementRoles())},
            {"anchorOverallDescription",
             parameter(JSONType::string, "description of an element to use as anchor for spatial relation.")},
            {"anchorElements",
             parameter(JSONType::object, "elements to use as anchor for spatialRelation. If "
                                         "provided, anchorRole and anchorOverallDescription are "
                                         "ignored.")},
            {"horizontalRank",
             parameter(JSONType::integer, "If provided, returns the target element with this rank "
                                          "among multiple candidates. Rank 1 is the left-most "
                                          "candidate.")},
            {"verticalRank",
             parameter(JSONType::integer, "If provided, returns the target element with this rank "
                                          "among multiple candidates. Rank 1 is the top-most "
                                          "candidate.")},
            {"sortBy", parameter(JSONType::string, "whether to sort by increasing x or y coordinate.",
                                 Names{"x", "y"})},
            {"returnType",
             parameter(JSONType::string,
                       "Type of the returned elements. Default is to return an array of elements.",
                       Names{"string", "stringArray", "strToElemDict", "elementArray"})}},
        Names{},
        "[UIElement]",
        Names{"get"}};
    return flow;
}

// With no argument the call reads the page as a whole, which is why the required list is empty.
// inConcept and inElement both narrow it: the first takes a description and searches for matching
// elements, the second takes an element already held in a variable, so the example passes `table`
// without quotes.
const ActionFlowProtocol& GetContent() {
    static const ActionFlowProtocol flow{
        "GetContent",
        "GetContent",
        "Get all contents from the page",
        {{"get content from the page", "var pageContent = GetContent()"},
         {"get content from page in json format", "var pageContent = GetContent(format: \"json\")"},
         {"get content from the table element", "var tableContent = GetContent(inElement: table)"},
         {"get content inside group job post details",
          "var groupContent = GetContent(inConcept: \"group job post details\")"}},
        Parameters{
            {"inConcept", parameter(JSONType::string, "First search for elements that match this concept, "
                                                      "then get content of contained in these elements.")},
            {"inElement", parameter(JSONType::object, "Get content contained in the element.")},
            {"format",
             parameter(JSONType::string, "Format of the returned content.", Names{"flat", "json", "xml"})}},
        Names{},
        "String",
        Names{"get"}};
    return flow;
}

// `attributes` is an array even for a single attribute, hence ["value"] in the first example. Both
// examples are two statements parted by \n, the first fetching the elements that the second reads.
// The adjacent string pieces are joined by the compiler, so the space at the end of a piece is
// part of the text: without it "area" and "source" would run together. The valid attribute names
// are given only in the description, not as a list of allowed values.
const ActionFlowProtocol& GetAttributesOfElements() {
    static const ActionFlowProtocol flow{
        "GetAttributesOfElements",
        "GetAttributesOfElements",
        "Given an array of elements, and an array of requested attributes, returns the attributes of all the "
        "elements",
        {{"Get value from elements with role textArea and description text entry area source editor",
          "var elements = GetElements(elemRole: \"textArea\", elemOverallDescription: \"textarea text entry "
          "area "
          "source editor\")\nvar value = GetAttributesOfElements(elems: elements, attributes: [\"value\"])"},
         {"Get description and title from the text entry area source editor",
          "var sourceEditor = GetElements(elemOverallDescription: \"text entry area source editor\")\nvar "
          "desc = "
          "GetAttributesOfElements(elems: sourceEditor, attributes: [\"description\", \"title\"])"}},
        Parameters{
            {"elems", parameter(JSONType::array, "An array of elements.")},
            {"attributes",
             parameter(JSONType::array, "An array of attributes to get. Valid options are: \"role\", "
                                        "\"description\", \"title\", \"value\". For example, use \"value\" "
                                        "to get the value of text elements.")},
            {"separator",
             parameter(JSONType::string, "element attribute values are joined using this separator.")}},
        Names{"elems", "attributes"},
        "[String]",
        Names{"get"}};
    return flow;
}

// A call needs a row or a column, but the required list stays empty: naming either one there would
// demand it even when the other is given. The example sorts rows by "y" before taking rows[0];
// since sorting is by increasing coordinate, that index is the first row, which an unsorted result
// would not promise.
const ActionFlowProtocol& GetCells() {
    static const ActionFlowProtocol flow{
        "GetCells",
        "GetCells",
        "Get table cells from a row or column. Either row or column must be provided.",
        {{"get all cells in the first row",
          "var rows = GetElements(elemRole: \"row\", sortBy: \"y\")\nvar cells = GetCells(row: rows[0])"}},
        Parameters{{"row", parameter(JSONType::object, "a row element.")},
                   {"column", parameter(JSONType::object, "a column element.")}},
        Names{},
        "[UIElement]",
        Names{"get", "cell", "cells"}};
    return flow;
}

// Takes one cell, whereas GetCells is declared to return an array, so a caller passes a single
// item of that result. The words "get" and "cell" also belong to GetCells; "value" is what sets
// this flow apart.
const ActionFlowProtocol& GetCellValue() {
    static const ActionFlowProtocol flow{"GetCellValue",
                                         "GetCellValue",
                                         "Get the value of a cell in a table.",
                                         {{"Get the value of cell", "GetCellValue(cell: cell)"}},
                                         Parameters{{"cell", parameter(JSONType::object, "A cell element.")}},
                                         Names{"cell"},
                                         "[UIElement]",
                                         Names{"get", "value", "cell"}};
    return flow;
}

// Declared as "Bool" so that a call can stand directly in an `if`, as both examples show. Several
// concepts go into one array when all of them must be present: the second example passes the sign
// in and the log in button together for an instruction that joins them with "and". The word list
// is std::nullopt, as the instructions it serves start from a condition and not from a typical
// verb.
const ActionFlowProtocol& ConceptsExist() {
    static const ActionFlowProtocol flow{
        "ConceptsExist",
        "ConceptsExist",
        "Check if a set of concepts can be found on the current page",
        {{"if there is a play button, click it",
          "if ConceptsExist(concepts: [\"play button\"]) {\n    Click(at: \"play button\")\n}"},
         {"if the page has a sign in button and a log in button, ask user to log in",
          "if ConceptsExist(concepts: [\"sign in button\", \"log in button\"]) {\n    Respond(message: "
          "\"Could you "
          "log in?\")\n}"}},
        Parameters{{"concepts", conceptsParameter()}},
        Names{"concepts"},
        "Bool",
        std::nullopt};
    return flow;
}

// The counterpart of ConceptsExist for something that has yet to appear: it takes the same array
// but declares no result type, so the example uses it as a plain statement and not as a condition.
// It shares the word "wait" with the Wait flow, which takes a duration instead of concepts.
const ActionFlowProtocol& WaitForConcepts() {
    static const ActionFlowProtocol flow{"WaitForConcepts",
                                         "WaitForConcepts",
                                         "Wait for a set of concepts to appear on the page",
                                         {{"Wait for log in and sign in to appear on page",
                                           "WaitForConcepts(concepts: [\"log in\", \"sign in\"])"}},
                                         Parameters{{"concepts", conceptsParameter()}},
                                         Names{"concepts"},
                                         std::nullopt,
                                         Names{"wait"}};
    return flow;
}

} // namespace kv::agent::flows
