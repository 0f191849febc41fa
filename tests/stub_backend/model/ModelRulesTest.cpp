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

const std::string formTask =
    R"(Fill in the visit form: Name "Grace Hopper", Notes "Step-free entrance", )"
    R"(Visit date "03/14/2027", Visit type "Guided tour", tick "Send me the newsletter", )"
    R"(choose "By phone", then press "Book visit")";

// The visit form as the step agent's page tree shows it, the name already filled.
const std::string formTree = R"(<webarea title="Visit">
<heading>Book a visit</heading>
<textfield id=0 title="Name" value="Grace Hopper">
</textfield>
<textarea id=1 title="Notes">
</textarea>
<datefield id=2 title="Visit date">
</datefield>
<combobox id=3 title="Visit type" value="Standard">
</combobox>
<checkbox id=4 title="Send me the newsletter">
</checkbox>
<radiobutton id=5 title="By e-mail">
</radiobutton>
<radiobutton id=6 title="By phone">
</radiobutton>
<button id=7 title="Book visit">
</button>
</webarea>)";

// A request to the model with the back end's prompt `name` filled with these values (others empty).
Json backendRequest(const std::string& name, std::map<std::string, std::string> values) {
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
    const auto prompt = backend::PromptLibrary(backend::PromptLibrary::defaultFolder()).render(name, values);
    EXPECT_TRUE(prompt) << prompt.error();
    if (!prompt)
        return Json::object();
    return {{"model", "local-model"},
            {"messages",
             {{{"role", "system"}, {"content", prompt->system}},
              {{"role", "user"},
               {"content",
                {{{"type", "text"}, {"text", prompt->user}},
                 {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA=="}}}}}}}}}};
}

Json userRequest(const std::string& text) {
    return {{"model", "gpt-4o-mini"}, {"messages", {{{"role", "user"}, {"content", text}}}}};
}

std::string answer(const Json& request, ModelOptions options = {}) {
    return modelAnswer(request, options);
}

// The history block of one step the way the step agents write it.
std::string step(int n, const std::string& action, const std::string& outcome) {
    const auto i = std::to_string(n);
    return "<step " + i + ">\n<action>\n" + action + "\n</action>\n<outcome>\n" + outcome +
           "\n</outcome>\n</step " + i + ">\n";
}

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

TEST(ModelRules, EachPromptOfTheProgramFindsItsRule) {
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
        {userRequest("Suggest three follow-up questions."), "other"},
    };
    for (const auto& [request, kind] : cases) {
        std::string text;
        for (const auto& message : request["messages"])
            text += message["content"].is_string() ? message["content"].get<std::string>()
                                                   : message["content"][0]["text"].get<std::string>();
        EXPECT_EQ(promptKind(text), kind);
    }
    EXPECT_EQ(answer(userRequest("Suggest three follow-up questions.")), "[]");
}

TEST(ModelRules, TheFastAgentWritesOneProgramForEveryClauseOrHandsOver) {
    const Json request = backendRequest("planner", {{"task", formTask}, {"page_tree", formTree}});
    const std::string program = answer(request);
    EXPECT_TRUE(program.starts_with("<explanation>\nI fill in Name.")) << program;
    for (const std::string line :
         {R"(click("Name");)", R"(type("Grace Hopper");)", R"(click("Visit date");)",
          R"(type("03/14/2027");)", R"(click("Visit type");)", R"(type("Guided tour");)",
          R"(click("Send me the newsletter");)", R"(click("By phone");)", R"(click("Book visit");)"})
        EXPECT_NE(program.find(line), std::string::npos) << line << " in\n" << program;
    EXPECT_LT(program.find(R"(click("By phone"))"), program.find(R"(click("Book visit"))"));

    const std::string search = answer(backendRequest(
        "planner", {{"task", R"(Search for "desk lamp", then press "Add to cart")"},
                    {"page_tree", R"(<textfield id=0 placeholderValue="Search products"></textfield>)"}}));
    EXPECT_NE(search.find("click(\"Search products\");\ntype(\"desk lamp\");\npress(\"Enter\");"),
              std::string::npos)
        << search;

    const std::string handOver = answer(request, {FastAgent::handsOver});
    EXPECT_NE(handOver.find("throw new Error"), std::string::npos) << handOver;
}

// The step agent acts on the numbers of the page it is shown: the fields that do not hold their value
// yet (three at most in one step), then each press alone; a step that failed is tried again, a press
// the page did not answer is pressed again, and when everything is done it stops.
TEST(ModelRules, TheStepAgentActsOnTheNextUndoneClausesByTheirNumbers) {
    const auto next = [](const std::string& task, const std::string& tree, const std::string& history) {
        return answer(
            backendRequest("planner-system2", {{"task", task}, {"page", tree}, {"history", history}}));
    };
    const std::string first = next(formTask, formTree, "");
    EXPECT_NE(first.find("click(1);\ntype(\"Step-free entrance\");"), std::string::npos) << first;
    EXPECT_NE(first.find("click(2);\ntype(\"03/14/2027\");"), std::string::npos) << first;
    EXPECT_NE(first.find("click(3);\ntype(\"Guided tour\");"), std::string::npos) << first;
    EXPECT_EQ(first.find("click(0)"), std::string::npos) << "the name is already there:\n" << first;
    EXPECT_EQ(first.find("click(4)"), std::string::npos) << "three values in one step:\n" << first;

    // The list and the date show no value; the steps taken say they were set, the notes' step failed.
    const std::string history =
        step(0, first, "Error: Element {textarea} does not take text") +
        step(1, "click(2);\ntype(\"03/14/2027\"); // Visit date \"03/14/2027\"", "success");
    std::string tree = formTree;
    tree.replace(tree.find("title=\"Visit type\" value=\"Standard\""), 35,
                 "title=\"Visit type\" value=\"Guided tour\"");
    const std::string again = next(formTask, tree, history);
    EXPECT_NE(again.find("click(1);\ntype(\"Step-free entrance\");"), std::string::npos) << again;
    EXPECT_NE(again.find("click(4);"), std::string::npos) << again;
    EXPECT_NE(again.find("click(6);"), std::string::npos) << again;
    EXPECT_EQ(again.find("click(7)"), std::string::npos) << "the press waits for its own step:\n" << again;

    const std::string values =
        step(2,
             "click(1); // Notes \"Step-free entrance\"\nclick(4); // tick \"Send me the "
             "newsletter\"\nclick(6); // choose \"By phone\"",
             "");
    tree.replace(tree.find("<textarea id=1 title=\"Notes\">"), 29,
                 "<textarea id=1 title=\"Notes\" value=\"Step-free entrance\">");
    const std::string press = next(formTask, tree, history + values);
    EXPECT_NE(press.find("click(7); // press \"Book visit\""), std::string::npos) << press;

    const std::string booked =
        "<webarea><heading>Booked</heading><statictext>Name: Grace Hopper</statictext>";
    const std::string done =
        next(formTask, booked, history + values + step(3, "click(7); // press \"Book visit\"", "success"));
    EXPECT_NE(done.find("The task is done.\n</explanation>\n```javascript\nstop();"), std::string::npos)
        << done;

    // A press the page did not answer: the next clause's element is missing, the pressed one still there.
    const std::string twoLinks = R"(press "Show hours", then open "Saturday")";
    const std::string stuck = next(twoLinks, R"(<button id=4 title="Show hours"></button>)",
                                   step(0, "click(4); // press \"Show hours\"", "success"));
    EXPECT_NE(stuck.find("click(4);"), std::string::npos) << stuck;
}

TEST(ModelRules, TheSubtaskAgentReturnsWhatItWasAskedToRead) {
    const std::string page =
        "<webarea><heading>Opening hours</heading><statictext>Monday closed.</statictext>"
        "<statictext>On Saturday the museum opens at 10:00.</statictext></webarea>";
    const std::string reply = answer(backendRequest(
        "planner-subtask", {{"task", "tell me when the museum opens on Saturday"},
                            {"return_type", "string"},
                            {"plan_code", R"(subtask("open \"Opening hours\"", "undefined");)"},
                            {"page", page}}));
    EXPECT_NE(reply.find(R"(return "On Saturday the museum opens at 10:00.";)"), std::string::npos) << reply;
}

TEST(ModelRules, ThePlannerGivesTheFormsValuesOneSubtaskAndEachMoveItsOwn) {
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
    const std::string question = answer(backendRequest(
        "planner-high-level",
        {{"task", R"(Open "Opening hours", then tell me when the museum opens on Saturday)"}}));
    EXPECT_NE(
        question.find("const answer = subtask(\"tell me when the museum opens on Saturday\", \"string\");\n"
                      "console.log(answer);"),
        std::string::npos)
        << question;
}

TEST(ModelRules, TheVerifierComparesTheRequestWithThePageItIsShown) {
    struct Case {
        const char* name;
        std::string page;
        std::string returned;
        const char* conclusion;
        const char* explanation;
    };
    const std::string task = R"(Name "Grace Hopper", Visit date "03/14/2027", press "Book visit")";
    const Case cases[] = {
        {"the values in the fields",
         R"(<textfield id=0 title="Name" value="Grace Hopper"><datefield id=1 value="2027-03-14">)", "",
         "success", "shows what was asked"},
        {"the values in the page's text", "<statictext>Name: Grace Hopper. Date: 03/14/2027</statictext>", "",
         "success", "shows what was asked"},
        {"an empty field", R"(<textfield id=0 title="Name"><datefield id=1 value="2027-03-14">)", "",
         "failure", "does not show Name \"Grace Hopper\""},
    };
    for (const Case& c : cases) {
        const std::string verdict = answer(backendRequest(
            "verifier", {{"task", task}, {"purpose", "verify_system1_task"}, {"page_tree", c.page}}));
        EXPECT_NE(verdict.find(std::string("<conclusion>\n") + c.conclusion + "\n</conclusion>"),
                  std::string::npos)
            << c.name << ": " << verdict;
        EXPECT_NE(verdict.find(c.explanation), std::string::npos) << c.name << ": " << verdict;
    }
    const std::string question = "tell me when the museum opens on Saturday";
    EXPECT_NE(answer(backendRequest("verifier",
                                    {{"task", question}, {"purpose", "x"}, {"page_tree", "<p>Hours</p>"}}))
                  .find("failure"),
              std::string::npos);
    EXPECT_NE(answer(backendRequest("verifier", {{"task", question},
                                                 {"purpose", "x"},
                                                 {"chat", "assistant: It opens at 10:00."},
                                                 {"page_tree", "<p>Hours</p>"}}))
                  .find("success"),
              std::string::npos);
}

TEST(ModelRules, ValuesReadAlikeAcrossCaseBlanksAndDateOrder) {
    EXPECT_TRUE(sameValue("Grace  Hopper", "grace hopper"));
    EXPECT_TRUE(sameValue("03/14/2027", "2027-03-14"));
    EXPECT_FALSE(sameValue("03/14/2027", "2027-03-15"));
    EXPECT_FALSE(sameValue("Standard", "Guided tour"));
    EXPECT_FALSE(sameValue("", "Grace Hopper"));
}

} // namespace
} // namespace kv::test::stub
