/*
 * Carries out the clipboard, wait and text file primitives in two layers. The plain functions do
 * the work on the environment's clipboard, clock and result folder; the ...Primitive wrappers take
 * a script's argument dictionary, read it through ArgumentReader and turn the result into a Value.
 * Wait, ReadFile and WriteToFile report errors by throwing an OutcomeError that carries a finished
 * outcome, and their wrappers catch it, so a script gets an outcome with messages instead of an
 * exception.
 */
#include "agent/ActionSpace/Primitives/SystemPrimitives.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/ActionSpace/Primitives/PrintLog.h"
#include "agent/Core/ValueText.h"
#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/ResultFolder.h"
#include "agent/Utilities/StringUtilities.h"
#include "platform/core/FileUrl.h"

#include <algorithm>
#include <chrono>

namespace kv::agent {

namespace fs = std::filesystem;

namespace {

// Waits sleep in slices so that a cancelled run stops waiting soon.
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

// Adds the message and throws the outcome itself. It sets no result, so callers pass a fresh
// outcome, which counts as a failure until told otherwise.
[[noreturn]] void fail(std::shared_ptr<OutcomeV2> outcome, const std::string& message) {
    outcome->addMessage(message);
    throw OutcomeError::earlyReturn(std::move(outcome));
}

// The default case covers the folder errors and I/O failures with the path and the system's text.
// WriteToFile words the two folder errors itself before it comes here.
std::string failureText(const ResultFileFailure& f) {
    switch (f.error) {
    case ResultFileError::invalidName:
        return "the name {" + f.detail + "} is not a single file name";
    case ResultFileError::notFound:
        return "there is no file " + f.path.string();
    case ResultFileError::notRegularFile:
        return f.path.string() + " is not a regular file (" + f.detail + ")";
    case ResultFileError::tooLarge:
        return f.path.string() + " is too large to read (" + f.detail + ")";
    case ResultFileError::notUtf8:
        return f.path.string() + " is not UTF-8 text";
    default:
        return f.path.string() + ": " + f.detail;
    }
}

// Ignored arguments go first, then what the operation reported.
std::shared_ptr<OutcomeV2> withNotes(const ArgumentReader& args, std::shared_ptr<OutcomeV2> outcome) {
    // Without notes the same object goes back. Otherwise a new outcome takes the notes first and
    // the old content after them, since messages are only ever added at the end.
    if (args.notes().empty())
        return outcome;
    auto reported = OutcomeV2::make();
    args.reportTo(*reported);
    reported->copy(*outcome);
    return reported;
}

// Either source is enough: the token given to this run, or the flag of the shared agent.
bool cancelled(const PrimitiveEnvironment& env) {
    return env.cancellation.isCancelled() || sharedAgent().isCancelling.load();
}

} // namespace

std::shared_ptr<OutcomeV2> CopyToClipboard(const std::string& text, const PrimitiveEnvironment& env) {
    if (!env.clipboard)
        return OutcomeV2::make(OutcomeType::failure, {"CopyToClipboard: no clipboard is available."});
    env.clipboard->clear();
    if (auto set = env.clipboard->setText(text); !set)
        return OutcomeV2::make(OutcomeType::failure, {"CopyToClipboard: could not copy to clipboard (" +
                                                      platform::toString(set.error()) + ")."});
    // Only the message is shortened; the clipboard received the whole text.
    return OutcomeV2::make(OutcomeType::success, {"Copied " + truncatedForMessage(text) + " to clipboard."});
}

// No clipboard, a failed read and an empty clipboard all come back as "", so a caller cannot tell
// them apart.
std::string GetFromClipboard(const PrimitiveEnvironment& env) {
    if (!env.clipboard)
        return "";
    auto text = env.clipboard->text();
    return text ? *text : "";
}

// Does not check the range of n. waitPrimitive limits it first, because the conversion to
// milliseconds and the sum with the current time could overflow for huge values.
bool Wait(long long n, const std::string& unit, const PrimitiveEnvironment& env) {
    std::chrono::milliseconds total;
    if (unit == "ms")
        total = std::chrono::milliseconds(n);
    else if (unit == "s")
        total = std::chrono::seconds(n);
    else
        fail(OutcomeV2::make(), "unsupported unit: " + unit);
    platform::Clock& clock = env.clock ? *env.clock : platform::systemClock();
    // A fixed end time keeps the total right even when single sleeps run long, which counting
    // slices would not.
    const auto end = clock.now() + total;
    while (clock.now() < end) {
        if (cancelled(env))
            return false;
        // The last slice is cut to what is left: 500 ms is slept as 200, 200 and 100.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock.now());
        clock.sleepFor(std::min<platform::Clock::Duration>(left, kWaitSlice), env.cancellation);
    }
    // Asked once more, because a cancel during the last slice ends the loop without reaching the
    // check inside it.
    return !cancelled(env);
}

std::string ReadFile(const std::string& path, const PrimitiveEnvironment& env) {
    // The name is judged before the folder is looked at, so a bad name is refused as such even
    // when there is no result folder.
    if (path.find('/') != std::string::npos || !isSinglePathComponent(path))
        fail(OutcomeV2::make(),
             "ReadFile error: the path {" + path +
                 "} is refused: only a single file name inside the result folder can be read");
    if (!env.resultFolder)
        fail(OutcomeV2::make(), "ReadFile error: the provided {" + path +
                                    "} is not an absolute path. Tried but failed to get cache directory.");
    auto text = ResultFolder(*env.resultFolder).read(path);
    if (!text)
        fail(OutcomeV2::make(), "ReadFile error: " + failureText(text.error()));
    // Only the ends are trimmed; line breaks inside the text stay. The log line and the caller get
    // the same trimmed text.
    std::string trimmed = trimWhitespaceAndNewlines(*text);
    printLog("fileContents:" + trimmed, "ReadFile(path:)", __LINE__);
    return trimmed;
}

std::shared_ptr<OutcomeV2> WriteToFile(const std::string& text, const std::optional<std::string>& path,
                                       bool overwrite, const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make();
    // Scripts may pass escapes as typed characters: a backslash followed by n becomes a line break
    // and a double backslash becomes a single one. This changes the text only, not the path.
    const std::string t = StringUtilities::removeExtraBackslash(text);
    const std::string p = path.value_or(kDefaultResultFile);
    if (p.find('/') != std::string::npos || !isSinglePathComponent(p))
        fail(outcome, "Error in WriteToFile: the path {" + p +
                          "} is refused: only a single file name inside the result folder can be written");
    if (!env.resultFolder)
        fail(outcome, "File path was not provided, and unable to get cache directory.");
    const ResultFolder folder(*env.resultFolder,
                              {.onFolderCreated = [](const std::filesystem::path& created) {
                                  consoleLine("Directory created successfully at " + created.string());
                              }});
    // Built and printed before the write, so the console shows the target even when the write then
    // fails.
    const std::string shown = platform::fileUrl(folder.path() / p);
    consoleLine(shown);
    auto written = folder.write(p, t, overwrite ? WriteMode::overwrite : WriteMode::append);
    if (!written) {
        const auto& f = written.error();
        // These two failures concern the folder and not the named file, so they get their own
        // wording.
        if (f.error == ResultFileError::folderIsFile)
            fail(outcome, "A file with the name KevoltaActionResult already exists at " + f.path.string() +
                              ", aborting");
        if (f.error == ResultFileError::cannotCreateFolder)
            fail(outcome, "Error creating directory: " + f.detail);
        fail(outcome, "Error in WriteToFile: " + failureText(f));
    }
    outcome->setResult(OutcomeType::success);
    // The message follows what happened on disk and not only the mode asked for: an append to a
    // file that does not exist yet reports a new file.
    switch (*written) {
    case WriteEffect::appended:
        outcome->addMessage("WriteToFile succeeded. Appended text to " + shown + ".");
        break;
    case WriteEffect::created:
        outcome->addMessage(overwrite ? "WriteToFile succeeded. Wrote text to " + shown + " with overwrite."
                                      : "WriteToFile succeeded. Wrote text to new file at " + shown + ".");
        break;
    case WriteEffect::replaced:
        outcome->addMessage("WriteToFile succeeded. Wrote text to " + shown + " with overwrite.");
        break;
    }
    return outcome;
}

std::optional<Value> copyToClipboardPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    ArgumentReader args(arguments, env.resolveElement);
    auto text = args.text("text");
    // Notes about ignored arguments come first, since a text of the wrong type counts as missing
    // and the note explains why.
    if (!text) {
        std::vector<std::string> messages = args.notes();
        messages.push_back("CopyToClipboard: required argument {text} not found.");
        return Value(OutcomeV2::make(OutcomeType::failure, std::move(messages)));
    }
    return Value(CopyToClipboard(*text, env));
}

