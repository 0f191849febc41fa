/*
 * Answers a chat completion request by rule, without a model. modelAnswer flattens the request to
 * text, ruleFor picks the first table row whose marker occurs in that text, and the row's function
 * builds the reply from it. The browser agents split the task into clauses: the fast one turns
 * them all into one program, while the step and subtask agents share nextStep, which weighs the
 * page against the steps taken. No state is kept between requests: progress is read back from the
 * prompt's history, where the comment written after a clause's code is found again.
 */
#include "tests/stub_backend/model/ModelRules.h"

#include "tests/stub_backend/model/PageElements.h"
#include "tests/stub_backend/model/PromptText.h"
#include "tests/stub_backend/model/TaskClauses.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <regex>

namespace kv::test::stub {
namespace {

// Ignores case by lowering both sides. An empty piece is found in any text, so a clause with an
// empty value counts as present.
bool contains(std::string_view text, std::string_view piece) {
    return lowerCase(text).find(lowerCase(piece)) != std::string::npos;
}

// A JavaScript string literal.
std::string literal(std::string_view text) {
    // The JSON dump adds the quotes and escapes quotes, backslashes and line breaks inside the
    // text, so a value such as a "b" cannot end the literal early. It throws on text that is not
    // valid UTF-8.
    return nlohmann::json(std::string(text)).dump();
}

// The closing fence follows the code directly, so the code must end with a line break or the fence
// would land on its last line.
std::string program(const std::string& explanation, const std::string& code) {
    return "<explanation>\n" + explanation + "\n</explanation>\n```javascript\n" + code + "```";
}

// ---- the steps taken so far

struct TakenStep {
    std::string action;
    std::string outcome;
    // Judges by words in the outcome, whatever their case. An empty outcome counts as a success.
    bool failed() const {
        const std::string text = lowerCase(outcome);
        // The blank after "not" keeps "nothing" and "note" from counting as failures, while "does
        // not take text" still does.
        for (std::string_view sign : {"error", "fail", "not ", "unable", "cannot", "exception", "timed out"})
            if (text.find(sign) != std::string::npos)
                return true;
        return false;
    }
};

// Takes the text after the first opening mark up to the next closing mark. Without an opening mark
// the result is empty; without a closing mark it is all the rest, so a block that was cut off
// still yields its text.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
    const auto start = text.find(open);
    if (start == std::string_view::npos)
        return {};
    const auto end = text.find(close, start + open.size());
    return std::string(text.substr(start + open.size(), end == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : end - start - open.size()));
}

// Reads the history blocks in the order of the prompt. The blank in "<step " matters: the number
// follows it, and the closing tag "</step 0>" does not match because of its slash.
std::vector<TakenStep> takenSteps(std::string_view prompt) {
    std::vector<TakenStep> steps;
    for (std::size_t at = prompt.find("<step "); at != std::string_view::npos;
         at = prompt.find("<step ", at)) {
        const auto end = prompt.find("</step ", at);
        const std::string_view block = prompt.substr(at, end == std::string_view::npos ? end : end - at);
        steps.push_back({between(block, "<action>", "</action>"), between(block, "<outcome>", "</outcome>")});
        // Six is the length of "<step ", so the next search starts behind this tag instead of
        // finding it again for ever.
        at += 6;
    }
    return steps;
}

// Each clause's step carries the clause's request as a comment, so that a later look at the steps
// taken finds it.
std::string marker(const Clause& clause) {
    return "// " + clauseRequest(clause);
}

// One successful step with the clause's marker is enough, even if other steps for the same clause
// failed. A step that set three values carries three markers, so its single outcome counts for all
// three clauses.
bool takenWell(const Clause& clause, const std::vector<TakenStep>& steps) {
    return std::ranges::any_of(steps, [&](const TakenStep& step) {
        return step.action.find(marker(clause)) != std::string::npos && !step.failed();
    });
}

// ---- the page

bool editable(const PageElement& element) {
    // The names are compared exactly and in lower case, so a role missing from this list is not
    // treated as a field.
    for (std::string_view role : {"textfield", "textarea", "combobox", "popupbutton", "searchfield",
                                  "datefield", "spinbutton", "input", "datetimefield", "entry"})
        if (element.role == role)
            return true;
    return false;
}

// Finds the element a clause acts on. A fill looks among the editable fields first, so that a
// button or link with the same label does not take the place of the field, and only then among all
// elements.
std::optional<PageElement> target(const Clause& clause, const std::vector<PageElement>& elements) {
    std::vector<PageElement> fields;
    std::ranges::copy_if(elements, std::back_inserter(fields), editable);
    switch (clause.kind) {
    case ClauseKind::fill:
        if (auto field = elementLabelled(fields, clause.label))
            return field;
        return elementLabelled(elements, clause.label);
    case ClauseKind::search:
        if (auto field = elementLabelled(fields, "search"))
            return field;
        // Without a field labelled "search" the page's first editable field is taken as the search
        // box.
        return fields.empty() ? std::nullopt : std::optional(fields.front());
    case ClauseKind::question:
        return std::nullopt;
    default:
        return elementLabelled(elements, clause.label);
    }
}

// Whether the page shows the clause done: a field holding its value. None when the page cannot tell.
// A text field says so even when empty, a checkbox or a radio button by its value 1 or 0; a list or a
// date field may show no value at all.
std::optional<bool> shownDone(const Clause& clause, const std::optional<PageElement>& element) {
    if (!element)
        return std::nullopt;
    // Only the values 0 and 1 are trusted here. A box with any other value falls through to the
    // next test, which returns none because the clause is not a fill.
    if ((clause.kind == ClauseKind::tick || clause.kind == ClauseKind::choose) &&
        (element->value == "0" || element->value == "1"))
        return element->value == "1";
    // A date field shows its label as its value, whatever its parts hold.
    if (clause.kind != ClauseKind::fill ||
        (!element->value.empty() && lowerCase(element->name()).starts_with(lowerCase(element->value))))
        return std::nullopt;
    const bool text = element->role == "textfield" || element->role == "textarea" || element->role == "entry";
    if (element->value.empty() && !text)
        return std::nullopt;
    // An empty text field reaches this comparison and counts as not done, whatever the history
    // says. A list showing "Standard" when "Guided tour" is wanted is not done either.
    return sameValue(element->value, clause.value);
}

// A list's entry among the numbered elements, named like the value.
std::optional<PageElement> listEntry(const PageElement& list, const std::string& value,
                                     const std::vector<PageElement>& elements) {
    // Other roles get no entry, so actionFor types the value into them even if an element
    // elsewhere on the page bears the same name.
    if (list.role != "popupbutton" && list.role != "combobox" && list.role != "listbox")
        return std::nullopt;
    for (const auto& element : elements)
        if ((element.role == "menuitem" || element.role == "option" || element.role == "listitem") &&
            sameValue(element.name(), value))
            return element;
    return std::nullopt;
}

// Writes the calls for one clause using the element's number on the page just shown, so the code
// suits only that page. A list whose entry is numbered takes two clicks: list 6 with entry 8 gives
// click(6) and click(8). Any other field is clicked and typed into.
std::string actionFor(const Clause& clause, const PageElement& element,
                      const std::vector<PageElement>& elements) {
    const std::string n = std::to_string(element.number);
    switch (clause.kind) {
    case ClauseKind::fill:
        if (auto entry = listEntry(element, clause.value, elements))
            return "click(" + n + ");\nclick(" + std::to_string(entry->number) + ");";
        return "click(" + n + ");\ntype(" + literal(clause.value) + ");";
    case ClauseKind::search:
        return "click(" + n + ");\ntype(" + literal(clause.value) + ");\npress(\"Enter\");";
    // Tick, choose, open and press all come down to one click. A question does not get this far,
    // since target finds no element for it.
    default:
        return "click(" + n + ");";
    }
}

std::string sayFor(const Clause& clause) {
    switch (clause.kind) {
    case ClauseKind::fill:
        return "I fill in " + clause.label + ".";
    case ClauseKind::search:
        return "I search for " + clause.value + ".";
    case ClauseKind::tick:
        return "I tick " + clause.label + ".";
    case ClauseKind::choose:
        return "I choose " + clause.label + ".";
    case ClauseKind::open:
        return "I open " + clause.label + ".";
    case ClauseKind::press:
        return "I press " + clause.label + ".";
    case ClauseKind::question:
        return "I answer the question from the page.";
    }
    return {};
}

// Decides how nextStep answers a question: with a summarize call, or with a return statement that
// hands the answer to the caller of the subtask.
enum class Returns { nothing, value };

// The next step of a task on the page shown: the first clauses not yet done, up to three values set in
// one step, a press or a link alone; the press that should have moved the page again when the page
// did not move; stop() once everything is done.
std::string nextStep(const std::string& task, const std::string& page, const std::vector<TakenStep>& steps,
                     Returns returns) {
    const auto clauses = parseTask(task);
    const auto elements = numberedElements(page);
    std::string explanation;
    std::string code;
    int values = 0;
    const Clause* lastMove = nullptr;
    // The agent has moved past every clause before the last move it made.
    std::size_t movedPast = 0;
    // The last move that succeeded wins. With a press as clause 6 taken well, clauses 0 to 5 count
    // as done wherever the page cannot tell, for instance because the form is gone.
    for (std::size_t i = 0; i < clauses.size(); ++i)
        if (!setsValue(clauses[i]) && takenWell(clauses[i], steps))
            movedPast = i;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        const Clause& clause = clauses[i];
        const auto element = target(clause, elements);
        const auto shown = shownDone(clause, element);
        // What the page shows outranks the history: a text field found empty is filled again even
        // after a step that reported success. Only when the page cannot tell do the moves and the
        // steps taken decide.
        if (shown.value_or(i < movedPast || takenWell(clause, steps))) {
            // Remembered in clause order, so at the first clause without an element this is the
            // move that came just before it.
            if (!setsValue(clause))
                lastMove = &clause;
            continue;
        }
        // A question gets a step of its own, after the values gathered so far have been set. Its
        // marker lets the next call see it as answered and go on to the clause after it.
        if (clause.kind == ClauseKind::question) {
            if (!code.empty())
                break;
            const std::string answer = bestAnswer(clause.value, page);
            if (returns == Returns::value)
                return program("The page says: " + answer,
                               "return " + literal(answer) + "; " + marker(clause) + "\n");
            return program(sayFor(clause),
                           "summarize(" + literal(clause.value) + "); " + marker(clause) + "\n");
        }
        // With code already gathered, that code runs first, and the next call looks for this
        // clause's element again on the page as it is then.
        if (!element) {
            if (!code.empty())
                break;
            // The page did not react to the last press: press again.
            if (lastMove)
                if (auto again = target(*lastMove, elements))
                    return program("The page did not change; " + sayFor(*lastMove),
                                   actionFor(*lastMove, *again, elements) + " " + marker(*lastMove) + "\n");
            return program("I cannot find " + clause.label + clause.value + " on this page.", "stop();\n");
        }
        // A move may replace the page, which would make the numbers used so far meaningless, so it
        // waits until the values before it are set.
        if (!setsValue(clause) && !code.empty())
            break;
        explanation += (explanation.empty() ? "" : " ") + sayFor(clause);
        code += actionFor(clause, *element, elements) + " " + marker(clause) + "\n";
        // The move ends the step at once; the count rises only for values. With Name already
        // filled, the visit form's first step sets Notes, date and type and stops at three.
        if (!setsValue(clause) || ++values == 3)
            break;
    }
    // A clause that is not done either returns above or adds code, so empty code means that every
    // clause is done. A task without clauses ends here too.
    if (code.empty())
        return program("The task is done.", "stop();\n");
    return program(explanation, code);
}

