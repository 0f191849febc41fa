/*
 * Keeps the executor's system prompt as three constant pieces of text and joins them, once, into
 * the string every caller shares. The text is a template: the first piece carries the
 * placeholders, and nothing here fills them in, so the result is not ready to send as it stands.
 * The second piece declares the functions as Swift signatures, and the third sets the shape of the
 * answer and calls some of those functions in its examples. The pieces therefore depend on each
 * other: a function renamed or removed in the second must be followed up in the third.
 */
#include "agent/Experimental/ProceduralMemory.h"

namespace kv::agent {

namespace {

// The only piece with placeholders. TASK_DESCRIPTION is also the tail end of SUBTASK_DESCRIPTION,
// so a plain text replacement has to fill the longer word first: putting the goal "book a flight"
// in for TASK_DESCRIPTION first would turn {SUBTASK_DESCRIPTION} into {SUBbook a flight}, and the
// subtask would no longer find its place. The goal's placeholder stands without braces while the
// subtask ones have them, and the tests hold both forms and their number. The text ends with "to
// interact with the UI:" and a line break because the function reference follows directly.
constexpr const char* kHead =
    R"PROMPT(You are an expert in graphical user interfaces and Swift code. You are responsible for executing the current subtask: {SUBTASK_DESCRIPTION} of the larger goal: TASK_DESCRIPTION.
The subtasks {COMPLETED_SUBTASKS} have already been done. The subtasks {FUTURE_SUBTASKS} will be done later, so perform only the current subtask: {SUBTASK_DESCRIPTION}. Do not try to do the future subtasks.
You are working on CURRENT_OS. Keyboard shortcuts use the Ctrl key; there is no Command key.
You are provided with:
1. A simplified accessibility tree of the focused window, in which every element has a numeric id.
2. A screenshot of the current screen.
3. The history of your previous interactions with the UI.
4. Access to the following functions in the Swift programming language to interact with the UI:
)PROMPT";

// Twenty-two declarations, each under its own doc comment. A declaration has to start its line
// with "func " and stay on one line up to the opening parenthesis, since the tests read the names
// that way, compare them in this order and look each one up in the foreground action table. A new
// function thus needs an entry in that table and in the test's list. The folder named under
// WriteToFile must agree with defaultResultFolder(), and each of its two spellings must stay
// unbroken on a line. In Shortcut the cmd flag means Super, while withCommand in Click means Ctrl.
constexpr const char* kReference = R"PROMPT(
/// Opens an application or a web page, or switches to it when it is already open.
/// - Parameters:
///   - app: The name of the application to open, for example "Files" or "Text Editor".
///   - url: The address of the web page to open in the browser.
///   - waitForLoadComplete: Whether to wait until the page has finished loading.
///   - waitTime: Seconds to wait after opening.
/// Examples:
/// Instruction: open the weather forecast page.
/// ```swift
/// Open(url: "https://example.org/weather")
/// ```
func Open(app: String? = nil, url: String? = nil, waitForLoadComplete: Bool = true, waitTime: Int = 0)

/// Types text with the keyboard into the element that has the keyboard focus.
/// - Parameters:
///   - text: The text to type.
///   - withReturn: Whether to press Return after the text.
///   - waitTime: Seconds to wait after typing.
/// Examples:
/// Instruction: search for "flights to Oslo".
/// ```swift
/// Type(text: "flights to Oslo", withReturn: true)
/// ```
func Type(text: String, withReturn: Bool = false, waitTime: Int = 0)

/// Presses a keyboard shortcut. On Linux (X11) the common shortcuts use ctrl: ctrl+c copies, ctrl+v
/// pastes, ctrl+a selects all, ctrl+t opens a browser tab, ctrl+l focuses the address bar.
/// - Parameters:
///   - key: A single character, or one of delete, escape, enter, upArrow, rightArrow, downArrow,
///     leftArrow, return, space, tab.
///   - cmd: Whether to hold the Super key (rarely needed on Linux).
///   - ctrl: Whether to hold Ctrl.
///   - option: Whether to hold Alt.
///   - shift: Whether to hold Shift.
///   - waitTime: Seconds to wait after the shortcut.
/// Examples:
/// Instruction: select all the text in the field.
/// ```swift
/// Shortcut(key: "a", ctrl: true)
/// ```
func Shortcut(key: String, cmd: Bool = false, ctrl: Bool = false, option: Bool = false, shift: Bool = false, waitTime: Int = 0)

/// Clicks the element with the given id in the accessibility tree.
/// - Parameters:
///   - id: The element's id in the accessibility tree.
///   - clickType: left, right or doubleClick.
///   - withCommand: Whether to hold the Ctrl key while clicking (opens a link in a new tab).
///   - waitForLoadComplete: Whether to wait until the page has finished loading.
///   - waitTime: Seconds to wait after the click.
func Click(id: Int, clickType: String = "left", withCommand: Bool = false, waitForLoadComplete: Bool = false, waitTime: Int = 0)

/// Moves the pointer onto the element with the given id in the accessibility tree (to hover it).
/// - Parameters:
///   - id: The element's id in the accessibility tree.
///   - waitForLoadComplete: Whether to wait until the page has finished loading.
///   - waitTime: Seconds to wait after the move.
func Move(id: Int, waitForLoadComplete: Bool = false, waitTime: Int = 0)

/// Shows a message to the user, optionally asking for a confirmation before going on.
/// - Parameters:
///   - message: The message.
///   - requireConfirm: Whether to wait until the user confirms.
func Respond(message: String, requireConfirm: Bool = false)

/// Summarises the page in front with a language model and returns the summary.
/// - Parameters:
///   - prompt: What the summary should focus on.
func SummarizePage(prompt: String? = nil) -> String

/// Sets the value of one cell of the spreadsheet in front.
/// - Parameters:
///   - cell: The cell, for example B42.
///   - value: The value to put in.
func SetGoogleSheetCellValue(cell: String, value: String)

/// Prints a value to the debug console.
func Print(_ item: Any)

/// Copies text to the clipboard.
/// - Parameters:
///   - text: The text to copy.
func CopyToClipboard(text: String)

/// Returns the text on the clipboard.
func GetFromClipboard() -> String

/// Waits.
/// - Parameters:
///   - unit: s for seconds or ms for milliseconds.
///   - waitTime: How long to wait, in that unit.
func Wait(unit: String = "s", waitTime: Int)

/// Appends text to a file, or writes it anew. The file lives in the agent's result folder,
/// $XDG_CACHE_HOME/com.kevolta.KevoltaNote/KevoltaActionResult/ (~/.cache/com.kevolta.KevoltaNote/KevoltaActionResult/
/// when XDG_CACHE_HOME is not set); path is a single file name in that folder, never a path with "/".
/// - Parameters:
///   - text: The text to write.
///   - path: The file name.
///   - overwrite: Whether to replace the file's contents instead of appending.
func WriteToFile(text: String, path: String = "KevoltaActionResult.txt", overwrite: Bool = false)

/// Tells whether every one of the concepts is visible on the screen.
/// Examples:
/// Instruction: check that the login form is shown.
/// ```swift
/// let shown = ConceptsExist(["Username", "Password", "Sign in"])
/// ```
func ConceptsExist(_ concepts: [String]) -> Bool

/// Returns the attributes of each element, joined by the separator, one text per element.
/// - Parameters:
///   - elements: The elements, for example from GetElements.
///   - attributes: Any of role, description, title, value.
///   - separator: What joins the attributes of one element.
func GetAttributesOfElements(elements: [UIElement], attributes: [String], separator: String = " ") -> [String]

/// Returns the text content of the window in front, of the region of a concept, or of an element.
/// - Parameters:
///   - inConcept: A concept whose region is read (the whole window when empty).
///   - inElement: An element whose content is read.
///   - format: flat, json, xml or xmlSlim.
func GetContent(inConcept: String = "", inElement: UIElement? = nil, format: String = "flat") -> Any

/// Finds elements by role, description and spatial relation to anchor elements.
/// - Parameters:
///   - elementRoles: The roles to look for (any role when empty).
///   - elementOverallDescription: A description of the elements (any when empty).
///   - root: An element whose subtree is searched (the window in front when nil).
///   - spatialRelation: Empty, or comma-separated relations to the anchors: closest, furthest, above,
///     right, below, left, contains, containedIn, sameRow, sameColumn.
///   - anchorRole: The role of the anchor elements.
///   - anchorOverallDescription: A description of the anchor elements.
///   - anchorElements: Anchor elements found before.
///   - horizontalRank: The rank from the left, counting from 1.
///   - verticalRank: The rank from the top, counting from 1.
///   - sortBy: Empty, x or y.
///   - useNeighborForMissingDescription: Whether an element without a description takes its neighbour's.
///   - returnType: elementArray, string, stringArray or strToElemDict.
/// Examples:
/// Instruction: list the links of the search results.
/// ```swift
/// let links = GetElements(elementRoles: ["link"], elementOverallDescription: "search result", returnType: "strToElemDict")
/// ```
func GetElements(elementRoles: [String] = [], elementOverallDescription: String = "", root: UIElement? = nil, spatialRelation: String = "", anchorRole: String = "", anchorOverallDescription: String = "", anchorElements: [UIElement] = [], horizontalRank: Int? = nil, verticalRank: Int? = nil, sortBy: String = "", useNeighborForMissingDescription: Bool = false, returnType: String = "elementArray") -> Any

/// Returns one attribute of the element that best matches the description.
/// - Parameters:
///   - elementRole: The role of the element.
///   - elementOverallDescription: A description of the element.
///   - attribute: role, description, title or value.
///   - threshold: The least similarity a match must reach.
///   - root, spatialRelation, anchorRole, anchorOverallDescription, anchorElements, horizontalRank,
///     verticalRank: as in GetElements.
func GetAttributeOfElement(elementRole: String = "", elementOverallDescription: String = "", attribute: String = "", threshold: Double = 0.75, root: UIElement? = nil, spatialRelation: String = "", anchorRole: String = "", anchorOverallDescription: String = "", anchorElements: [UIElement] = [], horizontalRank: Int? = nil, verticalRank: Int? = nil) -> String

/// Runs a language model on the input and returns its answer.
/// - Parameters:
///   - input: The prompt, with any text it needs.
func LLM(input: String) -> String

/// Returns the value whose key contains the query, both lower-cased.
/// - Parameters:
///   - dict: The dictionary.
///   - query: The text to look for in the keys.
func SoftDictLookup(dict: [String: Any], query: String) -> Any

/// Marks the subtask as completed.
func Done()

/// Marks the subtask as failed.
func Fail()
)PROMPT";