std::optional<Value> getFromClipboardPrimitive(const Dictionary&, const PrimitiveEnvironment& env) {
    return Value(GetFromClipboard(env));
}

// Reads the count and unit, refuses what is out of range, then blocks in Wait. The outcome starts
// as a failure, so the early returns only need to add a message.
std::optional<Value> waitPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, env.resolveElement);
    auto n = args.integer("waitTime");
    // The unlabelled argument is a fallback, so with waitTime 1 and an unlabelled 9 the wait is 1.
    if (!n)
        n = args.integer("");
    const long long count = n.value_or(0);
    const std::string unit = args.text("unit").value_or("s");
    // Has to follow the last read from args, or notes about later arguments would be lost.
    args.reportTo(*outcome);
    const std::string asked = std::to_string(count) + " " + unit;
    // A missing count became 0 above, so it is refused here together with zero and negative
    // values.
    if (count < 1) {
        outcome->addMessage("Invalid wait time: " + asked);
        return Value(outcome);
    }
    // Both units are compared in whole seconds: 86400 s passes and 86401 s does not, while
    // 86400999 ms divides down to 86400 and passes. An unknown unit gets through here and is
    // refused by Wait.
    const bool tooLong =
        (unit == "s" && count > kMaxWaitSeconds) || (unit == "ms" && count / 1000 > kMaxWaitSeconds);
    try {
        if (tooLong) {
            outcome->addMessage("Invalid wait time: " + asked + " is longer than the longest wait of " +
                                std::to_string(kMaxWaitSeconds) + " s");
            return Value(outcome);
        }
        if (!Wait(count, unit, env)) {
            outcome->setResult(OutcomeType::canceled);
            outcome->addMessage("wait for " + asked + " canceled");
            return Value(outcome);
        }
        outcome->addMessage("completed wait for " + asked);
        outcome->setResult(OutcomeType::success);
    } catch (const OutcomeError& error) {
        // Takes over the message about the unit that Wait put in its own outcome.
        outcome->copy(*error.outcome());
    } catch (...) {
        outcome->addMessage("an unknown error occured");
        outcome->setResult(OutcomeType::failure);
    }
    return Value(outcome);
}