// ---- the rules

std::string fastProgram(const std::string& task, const std::string& page) {
    // Writes the whole task as one program in clause order. It names elements by label, not by
    // number, and does not check which values the page already holds.
    std::string code;
    std::string said;
    for (const Clause& clause : parseTask(task)) {
        const std::string mark = " " + marker(clause) + "\n";
        switch (clause.kind) {
        case ClauseKind::fill:
            code += "click(" + literal(clause.label) + ");\ntype(" + literal(clause.value) + ");" + mark;
            break;
        case ClauseKind::search: {
            // Only a search needs the page, because its clause has no label of its own: the
            // field's name is used, or "Search" when the page has no editable field.
            const auto field = target(clause, numberedElements(page));
            code += "click(" + literal(field ? field->name() : std::string("Search")) + ");\ntype(" +
                    literal(clause.value) + ");\npress(\"Enter\");" + mark;
            break;
        }
        case ClauseKind::question:
            code += "summarize(" + literal(clause.value) + ");" + mark;
            break;
        default:
            code += "click(" + literal(clause.label) + ");" + mark;
        }
        said += (said.empty() ? "" : " ") + sayFor(clause);
    }
    if (code.empty())
        return program("I do not see what to do on this page.", "console.log(\"Nothing to do.\");\n");
    return program(said, code);
}

