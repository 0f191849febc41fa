/*
 * Joins fixed text constants with the values of one step into a single string, and formats the
 * time that opens it. The caller makes the time text first and passes it in the context, so the
 * builder reads no clock and equal arguments give equal prompts, which the golden files depend on.
 * The order of the parts matters as much as their wording, because several constants rely on their
 * neighbour for the line break between them.
 */
#include "app/agents/system1/ScreenshotPrompt.h"

#include "app/services/Logger.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace kv::app {

namespace {

// Begins with a line break because it is appended straight after the time, and ends with a blank
// line that sets off the function list.
constexpr const char* role =
    "\nYou're a helpful assistant who excels at using computers by providing actions based on screenshot\n"
    "You are given a screenshot of a computer screen where some elements have a bounding box and an integer "
    "id on its top left corner.\n"
    "Each of these ids is a clickable element.\n"
    "Given the current page screenshot, action history and query, what action to take as immediate next "
    "step?\n\n";

// The doc comments inside this raw string are prompt text, not notes on this file: an edit to them
// reaches the model and changes the golden prompts.
constexpr const char* catalogue = R"(/**
 * Click an element given its ID.
 * @param {number} id - The ID of the element to click. The element must exist on the current page.
 */
function click(id)

/**
 * Type text into an input field.
 * Usually follows a click on a text field.
 * @param {string} text - The text to type.
 */
function type(text)

/**
 * Open a URL in the browser.
 * @param {string} url - The address to open, such as "https://www.example.com".
 */
function open(url)

/**
 * returns all the page you have visited as a String.
 * Examples:
 *   summarize(workingMemory())
 *   type(workingMemory())
 */
function workingMemory()

/**
 * Presses a key or a key combination.
 * Examples: press("cmd+a"), press("cmd+shift+t"), press("delete"), press("enter")
 * Modifier keys: "cmd", "ctrl", "option", "shift".
 * Common keys: "enter", "return", "ent", "tab", "esc", "space", "up", "down", "left", "right", "del",
 * "backspace".
 * @param {string} key - The key or the keys joined by "+".
 */
function press(key)

/**
 * Pause execution for a set number of seconds.
 * @param {number} seconds - How long to wait.
 */
function wait(seconds)

/**
 * Stop execution as the task is completed.
 */
function stop()

/**
 * Go back to the previous page.
 */
function goback()

/**
 * Summarize the content of the current page.
 * Use this when the current page has enough information related to the user's goal.
 * Always follow by the stop() action.
 * Example:
 *   summarize("What are the opening hours?")
 *   stop()
 * @param {string} query - What the summary should answer.
 */
function summarize(query)
)";

// Ends directly after the closing fence with no line break, so the next part, customer text or
// output rules, continues on that same line.
constexpr const char* answerForm = "\n<current page>\n\n"
                                   "Respond the action in javascript code wrapped by backticks, such as\n"
                                   "```\nclick(13)\n```\nor\n"
                                   "```\ntype(\"hello\")\n```\nor\n"
                                   "```\npress(\"enter\")\n```\nor\n"
                                   "```\nsleep(3)\n```";

// Closes the prompt. It asks for one step and a lone stop(), but the loop's tests also cover
// answers with several blocks or with a stop() beside other calls.
constexpr const char* outputRules =
    "Your output should contain the following sections:\n"
    "Very short summary of what has been done and what you want them to do next.\n"
    "Javascript code wrapped in backticks\n\n"
    "<example format>\n"
    "    <explanation>\n"
    "    Now that we have finished selected dates, let's click on the search button to continue\n"
    "    </explanation>\n"
    "    ```\n"
    "    click(31)\n"
    "    ```\n"
    "</example format>\n\n"
    "Note: \n"
    "Only produce one step to avoid confusion\n"
    "If you see a number in query, it's definitely not box id.\n"
    "stop() can not coexist with any other functions\n"
    "If you think from the action history that the query has been completed, return stop()\n"
    "If you want to type something, make sure it's currently selected\n"
    "The explanation must be a very short and accurate first person explanation of the action that you "
    "will be running. \n"
    "Make your response easy to understand by people who do not have any programming knowledge. \n"
    "Do not try to explain code specific stuff. \n"
    "Do not mention \"id\", numbers or code in the explanation."
    "\nDo not mention you can run code. Do not mention any of the function names.";

// Uses find because the map is const and a missing key must not throw, as at() would. A missing
// key and a stored empty text give the same result.
std::string valueOf(const std::map<std::string, std::string>& state, const std::string& key) {
    const auto found = state.find(key);
    return found == state.end() ? std::string() : found->second;
}

} // namespace

// Uses the root locale, so the text does not vary with the user's language. The ZZZZ field gives
// the long form of the offset, such as "GMT+01:00". Returns "" when the formatter cannot be built,
// which leaves the prompt's time line without a time.
std::string screenshotPromptTime(std::chrono::system_clock::time_point time,
                                 const std::optional<std::string>& timeZone) {
    // Must start as zero: ICU functions given a status that already holds a failure return without
    // doing their work.
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd HH:mm:ss ZZZZ"), icu::Locale::getRoot(),
                                 status);
    if (U_FAILURE(status))
        return "";
    // The formatter takes ownership of the zone, so nothing here deletes it. ICU answers an
    // unknown name with a zone that behaves as GMT, not with null. Without a name the formatter
    // keeps the default zone.
    if (timeZone)
        format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZone)));
    // UDate is a double that counts milliseconds since 1970, the epoch that system_clock uses as
    // well; 1738310700 seconds become 1738310700000.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(UDate(millis), text);
    std::string out;
    // Appends to its argument, so the string has to start empty.
    text.toUTF8String(out);
    return out;
}

// Puts the values in at full length, so the prompt grows with the history of the run.
std::string buildScreenshotPrompt(const std::string& task, const std::string& history,
                                  const std::map<std::string, std::string>& pageState,
                                  const ScreenshotPromptContext& context) {
    std::string prompt = "Current time is " + context.currentTime;
    prompt += role;
    prompt += catalogue;
    prompt +=
        "\nIf the you do the same action over and over, it's possible you are stuck, try something else to "
        "accomplish the task.\n<action history>\n";
    // An empty history, as at the first step, leaves an empty line between the two tags.
    prompt += history;
    prompt += "\n</action history>\n<user query>\n";
    prompt += task;
    prompt += "\n</user query>\n\n<current page>\nfocused Element: " + valueOf(pageState, "focusedElement");
    prompt += "\npageTitle: " + valueOf(pageState, "pageTitle") + "\nurl: " + valueOf(pageState, "url");
    prompt += answerForm;
    // Depends on whether the optional holds a value, not on its length: a stored empty text still
    // adds the heading.
    if (context.userSystemPrompt)
        prompt += "Additional knowledge and instructions from customer:\n" + *context.userSystemPrompt;
    prompt += outputRules;
    Logger::debug(prompt);
    return prompt;
}

} // namespace kv::app
