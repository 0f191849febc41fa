/*
 * Drives the planner against a scripted model and checks both what it returns and the exact
 * requests it sends. Each test builds a PlannerFixture with its own temporary cache, sets a rule
 * that maps a request to a reply, and then reads the recorded requests back. Message counts show
 * what a conversation remembers, and request counts show when a cached answer replaced a model
 * call.
 */
#include "agent/Experimental/Planner.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/testing/ScriptedModel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using testing::ScriptedModel;

// The nodes have no \"edges\" key, which the default chain structure does not need; the queue is
// then a, b, c.
const std::string threeNodes =
    "<json>{\"nodes\": [{\"name\": \"a\", \"info\": \"A\"}, {\"name\": \"b\", \"info\": "
    "\"B\"}, {\"name\": \"c\", \"info\": \"C\"}]}</json>";

// Tells planning requests from the others by the start of their system prompt, so rules and
// filters do not depend on the order of calls.
bool isPlanning(const ScriptedModel::Request& r) {
    return r.system.starts_with("You are a planning agent");
}

// The planner keeps a reference to the agent, so it is declared last and destroyed first, while
// the agent, services and cache folder still exist.
struct PlannerFixture {
    kv::test::TempDir cache;
    testing::ServicesFixture fixture;
    Agent agent{Agent::Options{.ownController = OwnController::none}};
    std::unique_ptr<Planner> planner;

    explicit PlannerFixture(PlannerOptions options = {}) {
        // A default rule that tests may replace after construction; building the planner sends no
        // request, so the replacement covers every call.
        fixture.model.rule = [](const ScriptedModel::Request& r) {
            return isPlanning(r) ? threeNodes : "answer";
        };
        planner = std::make_unique<Planner>(agent, fixture.services(cache.path(), testing::bytesEmbedding()),
                                            std::make_shared<GroundingAgent>(), options);
    }
};

// An absent argument leaves its key out altogether, which is a different input from a key with an
// empty text.
InfoDictionary observation(std::optional<std::string> tree, std::optional<std::string> screenshot) {
    InfoDictionary o = InfoDictionary::object();
    if (tree)
        o["accessibility_tree"] = *tree;
    if (screenshot)
        o["screenshot"] = *screenshot;
    return o;
}

std::vector<std::string> optionNames(const std::vector<Option>& options) {
    std::vector<std::string> out;
    for (const auto& o : options)
        out.push_back(o.name);
    return out;
}

TEST(PlannerTest, FirstTurnPreparesThePromptAndSecondTurnCarriesFeedback) {
    PlannerFixture f;
    auto [info, queue] = f.planner->get_action_queue("Open the file", observation("TREE", "iVBORw0KGgo"), "");
    EXPECT_EQ(optionNames(queue), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(f.planner->search_query, "How to Open the file");
    EXPECT_EQ(f.planner->turn_count, 1);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"search_query", "dag", "num_input_tokens_plan",
                                              "num_output_tokens_plan", "goal_plan_cost"}));
    EXPECT_EQ(info["dag"], threeNodes);

    // One request in total: with web retrieval and fusion off, the first turn asks the model just
    // for the plan.
    auto first = f.fixture.model.requests();
    ASSERT_EQ(first.size(), 1u);
    const std::string system = first[0].system;
    EXPECT_NE(system.find("the following task: Open the file. "), std::string::npos);
    EXPECT_NE(system.find("**Web search result**:\nNone\n"), std::string::npos);
    // The cache folder is new, so no stored task exists and both the task and its experience read
    // None.
    EXPECT_NE(system.find("Similar task: None\nSimilar experience: None"), std::string::npos);
    EXPECT_EQ(system.find("TASK_DESCRIPTION"), std::string::npos);
    EXPECT_EQ(system.find("RETRIEVED_KNOWLEDGE"), std::string::npos);
    EXPECT_EQ(first[0].last, "Accessibility Tree: TREE\nThe clipboard contains: copied.\nThe current open "
                             "applications are {[\"Files\"]}.\n");
    EXPECT_TRUE(first[0].image);

    f.planner->get_action_queue("Open the file", observation("TREE2", std::nullopt), "step b failed");
    auto second = f.fixture.model.requests();
    ASSERT_EQ(second.size(), 2u);
    // An unchanged system prompt shows that the second turn did not repeat the knowledge step.
    EXPECT_EQ(second[1].system, system);
    EXPECT_EQ(second[1].messages, 4u); // system, first observation, first plan, this observation
    EXPECT_EQ(second[1].last,
              "Accessibility Tree: TREE2\nThe clipboard contains: copied.\nThe current open "
              "applications are {[\"Files\"]}.\n Previous plan failed at step: step b failed");
    // The second observation has no screenshot, and the first turn's image must not be attached to
    // it again.
    EXPECT_FALSE(second[1].image);
    EXPECT_EQ(f.planner->turn_count, 2);
}