std::string fastAgent(const std::string& prompt, const ModelOptions& options) {
    // The program throws at once, before it touches the page.
    if (options.fastAgent == FastAgent::handsOver)
        return program("This page needs a look at each step.", "throw new Error(\"one look at a time\");\n");
    return fastProgram(fieldLine(prompt, "Task: "), section(prompt, "The page's elements:"));
}

// The user's own task has no caller to return a value to, so a question becomes a summarize call.
std::string stepAgent(const std::string& prompt, const ModelOptions&) {
    return nextStep(fieldLine(prompt, "Task: "), section(prompt, "The page's elements:"), takenSteps(prompt),
                    Returns::nothing);
}

std::string subtaskAgent(const std::string& prompt, const ModelOptions&) {
    // No type, or "undefined", means that the caller expects no value; any other type makes a
    // question end in a return statement.
    const std::string type = fieldLine(prompt, "Return type: ");
    return nextStep(fieldLine(prompt, "Subtask: "), section(prompt, "The page's elements:"),
                    takenSteps(prompt),
                    type.empty() || type == "undefined" ? Returns::nothing : Returns::value);
}

// Values set on one page go to one subtask; each move to another page and each question to one of its own.
std::string plan(const std::string& prompt, const ModelOptions&) {
    const auto clauses = parseTask(fieldLine(prompt, "Task: "));
    std::string code;
    std::string values;
    // Turns the values gathered so far into one subtask and empties the list; it does nothing when
    // there are none. It must run before each move, or the form would be filled after the press
    // that sends it.
    const auto flushValues = [&] {
        if (!values.empty())
            code += "subtask(" + literal("Fill in the form: " + values) + ", \"undefined\");\n";
        values.clear();
    };
    for (const Clause& clause : clauses) {
        if (setsValue(clause)) {
            // The wording of clauseRequest is kept, quotes included; literal then escapes them, so
            // Name "Ada" becomes Name \"Ada\" inside the subtask call.
            values += (values.empty() ? "" : ", ") + clauseRequest(clause);
            continue;
        }
        flushValues();
        if (clause.kind == ClauseKind::question)
            code += "const answer = subtask(" + literal(clauseRequest(clause)) +
                    ", \"string\");\nconsole.log(answer);\n";
        else
            code += "subtask(" + literal(clauseRequest(clause)) + ", \"undefined\");\n";
    }
    // Values after the last move, or a task made of values alone, would be lost without this call.
    flushValues();
    if (code.empty())
        return program("I do not see what to do.", "console.log(\"Nothing to do.\");\n");
    return program("I will do it one part after the other.", code);
}

