// The function catalogue of the code-generation prompt: every function an action script may call,
// declared in Swift syntax with documentation comments.
#include "agent/ActionSpace/CodeGen/ActionCodeGenerator.h"

#include <vector>

namespace kv::agent {

namespace {

// One sample for the model: a request in plain words and the script that carries it out. It has no
// constructor, so entries() fills it by position, the instruction first and then the code lines in
// braces.
struct Example {
    // Has to be a single line. render() puts the slashes in front once, so a line break in the
    // text would push the rest out of the documentation comment.
    const char* instruction;
    // One element for each script line, without a line break at its end. Indentation belongs in
    // the string: the ConceptsExist example has four spaces before its Click call. Neighbouring
    // literals with no comma between them are joined into one element, so a long call split over
    // several source lines, as in the GetElements examples, still prints as one line. A forgotten
    // comma would join two script lines in the same way, without a compile error.
    std::vector<const char*> code;
};

// Everything the prompt says about one function. Entries are filled by position, so the order of
// the fields is part of the table's format. returns, name and resultType have the same type, so
// exchanging two of them still compiles and shows up only in the prompt text. The pointers refer
// to string literals, which last as long as the program, so nothing has to be freed and copying an
// entry doesn't copy its text.
struct Entry {
    // One documentation line for each element. Shortcut has two: the sentence on its purpose and
    // the one on key names, the latter joined from two literals.
    std::vector<const char*> summary;
    // Expected to hold at least one example, since render() writes the "Examples:" heading without
    // checking; an empty list would leave the heading with nothing under it.
    std::vector<Example> examples;
    // Parameter name and explanation, in the order they are to be printed. The name is the bare
    // one: a parameter declared as "_ text: String" is listed as "text". This list is separate
    // from parameters and nothing compares the two, so adding or renaming a parameter means
    // editing both.
    std::vector<std::pair<const char*, const char*>> parameterDocs;
    // The sentence about the result, such as "The cells, or nil." for GetCells. It is independent
    // of resultType, which holds the Swift type for the signature, "[UIElement]?" in that case.
    // render() tests each of them by itself.
    const char* returns; // nullptr: returns nothing
    // Printed unchanged between "func " and the parenthesis, so it has to be spelled exactly as in
    // the example calls.
    const char* name;
    // Complete Swift parameter declarations with label, type and default value. A leading
    // underscore means that the argument is passed without a label, so the examples have to call
    // Type("hello world") and not Type(text: ...). The number of elements also decides the layout:
    // from five on, each gets its own line.
    std::vector<const char*> parameters;
    // Written after the arrow of the declaration, with a question mark when the function may give
    // nil.
    const char* resultType; // nullptr: no result type
};

// Writes one entry as Swift source: summary, examples, parameters and result as documentation
// lines, then the bare declaration. For Wait the text starts with "/// Waits for a while. Units: s
// (default) and ms.", goes on with the example under its heading and the two parameters, and ends
// with the line func Wait(_ waitTime: Int, unit: String = "s"). Each documentation line ends with
// its own line break, so the parts can be put together or left out without any separator logic.
std::string render(const Entry& e) {
    std::string out;
    for (const char* line : e.summary)
        out += std::string("/// ") + line + "\n";
    // The line with slashes only sets the summary apart from the examples while keeping the
    // documentation one unbroken comment.
    out += "///\n/// Examples:\n";
    for (const Example& example : e.examples) {
        // Opens a fenced block inside the comment. The fence carries the slashes too, as does each
        // line of code in it.
        out += std::string("/// - Instruction: ") + example.instruction + "\n/// ```swift\n";
        for (const char* line : example.code)
            out += std::string("/// ") + line + "\n";
        // Closes the block for each example in turn; otherwise the next instruction or the
        // parameter list would read as part of the code.
        out += "/// ```\n";
    }
    // Swift documentation has two forms: a single "- Parameter name:" line, and a "- Parameters:"
    // heading with a nested list. Print, with one parameter, gives "/// - Parameter item:
    // Anything.", while Open gives the heading and four items. GetFromClipboard has no parameters
    // and passes both branches, so it gets no heading.
    if (e.parameterDocs.size() == 1) {
        out += std::string("/// - Parameter ") + e.parameterDocs[0].first + ": " + e.parameterDocs[0].second +
               "\n";
    } else if (!e.parameterDocs.empty()) {
        out += "/// - Parameters:\n";
        // The three spaces after the slashes nest the item under the heading, as in "///   - app:
        // The name of the application."
        for (const auto& [name, text] : e.parameterDocs)
            out += std::string("///   - ") + name + ": " + text + "\n";
    }
    // The test is needed as well as useful: appending a null pointer to a std::string is undefined
    // behaviour. Functions such as Type, which have no result to describe, simply get no such
    // line.
    if (e.returns)
        out += std::string("/// - Returns: ") + e.returns + "\n";
    // The first line without slashes. It starts at the beginning of a line because the
    // documentation before it ended with a line break, and the count of declarations in the
    // PromptLayout test depends on that.
    out += std::string("func ") + e.name + "(";
    // Up to four parameters stay on one line and more are spread out. Open has exactly four and is
    // printed on one line; Shortcut has six and is broken up. An empty list goes to the other
    // branch, whose loop then does nothing, so GetFromClipboard comes out with plain "()".
    if (e.parameters.size() > 4) {
        // The line break and four spaces come before each parameter, and the comma follows all but
        // the last. For Shortcut, indices 0 to 4 get a comma and index 5 gets none, since 5 + 1 is
        // no longer below 6.
        for (std::size_t i = 0; i < e.parameters.size(); ++i)
            out += std::string("\n    ") + e.parameters[i] + (i + 1 < e.parameters.size() ? "," : "");
        // Puts the closing parenthesis on a line of its own in the spread-out form.
        out += "\n";
    } else {
        // Here the separator goes in front of each parameter except the first, for which i is 0.
        // The std::string around it is required, because two plain character pointers can't be
        // added.
        for (std::size_t i = 0; i < e.parameters.size(); ++i)
            out += std::string(i ? ", " : "") + e.parameters[i];
    }
    out += ")";
    // With no result type the declaration ends at the parenthesis, which in Swift means that the
    // function returns nothing.
    if (e.resultType)
        out += std::string(" -> ") + e.resultType;
    // Each entry ends with a space, a line break and an empty line, so entries can be joined
    // without a separator. The space is part of the prompt as well: the PromptLayout test looks
    // for it after the last declaration, so trimming it would make that test fail.
    return out + " \n\n";
}

// Shared by Click and Move, so that both explain the relation in the same words. GetElements lists
// its relations in its own summary, because it also takes sameRow and sameColumn.
const char* elementRelations =
    "Spatial relations, comma-separated: closest, furthest, above, right, below, left, "
    "contains, containedIn.";

// Builds the whole table anew on each call, which is acceptable because functionCatalogue() asks
// for it only once. The order here is the order in the prompt. The last place matters to the
// PromptLayout test, which expects a function without a result type there; adding one that returns
// a value at the end would change the text it searches for.
std::vector<Entry> entries() {
    // In each entry the braces hold, in order, summary lines, examples, parameter texts, the
    // result sentence, the name, the parameter declarations and the result type. Empty lists are
    // written as {} and absent texts as nullptr, since no position may be skipped before a later
    // one. Adding or removing an entry also changes the count of 35 checked in PromptLayout and
    // the stored prompt. Example calls should follow the declared labels and order, because they
    // and the signature reach the model side by side and nothing here compares them.
    return {
        {{"Takes a screenshot of an element, or of the whole screen, and saves it as a PNG file."},
         {{"save a screenshot of the screen", {"SaveScreenshot()"}},
          {"save a screenshot of the table to report.png",
           {"var table = GetElements(elementRoles: [\"table\"])[0]",
            "SaveScreenshot(element: table, fileName: \"report.png\")"}}},
         {{"element", "The element to capture; the whole screen when nil."},
          {"fileName", "The file name; \"kevoltaSavedImage.png\" when nil."},
          {"directory", "The folder to save into; the desktop folder when nil."}},
         nullptr,
         "SaveScreenshot",
         {"element: UIElement? = nil", "fileName: String? = nil", "directory: String? = nil"},
         nullptr},
        {{"Takes a screenshot of an element, or of the page, and puts it on the system clipboard."},
         {{"copy a screenshot of the page", {"ScreenshotToClipboard()"}}},
         {{"element", "The element to capture; the whole page when nil."}},
         nullptr,
         "ScreenshotToClipboard",
         {"element: UIElement? = nil"},
         nullptr},
        {{"Opens or switches to an application, or opens a web address in the browser."},
         {{"open the calendar app", {"Open(app: \"Calendar\")"}},
          {"go to wikipedia", {"Open(url: \"https://www.wikipedia.org\")"}}},
         {{"app", "The name of the application."},
          {"url", "A web address starting with https://."},
          {"waitForLoadComplete", "Whether to wait until the page has loaded."},
          {"waitTime", "Extra seconds to wait afterwards."}},
         nullptr,
         "Open",
         {"app: String? = nil", "url: String? = nil", "waitForLoadComplete: Bool = true",
          "waitTime: Int = 0"},
         nullptr},
        {{"Types text with the keyboard into the focused element, optionally pressing return afterwards."},
         {{"type hello world and press return", {"Type(\"hello world\", withReturn: true)"}}},
         {{"text", "The text to type."},
          {"withReturn", "Whether to press return after typing."},
          {"waitTime", "Extra seconds to wait afterwards."},
          {"waitForLoadComplete", "Whether to wait until the page has loaded."}},
         nullptr,
         "Type",
         {"_ text: String", "withReturn: Bool = false", "waitTime: Int = 0",
          "waitForLoadComplete: Bool = false"},
         nullptr},
        {{"Presses a keyboard shortcut in the current application.",
          "Keys are named by their character (a, t) or by a key name such as downArrow, upArrow, enter, tab, "
          "escape, delete."},
         {{"select all", {"Shortcut(key: \"a\", cmd: true)"}},
          {"press option and down arrow", {"Shortcut(key: \"downArrow\", option: true)"}}},
         {{"key", "The key to press."},
          {"cmd", "Whether to hold the command key."},
          {"ctrl", "Whether to hold the control key."},
          {"option", "Whether to hold the option key."},
          {"shift", "Whether to hold the shift key."},
          {"waitTime", "Extra seconds to wait afterwards."}},
         nullptr,
         "Shortcut",
         {"key: String", "cmd: Bool = false", "ctrl: Bool = false", "option: Bool = false",
          "shift: Bool = false", "waitTime: Int = 0"},
         nullptr},
        {{"Clicks a target described in words, or a given element.",
          "Click types: left, right, doubleClick."},
         {{"click the new tab button", {"Click(\"new tab button\")"}},
          {"double click Styles.zip", {"Click(\"Styles.zip\", clickType: \"doubleClick\")"}},
          {"click the slider closest to pointer size",
           {"Click(\"slider\", spatialRelation: \"closest\", anchorConcept: \"pointer size\")"}}},
         {{"at", "A description of the target."},
          {"element", "An element to click instead of a description."},
          {"clickType", "left, right or doubleClick."},
          {"withCommand", "Whether to hold the command key while clicking."},
          {"spatialRelation", elementRelations},
          {"anchorConcept", "The description of the anchor for the spatial relation."},
          {"prior", "Where on the screen the target is: left, right, top, bottom."},
          {"position", "Where in the target to click: topleft, topcenter, topright, middleleft, center, "
                       "middleright, bottomleft, bottomcenter, bottomright, anywhere."},
          {"includeInvisible", "Whether to include elements that need scrolling."},
          {"waitForLoadComplete", "Whether to wait until the page has loaded."},
          {"waitTime", "Extra seconds to wait afterwards."}},
         nullptr,
         "Click",
         {"_ at: String = \"\"", "element: UIElement? = nil", "clickType: String = \"left\"",
          "withCommand: Bool = false", "spatialRelation: String = \"\"", "anchorConcept: String = \"\"",
          "prior: String = \"none\"", "position: String = \"center\"", "includeInvisible: Bool = false",
          "waitForLoadComplete: Bool = false", "waitTime: Int = 0", "withVision: Bool = false"},
         nullptr},
        {{"Moves the pointer to a target described in words, or to a given element."},
         {{"move to the new tab button", {"Move(\"new tab button\")"}}},
         {{"to", "A description of the target."},
          {"element", "An element to move to instead of a description."},
          {"spatialRelation", elementRelations},
          {"anchorConcept", "The description of the anchor for the spatial relation."},
          {"prior", "Where on the screen the target is: left, right, top, bottom."},
          {"includeInvisible", "Whether to include elements that need scrolling."},
          {"waitForLoadComplete", "Whether to wait until the page has loaded."},
          {"waitTime", "Extra seconds to wait afterwards."}},
         nullptr,
         "Move",
         {"_ to: String = \"\"", "element: UIElement? = nil", "spatialRelation: String = \"\"",
          "anchorConcept: String = \"\"", "prior: String = \"none\"", "includeInvisible: Bool = false",
          "waitForLoadComplete: Bool = false", "waitTime: Int = 0"},
         nullptr},
        {{"Finds elements by their roles or by a description (similarity above the threshold), optionally "
          "inside a "
          "root element and related to anchor elements.",
          "Spatial relations: closest, furthest, above, right, below, left, sameRow, sameColumn, contains, "
          "containedIn. Ranks start at 1 (left-most, top-most)."},
         {{"get all links", {"var links = GetElements(elementRoles: [\"link\"])"}},
          {"get the text field below the name label",
           {"var field = GetElements(elementRoles: [\"textField\"], spatialRelation: \"below\", "
            "anchorOverallDescription: \"name\")"}}},
         {{"elementRoles", "The roles of the wanted elements."},
          {"elementOverallDescription", "A description of the wanted elements."},
          {"threshold", "The least similarity of a description match."},
          {"root", "Search only inside this element."},
          {"spatialRelation", "The relation to the anchor elements."},
          {"anchorRole", "The role of the anchor."},
          {"anchorOverallDescription", "A description of the anchor."},
          {"anchorElements", "Anchor elements given directly."},
          {"horizontalRank", "Return the element with this rank from the left."},
          {"verticalRank", "Return the element with this rank from the top."},
          {"sortBy", "x or y: sort by increasing coordinate."},
          {"useNeighborForMissingDescription", "Describe unlabelled elements by their neighbours."},
          {"returnType", "elementArray, string (descriptions joined with semicolons), stringArray or "
                         "strToElemDict."}},
         "The elements, in the form asked for.",
         "GetElements",
         {"elementRoles: [String] = []", "elementOverallDescription: String = \"\"",
          "threshold: Double = 0.75", "root: UIElement? = nil", "spatialRelation: String = \"\"",
          "anchorRole: String = \"\"", "anchorOverallDescription: String = \"\"",
          "anchorElements: [UIElement] = []", "horizontalRank: Int? = nil", "verticalRank: Int? = nil",
          "sortBy: String = \"\"", "useNeighborForMissingDescription: Bool = false",
          "returnType: String = \"elementArray\""},
         "Any?"},
        {{"Reads one attribute (role, description, title or value) of the element found the same way as "
          "GetElements finds elements."},
         {{"get the value of the search field",
           {"var query = GetAttributeOfElement(elementRole: \"textField\", elementOverallDescription: "
            "\"search\", "
            "attribute: \"value\")"}}},
         {{"elementRole", "The role of the element."},
          {"elementOverallDescription", "A description of the element."},
          {"attribute", "role, description, title or value."},
          {"threshold", "The least similarity of a description match."},
          {"root", "Search only inside this element."},
          {"spatialRelation", "The relation to the anchor elements."},
          {"anchorRole", "The role of the anchor."},
          {"anchorOverallDescription", "A description of the anchor."},
          {"anchorElements", "Anchor elements given directly."},
          {"horizontalRank", "Use the element with this rank from the left."},
          {"verticalRank", "Use the element with this rank from the top."}},
         "The attribute's text.",
         "GetAttributeOfElement",
         {"elementRole: String = \"\"", "elementOverallDescription: String = \"\"",
          "attribute: String = \"\"", "threshold: Double = 0.75", "root: UIElement? = nil",
          "spatialRelation: String = \"\"", "anchorRole: String = \"\"",
          "anchorOverallDescription: String = \"\"", "anchorElements: [UIElement] = []",
          "horizontalRank: Int? = nil", "verticalRank: Int? = nil"},
         "String"},
        {{"Shows a message to the user, optionally asking for confirmation before going on."},
         {{"tell the user the task is done", {"Respond(\"The task is done.\")"}},
          {"ask the user to confirm", {"Respond(\"Shall I send it?\", requireConfirm: true)"}}},
         {{"message", "The message."}, {"requireConfirm", "Whether to wait for the user's confirmation."}},
         nullptr,
         "Respond",
         {"_ message: String", "requireConfirm: Bool = false"},
         nullptr},
        {{"Runs a language model on the input text."},
         {{"summarize the page content",
           {"var content = GetContent()", "var summary = LLM(input: \"Summarize: "
                                          "\\(content)\")"}}},
         {{"input", "The prompt."}, {"model", "The model's name; the default model when nil."}},
         "The model's answer.",
         "LLM",
         {"input: String", "model: String? = nil"},
         "String"},
        {{"Checks whether all the concepts are on the visible screen."},
         {{"if there is a play button, click it",
           {"if ConceptsExist([\"play button\"]) {", "    Click(\"play button\")", "}"}}},
         {{"concepts", "The concepts to look for."}},
         "True when every concept is visible.",
         "ConceptsExist",
         {"_ concepts: [String]"},
         "Bool"},
        {{"Waits until all the concepts appear in the frontmost window; fails after 10 seconds."},
         {{"wait for the sign in button", {"WaitForConcepts([\"sign in\"])"}}},
         {{"concepts", "The concepts to wait for."}},
         nullptr,
         "WaitForConcepts",
         {"_ concepts: [String]"},
         nullptr},
        {{"Reads the text content of the window, of the elements matching a concept, or of an element.",
          "Formats: flat, json, xml, xmlSlim."},
         {{"get the page content", {"var content = GetContent()"}},
          {"get the content of the job details as json",
           {"var details = GetContent(inConcept: \"job details\", format: \"json\")"}}},
         {{"inConcept", "Read only elements matching this concept."},
          {"inElement", "Read only this element."},
          {"format", "flat, json, xml or xmlSlim."}},
         "One text, or one text per matching element for a concept.",
         "GetContent",
         {"inConcept: String = \"\"", "inElement: UIElement? = nil", "format: String = \"flat\""},
         "Any?"},
        {{"Summarises the page with a language model and tells the user."},
         {{"summarize the flight options", {"SummarizePage(prompt: \"summarize the flight options\")"}}},
         {{"prompt", "What to summarise; a general summary when nil."}},
         "The summary.",
         "SummarizePage",
         {"prompt: String? = nil"},
         "String"},
        {{"Finds the column letters of the given header texts of a spreadsheet (headers on row 1)."},
         {{"find the columns of Name and Email",
           {"var columns = GetGoogleSheetColumns(headers: [\"Name\", "
            "\"Email\"])"}}},
         {{"headers", "The header texts."}},
         "The column letters, or nil.",
         "GetGoogleSheetColumns",
         {"headers: [String]"},
         "[String]?"},
        {{"Reads the value of a spreadsheet cell named like B42."},
         {{"read cell B2", {"var value = GetGoogleSheetCellValue(cell: \"B2\")"}}},
         {{"cell", "The cell's name."}},
         "The cell's value, or nil.",
         "GetGoogleSheetCellValue",
         {"cell: String"},
         "String?"},
        {{"Writes a value into a spreadsheet cell named like B42."},
         {{"write done into C3", {"SetGoogleSheetCellValue(cell: \"C3\", value: \"done\")"}}},
         {{"cell", "The cell's name."}, {"value", "The value to write."}},
         nullptr,
         "SetGoogleSheetCellValue",
         {"cell: String", "value: String"},
         nullptr},
        {{"Writes an item to the debug console."},
         {{"print the links", {"Print(links)"}}},
         {{"item", "Anything."}},
         nullptr,
         "Print",
         {"_ item: Any"},
         nullptr},
        {{"Copies a text to the clipboard."},
         {{"copy the address", {"CopyToClipboard(text: address)"}}},
         {{"text", "The text to copy."}},
         nullptr,
         "CopyToClipboard",
         {"text: String"},
         nullptr},
        {{"Reads the requested attributes of each element and joins them with the separator.",
          "An attribute name that is not exact is matched by its normalised edit distance below the "
          "threshold."},
         {{"get the titles of all buttons",
           {"var buttons = GetElements(elementRoles: [\"button\"])",
            "var titles = GetAttributesOfElements(elements: buttons, attributes: "
            "[\"title\"])"}}},
         {{"elements", "The elements."},
          {"attributes", "role, description, title, value."},
          {"separator", "Joins the attributes of one element."},
          {"attributeNameThreshold", "The largest distance of a loose attribute name."}},
         "One text per element.",
         "GetAttributesOfElements",
         {"elements: [UIElement]", "attributes: [String]", "separator: String = \" \"",
          "attributeNameThreshold: Double = 0.2"},
         "[String]"},
        {{"Reads the cells of a table row (left to right) or column (top to bottom)."},
         {{"get the cells of the first row",
           {"var rows = GetElements(elementRoles: [\"row\"], sortBy: \"y\")",
            "var cells = GetCells(row: rows[0])"}}},
         {{"row", "A row element."}, {"column", "A column element."}},
         "The cells, or nil.",
         "GetCells",
         {"row: UIElement? = nil", "column: UIElement? = nil"},
         "[UIElement]?"},
        {{"Reads the value of a cell element."},
         {{"read the value of the cell", {"var value = GetCellValue(cell: cell)"}}},
         {{"cell", "The cell element."}},
         "The value.",
         "GetCellValue",
         {"cell: UIElement"},
         "String"},
        {{"Reads the one JSON object in a text as a dictionary."},
         {{"read the JSON answer", {"var dict = GetDictFromJson(answer)"}}},
         {{"jsonStr", "A text holding a JSON object."}},
         "The dictionary; empty when there is none.",
         "GetDictFromJson",
         {"_ jsonStr: String"},
         "[String: Any]?"},
        {{"Writes a dictionary as JSON text."},
         {{"turn the result into JSON", {"var json = GetJSONFromDict(result)"}}},
         {{"dict", "The dictionary."}},
         "The JSON text.",
         "GetJSONFromDict",
         {"_ dict: [String: Any]"},
         "String"},
        {{"Reads the text on the clipboard."},
         {{"paste what is on the clipboard", {"var text = GetFromClipboard()", "Type(text)"}}},
         {},
         "The clipboard's text.",
         "GetFromClipboard",
         {},
         "String"},
        {{"Describes the content under each element as XML."},
         {{"describe the form",
           {"var form = GetElements(elementRoles: [\"group\"], elementOverallDescription: "
            "\"form\")",
            "var xml = GetStructuredDescription(fromElements: form)"}}},
         {{"fromElements", "The elements."}},
         "One description per element.",
         "GetStructuredDescription",
         {"fromElements: [UIElement]"},
         "[String]"},
        {{"Sets the value of the focused text field without the keyboard."},
         {{"set the field to John Smith", {"SetValue(text: \"John Smith\")"}}},
         {{"text", "The new value."},
          {"withReturn", "Whether to press return afterwards."},
          {"waitTime", "Extra seconds to wait afterwards."},
          {"waitForLoadComplete", "Whether to wait until the page has loaded."}},
         nullptr,
         "SetValue",
         {"text: String", "withReturn: Bool = false", "waitTime: Int = 0",
          "waitForLoadComplete: Bool = false"},
         nullptr},
        {{"Looks a value up by a loose key: the value whose key contains the query, both lower-cased."},
         {{"find the first name field",
           {"var fields = GetElements(elementRoles: [\"textField\"], returnType: "
            "\"strToElemDict\")",
            "var field = SoftDictLookup(dict: fields, query: \"first name\")"}}},
         {{"dict", "The dictionary."}, {"query", "The text to look for in the keys."}},
         "The value, or nil.",
         "SoftDictLookup",
         {"dict: [String: Any]", "query: String"},
         "Any?"},
        {{"Waits for a while. Units: s (default) and ms."},
         {{"wait half a second", {"Wait(500, unit: \"ms\")"}}},
         {{"waitTime", "How long to wait."}, {"unit", "s or ms."}},
         nullptr,
         "Wait",
         {"_ waitTime: Int", "unit: String = \"s\""},
         nullptr},
        {{"Finds the indices (like A10) of the cells holding the values."},
         {{"find the cells with Paris and Rome", {"GetCellIndices(cellValues: [\"Paris\", \"Rome\"])"}}},
         {{"cellValues", "The values to look for."}},
         nullptr,
         "GetCellIndices",
         {"cellValues: [String]"},
         nullptr},
        {{"Reads the label (like A1) of a cell."},
         {{"get the label of the cell", {"var label = GetCellLabel(cell: cell)"}}},
         {{"cell", "The cell element."}},
         "The label.",
         "GetCellLabel",
         {"cell: UIElement"},
         "String"},
        {{"Reads the column under a header, or under a header index, as an index-to-element dictionary."},
         {{"get the Price column", {"var prices = GetTableColumn(header: \"Price\")"}}},
         {{"header", "The header text."}, {"index", "The header's index."}},
         nullptr,
         "GetTableColumn",
         {"header: String? = nil", "index: String? = nil"},
         nullptr},
        {{"Reads a file given by absolute path, or by name in the result folder."},
         {{"read notes.txt", {"var notes = ReadFile(path: \"notes.txt\")"}}},
         {{"path", "The file's path or name."}},
         "The file's contents.",
         "ReadFile",
         {"path: String"},
         "String"},
        {{"Appends text to a file, or overwrites it. A path containing \"/\" is a full path; a bare name "
          "lies in "
          "the result folder."},
         {{"save the summary to summary.txt", {"WriteToFile(text: summary, path: \"summary.txt\")"}}},
         {{"text", "The text to write."},
          {"path", "The file's path or name."},
          {"overwrite", "Whether to replace the file's contents."}},
         nullptr,
         "WriteToFile",
         {"text: String", "path: String? = \"KevoltaActionResult.txt\"", "overwrite: Bool = false"},
         nullptr},
    };
}

} // namespace

// Gives out a reference to one string that lives until the program ends, so callers may hold on to
// it, as the PromptLayout test does. The first call pays for rendering the table and later calls
// only return the result.
const std::string& ActionCodeGenerator::functionCatalogue() {
    // A local static is initialised once, even when several threads arrive at the same time; the
    // others wait until it is ready. The lambda, called on the spot, lets the string be const
    // although a loop builds it, so it can be read from different threads without a lock.
    static const std::string catalogue = [] {
        std::string out;
        // The table is a temporary that lives until the loop is over and is then released; only
        // the rendered text remains. No separator is added, since render() already ends each entry
        // with an empty line.
        for (const Entry& e : entries())
            out += render(e);
        return out;
    }();
    return catalogue;
}

} // namespace kv::agent
