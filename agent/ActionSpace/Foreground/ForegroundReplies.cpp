// Respond and language-model primitives, summaries, concept presence and waiting, the spreadsheet
// primitives, print and act.

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"

#include "agent/ActionSpace/Foreground/GoogleSheet.h"
#include "agent/ActionSpace/Foreground/PrimitiveSupport.h"
#include "agent/ActionSpace/Primitives/ArgumentReader.h"
#include "agent/ActionSpace/Primitives/MessageText.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Core/ValueText.h"
#include "agent/Perception/Grounding/ElementProposal.h"
#include "agent/Utilities/CustomLogger.h"
#include "llm/LLM.h"
#include "llm/Log.h"

#include <cmath>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// Fallback of summarizePage when no "prompt" argument is given. summarizePage always hands a
// prompt on, so kSummarizeContentPrompt below applies only when summarizePageContent is called
// directly with an empty optional.
constexpr const char* kSummarizePagePrompt = "Summarize current page concisely.";
constexpr const char* kSummarizeContentPrompt = "Summarize the current page concisely.";
// Time budget of waitUntilConceptsFound. Its timeout message spells out "10.0" as literal text, so
// both have to change together.
constexpr double kConceptWaitSeconds = 10.0;
// How deeply "Act" may nest agent runs inside agent runs.
constexpr int kMaxActDepth = 3;
// Counted per thread: act raises it before starting a run and lowers it afterwards, so the limit
// covers runs nested on the same thread.
thread_local int actDepth = 0;

// Unwraps the text inside an outcome that another primitive returned. No value, a value that is
// not an outcome, a null outcome and a non-string result all give nullopt, so the caller sees one
// kind of failure.
std::optional<std::string> textOf(const std::optional<Value>& value) {
    const OutcomePtr* record = value ? value->get<OutcomePtr>() : nullptr;
    if (!record || !*record)
        return std::nullopt;
    // Kept in a local because the string pointer taken from it must stay valid until the text is
    // copied out.
    const Value returned = (*record)->returnValue();
    if (const std::string* text = returned.string())
        return *text;
    return std::nullopt;
}

} // namespace

// MARK: Respond and LLM

