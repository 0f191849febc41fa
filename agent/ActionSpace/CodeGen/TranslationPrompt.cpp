/*
 * Has a language model retell a script as plain instructions, one per line, and cuts those
 * instructions out of the reply. The prompt tells the model to put a start and an end marker
 * around the list, and the extraction looks for the same two words, so both places must change
 * together. A model error and a reply without the start marker both end in an empty string.
 */
#include "agent/ActionSpace/CodeGen/TranslationPrompt.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/StringUtilities.h"
#include "llm/LLM.h"

#include <cstdio>
#include <vector>

namespace kv::agent {

namespace {

const char* translationText =
    "\n generate a line by line instruction. \n"
    "the script will start with func\n"
    "Example:\n"
    "func addAnEventToMyGoogleCalendar(eventLocation: String, eventName: String, guestEmail: String, "
    "startTime: "
    "String, endTime: String)\n"
    "from func infer all variables that will be used and wrap them individually in []\n"
    "input format is function(key: value).\n"
    "For values wrapped in \"\", feel free to interpret them but do not wrap in []\n"
    "If a value is not wrapped in \"\", it's a variable.\n"
    "strictly output every single variable contained in [].\n"
    "\n"
    "input structure:\n"
    "function(key: value)\n"
    "output structure:\n"
    "function (interpreted value or [value])\n"
    "\n"
    "Example:\n"
    "input:\n"
    "func typeEmail(email: String)\n"
    "open(app: \"calendar.google.com/calendar)\n"
    "Wait(waitTime: 2, unit: \"s\")\n"
    "Shortcut(key: \"t\", cmd: true)\n"
    "Wait(waitTime: 500, unit: \"ms\")\n"
    "Type(text: email)\n"
    "\n"
    "output: \n"
    "open google calendar\n"
    "wait for 2s\n"
    "shortcut command + t\n"
    "wait for 500ms\n"
    "type [email]\n"
    "\n"
    "Do not include the func itself in the instructions\n"
    "Put \"startInstructionList\n"
    "\" at the beginning and \"\n"
    "endInstructionList\" at the end of instruction lists";

} // namespace

std::string TranslationPrompt::prompt(const std::string& script) {
    return "based on given script: \n " + script + translationText;
}

// The failure notice goes to stdout, while the success note and the full reply go to the debug
// log, where text outside the markers can still be read.
std::string TranslationPrompt::translate(const std::string& script, const llm::LanguageModel& model,
                                         const llm::ModelFactory& models) {
    const std::unique_ptr<llm::LLM> facade = models.makeLLM(model, llm::LanguageModelMode::remote);
    auto reply = facade->chats({llm::openai::ChatMessage::user(prompt(script))}, {}, true, false);
    if (!reply) {
        std::fputs("fail\n", stdout);
        return "";
    }
    actionSpaceLogger().debug("success");
    actionSpaceLogger().debug(*reply);
    return extractInstructionList(*reply);
}

// A marker counts only when it is alone on its line after trimming. Text before the start marker
// is dropped, and if the end marker is missing, everything up to the end of the reply is kept.
// Blank lines inside the list survive as empty lines.
std::string TranslationPrompt::extractInstructionList(const std::string& reply) {
    std::vector<std::string> collected;
    bool inside = false;
    std::size_t start = 0;
    while (start <= reply.size()) {
        std::size_t end = reply.find('\n', start);
        // The last line may lack a newline; end then becomes the reply's size and start moves one
        // past it, which ends the loop.
        if (end == std::string::npos)
            end = reply.size();
        std::string line = trimWhitespaceAndNewlines(std::string_view(reply).substr(start, end - start));
        start = end + 1;
        if (!inside) {
            inside = line == "startInstructionList";
            continue;
        }
        if (line == "endInstructionList")
            break;
        collected.push_back(std::move(line));
    }
    return join(collected, "\n");
}

} // namespace kv::agent