// The fast agent's program for a prompt that names its task "Request: "; the option to hand over
// does not apply here.
std::string requestProgram(const std::string& prompt, const ModelOptions&) {
    return fastProgram(fieldLine(prompt, "Request: "), section(prompt, "The page's elements:"));
}

// Whether the page holds the value: its words, or a date or number of the same digits ("2027-03-14"
// for "03/14/2027").
bool mentions(const std::string& page, const std::string& value) {
    if (contains(page, value))
        return true;
    // A match begins and ends with a digit, so "10:00." yields 10:00 without the full stop, and a
    // single digit is no match. The expression is static because building one is slow.
    static const std::regex number("[0-9][0-9./:-]*[0-9]");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), number); it != std::sregex_iterator(); ++it)
        if (sameValue(it->str(), value))
            return true;
    return false;
}

// Whether what the request asked shows: every value asked for on the page, and an answer to a question
// among what the agent returned or said.
std::string verdict(const std::string& prompt, const ModelOptions&) {
    // Only fills and questions are checked. Ticks, choices, searches and moves do not affect the
    // verdict.
    const std::string page = section(prompt, "The page's elements now:");
    const std::string said = fieldLine(prompt, "The value it returned") +
                             section(prompt, "The chat with the user:") +
                             section(prompt, "What the agent noted while working:");
    std::vector<std::string> missing;
    for (const Clause& clause : parseTask(fieldLine(prompt, "Request: "))) {
        if (clause.kind == ClauseKind::fill && !mentions(page, clause.value))
            missing.push_back(clauseRequest(clause));
        // An answer is judged by being there, not by what it says. Blanks, line breaks and colons
        // alone do not count, as the label above is looked up without its colon.
        if (clause.kind == ClauseKind::question && said.find_first_not_of(" \n:") == std::string::npos)
            missing.push_back("an answer to " + clause.value);
    }
    const auto conclude = [](const std::string& explanation, const char* conclusion) {
        return "<explanation>\n" + explanation + "\n</explanation>\n<conclusion>\n" + conclusion +
               "\n</conclusion>";
    };
    if (missing.empty())
        return conclude("The page shows what was asked.", "success");
    std::string list;
    for (const auto& item : missing)
        list += (list.empty() ? "" : ", ") + item;
    return conclude("The page does not show " + list + ".", "failure");
}

