// A question about the page in front, asked in the real program's chat and answered by the user's own
// model (the loopback model server of the errand site), along the single-agent paths: the fast
// agent's program, and the step agent after the fast agent handed over. The chat shows the answer
// once, in a row of its own after the working monologue; the monologue card keeps the agent's
// working; and, in this first run after the program started at its default size, no text is drawn
// outside its row. Screenshots go to the artefacts.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ChatRows.h"
#include "app/shell/testing/ErrandSite.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

const std::string saturdayQuestion = "Tell me when the museum opens on Saturday";
const std::string answerWords = "10:30";
const std::string doneQuestion = "Have I completed your task?";

bool holdsAnswer(const std::string& text) {
    return text.find(answerWords) != std::string::npos;
}

// The texts of each row of the chat's list (the children of the list between its two spacers).
std::vector<std::vector<std::string>> textsByRow(AppDriver& app) {
    std::vector<std::vector<std::string>> rows;
    const auto chat = shown(app, "AXGroup", "Chat");
    if (!chat)
        return rows;
    const auto parts = app.childrenOf(*chat);
    if (parts.size() != 3)
        return rows;
    for (const auto& row : app.childrenOf(parts[1])) {
        std::vector<std::string> texts;
        for (const auto& widget : app.descendantsOf(row))
            if (widget.role == "AXStaticText" && !widget.name.empty())
                texts.push_back(widget.name);
        rows.push_back(std::move(texts));
    }
    return rows;
}

// The texts drawn outside their row (the first run after start once had the monologue card's text
// below its card, under the rows after it), one a line; empty when none is.
std::string textsOutsideTheirRow(AppDriver& app) {
    std::string outside;
    const auto chat = shown(app, "AXGroup", "Chat");
    const auto parts = chat ? app.childrenOf(*chat) : std::vector<FoundWidget>{};
    if (parts.size() != 3)
        return "the chat's list cannot be read";
    for (const auto& row : app.childrenOf(parts[1]))
        for (const auto& text : app.descendantsOf(row)) {
            const auto& f = text.frame;
            const bool drawn = text.role == "AXStaticText" && f.width() > 0 && f.height() > 0;
            if (drawn && !(f.minX() >= row.frame.minX() && f.maxX() <= row.frame.maxX() &&
                           f.minY() >= row.frame.minY() && f.maxY() <= row.frame.maxY()))
                outside += "'" + text.name.substr(0, 60) + "' at y " + std::to_string(int(f.minY())) +
                           " to " + std::to_string(int(f.maxY())) + ", its row at y " +
                           std::to_string(int(row.frame.minY())) + " to " +
                           std::to_string(int(row.frame.maxY())) + "\n";
        }
    return outside;
}

std::string listedByRow(const std::vector<std::vector<std::string>>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += "\n  row " + std::to_string(i) + ":";
        for (const auto& line : rows[i])
            text += " [" + line.substr(0, 80) + "]";
    }
    return text;
}

class ChatAnswerDesktopTest : public ::testing::TestWithParam<AgentPath> {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(setAccessibilitySwitch(true));
    }

    ErrandSite site_;
};

TEST_P(ChatAnswerDesktopTest, APageAnswerIsShownOnceInARowOfItsOwn) {
    const AgentPath path = GetParam();
    StubServer model(modelServerOptions(path, "answer-model-requests.jsonl"));
    UsersModelMachine machine(model, UsersModel{}, pathSettings(path));
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, site_.url("museum-hours.html")));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Opening hours", 15s)) << app->describeTree();
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, saturdayQuestion));
    ASSERT_TRUE(sessionResult(*app, saturdayQuestion, 180s))
        << "the run did not end: " << listed(chatRows(*app, saturdayQuestion));

    // The run has ended once the chat asks whether the task was done; the answer comes before.
    std::vector<std::vector<std::string>> rows;
    const bool asked = eventually(
        [&] {
            rows = textsByRow(*app);
            return std::ranges::any_of(rows, [](const auto& texts) {
                return std::ranges::find(texts, doneQuestion) != texts.end();
            });
        },
        30s, 250ms);
    app->screenshot(std::string(pathName(path)) + "-answered");
    ASSERT_TRUE(asked) << "the chat reads:" << listedByRow(rows);
    EXPECT_EQ(textsOutsideTheirRow(*app), "");

    std::vector<std::size_t> answerRows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        answerRows.insert(answerRows.end(), std::ranges::count_if(rows[i], holdsAnswer), i);
    ASSERT_EQ(answerRows.size(), 1u) << "the answer is not shown once; the chat reads:" << listedByRow(rows);
    const auto& answerRow = rows[answerRows.front()];
    EXPECT_EQ(std::ranges::count(answerRow, std::string("Working monologue")), 0)
        << "the answer is shown in the working monologue's card; the chat reads:" << listedByRow(rows);
    const auto monologue = std::ranges::find_if(rows, [](const auto& texts) {
        return std::ranges::find(texts, std::string("Working monologue")) != texts.end();
    });
    ASSERT_NE(monologue, rows.end()) << "no working monologue; the chat reads:" << listedByRow(rows);
    EXPECT_LT(std::size_t(monologue - rows.begin()), answerRows.front())
        << "the answer comes before the working monologue; the chat reads:" << listedByRow(rows);
}

INSTANTIATE_TEST_SUITE_P(SingleAgentPaths, ChatAnswerDesktopTest,
                         ::testing::Values(AgentPath::fastAgent, AgentPath::stepAgent),
                         [](const ::testing::TestParamInfo<AgentPath>& info) {
                             return info.param == AgentPath::fastAgent ? "FastAgent" : "StepAgent";
                         });

} // namespace
} // namespace kv::test