// The raw string needs its PROMPT delimiter here: the example for LLM contains a closing
// parenthesis followed by a quote, which would end a plain raw string in the middle of the text.
// Being raw, it also keeps the backslash of the Swift interpolation, so the model sees it as
// written. The section titles and the notes 1 to 7 are looked up in this order by the tests, so
// adding, dropping or renumbering a note means changing them too. The leading line break, after
// the one that ends the reference, leaves one blank line before "Your response".
constexpr const char* kTail = R"PROMPT(
Your response should be formatted like this:
(Previous action verification)
Judge from the screenshot and the accessibility tree whether your previous action worked. Write "Previous action succeeded", or "Previous action failed" followed by the reason.

(Screenshot Analysis)
Describe what the screenshot shows that matters for the current subtask.

(Next Action)
The next action, in natural language.

(Grounded Action)
The next action as code in a single fenced block, for example:
```swift
Click(id: 24, clickType: "doubleClick")
```

Notes for the code:
1. Put only code in the block: no explanation, no comments.
2. Call only the functions listed above.
3. Use as few function calls as possible.
4. When the choice between options could differ from person to person (which video, which product, which result), do not click an id you picked yourself: find the options with GetElements, let LLM choose with a prompt that requires one of the available options without naming any of them, look the choice up with SoftDictLookup and click it. For example, to open a video from a page of search results:
```swift
let videos = GetElements(elementRoles: ["link"], elementOverallDescription: "video title", returnType: "strToElemDict")
let choice = LLM(input: "Pick the video that best matches the user's request. You must answer with exactly one of these titles: \(Array(videos.keys))")
Click(element: SoftDictLookup(dict: videos, query: choice))
```
5. When the next action completes the current subtask, put Done() after it, and only then.
6. When the current subtask cannot be completed, answer with Fail().
7. Do nothing beyond the exact current subtask.
)PROMPT";

} // namespace

// Takes no arguments and gives the same text on each call, whatever the subtask or goal, because
// everything that varies is still a placeholder. The reference stays valid until the program's
// static objects are destroyed, so a caller may keep it for the length of a run. The string is
// const: whoever fills the placeholders has to work on a copy, and the next subtask then starts
// again from the untouched template.
const std::string& ProceduralMemory::executorPrompt() {
    // The first piece is wrapped in std::string because two character pointers cannot be added;
    // from there each + appends to a string. A static local is initialised when control first
    // reaches it, and the language makes that happen once even if several threads arrive together,
    // so no lock is needed. It also means that code running during the start-up of another source
    // file gets a finished string, which a global object would not promise. The pieces bring their
    // own line breaks, so changing their first or last lines changes the joints.
    static const std::string prompt = std::string(kHead) + kReference + kTail;
    // Handing out the static object itself avoids copying several thousand characters per call. It
    // must not become a reference to a temporary: a string joined inside this statement would be
    // gone before the caller could read it.
    return prompt;
}

} // namespace kv::agent