std::optional<Value> readFilePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    // Starts as a failure that lists the arguments; only a completed read turns it into a success,
    // and that message stays in place.
    auto outcome =
        OutcomeV2::make(OutcomeType::failure, {"Primitive readFile args: " + description(Value(arguments))});
    ArgumentReader args(arguments, env.resolveElement);
    auto path = args.text("path");
    args.reportTo(*outcome);
    if (!path) {
        outcome->addMessage("ReadFile: wrong arguments");
        return Value(outcome);
    }
    try {
        std::string text = ReadFile(*path, env);
        outcome->update(OutcomeType::success, Value(std::move(text)), "String");
        return Value(outcome);
    } catch (const OutcomeError& error) {
        // The thrown outcome replaces the starting one, so the list of arguments does not appear
        // in it.
        return Value(error.outcome());
    } catch (const std::exception& error) {
        outcome->addMessage(std::string("ReadFile error: ") + error.what());
    }
    return Value(outcome);
}

std::optional<Value> writeToFilePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env) {
    auto outcome = OutcomeV2::make(OutcomeType::failure,
                                   {"Primitive writeToFile args: " + description(Value(arguments))});
    ArgumentReader args(arguments, env.resolveElement);
    // A missing text is written as empty, which in append mode still adds a line break to an
    // existing file.
    const std::string text = args.text("text").value_or("");
    auto path = args.text("path");
    if (!path)
        path = args.text("filePath");
    // Appending is the default, also when overwrite has the wrong type.
    const bool overwrite = args.boolean("overwrite").value_or(false);
    try {
        return Value(withNotes(args, WriteToFile(text, path, overwrite, env)));
    } catch (const OutcomeError& error) {
        // Success and expected failures return WriteToFile's own outcome with the notes in front;
        // the starting outcome is used only for other exceptions.
        return Value(withNotes(args, error.outcome()));
    } catch (const std::exception& error) {
        args.reportTo(*outcome);
        outcome->addMessage(std::string("WriteToFile error: ") + error.what());
    }
    return Value(outcome);
}

} // namespace kv::agent