TEST(PlannerTest, MissingObservationPartsAndEmptyClipboard) {
    PlannerFixture f;
    // The planner already exists at this point, so the test also shows that clipboard and
    // applications are read at planning time and not copied at construction.
    f.fixture.clipboard.clear();
    f.fixture.applications.clear();
    f.planner->get_action_queue("Task", InfoDictionary::object(), "");
    const auto requests = f.fixture.model.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].last,
              "Accessibility Tree: \nThe clipboard contains: .\nThe current open applications are "
              "{[]}.\n");
    EXPECT_FALSE(requests[0].image);
    EXPECT_TRUE(f.fixture.printed("WARNING: initial_observation {} does not contain an accessibility tree."));
}

TEST(PlannerTest, PlanShapes) {
    // The nodes are listed a, b while the edge runs from b to a, so the same reply gives a
    // different queue for each structure.
    const std::string graph =
        "<json>{\"nodes\": [{\"name\": \"a\", \"info\": \"\"}, {\"name\": \"b\", \"info\": "
        "\"\"}], \"edges\": [[{\"name\": \"b\", \"info\": \"\"}, {\"name\": \"a\", \"info\": "
        "\"\"}]]}</json>";
    struct Case {
        std::string name;
        PlanDependencyStructure structure;
        std::string reply;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"chain keeps the listed order", PlanDependencyStructure::line, graph, {"a", "b"}},
        {"graph follows its edges", PlanDependencyStructure::dag, graph, {"b", "a"}},
        {"no plan", PlanDependencyStructure::line, "Sorry.", {}},
        {"empty reply", PlanDependencyStructure::dag, "", {}},
    };
    for (const Case& c : cases) {
        // A new planner for each case keeps turn_count at one and the conversation free of earlier
        // replies. The rule below may capture the case by reference, as the fixture ends with the
        // iteration.
        PlannerFixture f({.dependencyStructure = c.structure});
        f.fixture.model.rule = [&](const ScriptedModel::Request&) { return c.reply; };
        auto [info, queue] = f.planner->get_action_queue("Task", observation("T", std::nullopt), "");
        EXPECT_EQ(optionNames(queue), c.expected) << c.name;
        EXPECT_EQ(f.planner->turn_count, 1) << c.name;
        const auto requests = f.fixture.model.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The structure also selects the planning prompt, so the wording sent to the model has to
        // agree with the parser used on its reply.
        EXPECT_NE(requests[0].system.find(c.structure == PlanDependencyStructure::dag
                                              ? "directed acyclic graph (DAG)."
                                              : "linear sequence of steps."),
                  std::string::npos)
            << c.name;
    }
}

TEST(PlannerTest, CancellingAgentGetsEmptyResultsWithoutModelCalls) {
    PlannerFixture f;
    // Set after construction, so the checks at the start of the operations are what stops the
    // work.
    f.agent.isCancelling = true;
    auto [info, queue] = f.planner->get_action_queue("Task", observation("T", "S"), "");
    EXPECT_TRUE(info.empty());
    // One blank Option is expected rather than an empty queue, and the unchanged turn count shows
    // that the turn was not used up.
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0], Option());
    EXPECT_EQ(f.planner->turn_count, 0);
    EXPECT_EQ(f.planner->generate_subtask_summarization("t"), "");
    EXPECT_EQ(f.planner->retrieve_knowledge("t"), (std::pair<std::string, std::string>{}));
    EXPECT_TRUE(f.fixture.model.requests().empty());
}

TEST(PlannerTest, CostUsesTheAgentsRunningTotals) {
    EXPECT_DOUBLE_EQ(goalPlanCost(1000, 1000), 0.02);
    PlannerFixture f;
    // Usage recorded before planning has to appear in the result, because the cost is computed
    // from the agent's totals.
    f.agent.addTokenUsage({1000, 1000, 2000});
    auto [info, queue] = f.planner->get_action_queue("Task", observation("T", std::nullopt), "");
    EXPECT_EQ(info["num_input_tokens_plan"], 1000.0);
    EXPECT_EQ(info["num_output_tokens_plan"], 1000.0);
    // Exact equality works because both sides do the same floating-point operations in the same
    // order. The literal 0.02 above is compared with a tolerance instead, since the sum may round
    // differently.
    EXPECT_EQ(info["goal_plan_cost"].get<double>(), 1000 * (0.005 / 1000) + 1000 * (0.015 / 1000));
}

