// The errands a user most asks of the agent, in the real program with real input into the chat, on
// the errands fixture site, planned by the user's own model: the loopback model server whose rule
// table answers every prompt in its own format as a competent model would. Each errand goes along
// each agent path (the fast agent's program, the step agent after the fast agent gave up, the
// planner's subtasks) and ends with every value asked for in the page, read from what the page
// itself reports. An errand that cannot be done, and a model server that stops in the middle, end
// with a message in the chat that says what failed, never with the question whether the task was
// done. Each run adds a row (errand, path, outcome, seconds, model requests) to the artefacts'
// errands.tsv.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ChatRows.h"
#include "app/shell/testing/ErrandSite.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/stub_backend/model/ModelRules.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string completedQuestion = "Have I completed your task?";

struct Errand {
    std::size_t task; // in errandTasks()
    // The model requests the errand may take at most on the single-agent paths; 0: not counted.
    std::size_t requestLimit = 0;
    // On the fast agent's path: the steps the step agent may take after it (none when the errand stays
    // on the page the fast agent's program reads); unset: not counted.
    std::optional<std::size_t> stepsAfterFastAgent;
    // Checks what the page reports (and the chat's rows) once the session ended.
    std::function<void(const ErrandSite&, const std::vector<std::string>&)> check;
};

std::string field(const std::optional<json>& record, const char* key) {
    return record && record->contains(key) ? (*record)[key].dump() : std::string("(none)");
}

const std::array<Errand, 4> errands{{
    {0, 0, 0,
     [](const ErrandSite& site, const std::vector<std::string>&) {
         const auto visit = site.lastRecord("visit");
         ASSERT_TRUE(visit) << "the form reported no value";
         EXPECT_EQ(field(visit, "name"), "\"Grace Hopper\"");
         EXPECT_EQ(field(visit, "notes"), "\"Step-free entrance\"");
         EXPECT_EQ(field(visit, "date"), "\"2027-03-14\"");
         EXPECT_EQ(field(visit, "type"), "\"Guided tour\"");
         EXPECT_EQ(field(visit, "newsletter"), "true");
         EXPECT_EQ(field(visit, "contact"), "\"By phone\"");
         EXPECT_EQ(field(visit, "booked"), "true");
     }},
    {1, 8, std::nullopt,
     [](const ErrandSite& site, const std::vector<std::string>&) {
         const auto cart = site.lastRecord("cart");
         EXPECT_EQ(field(cart, "item"), "\"Brass desk lamp\"");
         EXPECT_EQ(field(cart, "count"), "1") << "the lamp went into the cart once";
     }},
    {2, 0, std::nullopt,
     [](const ErrandSite& site, const std::vector<std::string>&) {
         const auto order = site.lastRecord("checkout");
         EXPECT_EQ(field(order, "address"), "\"12 Harbour Street\"");
         EXPECT_EQ(field(order, "city"), "\"Portsmouth\"");
         EXPECT_EQ(field(order, "delivery"), "\"Express delivery\"");
         EXPECT_EQ(field(order, "placed"), "true");
     }},
    {3, 8, std::nullopt,
     [](const ErrandSite&, const std::vector<std::string>& rows) {
         EXPECT_TRUE(std::ranges::any_of(
             rows, [](const std::string& row) { return row.find("10:30") != std::string::npos; }))
             << "no answer in the chat:" << listed(rows);
     }},
}};

// One row of the table in the artefacts.
void addRow(const std::string& errand, AgentPath path, bool passed, double seconds, const StubServer& model) {
    std::ofstream out(artefactDir() / "errands.tsv", std::ios::app);
    out << errand << '\t' << pathName(path) << '\t' << (passed ? "pass" : "FAIL") << '\t'
        << int(seconds + 0.5) << '\t' << modelRequests(model);
    for (const char* kind : {"fast agent", "step agent", "planner", "subtask agent", "verifier",
                             "page question", "concise answer", "paraphrase", "other"})
        if (const auto count = modelRequests(model, kind))
            out << '\t' << kind << ' ' << count;
    out << '\n';
}