// Gives the same reply to every desktop prompt, so a desktop task ends at its first step.
std::string desktopStep(const std::string&, const ModelOptions&) {
    return program("Nothing is left to do in this window.", "return \"done\";\n");
}

std::string pageQuestion(const std::string& prompt, const ModelOptions&) {
    const auto question = between(prompt, "question: ", "\n");
    const auto page = prompt.substr(std::min(prompt.size(), prompt.find("page content: ") + 14));
    const std::string answer = bestAnswer(question, page);
    return answer.empty() ? "The page does not say." : answer;
}

// The reply the user reads: the context's line that answers the query, else its last line.
// The prompt shows an example query and context before the input: the input is the last pair.
std::string conciseAnswer(const std::string& prompt, const ModelOptions&) {
    const auto inputAt = prompt.rfind("<QUERY>");
    // Without a query tag the view is empty, and so are the query and the context. The view points
    // into the prompt, which outlives it here.
    const std::string_view input =
        std::string_view(prompt).substr(inputAt == std::string::npos ? prompt.size() : inputAt);
    const std::string query = between(input, "<QUERY>", "</QUERY>");
    const std::string context = between(input, "<CONTEXT>", "</CONTEXT>");
    // A task that ends in a question is answered by the line that answers the question, not by the
    // step that shares most words with the whole task.
    std::string asked = query;
    // With several questions in the query the last one is used; with none the whole query stays.
    for (const Clause& clause : parseTask(query))
        if (clause.kind == ClauseKind::question)
            asked = clause.value;
    if (auto answer = bestAnswer(asked, context); !answer.empty())
        return answer;
    const auto lines = sentences(context);
    return lines.empty() ? "Done." : lines.back();
}

