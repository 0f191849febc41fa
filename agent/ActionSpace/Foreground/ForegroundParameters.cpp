/*
 * Declares which argument keys each foreground primitive reads and of what type, and checks the
 * arguments of a call against that. A caller looks up a primitive's parameters by name with
 * foregroundParameters and passes them to checkArguments, which tests each value with
 * hasArgumentType. A value of the wrong type is taken out of a copy of the arguments and noted in
 * words, so the primitive then sees it as missing. The lists and the lookup table do not change
 * once built, so the spans and names handed out stay valid while the program runs.
 */
#include "agent/ActionSpace/Foreground/ForegroundParameters.h"

#include "agent/Core/ReturnValueText.h"

#include <map>

namespace kv::agent {
namespace {

using enum ArgumentType;

// What Move reads; Click passes its own arguments on to it.
#define KV_MOVE_PARAMETERS                                                                                   \
    {"", text}, {"to", text}, {"at", text}, {"element", element}, {"elem", element}, {"id", integer},        \
        {"spatialRelation", text}, {"anchorConcept", text}, {"prior", text}, {"position", text},             \
        {"candidateSelectionStrategy", text}, {"describeChildren", boolean}, {"findFirst", boolean},         \
        {"includeInvisible", boolean}, {"matchEntireString", boolean}, {"withOCR", boolean},                 \
        {"withVision", boolean}, {"threshold", number}, {"waitTime", integer}, {                             \
        "waitForLoadComplete", boolean                                                                       \
    }

// Move and Click expand the same macro, so an argument added there is checked for both. An
// argument that only Click reads belongs in the list below.
const std::vector<Parameter> kMove{KV_MOVE_PARAMETERS};
const std::vector<Parameter> kClick{KV_MOVE_PARAMETERS, {"clickType", text}, {"withCommand", boolean}};
#undef KV_MOVE_PARAMETERS
// Shared by four primitive names in the table, so a change here alters the checking of Type, type,
// SetValue and RobustTyping together.
const std::vector<Parameter> kType{
    {"", text}, {"text", text}, {"withReturn", boolean}, {"waitTime", integer}};
const std::vector<Parameter> kShortcut{{"key", text},       {"cmd", boolean},   {"ctrl", boolean},
                                       {"option", boolean}, {"shift", boolean}, {"waitTime", integer}};
const std::vector<Parameter> kOpen{
    {"app", text}, {"url", text}, {"waitForLoadComplete", boolean}, {"waitTime", integer}};
const std::vector<Parameter> kRespond{{"", text}, {"message", text}};
const std::vector<Parameter> kLLM{{"input", text}, {"context", text}, {"model", text}};
// The unnamed argument is a list of texts here, while Move, Type, Respond and Act take a single
// text under the same empty key. A type therefore belongs to a key within one primitive, not to
// the key alone.
const std::vector<Parameter> kConcepts{{"", texts}, {"concepts", texts}};
const std::vector<Parameter> kConceptExists{{"concept", text}};
const std::vector<Parameter> kGetContent{{"inConcept", text}, {"inElement", element}, {"format", text}};
// Both spellings of a key, such as elemRole and elementRole, are listed because each key is
// matched exactly; one that is left out would go unchecked.
const std::vector<Parameter> kGetElements{{"elementRoles", texts},
                                          {"elemRole", text},
                                          {"elementRole", text},
                                          {"elemOverallDescription", text},
                                          {"elementOverallDescription", text},
                                          {"threshold", number},
                                          {"root", element},
                                          {"anchorRole", text},
                                          {"anchorConcept", text},
                                          {"anchorOverallDescription", text},
                                          {"spatialRelation", text},
                                          {"anchorElements", elements},
                                          {"horizontalRank", integer},
                                          {"verticalRank", integer},
                                          {"sortBy", text},
                                          {"useNeighborForMissingDescription", boolean},
                                          {"returnType", text}};
const std::vector<Parameter> kGetAttributeOfElement{{"elementRole", text},
                                                    {"attribute", text},
                                                    {"elemOverallDescription", text},
                                                    {"elementOverallDescription", text},
                                                    {"threshold", number},
                                                    {"root", element},
                                                    {"anchorRole", text},
                                                    {"anchorConcept", text},
                                                    {"spatialRelation", text}};
const std::vector<Parameter> kFilter{
    {"elements", elements}, {"anchorElement", element}, {"anchorConcept", text}, {"spatialRelation", text}};
const std::vector<Parameter> kCheckStateOrWait{
    {"app", text}, {"window", text}, {"attribute", text}, {"contains", text}};
const std::vector<Parameter> kSummarizePage{{"prompt", text}};
const std::vector<Parameter> kSummarizeOCR{{"elems", elements}, {"groupBy", text}};
const std::vector<Parameter> kSheetColumns{{"headers", texts}};
const std::vector<Parameter> kSheetCell{{"cell", text}};
const std::vector<Parameter> kSetSheetCell{{"cell", text}, {"value", text}};
const std::vector<Parameter> kAct{{"", text}, {"task", text}, {"agent", text}, {"maxSteps", integer}};
const std::vector<Parameter> kScreenshot{{"element", element}, {"directory", text}, {"fileName", text}};
const std::vector<Parameter> kScreenshotToClipboard{{"element", element}};

// Maps names to the lists above by address, which lets several names share one list. Lookup is
// case-sensitive, so a primitive called in two spellings needs an entry for each, as Click and
// click have; LLM has only the one.
const std::map<std::string_view, const std::vector<Parameter>*>& table() {
    static const std::map<std::string_view, const std::vector<Parameter>*> parameters{
        {"Click", &kClick},
        {"click", &kClick},
        {"Move", &kMove},
        {"move", &kMove},
        {"Type", &kType},
        {"type", &kType},
        {"SetValue", &kType},
        {"RobustTyping", &kType},
        {"Shortcut", &kShortcut},
        {"press", &kShortcut},
        {"Open", &kOpen},
        {"open", &kOpen},
        {"Respond", &kRespond},
        {"respond", &kRespond},
        {"LLM", &kLLM},
        {"ConceptsExist", &kConcepts},
        {"WaitForConcepts", &kConcepts},
        {"ConceptExists", &kConceptExists},
        {"GetContent", &kGetContent},
        {"GetElements", &kGetElements},
        {"GetAttributeOfElement", &kGetAttributeOfElement},
        {"Filter", &kFilter},
        {"CheckStateOrWait", &kCheckStateOrWait},
        {"SummarizePage", &kSummarizePage},
        {"SummarizeOCR", &kSummarizeOCR},
        {"GetGoogleSheetColumns", &kSheetColumns},
        {"GetGoogleSheetCellValue", &kSheetCell},
        {"SetGoogleSheetCellValue", &kSetSheetCell},
        {"Act", &kAct},
        {"act", &kAct},
        {"SaveScreenshot", &kScreenshot},
        {"ScreenshotToClipboard", &kScreenshotToClipboard},
    };
    return parameters;
}

} // namespace

// Gives the type names that appear in the notes of checkArguments.
std::string_view toString(ArgumentType type) {
    switch (type) {
    case text:
        return "String";
    case integer:
        return "Int";
    case boolean:
        return "Bool";
    case number:
        return "Double";
    case texts:
        return "[String]";
    case element:
        return "UIElement";
    case elements:
        return "[UIElement]";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

// An empty span means the name is not in the table, because each list there has at least one
// parameter. With an empty span, checkArguments lets the arguments through untouched.
std::span<const Parameter> foregroundParameters(std::string_view primitive) {
    const auto& all = table();
    if (auto found = all.find(primitive); found != all.end())
        return *found->second;
    return {};
}

// The names come in the map's byte order, capitals before small letters, so Open stands before
// act. Names that share a list each appear.
std::vector<std::string_view> primitivesWithParameters() {
    std::vector<std::string_view> names;
    for (const auto& [name, parameters] : table())
        names.push_back(name);
    return names;
}

// Tests the type a value is held as and converts nothing: a whole number held as int64_t does not
// pass as a number, nor does the text "5" pass as an integer.
bool hasArgumentType(const Value& value, ArgumentType type) {
    switch (type) {
    case text:
        return value.string() != nullptr;
    case integer:
        return value.get<int64_t>() != nullptr;
    case boolean:
        return value.get<bool>() != nullptr;
    case number:
        return value.get<double>() != nullptr;
    case texts: {
        const List* list = value.list();
        return list && list->allStrings();
    }
    case element: {
        const auto* ref = value.get<ElementPtr>();
        // A reference of the right type that is null fails too, so a null element is treated as
        // missing.
        return ref && *ref;
    }
    case elements: {
        const List* list = value.list();
        return list && list->allElements();
    }
    }
    return false;
}

// Checks only the declared keys. A declared key that is absent gives no note, and a key that is
// not declared stays in the result unchecked. For Move, a waitTime given as text is removed with a
// note that it is not Int, and the move then runs without that wait.
CheckedArguments checkArguments(const Dictionary& arguments, std::span<const Parameter> parameters) {
    CheckedArguments checked{arguments, {}};
    for (const Parameter& parameter : parameters) {
        // Looked up in the caller's dictionary and not in the copy, so the pointer stays valid
        // when the key is erased from the copy below.
        const Value* value = arguments.find(parameter.key);
        if (!value || hasArgumentType(*value, parameter.type))
            continue;
        // The notes follow the order of the parameter list, not that of the call's arguments.
        checked.notes.push_back("argument {" + std::string(parameter.key) + "} is " + valueTypeName(*value) +
                                ", not " + std::string(toString(parameter.type)) + "; it counts as missing");
        checked.arguments.erase(Dictionary::Key(std::string(parameter.key)));
    }
    return checked;
}

} // namespace kv::agent