// What the model server said in its answers: the rows of the chat that are the model's own words.
std::set<std::string> modelWords(const StubServer& model, AgentPath path) {
    stub::ModelOptions options;
    if (path == AgentPath::stepAgent)
        options.fastAgent = stub::FastAgent::handsOver;
    std::set<std::string> said;
    for (const auto& request : model.requests()) {
        if (!request.contains("json"))
            continue;
        const std::string answer = stub::modelAnswer(request["json"], options);
        said.insert(answer);
        const auto start = answer.find("<explanation>\n");
        const auto end = answer.find("\n</explanation>");
        if (start != std::string::npos && end != std::string::npos)
            said.insert(answer.substr(start + 14, end - start - 14));
    }
    return said;
}

std::string kindsSoFar(const StubServer& model) {
    std::string text;
    for (const char* kind :
         {"fast agent", "step agent", "planner", "subtask agent", "verifier", "paraphrase"})
        text += std::string(" ") + kind + ": " + std::to_string(modelRequests(model, kind)) + ";";
    return text;
}

class ErrandsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(setAccessibilitySwitch(true));
    }

    // Starts the program with the model server of this path and opens the page, signed in.
    void start(AgentPath path, const std::string& page, const std::string& title, const std::string& record) {
        model_.emplace(modelServerOptions(path, record));
        machine_ = std::make_unique<UsersModelMachine>(*model_, UsersModel{}, pathSettings(path));
        app_ = machine_->start();
        ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app_));
        ASSERT_NO_FATAL_FAILURE(openAddress(*app_, site_.url(page)));
        ASSERT_TRUE(shown(*app_, "AXStaticText", title, 15s)) << app_->describeTree();
        model_->reset();
    }

    ErrandSite site_;
    std::optional<StubServer> model_;
    std::unique_ptr<UsersModelMachine> machine_;
    std::unique_ptr<AppDriver> app_;
};

class ErrandAlongAPath : public ErrandsDesktopTest,
                         public ::testing::WithParamInterface<std::tuple<std::size_t, AgentPath>> {};

TEST_P(ErrandAlongAPath, EndsWithEveryValueAskedForInThePage) {
    const Errand& errand = errands[std::get<0>(GetParam())];
    const ErrandTask& task = errandTasks()[errand.task];
    const AgentPath path = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(path, task.page, task.title, "errand-model-requests.jsonl"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(sendTask(*app_, task.task));
    const auto result = sessionResult(*app_, task.task, 180s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    const std::size_t requests = modelRequests(*model_);
    std::vector<std::string> rows = chatRows(*app_, task.task);
    app_->screenshot(task.name + "-" + std::string(pathName(path)));
    EXPECT_TRUE(result) << "the run did not end in 3 minutes; the model was asked" << kindsSoFar(*model_)
                        << "\nthe chat reads:" << listed(rows);
    errand.check(site_, rows);
    if (errand.requestLimit && path != AgentPath::subtasks) {
        EXPECT_LE(requests, errand.requestLimit) << "the model was asked" << kindsSoFar(*model_);
    }
    if (errand.stepsAfterFastAgent && path == AgentPath::fastAgent) {
        EXPECT_LE(modelRequests(*model_, "step agent"), *errand.stepsAfterFastAgent)
            << "the fast agent's program did not do the errand on its page; the model was asked"
            << kindsSoFar(*model_);
    }
    addRow(task.name, path, result && !HasFailure(), seconds, *model_);
}

std::string errandName(const ::testing::TestParamInfo<std::tuple<std::size_t, AgentPath>>& info) {
    const auto path = std::get<1>(info.param);
    const char* suffix = path == AgentPath::fastAgent   ? "FastAgent"
                         : path == AgentPath::stepAgent ? "StepAgent"
                                                        : "Subtasks";
    return errandTasks()[errands[std::get<0>(info.param)].task].name + "_" + suffix;
}

INSTANTIATE_TEST_SUITE_P(Errands, ErrandAlongAPath,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u),
                                            ::testing::Values(AgentPath::fastAgent, AgentPath::stepAgent,
                                                              AgentPath::subtasks)),
                         errandName);

// Errands the page does not let happen: a field that throws away what is typed, a button that does
// nothing. The run ends within a bounded number of steps, and the chat says, in the program's own
// words (not the model's), what failed.
struct Impossible {
    std::string name;
    std::string task;
    std::vector<std::string> failing; // one of them is named in the program's message
};

const std::array<Impossible, 2> impossible{{
    {"RefusingField", R"(Name "Ada Lovelace", then press "Send")", {"Name"}},
    {"DeadButton",
     R"(Press "Show opening hours", then open "Saturday hours")",
     {"Show opening hours", "Saturday hours"}},
}};