TEST(PlannerTest, SummariesKeepTheirConversations) {
    PlannerFixture f;
    EXPECT_EQ(f.planner->generate_subtask_summarization("traj 1"), "answer");
    f.planner->generate_subtask_summarization("traj 2");
    EXPECT_EQ(f.planner->generate_lifelong_learning_reflection("whole 1"), "answer");
    f.planner->generate_lifelong_learning_reflection("whole 2");
    const auto requests = f.fixture.model.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The two summary calls differ from the reflections below in one respect: the reply is kept,
    // which makes four messages here and three there.
    EXPECT_EQ(requests[1].messages, 4u); // system, traj 1, its summary, traj 2
    EXPECT_EQ(requests[1].last, "traj 2");
    EXPECT_EQ(requests[3].messages, 3u); // system, whole 1, whole 2 (reflections are not kept)
    EXPECT_NE(requests[3].system.find("Don't generate high-level suggestions"), std::string::npos);
}

TEST(PlannerTest, RetrievedKnowledgeIsCachedByInstruction) {
    struct Case {
        std::string name;
        std::string engine;
        std::string expectedKnowledge;
        // Model calls made by the first lookup: the llm engine needs one for the query and one for
        // the knowledge, the others just the one for the query.
        std::size_t firstCalls;
        std::string secondLine;
    };
    const std::vector<Case> cases = {
        {"llm", "llm", "the knowledge", 2, "Retrieved LLM Search Result: the knowledge"},
        {"perplexica", "perplexica", "", 1, "Retrieved Perplexica Search Result: "},
        {"other engine", "bing", "", 1, "Search Engine Not Implemented!!!"},
    };
    for (const Case& c : cases) {
        PlannerFixture f({.searchEngine = c.engine});
        // The reply to the formulation request has blanks, quotes and a line break around the
        // question, so the expected query shows which of them are removed: the line break stays.
        f.fixture.model.rule = [](const ScriptedModel::Request& r) {
            return r.last.starts_with("Given the task instruction")
                       ? std::string("  \"How to zip a folder?\"\n")
                       : std::string("the knowledge");
        };
        const auto first = f.planner->retrieve_knowledge("zip it");
        EXPECT_EQ(first.first, "How to zip a folder?\n") << c.name;
        EXPECT_EQ(first.second, c.expectedKnowledge) << c.name;
        EXPECT_EQ(f.fixture.model.requests().size(), c.firstCalls) << c.name;
        // The same instruction must give the same pair with no further model call. For the
        // unimplemented engine this holds because the query is cached and the knowledge is empty
        // both times.
        const auto second = f.planner->retrieve_knowledge("zip it");
        EXPECT_EQ(second, first) << c.name;
        EXPECT_EQ(f.fixture.model.requests().size(), c.firstCalls) << c.name;
        EXPECT_TRUE(f.fixture.printed(c.secondLine)) << c.name;
    }
}

TEST(PlannerTest, WebRetrievalAndFusionOnTheFirstTurn) {
    PlannerFixture f({.useWebRetrieval = true, .useKnowledgeFusion = true});
    // One distinct reply per stage: the query is Q?, its search gives WEB, fusion gives FUSED and
    // the last request gets the plan. The planning test comes first because it looks at the system
    // prompt, while the others look at the last message.
    f.fixture.model.rule = [](const ScriptedModel::Request& r) {
        if (isPlanning(r))
            return threeNodes;
        if (r.last.starts_with("Given the task instruction"))
            return std::string("Q?");
        if (r.last.starts_with("**Web search result**"))
            return std::string("FUSED");
        return std::string("WEB");
    };
    f.planner->get_action_queue("Task", observation("T", std::nullopt), "");
    EXPECT_EQ(f.planner->search_query, "Q?");
    const auto planning = f.fixture.model.requestsWhere(isPlanning);
    ASSERT_EQ(planning.size(), 1u);
    // FUSED follows the opening marker directly, so the fused text replaced the joined sources
    // rather than being added to them.
    EXPECT_NE(planning[0].system.find("<beginning of retrieved knowledge>\nFUSED\n"), std::string::npos);
}

} // namespace
} // namespace kv::agent