// The plan's words for the user: its explanation, without the program.
std::string planWording(const std::string& prompt, const ModelOptions&) {
    const std::string plan = between(prompt, "<plan>", "</plan>");
    const std::string explanation = between(plan, "<explanation>", "</explanation>");
    // Only the first sentence is shown. A plan without explanation tags is read as a whole.
    const auto lines = sentences(explanation.empty() ? plan : explanation);
    return lines.empty() ? "Working on it." : lines.front();
}

std::string paraphrase(const std::string& prompt, const ModelOptions&) {
    const auto at = prompt.find("Action: ");
    // Eight is the length of "Action: ". The action's first line is returned as it stands, not
    // reworded.
    const std::string action = at == std::string::npos ? std::string() : prompt.substr(at + 8);
    const auto line = action.substr(0, action.find('\n'));
    return line.empty() ? "Working on it." : line;
}

// Follow-up questions, titles and whatever else: nothing to suggest.
std::string nothing(const std::string&, const ModelOptions&) {
    // An empty JSON list, which a caller that parses a list can read as no entries.
    return "[]";
}

// Ties a kind of prompt to the function that answers it. All answer functions share one signature,
// so some take options they do not use.
struct Rule {
    std::string_view kind;
    std::string_view marker; // the prompt holds it
    std::string (*answer)(const std::string& prompt, const ModelOptions& options);
};

// The first match wins, so a marker must be long enough to tell its prompt from the others: three
// of them begin with "You are the agent of a web browser". Keep the size equal to the number of
// rows. A spare row would have an empty marker, which matches any prompt, and a null function.
constexpr std::array<Rule, 11> rules{{
    {"fast agent", "You are the agent of a web browser. The user asks", fastAgent},
    {"step agent", "You are the agent of a web browser and do a task one step at a time", stepAgent},
    {"subtask agent", "You are a subtask agent of a web browser", subtaskAgent},
    {"planner", "You plan tasks in a web browser", plan},
    {"verifier", "You check the work of a browser agent", verdict},
    {"request program", "You are the agent of a web browser. You answer a request", requestProgram},
    {"desktop agent", "You are an agent that works on the user's Linux desktop", desktopStep},
    {"page question", "respond to this question given the page content", pageQuestion},
    {"concise answer", "web browsing agent and expert analyst", conciseAnswer},
    {"paraphrase", "paraphrase this action", paraphrase},
    {"plan wording", "respond with the following plan but exclude", planWording},
}};

// The match is exact, case included, and may lie anywhere in the prompt. The pointer leads into
// the constant table, so it stays valid; it is null when no row matches.
const Rule* ruleFor(std::string_view prompt) {
    for (const Rule& rule : rules)
        if (prompt.find(rule.marker) != std::string_view::npos)
            return &rule;
    return nullptr;
}

} // namespace

// The view refers to a string constant and does not depend on the prompt's lifetime.
std::string_view promptKind(std::string_view prompt) {
    const Rule* rule = ruleFor(prompt);
    return rule ? rule->kind : "other";
}

// Uses the same lookup as promptKind, so the kind reported for a text and the answer given to it
// come from the same row.
std::string modelAnswer(const nlohmann::json& request, const ModelOptions& options) {
    const std::string prompt = promptText(request);
    const Rule* rule = ruleFor(prompt);
    return rule ? rule->answer(prompt, options) : nothing(prompt, options);
}

} // namespace kv::test::stub