std::optional<Value> ForegroundPrimitiveActions::respond(const Dictionary& arguments) {
    llm::systemLog("Primitive action: respond " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    // The named argument wins; the empty key holds an unnamed one, as in act("some task") against
    // act(task="some task").
    auto message = args.text("message");
    if (!message)
        message = args.text("");
    if (message)
        return Value(OutcomeV2::make(OutcomeType::success));
    return Value(OutcomeV2::make(OutcomeType::failure, {"Missing required argument. Arguments given are " +
                                                        argumentsText(arguments) + "."}));
}

// Only a received reply sets the result to success. The two early returns leave the result as
// OutcomeV2::make() created it and explain themselves through a message.
std::optional<Value> ForegroundPrimitiveActions::llm(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    consoleLine("Primitive action: llm " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    auto input = args.text("input");
    if (!input) {
        outcome->addMessage(truncatedForMessage("LLM received no input from " + argumentsText(arguments)));
        return Value(outcome);
    }
    // Context travels in the same user message as the input: "Sum up" with context "abc" is sent
    // as "Sum up\n context: abc".
    if (auto context = args.text("context"))
        *input += "\n context: " + *context;
    // A local copy of the pointer, so a "model" argument switches the model for this call only and
    // languageModel_ stays as it is.
    std::shared_ptr<kv::llm::LLM> facade = languageModel_;
    if (auto modelName = args.text("model")) {
        const kv::llm::LanguageModel wanted = kv::llm::LanguageModel::fromDisplayName(*modelName);
        // Asking for the model already in use needs no new client. This test comes before the
        // undefined one, so the fallback message appears only when the name differs from the
        // current model.
        if (wanted == facade->type()) {
        } else if (wanted.value() == kv::llm::LanguageModel::Case::undefined) {
            outcome->addMessage("Unable to find LLM model {" + wanted.caseName() +
                                "}. Using default model {" + facade->type().caseName() + "}.");
        } else {
            facade = hooks_.makeLanguageModel(wanted);
            outcome->addMessage("Initialized LLM with model " + wanted.caseName() + ".");
        }
    }
    auto reply = facade->chats({kv::llm::openai::ChatMessage::user(*input)}, {}, true, false);
    // Usage is read from the facade that made the call and added to the agent's total before the
    // reply is checked, so a failed request is accounted for too.
    const kv::llm::TokenUsage usage = facade->lastTokenUsage();
    sharedAgent().addTokenUsage(usage);
    consoleLine("LLM tokenUsage:" + kv::llm::toString(usage));
    if (!reply) {
        outcome->addMessage("Failed to get response: " + kv::llm::caseName(reply.error()) +
                            ". Either bad network or you have no permission.");
        return Value(outcome);
    }
    outcome->addMessage("Received LLM response.");
    // The reply is stored as the outcome's return value, which is where textOf picks it up for
    // summarizePageContent.
    outcome->update(OutcomeType::success, Value(*reply), "String");
    return Value(outcome);
}

// MARK: Summaries

std::string ForegroundPrimitiveActions::summarizePageContent(const std::optional<std::string>& prompt) {
    // Chains getContent, llm and respond. If either of the first two yields no text, the failure
    // is passed to respond and then thrown as an OutcomeError, which summarizePage turns back into
    // a returned outcome.
    const auto page = textOf(getContent(Dictionary{}));
    if (!page) {
        respond(Dictionary{{"message", Value("Failed to obtain page content.")}});
        throw OutcomeError::earlyReturn(
            OutcomeV2::make(OutcomeType::failure, {"Failed to obtain page content."}));
    }
    // The prompt becomes the input and the page text the context. No "model" is passed, so this
    // runs on languageModel_.
    const auto summary = textOf(llm(
        Dictionary{{"input", Value(prompt.value_or(kSummarizeContentPrompt))}, {"context", Value(*page)}}));
    if (!summary) {
        consoleLine("Failed to summarize the page content.");
        respond(Dictionary{{"message", Value("Failed to summarize the page content.")}});
        throw OutcomeError::earlyReturn(
            OutcomeV2::make(OutcomeType::failure, {"Failed to summarize the page content."}));
    }
    respond(Dictionary{{"message", Value(*summary)}});
    return *summary;
}

std::optional<Value> ForegroundPrimitiveActions::summarizePage(const Dictionary& arguments) {
    ArgumentReader args(arguments, environment().resolveElement);
    const std::string prompt = args.text("prompt").value_or(kSummarizePagePrompt);
    try {
        const std::string summary = summarizePageContent(prompt);
        return Value(
            OutcomeV2::make(OutcomeType::success, {"Summarize page succeeded"}, Value(summary), "String"));
    } catch (const OutcomeError& error) {
        // The thrown outcome already carries its specific message, so it is returned unchanged;
        // other exceptions get the generic failure below.
        return Value(error.outcome());
    } catch (const std::exception& error) {
        consoleLine(std::string("Error: ") + error.what());
        return Value(OutcomeV2::make(OutcomeType::failure, {"An unknown error occured."}));
    }
}

// Success returns plain text, not an outcome, and missing "elems" returns a bare failure result.
// The elements act as a filter only when grouping by row or column; otherwise every recognized box
// is listed.
std::optional<Value> ForegroundPrimitiveActions::summarizeOCR(const Dictionary& arguments) {
    llm::systemLog("Start summarizing with OCR");
    ArgumentReader args(arguments, environment().resolveElement);
    const auto elements = args.elements("elems");
    if (!elements)
        return Value(OutcomeType::failure);
    const auto boxes = ElementProposal(actingEnvironment()).fastOCR(true);
    const auto groupBy = args.text("groupBy");
    std::vector<std::string> lines;
    // The comparison is exact, so "row" in lower case takes the ungrouped branch.
    if (groupBy && (*groupBy == "Row" || *groupBy == "Column")) {
        const bool rows = *groupBy == "Row";
        consoleLine(rows ? "Group by row" : "Group by column");
        // Elements without a frame are skipped. If none has one, no box passes the filter and the
        // result is an empty string.
        std::vector<Rect> frames;
        for (const auto& e : *elements)
            if (auto f = e.frame())
                frames.push_back(*f);
        std::vector<std::pair<double, std::vector<std::string>>> groups; // in order of creation
        for (const auto& box : boxes) {
            const Point mid = box.frame.center();
            // A box counts when its centre lies in at least one frame, and is taken once even if
            // frames overlap.
            bool inside = false;
            for (const auto& f : frames)
                inside = inside || f.contains(mid);
            if (!inside)
                continue;
            // Boxes of one row share a similar y, boxes of one column a similar x.
            const double c = rows ? mid.y : mid.x;
            // A box joins the earliest created group whose key is within 10 of its centre. The key
            // is the first member's centre and never moves: centres 100, 108, 115 give groups 100
            // and 115, since 115 is 15 away from 100. A later 107 goes to group 100, although 115
            // is also in reach.
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return std::fabs(g.first - c) <= 10.0; });
            if (group == groups.end())
                groups.push_back({c, {box.description}});
            else
                group->second.push_back(box.description);
        }
        // Each group becomes one comma-separated line. Groups and their texts keep the order in
        // which fastOCR delivered the boxes; nothing is sorted by position.
        for (const auto& [key, texts] : groups) {
            std::string line;
            for (std::size_t i = 0; i < texts.size(); ++i)
                line += (i ? "," : "") + texts[i];
            lines.push_back(line);
        }
    } else {
        // A missing "groupBy" is a normal request for the flat list; only an unknown value is
        // reported.
        if (groupBy)
            consoleLine("inappropriate sortBy");
        for (const auto& box : boxes)
            lines.push_back(box.description);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "\n" : "") + lines[i];
    return Value(out);
}

