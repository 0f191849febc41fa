// The batch-test panel as an internal user meets it in the real program: the Develop menu's batch
// item shows the panel beside a loopback page; "Reload" lists the stub back end's stored examples
// (entries without a query or a code left out); picking one puts its fenced code into the editor;
// "Run" runs that program in the page and shows the query above the tab's chat; "codeGen (S0)"
// puts the planner's code into the editor and "Update code" stores it, fenced, under the example's
// query.

#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

nlohmann::json batchRoutes() {
    std::ifstream in(sourceDir() / "tests/stub_backend/scenarios/devtools/batch-tests.json");
    return nlohmann::json::parse(in)["routes"];
}

std::optional<nlohmann::json> lastBody(const StubServer& stub, const std::string& path) {
    std::optional<nlohmann::json> body;
    for (const auto& seen : stub.requests())
        if (seen.value("path", "") == path && seen.contains("json"))
            body = seen["json"];
    return body;
}

// The panel's "Reload", below the sidebar's top bar whose page reload button has the same name.
std::optional<FoundWidget> panelReload(AppDriver& app) {
    std::optional<FoundWidget> lowest;
    eventually(
        [&] {
            const auto buttons = app.findAll("AXButton", "Reload", Presence::onScreen);
            for (const auto& button : buttons)
                if (!lowest || button.frame.minY() > lowest->frame.minY())
                    lowest = button;
            return buttons.size() >= 2;
        },
        10s);
    return lowest;
}

class BatchTestDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(BatchTestDesktopTest, AnInternalUserRunsAStoredExampleRegeneratesItsCodeAndStoresIt) {
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}}, batchRoutes());
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    ASSERT_TRUE(app->process().waitForEvent({{"event", "menus"}, {"internal", true}}));
    openAddress(*app, machine.stub.url("/pages/go.html"));

    auto develop = app->find("AXMenuBarItem", "Develop", 10s);
    ASSERT_TRUE(develop) << app->describeTree();
    ASSERT_TRUE(app->click(*develop));
    auto item = shown(*app, "AXMenuItem", "Open BatchTest View", 10s);
    ASSERT_TRUE(item) << app->describeTree();
    ASSERT_TRUE(app->click(*item));

    auto reload = panelReload(*app);
    ASSERT_TRUE(reload) << app->describeTree();
    ASSERT_TRUE(app->click(*reload));
    auto example = shown(*app, "AXButton", "Press Go on the page", 10s);
    ASSERT_TRUE(example) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Read the page aloud", 2s));
    EXPECT_FALSE(app->find("AXButton", "An entry without code", 0ms)) << "an entry without code is listed";

    ASSERT_TRUE(app->click(*example));
    auto editor = shown(*app, "AXTextArea", "Agent code", 5s);
    ASSERT_TRUE(editor) << app->describeTree();
    const std::string picked =
        "click(\"Go\");\n\nconsole.log(pageContent().includes(\"Done: 42\") ? \"the page says "
        "Done: 42\" : \"the page is unchanged\");";
    EXPECT_TRUE(eventually([&] { return app->text(*editor, "AXValue") == picked; }, 5s))
        << app->text(*editor, "AXValue").value_or("?");
    app->screenshot("batch-examples");

    auto run = shown(*app, "AXButton", "Run", 5s);
    ASSERT_TRUE(run);
    ASSERT_TRUE(app->click(*run));
    // The list gives way to the query above the tab's chat, where the program reports what the page
    // shows after its click on Go.
    EXPECT_TRUE(shown(*app, "AXButton", "show all entries", 5s)) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "Press Go on the page", 5s)) << app->describeTree();
    EXPECT_TRUE(app->find("AXStaticText", "the page says Done: 42", 20s)) << app->describeTree();
    app->screenshot("batch-run");

    auto codeGen = shown(*app, "AXButton", "codeGen (S0)", 5s);
    ASSERT_TRUE(codeGen);
    ASSERT_TRUE(app->click(*codeGen));
    const std::string generated = "click(\"Go\");\nconsole.log(\"generated\");";
    editor = shown(*app, "AXTextArea", "Agent code", 5s);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(eventually([&] { return app->text(*editor, "AXValue") == generated; }, 10s))
        << app->text(*editor, "AXValue").value_or("?");
    const auto planned = lastBody(machine.stub, "/v1/planner");
    ASSERT_TRUE(planned);
    EXPECT_EQ((*planned)["user_input"], "Press Go on the page");
    EXPECT_EQ((*planned)["agentType"], "S0_planner");

    auto update = shown(*app, "AXButton", "Update code", 5s);
    ASSERT_TRUE(update);
    // At the side panel's default width the buttons wrap rather than run past the panel's edge.
    EXPECT_LE(update->frame.maxX(), editor->frame.maxX() + 1) << app->describeTree();
    ASSERT_TRUE(app->click(*update));
    ASSERT_TRUE(
        eventually([&] { return machine.requestsTo("/staging/codeGen_test/example_rag/update") == 1; }, 10s));
    const auto stored = lastBody(machine.stub, "/staging/codeGen_test/example_rag/update");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["query"], "Press Go on the page");
    EXPECT_EQ((*stored)["code"], "```\n" + generated + "\n```");
    EXPECT_EQ((*stored)["type"], "RAG_examples");
    app->screenshot("batch-updated");
}

} // namespace
} // namespace kv::test
