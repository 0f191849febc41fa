// The stub's model on prompts rendered from the back end's own prompt files (so that a prompt changed
// there and no longer recognised here fails these tests), and on the program's own requests.

#include "tests/stub_backend/model/ModelRules.h"
#include "tests/stub_backend/model/PageElements.h"
#include "tests/stub_backend/model/TaskClauses.h"

#include "backend/model/PromptLibrary.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace kv::test::stub {
namespace {

using Json = nlohmann::json;

// The pieces join into one line of seven clauses: four fills, a tick, a choice and a press. Their
// order matters to the tests below, which count on Name being done, three values fitting in a step
// and the press coming last.
const std::string formTask =
    R"(Fill in the visit form: Name "Grace Hopper", Notes "Step-free entrance", )"
    R"(Visit date "03/14/2027", Visit type "Guided tour", tick "Send me the newsletter", )"
    R"(choose "By phone", then press "Book visit")";

// The visit form as the step agent's page tree shows it (as the program wrote it, with the list and its
// entries numbered too), the name already filled.
const std::string formTree = R"(<scrollarea><HTMLcontent>Book a visit<h>Book a visit<p value="Book a visit">
</p>
</h><div><div><p value="Name">
</p><textfield id=0 value="Grace Hopper">Name
</textfield>
</div><div><p value="Notes">
</p><textarea id=1>Notes
</textarea>
</div><div><p value="Visit date">
</p><textfield id=2 value="Visit date">Visit date<div><div><stepper id=3 value="0.0" valueDescription="0">month
</stepper><p value="/">
</p><stepper id=4 value="0.0" valueDescription="0">day
</stepper><p value="/">
</p><stepper id=5 value="0.0" valueDescription="0">year
</stepper>
</div>
</div>
</textfield>
</div><div><p value="Visit type">
</p><popupbutton id=6 title="Visit type" value="Standard"><menu><menuitem id=7 title="Standard">
</menuitem><menuitem id=8 title="Guided tour">
</menuitem><menuitem id=9 title="Family">
</menuitem>
</menu>
</popupbutton>
</div><div><checkbox id=10 title="Send me the newsletter" value="0">
</checkbox><p value="Send me the newsletter">
</p>
</div><div>Contact<p value="Contact">
</p><div><radiobutton id=11 title="By e-mail" value="1">
</radiobutton><p value="By e-mail">
</p><radiobutton id=12 title="By phone" value="0">
</radiobutton><p value="By phone">
</p>
</div>
</div><div><button id=13 title="Book visit">
</button>
</div>
</div>
</HTMLcontent>
</scrollarea>)";

