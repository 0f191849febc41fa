/*
 * Describes the flows around the page itself: clipboard, screenshots, dictionary lookup, waiting
 * and opening applications. Flows with a result declare its type so that examples can store it or
 * test it, while the others leave that slot as std::nullopt. The tables are static, so the
 * addresses that allFlowTypes() collects from these functions stay the same between calls.
 */
#include "agent/ActionSpace/Flows/FlowCatalogue.h"

namespace kv::agent::flows {

using Parameters = std::vector<std::pair<std::string, FlowParameter>>;
using Names = std::vector<std::string>;

// The argument is meant to be a variable, so the examples pass llmResponse and address without
// quotes.
const ActionFlowProtocol& CopyToClipboard() {
    static const ActionFlowProtocol flow{
        "CopyToClipboard",
        "CopyToClipboard",
        "Copy the text in a variable to the clipboard",
        {{"Copy the LLM response to clipboard", "CopyToClipboard(text: llmResponse)"},
         {"Copy the address to clipboard", "CopyToClipboard(text: address)"}},
        Parameters{{"text", parameter(JSONType::string, "Variable that contains the text to be copied.")}},
        std::nullopt,
        std::nullopt,
        Names{"copy", "clipboard"}};
    return flow;
}

// Takes no arguments, so both the parameter and the required-name slots are std::nullopt; they
// must stay in place, or "String" would land in the wrong slot. The example stores the result
// first and then hands it to Respond.
const ActionFlowProtocol& GetFromClipboard() {
    static const ActionFlowProtocol flow{
        "GetFromClipboard",
        "GetFromClipboard",
        "Get content from clipboard and store into a variable",
        {{"Get content of clipboard and respond to user",
          "var clipboardContent = GetFromClipboard()\nRespond(message: clipboardContent)"}},
        std::nullopt,
        std::nullopt,
        "String",
        Names{"clipboard"}};
    return flow;
}

// File name and directory have defaults stated in their descriptions, and leaving out `element`
// captures the whole screen, so nothing is required. The second example calls
// ScreenshotToClipboard on purpose: the instruction also says "save", but the destination is the
// clipboard, and the pair shows which flow to pick.
const ActionFlowProtocol& SaveScreenshot() {
    static const ActionFlowProtocol flow{
        "SaveScreenshot",
        "SaveScreenshot",
        "Take a screenshot of the current screen or an element on the screen and save to a file.",
        {{"Save screenshot of whole screen to screenshot.png",
          "SaveScreenshot(fileName: \"screenshot.png\")"},
         {"Screenshot the group element and save to clipboard", "ScreenshotToClipboard(element: group)"},
         {"Screenshot the table element and save to /User/path/to/screenshot/",
          "SaveScreenshot(element: table, directory: \"/User/path/to/screenshot/\")"}},
        Parameters{{"fileName",
                    parameter(JSONType::string, "Name of image file. If fileName is not given, default is "
                                                "\"kevoltaSavedImage.png\".")},
                   {"directory",
                    parameter(JSONType::string, "Full path to directory. If directory is not given, default "
                                                "is the Documents folder.")},
                   {"element", parameter(JSONType::object,
                                         "If provided, limit the screenshot to the frame of the element.")}},
        std::nullopt,
        std::nullopt,
        Names{"screenshot", "save"}};
    return flow;
}

// Has only the `element` argument, since a clipboard image needs neither a file name nor a
// directory. It shares "screenshot" with SaveScreenshot and "clipboard" with the clipboard flows.
const ActionFlowProtocol& ScreenshotToClipboard() {
    static const ActionFlowProtocol flow{
        "ScreenshotToClipboard",
        "ScreenshotToClipboard",
        "Take a screenshot of a region of the current screen and save to clipboard",
        {{"Save screenshot of whole screen to clipboard", "ScreenshotToClipboard()"},
         {"Screenshot the group and save to clipboard", "ScreenshotToClipboard(element: group)"}},
        Parameters{{"element", parameter(JSONType::object,
                                         "If provided, limit the screenshot to the frame of the element.")}},
        std::nullopt,
        std::nullopt,
        Names{"screenshot", "clipboard"}};
    return flow;
}

// The match runs one way: the query must be contained in a key, not the key in the query. Keys are
// lowercased, so the query should be lowercase too: "first name" finds a key such as "First name
// (required)". The result type "Any?" may be empty, which is why the example binds it with `if
// var` before clicking. The dictionary comes from GetElements with returnType "strToElemDict",
// whose values are elements that Click accepts as `elem`.
const ActionFlowProtocol& SoftDictLookup() {
    static const ActionFlowProtocol flow{
        "SoftDictLookup",
        "SoftDictLookup",
        "Access a given dictionary using a given query. If the query is a substring of any key in the "
        "dictionary "
        "(lowercased), returns the value corresponding to the key.",
        {{"Get all text fields inside the webpage\nIf any text field description matches \"first name\", "
          "click it",
          "var elemDict = GetElements(elemRole: \"textField\", spatialRelation: \"containedIn\", anchorRole: "
          "\"webArea\", returnType: \"strToElemDict\")\nif var elem = SoftDictLookup(dict: elemDict, query: "
          "\"first "
          "name\") {\n    Click(elem: elem)\n}"}},
        Parameters{{"dict", parameter(JSONType::object, "A dictionary to lookup.")},
                   {"query", parameter(JSONType::string, "A query for accessing the dict.")}},
        Names{"dict", "query"},
        "Any?",
        std::nullopt};
    return flow;
}

const ActionFlowProtocol& Wait() {
    static const ActionFlowProtocol flow{
        "Wait",
        "Wait",
        "Wait for a specified duration",
        {{"Wait for 1s", "Wait(waitTime: 1, unit: \"s\")"},
         {"Wait for 0.5s", "Wait(waitTime: 500, unit: \"ms\")"},
         {"Wait for 6 seconds", "Wait(waitTime: 6)"}},
        Parameters{{"waitTime", parameter(JSONType::integer, "Duration to wait in the given units.")},
                   {"unit", parameter(JSONType::string,
                                      "Units of waitTime, default is s for seconds. Options are s and ms.",
                                      Names{"s", "ms"})}},
        Names{"waitTime"},
        std::nullopt,
        Names{"wait"}};
    return flow;
}

const ActionFlowProtocol& OpenApp() {
    static const ActionFlowProtocol flow{
        "OpenApp",
        "Open",
        "Open or switch to an application",
        {{"open chrome", "Open(app: \"Google Chrome\")"},
         {"go to Zoom app", "Open(app: \"Zoom\")"},
         {"switch to Slack", "Open(app: \"Slack\")"},
         {"go to wikipedia.org", "Open(app: \"https://www.wikipedia.org\")"}},
        Parameters{{"app", parameter(JSONType::string,
                                     "The name of an application to open, or a website URL. If it "
                                     "is a URL, it must be formatted with https:// as the prefix.")}},
        Names{"app"},
        std::nullopt,
        Names{"go to", "launch", "open", "switch", "start"}};
    return flow;
}

} // namespace kv::agent::flows