// MARK: Concepts

std::optional<Value> ForegroundPrimitiveActions::conceptsExist(const Dictionary& arguments) {
    ArgumentReader args(arguments, environment().resolveElement);
    auto concepts = args.texts("");
    if (!concepts)
        concepts = args.texts("concepts");
    // With neither argument present the check still runs, on an empty list. waitForConcepts
    // instead stops early in that case.
    const std::vector<std::string> list = concepts.value_or(std::vector<std::string>{});
    auto outcome = OutcomeV2::make();
    outcome->addMessage("Checking if concepts " + quotedList(list) + " can be found in current page");
    try {
        // The call reports a miss by throwing, so reaching the next line means success. The Bool
        // true set here is what waitUntilConceptsFound looks for.
        findConceptsOnScreen(actingEnvironment(), list);
        outcome->addMessage("all concepts found in the page");
        outcome->update(OutcomeType::success, Value(true), "Bool");
    } catch (const OutcomeError& error) {
        outcome->copy(*error.outcome());
    } catch (const std::exception&) {
        outcome->addMessage("an unknown error occured");
        outcome->setResult(OutcomeType::failure);
    }
    return Value(outcome);
}

// Repeats conceptsExist until it reports true and then simply returns. Every other ending is an
// OutcomeError: a check without an outcome, cancellation or the time limit.
void ForegroundPrimitiveActions::waitUntilConceptsFound(const std::vector<std::string>& concepts) {
    platform::Clock& clock = actingClock();
    const auto start = clock.now();
    auto outcome = OutcomeV2::make();
    const Dictionary arguments{{"concepts", Value(List::strings(concepts))}};
    // A missing outcome aborts the whole wait, while an outcome without a true value merely counts
    // as "not yet", so a check that failed is tried again.
    auto found = [&](const std::optional<Value>& result) {
        const OutcomePtr* record = result ? result->get<OutcomePtr>() : nullptr;
        if (!record || !*record) {
            outcome->addMessage("checking concept failed, aborting");
            throw OutcomeError::earlyReturn(outcome);
        }
        const Value typed = (*record)->typedReturnValue();
        const bool* yes = typed.get<bool>();
        return yes && *yes;
    };
    auto checkStart = clock.now();
    auto result = conceptsExist(arguments);
    while (true) {
        if (found(result)) {
            outcome->addMessage("All concepts satisified");
            return;
        }
        // Tested after the result, so concepts already found win over a cancellation. The canceled
        // result set here is what waitForConcepts preserves.
        if (cancelled()) {
            outcome->addMessage("Waiting for concepts canceled: the user took over.");
            outcome->setResult(OutcomeType::canceled);
            throw OutcomeError::earlyReturn(outcome);
        }
        // The difference is the time from the start of the wait to the start of the latest check,
        // so that check's own duration is not charged. If the first check takes 15 seconds the
        // difference is about 0 and another check follows; that one starts at about 15 and ends
        // the wait if it fails.
        if (clock.secondsSince(start) - (clock.secondsSince(checkStart)) >= kConceptWaitSeconds) {
            // One last check is made right away before giving up, so the wait can outlast the
            // limit by its duration.
            if (found(conceptsExist(arguments))) {
                outcome->addMessage("All concepts satisified");
                return;
            }
            outcome->addMessage("Time limit of 10.0 second(s) reached, not all concepts found. Aborting.");
            throw OutcomeError::earlyReturn(outcome);
        }
        // Keeps checks at least one second apart, start to start: a check of 0.3 seconds is
        // followed by a 0.7 second sleep, one of 1.4 seconds by none.
        const auto pause = std::chrono::duration<double>(1.0) - (clock.now() - checkStart);
        if (pause.count() > 0)
            clock.sleepFor(std::chrono::duration_cast<platform::Clock::Duration>(pause));
        checkStart = clock.now();
        result = conceptsExist(arguments);
    }
}