// A request to the model with the back end's prompt `name` filled with these values (others empty).
Json backendRequest(const std::string& name, std::map<std::string, std::string> values) {
    // try_emplace leaves the values the test gave alone and adds only the keys it left out.
    for (const char* key : {"task",
                            "context",
                            "date",
                            "url",
                            "page_title",
                            "page_tree",
                            "focused_element",
                            "chat",
                            "replan",
                            "knowledge",
                            "user_instructions",
                            "history",
                            "page",
                            "return_type",
                            "plan_code",
                            "purpose",
                            "code",
                            "return_value",
                            "monologue",
                            "app"})
        values.try_emplace(key, "");
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The empty
    // object returned on an error lets the test go on and fail at its own checks, without reading
    // a prompt that is not there.
    const auto prompt = backend::PromptLibrary(backend::PromptLibrary::defaultFolder()).render(name, values);
    EXPECT_TRUE(prompt) << prompt.error();
    if (!prompt)
        return Json::object();
    // The system message holds plain text and the user message a list of parts, text first and
    // then an image. The rules must therefore find their words in both forms of content. nlohmann
    // reads a braced list of pairs that start with a string as an object, so the nesting of the
    // braces decides what is a list.
    return {{"model", "local-model"},
            {"messages",
             {{{"role", "system"}, {"content", prompt->system}},
              {{"role", "user"},
               {"content",
                {{{"type", "text"}, {"text", prompt->user}},
                 {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA=="}}}}}}}}}};
}

// The other shape of request: one user message of plain text, with no system message.
Json userRequest(const std::string& text) {
    return {{"model", "gpt-4o-mini"}, {"messages", {{{"role", "user"}, {"content", text}}}}};
}

// Leaves the options at their defaults unless a test sets them, so the fast agent is the competent
// one.
std::string answer(const Json& request, ModelOptions options = {}) {
    return modelAnswer(request, options);
}

// The history block of one step the way the step agents write it.
std::string step(int n, const std::string& action, const std::string& outcome) {
    // The tags must match what takenSteps searches for. The line breaks around the action do no
    // harm, since a clause's marker is looked up anywhere inside it.
    const auto i = std::to_string(n);
    return "<step " + i + ">\n<action>\n" + action + "\n</action>\n<outcome>\n" + outcome +
           "\n</outcome>\n</step " + i + ">\n";
}

// Beyond quoted pairs, the rows fix some finer points: "click" reads as a press, a label may stand
// unquoted before "with", the full stop after a question is dropped, and a task that is only a
// question keeps its question mark.
TEST(ModelRules, TasksReadAsClausesOfQuotedWords) {
    struct Case {
        std::string task;
        std::vector<Clause> clauses;
    };
    const Case cases[] = {
        {formTask,
         {{ClauseKind::fill, "Name", "Grace Hopper"},
          {ClauseKind::fill, "Notes", "Step-free entrance"},
          {ClauseKind::fill, "Visit date", "03/14/2027"},
          {ClauseKind::fill, "Visit type", "Guided tour"},
          {ClauseKind::tick, "Send me the newsletter", ""},
          {ClauseKind::choose, "By phone", ""},
          {ClauseKind::press, "Book visit", ""}}},
        {R"(Search for "desk lamp", open "Brass desk lamp", then press "Add to cart")",
         {{ClauseKind::search, "", "desk lamp"},
          {ClauseKind::open, "Brass desk lamp", ""},
          {ClauseKind::press, "Add to cart", ""}}},
        {R"(Open "Visit us", then open "Opening hours", then tell me when the museum opens on Saturday.)",
         {{ClauseKind::open, "Visit us", ""},
          {ClauseKind::open, "Opening hours", ""},
          {ClauseKind::question, "", "when the museum opens on Saturday"}}},
        {R"(Fill in Name with "Ada" and click "Send")",
         {{ClauseKind::fill, "Name", "Ada"}, {ClauseKind::press, "Send", ""}}},
        {"What is this page for?", {{ClauseKind::question, "", "What is this page for?"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseTask(c.task), c.clauses) << c.task;
}

// The prompt files' names and the rules' names differ: "planner" is answered by the fast agent,
// "planner-high-level" by the planner and "subtask-planner" by the request program.
TEST(ModelRules, EachPromptOfTheProgramFindsItsRule) {
    // The task "x" is enough, because a rule is chosen by the prompt's fixed wording and not by
    // its values.
    const std::pair<Json, std::string_view> cases[] = {
        {backendRequest("planner", {{"task", "x"}}), "fast agent"},
        {backendRequest("planner-system2", {{"task", "x"}}), "step agent"},
        {backendRequest("planner-subtask", {{"task", "x"}}), "subtask agent"},
        {backendRequest("planner-high-level", {{"task", "x"}}), "planner"},
        {backendRequest("verifier", {{"task", "x"}}), "verifier"},
        {backendRequest("subtask-planner", {{"task", "x"}}), "request program"},
        {backendRequest("planner-desktop", {{"task", "x"}}), "desktop agent"},
        {userRequest("paraphrase this action, be simple concise, straightforward, and easy to understand. "
                     "Action: click(3)"),
         "paraphrase"},
        {userRequest(
             "respond with the following plan but exclude \"id\" numbers, \"accessibility tree\", \"HTML\" "
             "and code.\n<plan>\n<explanation>\nI fill in "
             "Name.\n</explanation>\n```javascript\nclick(2);\n```\n</plan>"),
         "plan wording"},
        {userRequest("Suggest three follow-up questions."), "other"},
    };
    for (const auto& [request, kind] : cases) {
        std::string text;
        // Joins the text of all messages, taking plain content as it is and otherwise the first
        // part, which backendRequest makes the text.
        for (const auto& message : request["messages"])
            text += message["content"].is_string() ? message["content"].get<std::string>()
                                                   : message["content"][0]["text"].get<std::string>();
        EXPECT_EQ(promptKind(text), kind);
    }
    // A prompt that no row matches gets the empty list.
    EXPECT_EQ(answer(userRequest("Suggest three follow-up questions.")), "[]");
    // Index 8 is the plan wording row, so rows added above it shift this number. The reply is the
    // explanation's sentence without the program.
    EXPECT_EQ(answer(cases[8].first), "I fill in Name.");
}

// The concise answer's prompt shows an example query and context before the input; the reply comes
// from the input.
TEST(ModelRules, AConciseAnswerComesFromTheInputNotTheExample) {
    // The example has a query and a context of its own. Reading the first pair instead of the last
    // would give the sentence about the latest news.
    const std::string example = "You are Kevolta, a web browsing agent and expert analyst.\nExample Input:\n"
                                "<QUERY>\nSearch latest news\n</QUERY>\n<CONTEXT>\nI will search for the "
                                "latest news.\n</CONTEXT>\nInput:\n";
    // The query holds no question, so it is matched as a whole. The context has a single line,
    // which is the reply whether it is picked as the best answer or as the last line.
    EXPECT_EQ(answer(userRequest(example + "<QUERY>\nName \"Ada\", then press \"Send\"\n</QUERY>\n"
                                           "<CONTEXT>\nThe Name field stays empty.\n</CONTEXT>")),
              "The Name field stays empty.");
}

// The page already shows the name filled, yet the program types it again: the fast agent works
// from the task and does not compare it with the page.
TEST(ModelRules, TheFastAgentWritesOneProgramForEveryClauseOrHandsOver) {
    const Json request = backendRequest("planner", {{"task", formTask}, {"page_tree", formTree}});
    const std::string program = answer(request);
    EXPECT_TRUE(program.starts_with("<explanation>\nI fill in Name.")) << program;
    // The visit type is typed here, where the step agent clicks the list's entry, because this
    // program uses labels and does not look for entries.
    for (const std::string line :
         {R"(click("Name");)", R"(type("Grace Hopper");)", R"(click("Visit date");)",
          R"(type("03/14/2027");)", R"(click("Visit type");)", R"(type("Guided tour");)",
          R"(click("Send me the newsletter");)", R"(click("By phone");)", R"(click("Book visit");)"})
        EXPECT_NE(program.find(line), std::string::npos) << line << " in\n" << program;
    // The form must be complete before it is sent. Both texts were found in the loop above, so the
    // comparison is between real positions.
    EXPECT_LT(program.find(R"(click("By phone"))"), program.find(R"(click("Book visit"))"));

    // The field has no label but a placeholder, and that becomes its name in the program. Without
    // a field the click would go to "Search".
    const std::string search = answer(backendRequest(
        "planner", {{"task", R"(Search for "desk lamp", then press "Add to cart")"},
                    {"page_tree", R"(<textfield id=0 placeholderValue="Search products"></textfield>)"}}));
    EXPECT_NE(search.find("click(\"Search products\");\ntype(\"desk lamp\");\npress(\"Enter\");"),
              std::string::npos)
        << search;

    // The request is the same as above; only the option differs.
    const std::string handOver = answer(request, {FastAgent::handsOver});
    EXPECT_NE(handOver.find("throw new Error"), std::string::npos) << handOver;
}

// The step agent acts on the numbers of the page it is shown: the fields that do not hold their value
// yet (three at most in one step), then each press alone; a step that failed is tried again, a press
// the page did not answer is pressed again, and when everything is done it stops.
TEST(ModelRules, TheStepAgentActsOnTheNextUndoneClausesByTheirNumbers) {
    // This prompt takes the page under the key "page", while the fast agent's and the verifier's
    // take it under "page_tree".
    const auto next = [](const std::string& task, const std::string& tree, const std::string& history) {
        return answer(
            backendRequest("planner-system2", {{"task", task}, {"page", tree}, {"history", history}}));
    };
    // Changes the first occurrence only. If the text is not there, replace throws, so a change to
    // the form's tree that breaks a test's setup does not go unnoticed.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Name holds its value and is skipped. Notes, the date and the type follow and make three,
    // which ends the step before the tick.
    const std::string first = next(formTask, formTree, "");
    EXPECT_NE(first.find("click(1);\ntype(\"Step-free entrance\");"), std::string::npos) << first;
    EXPECT_NE(first.find("click(2);\ntype(\"03/14/2027\");"), std::string::npos) << first;
    EXPECT_NE(first.find("click(6);\nclick(8);"), std::string::npos) << "the list's entry:\n" << first;
    EXPECT_EQ(first.find("click(0)"), std::string::npos) << "the name is already there:\n" << first;
    EXPECT_EQ(first.find("click(10)"), std::string::npos) << "three values in one step:\n" << first;

    // The date field shows no value of its own: the steps taken say it was set. The notes' step failed.
    const std::string history =
        step(0, first, "Error: Element {textarea} does not take text") +
        step(1, "click(2);\ntype(\"03/14/2027\"); // Visit date \"03/14/2027\"", "success");
    // The list now shows the wanted entry, so the page itself says this clause is done although
    // the step that set it reported an error.
    const std::string listSet = replaced(formTree, R"(title="Visit type" value="Standard")",
                                         R"(title="Visit type" value="Guided tour")");
    // The first step's action holds the markers of all three values, but its outcome contains
    // "error", so none of them counts. Notes is empty and is due again, the date is done by step 1
    // and the type by the page. The tick and the choice bring the step to three.
    const std::string again = next(formTask, listSet, history);
    EXPECT_NE(again.find("click(1);\ntype(\"Step-free entrance\");"), std::string::npos) << again;
    EXPECT_NE(again.find("click(10);"), std::string::npos) << again;
    EXPECT_NE(again.find("click(12);"), std::string::npos) << again;
    EXPECT_EQ(again.find("click(13)"), std::string::npos) << "the press waits for its own step:\n" << again;

    // Everything holds its value (the boxes say so by their 1): the press, alone.
    std::string filled =
        replaced(listSet, "<textarea id=1>", R"(<textarea id=1 value="Step-free entrance">)");
    // The searched text starts with the end of the title, so that it hits this checkbox and not
    // another element whose value is 0.
    filled = replaced(filled, R"(newsletter" value="0")", R"(newsletter" value="1")");
    filled = replaced(filled, R"(title="By phone" value="0")", R"(title="By phone" value="1")");
    // The date field still shows only its label, so the history is needed here as well: without
    // step 1 the date would be typed again.
    const std::string press = next(formTask, filled, history);
    // The closing tag right after the sentence proves that nothing else was put into this step.
    EXPECT_NE(press.find("<explanation>\nI press Book visit.\n</explanation>"), std::string::npos) << press;
    // The comment after the click is what the next call searches for in the history.
    EXPECT_NE(press.find("click(13); // press \"Book visit\""), std::string::npos) << press;

    // The booking shows the values in place of the form: nothing is left to do.
    const std::string booked = "<HTMLcontent><h>Booked</h><p value=\"Name: Grace Hopper\"></p></HTMLcontent>";
    // This page has no numbered elements, so it cannot tell about any clause. The press, clause 6,
    // was taken well, which makes clauses 0 to 5 count as done, and the press is done by its own
    // marker.
    const std::string done =
        next(formTask, booked, history + step(2, "click(13); // press \"Book visit\"", "success"));
    EXPECT_NE(done.find("The task is done.\n</explanation>\n```javascript\nstop();"), std::string::npos)
        << done;

    // A press the page did not answer: the next clause's element is missing, the pressed one still there.
    const std::string stuck =
        next(R"(press "Show hours", then open "Saturday")", R"(<button id=4 title="Show hours"></button>)",
             step(0, "click(4); // press \"Show hours\"", "success"));
    // The press counts as done by its marker, and "Saturday" has no element. The last move is then
    // looked up again, found as number 4 and repeated.
    EXPECT_NE(stuck.find("click(4);"), std::string::npos) << stuck;
}

// The return type decides the form of the reply: with "string" the answer comes in a return
// statement, with "undefined" it would be a summarize call.
TEST(ModelRules, TheSubtaskAgentReturnsWhatItWasAskedToRead) {
    // The heading and the line about Monday compete with the right one, so the test shows that the
    // sentence is chosen by the question's words and not by its place on the page.
    const std::string page =
        R"(<HTMLcontent>Opening hours<h>Opening hours<p value="Opening hours">
</p>
</h><div><p value="Monday: closed.">
</p>
</div><div><p value="On Saturday the museum opens at 10:00.">
</p>
</div></HTMLcontent>)";
    const std::string reply = answer(backendRequest(
        "planner-subtask", {{"task", "tell me when the museum opens on Saturday"},
                            {"return_type", "string"},
                            {"plan_code", R"(subtask("open \"Opening hours\"", "undefined");)"},
                            {"page", page}}));
    // The sentence is returned whole, as a quoted literal, and not cut down to the time.
    EXPECT_NE(reply.find(R"(return "On Saturday the museum opens at 10:00.";)"), std::string::npos) << reply;
}

TEST(ModelRules, ThePlannerGivesTheFormsValuesOneSubtaskAndEachMoveItsOwn) {
    // Six clauses set values and are gathered into one subtask; the press makes the gathered
    // values come out first and then gets its own.
    const std::string plan = answer(backendRequest("planner-high-level", {{"task", formTask}}));
    EXPECT_NE(
        plan.find(
            R"(subtask("Fill in the form: Name \"Grace Hopper\", Notes \"Step-free entrance\", )"
            R"(Visit date \"03/14/2027\", Visit type \"Guided tour\", tick \"Send me the newsletter\", )"
            R"(choose \"By phone\"", "undefined");)"
            "\n"
            R"(subtask("press \"Book visit\"", "undefined");)"),
        std::string::npos)
        << plan;
    // The move returns nothing, while the question asks for a string, which the plan prints so
    // that the answer reaches the output.
    const std::string question = answer(backendRequest(
        "planner-high-level",
        {{"task", R"(Open "Opening hours", then tell me when the museum opens on Saturday)"}}));
    EXPECT_NE(
        question.find("const answer = subtask(\"tell me when the museum opens on Saturday\", \"string\");\n"
                      "console.log(answer);"),
        std::string::npos)
        << question;
}

// The date is asked for as 03/14/2027 and shown as 2027-03-14, so the successes depend on
// comparing dates by their parts and not by their text.
TEST(ModelRules, TheVerifierComparesTheRequestWithThePageItIsShown) {
    struct Case {
        const char* name;
        std::string page;
        std::string returned;
        const char* conclusion;
        const char* explanation;
    };
    const std::string task = R"(Name "Grace Hopper", Visit date "03/14/2027", press "Book visit")";
    // In the last row only the name is absent. The date is on the page, so the explanation lists
    // the name alone.
    const Case cases[] = {
        {"the values in the fields",
         R"(<textfield id=0 title="Name" value="Grace Hopper"><datefield id=1 value="2027-03-14">)", "",
         "success", "shows what was asked"},
        {"the values in the page's text",
         R"(<p value="Name: Grace Hopper"></p><p value="Visit date: 2027-03-14"></p>)", "", "success",
         "shows what was asked"},
        {"an empty field", R"(<textfield id=0 title="Name"><datefield id=1 value="2027-03-14">)", "",
         "failure", "does not show Name \"Grace Hopper\""},
    };
    for (const Case& c : cases) {
        const std::string verdict = answer(backendRequest(
            "verifier", {{"task", task}, {"purpose", "verify_system1_task"}, {"page_tree", c.page}}));
        // The tags are part of the searched text, so the word in the explanation would not be
        // enough to pass.
        EXPECT_NE(verdict.find(std::string("<conclusion>\n") + c.conclusion + "\n</conclusion>"),
                  std::string::npos)
            << c.name << ": " << verdict;
        EXPECT_NE(verdict.find(c.explanation), std::string::npos) << c.name << ": " << verdict;
    }
    // A question is checked against what the agent said or returned, not against the page, which
    // is the same in both calls below.
    const std::string question = "tell me when the museum opens on Saturday";
    // Nothing was returned, said or noted, so the question counts as unanswered.
    EXPECT_NE(answer(backendRequest("verifier",
                                    {{"task", question}, {"purpose", "x"}, {"page_tree", "<p>Hours</p>"}}))
                  .find("failure"),
              std::string::npos);
    // The line in the chat is all that differs, and it turns the verdict to success. Its wording
    // is not compared with the question.
    EXPECT_NE(answer(backendRequest("verifier", {{"task", question},
                                                 {"purpose", "x"},
                                                 {"chat", "assistant: It opens at 10:00."},
                                                 {"page_tree", "<p>Hours</p>"}}))
                  .find("success"),
              std::string::npos);
}

// nextStep and the verifier both rest on this comparison: a difference in case or spacing must not
// make the agent fill a field again.
TEST(ModelRules, ValuesReadAlikeAcrossCaseBlanksAndDateOrder) {
    EXPECT_TRUE(sameValue("Grace  Hopper", "grace hopper"));
    EXPECT_TRUE(sameValue("03/14/2027", "2027-03-14"));
    EXPECT_FALSE(sameValue("03/14/2027", "2027-03-15"));
    EXPECT_FALSE(sameValue("Standard", "Guided tour"));
    // The step agent relies on this result to see an empty text field as not yet filled.
    EXPECT_FALSE(sameValue("", "Grace Hopper"));
}

} // namespace
} // namespace kv::test::stub