class ImpossibleErrand : public ErrandsDesktopTest,
                         public ::testing::WithParamInterface<std::tuple<std::size_t, AgentPath>> {};

TEST_P(ImpossibleErrand, EndsInBoundedStepsSayingWhatFailed) {
    const Impossible& errand = impossible[std::get<0>(GetParam())];
    const AgentPath path = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(start(path, "stuck.html", "Front desk", "impossible-model-requests.jsonl"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(sendTask(*app_, errand.task));
    const auto result = sessionResult(*app_, errand.task, 240s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::vector<std::string> rows;
    const std::set<std::string> modelSaid = modelWords(*model_, path);
    const auto programSays = [&](const std::string& row) {
        return row != errand.task && !modelSaid.contains(row) &&
               std::ranges::any_of(errand.failing, [&](const std::string& word) {
                   return row.find(word) != std::string::npos;
               });
    };
    const bool named = eventually(
        [&] {
            rows = chatRows(*app_, errand.task);
            return std::ranges::any_of(rows, programSays);
        },
        result ? 20s : 0s, 500ms);
    app_->screenshot(errand.name + "-" + std::string(pathName(path)));
    EXPECT_TRUE(result) << "the run did not end in 4 minutes; the model was asked" << kindsSoFar(*model_);
    const std::size_t steps = modelRequests(*model_, "step agent") + modelRequests(*model_, "subtask agent");
    EXPECT_LE(steps, 12u) << "steps went on while nothing changed:" << kindsSoFar(*model_);
    EXPECT_TRUE(named) << "no message of the program names what failed; the chat reads:" << listed(rows);
    EXPECT_EQ(std::ranges::count(rows, completedQuestion), 0) << "the chat reads:" << listed(rows);
    addRow(errand.name, path, result && !HasFailure(), seconds, *model_);
}

std::string impossibleName(const ::testing::TestParamInfo<std::tuple<std::size_t, AgentPath>>& info) {
    return impossible[std::get<0>(info.param)].name + "_" +
           (std::get<1>(info.param) == AgentPath::fastAgent ? "FastAgent" : "Subtasks");
}

INSTANTIATE_TEST_SUITE_P(Errands, ImpossibleErrand,
                         ::testing::Combine(::testing::Values(0u, 1u),
                                            ::testing::Values(AgentPath::fastAgent, AgentPath::subtasks)),
                         impossibleName);

// The model server stops while the form is half filled: after the fast agent's program began (its
// verdict then cannot be had) or after the step agent's first step. The run ends with the cause and
// the button to the model's settings.
class ModelServerStops : public ErrandsDesktopTest, public ::testing::WithParamInterface<AgentPath> {};

TEST_P(ModelServerStops, EndsWithTheCauseAndTheSettingsButton) {
    const AgentPath path = GetParam();
    const ErrandTask& errand = errandTasks()[0];
    ASSERT_NO_FATAL_FAILURE(start(path, errand.page, errand.title, "stopped-model-requests.jsonl"));
    ASSERT_NO_FATAL_FAILURE(sendTask(*app_, errand.task));
    // The page reports its first value: the agent is at work on it.
    ASSERT_TRUE(eventually([&] { return site_.lastRecord("visit").has_value(); }, 120s, 100ms))
        << "the agent never touched the form; the model was asked" << kindsSoFar(*model_);
    model_.reset();
    const auto result = sessionResult(*app_, errand.task, 120s);
    EXPECT_TRUE(result) << "the run did not end after its model server stopped";
    const auto settings = shown(*app_, "AXButton", "Open Model Settings", 20s);
    const auto rows = chatRows(*app_, errand.task);
    app_->screenshot(std::string("model-stopped-") + std::string(pathName(path)));
    EXPECT_TRUE(settings) << "no button to the model's settings; the chat reads:" << listed(rows);
    EXPECT_EQ(std::ranges::count(rows, completedQuestion), 0) << "the chat reads:" << listed(rows);
}

INSTANTIATE_TEST_SUITE_P(Errands, ModelServerStops,
                         ::testing::Values(AgentPath::fastAgent, AgentPath::stepAgent), [](const auto& info) {
                             return info.param == AgentPath::fastAgent ? std::string("FastAgent")
                                                                       : std::string("StepAgent");
                         });

} // namespace
} // namespace kv::test