std::optional<Value> ForegroundPrimitiveActions::waitForConcepts(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    ArgumentReader args(arguments, environment().resolveElement);
    auto concepts = args.texts("");
    if (!concepts)
        concepts = args.texts("concepts");
    if (!concepts) {
        outcome->addMessage("no concepts given. Usage: WaitForConcepts(concepts: [String]");
        return Value(outcome);
    }
    outcome->addMessage("concepts: " + quotedList(*concepts));
    outcome->addMessage("Starting to wait until all concepts are found");
    try {
        waitUntilConceptsFound(*concepts);
        outcome->addMessage("All concepts satisified");
        outcome->setResult(OutcomeType::success);
    } catch (const OutcomeError& error) {
        outcome->copy(*error.outcome());
        // Cancellation must stay distinguishable for the caller; every other early return, the
        // time limit included, becomes a failure.
        if (outcome->result() != OutcomeType::canceled)
            outcome->setResult(OutcomeType::failure);
    } catch (const std::exception&) {
        outcome->addMessage("an unknown error occured");
        outcome->setResult(OutcomeType::failure);
    }
    return Value(outcome);
}

// MARK: Spreadsheet

std::optional<Value> ForegroundPrimitiveActions::getGoogleSheetColumns(const Dictionary& arguments) {
    llm::systemLog("Primitive getCellValue args: " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    // Missing headers and a failed lookup both come back as nullopt, without an outcome or message
    // to tell them apart.
    auto headers = args.texts("headers");
    if (!headers)
        return std::nullopt;
    auto letters = sheetColumnLetters(actingEnvironment(), *headers);
    if (!letters)
        return std::nullopt;
    return Value(List::strings(*letters));
}

std::optional<Value> ForegroundPrimitiveActions::getGoogleSheetCellValue(const Dictionary& arguments) {
    llm::systemLog("Primitive getGoogleSheetCellValue args: " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    auto cell = args.text("cell");
    if (!cell)
        return std::nullopt;
    auto value = sheetCellValue(actingEnvironment(), *cell);
    if (!value)
        return std::nullopt;
    return Value(*value);
}

std::optional<Value> ForegroundPrimitiveActions::setGoogleSheetCellValue(const Dictionary& arguments) {
    // The value is masked so that the text written to the cell stays out of the log; the cell
    // reference remains readable.
    llm::systemLog("Primitive setGoogleSheetCellValue args: " + maskedArgumentsText(arguments, {"value"}));
    ArgumentReader args(arguments, environment().resolveElement);
    auto cell = args.text("cell");
    auto value = args.text("value");
    if (!cell || !value)
        return std::nullopt;
    return Value(GoogleSheet(actingEnvironment()).setCellValue(*cell, *value));
}

// MARK: Print

void ForegroundPrimitiveActions::printValue(const Value& value) {
    consoleLine(stringifyValue(value));
}

std::optional<Value> ForegroundPrimitiveActions::print(const Dictionary& arguments) {
    auto outcome = OutcomeV2::make();
    // Only an unnamed argument is printed. Without one an empty line is printed and the result is
    // still success, with a message noting the gap.
    if (const Value* value = arguments.find("")) {
        printValue(*value);
    } else {
        outcome->addMessage("missing argument, printing empty line");
        printValue(Value(""));
    }
    outcome->setResult(OutcomeType::success);
    outcome->addMessage("successfully logged");
    return Value(outcome);
}

// MARK: Act

std::optional<Value> ForegroundPrimitiveActions::act(const Dictionary& arguments) {
    llm::systemLog("Primitive act args: " + argumentsText(arguments));
    ArgumentReader args(arguments, environment().resolveElement);
    auto task = args.text("");
    if (!task)
        task = args.text("task");
    if (!task)
        return Value(
            OutcomeV2::make(OutcomeType::failure, {"Could not find required argument `task`. Either "
                                                   "act(\"some task\") or act(task=\"some task\")"}));
    std::optional<AgentType> type;
    if (auto name = args.text("agent"))
        type = agentTypeFromRawValue(*name);
    // Reached both when no agent is named and when the name maps to no type, so an unknown name
    // also runs Orvane0.
    if (!type) {
        actionSpaceLogger().debug("Argument `agent` not specified. Using Orvane0 as default.");
        type = AgentType::Orvane0;
    }
    // Left empty when the argument is absent, which leaves the choice of step limit to runAgent.
    std::optional<int> maxSteps;
    if (auto steps = args.integer("maxSteps"))
        maxSteps = int(*steps);
    std::shared_ptr<OutcomeV2> outcome = OutcomeV2::make(OutcomeType::unknown);
    if (*type == AgentType::Orvane || *type == AgentType::Orvane0) {
        // Depths 0, 1 and 2 may start a run; at depth 3 a fourth nested one is refused. The check
        // precedes the increment, so a refusal leaves the counter untouched.
        if (actDepth >= kMaxActDepth) {
            outcome->addMessage("Act cannot start another agent run: at most " +
                                std::to_string(kMaxActDepth) + " runs may nest.");
            outcome->setResult(OutcomeType::failure);
            return Value(outcome);
        }
        ++actDepth;
        // Lowers the counter when the block is left, including when runAgent throws; otherwise the
        // thread would permanently lose a nesting level.
        struct Leave {
            ~Leave() { --actDepth; }
        } leave;
        // Replaces the placeholder outcome. A null result is swapped for a failure because the
        // code below dereferences it.
        outcome = hooks_.runAgent(*task, maxSteps, *type);
        if (!outcome)
            outcome = OutcomeV2::make(OutcomeType::failure, {"The agent run gave no outcome."});
    } else {
        outcome->addMessage("Unsupported agent type: " + caseName(*type));
        outcome->setResult(OutcomeType::failure);
    }
    // A run that finished as done is reported as success, like the other primitives; other results
    // pass through unchanged.
    if (outcome->result() == OutcomeType::done)
        outcome->setResult(OutcomeType::success);
    actionSpaceLogger().debug("Act primitive outcome result: " +
                              std::string(kv::agent::caseName(outcome->result())));
    return Value(outcome);
}

} // namespace kv::agent
