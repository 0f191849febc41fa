/*
 * Covers ordering, reply parsing and the JSON round trip of the two plan shapes. The parsing tests
 * capture the log around each call, because the printed line is the only sign that tells a failure
 * from an empty plan. Results are mostly compared as lists of names through dagOptionNames; where
 * two options share a name, info tells them apart.
 */
#include "agent/Experimental/Dag.h"

#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

std::vector<std::string> dagOptionNames(const std::vector<Option>& options) {
    std::vector<std::string> out;
    for (const auto& o : options)
        out.push_back(o.name);
    return out;
}

// Gives each node an info text derived from its name, so a node built by hand with other info can
// be recognised.
Option node(const std::string& name) {
    return Option(name, "do " + name);
}

TEST(DagTest, TopologicalSortIsTheReversedPostOrder) {
    const Option a = node("A"), b = node("B"), c = node("C"), x = node("X");
    // The chain case lists its nodes backwards on purpose: C finishes first, then B, then A, and
    // the reversal gives A, B, C. In the repeated-name case A and B finish, the second A is
    // already visited, and the queue is B, A.
    struct Case {
        const char* name;
        std::vector<Option> nodes;
        std::vector<std::vector<Option>> edges;
        std::vector<std::string> expected;
    } cases[] = {
        {"sources before their common target", {a, b, c}, {{a, c}, {b, c}}, {"B", "A", "C"}},
        {"unrelated nodes reversed", {a, b, c}, {}, {"C", "B", "A"}},
        {"a chain", {c, b, a}, {{a, b}, {b, c}}, {"A", "B", "C"}},
        {"a cycle is cut where it is re-entered", {a, b}, {{a, b}, {b, a}}, {"A", "B"}},
        {"an edge of three nodes is skipped", {a, b, c}, {{a, b, c}}, {"C", "B", "A"}},
        {"an edge of one node is skipped", {a, b}, {{b}, {}}, {"B", "A"}},
        {"a target that is not listed is ignored", {a, b}, {{a, x}}, {"B", "A"}},
        {"a source that is not listed never contributes", {a, b}, {{x, a}}, {"B", "A"}},
        {"nodes only in edges never reach the queue", {a}, {{x, a}, {a, x}}, {"A"}},
        {"a repeated name keeps its first node once", {a, b, Option("A", "other")}, {{b, a}}, {"B", "A"}},
        {"no nodes", {}, {{}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dagOptionNames(topologicalSort(c.nodes, c.edges)), c.expected) << c.name;

    // The first of repeated nodes is the one kept.
    const auto queue = topologicalSort({a, Option("A", "other")}, {});
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].info, "do A");
}

// A long chain of steps is ordered without recursing once per step.
TEST(DagTest, TopologicalSortOfALongChain) {
    std::vector<Option> nodes;
    std::vector<std::vector<Option>> edges;
    // The walk starts at "0" and enters every node before the first one finishes, so the explicit
    // stack grows to 200000 frames.
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        nodes.push_back(node(std::to_string(i)));
    for (int i = 0; i + 1 < count; ++i)
        edges.push_back({nodes[std::size_t(i)], nodes[std::size_t(i) + 1]});
    const auto queue = topologicalSort(nodes, edges);
    // An ASSERT, because front and back on an empty queue would be undefined.
    ASSERT_EQ(queue.size(), std::size_t(count));
    EXPECT_EQ(queue.front().name, "0");
    EXPECT_EQ(queue.back().name, std::to_string(count - 1));
}

TEST(DagTest, ParseDagReadsTheFirstTaggedBlock) {
    // expectedEdges is 1 in the failing cases because the fallback graph holds one empty edge,
    // whereas a decoded graph with "edges": [] has 0.
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> expectedQueue;
        std::size_t expectedEdges;
        const char* expectedLine; // "" when the graph decodes
    } cases[] = {
        {"text around the block",
         "Plan follows.\n<json>{\"nodes\": [{\"name\": \"A\", \"info\": \"a\"}, {\"name\": \"B\", \"info\": "
         "\"b\"}],"
         " \"edges\": [[{\"name\": \"A\", \"info\": \"a\"}, {\"name\": \"B\", \"info\": "
         "\"b\"}]]}</json>\nDone.",
         {"A", "B"},
         1,
         ""},
        {"block over many lines",
         "<json>\n{\n  \"nodes\": [\n    {\"name\": \"A\", \"info\": \"a\"}\n  ],\n  \"edges\": "
         "[]\n}\n</json>",
         {"A"},
         0,
         ""},
        {"only the first of two blocks",
         "<json>{\"nodes\": [{\"name\": \"A\"}], \"edges\": []}</json> <json>{\"nodes\": [{\"name\": "
         "\"B\"}], "
         "\"edges\": []}</json>",
         {"A"},
         0,
         ""},
        {"no block", "no plan here", {}, 1, "Error: JSON not found"},
        {"opening tag only", "<json>{\"nodes\": [], \"edges\": []}", {}, 1, "Error: JSON not found"},
        {"closing tag before the opening one", "</json><json>{}", {}, 1, "Error: JSON not found"},
        {"no edges",
         "<json>{\"nodes\": [{\"name\": \"A\", \"info\": \"a\"}]}</json>",
         {},
         1,
         "Error: Invalid JSON"},
        {"edges not an array", "<json>{\"nodes\": [], \"edges\": {}}</json>", {}, 1, "Error: Invalid JSON"},
        {"an edge that is not a list",
         "<json>{\"nodes\": [], \"edges\": [1]}</json>",
         {},
         1,
         "Error: Invalid JSON"},
        {"a node name of the wrong type",
         "<json>{\"nodes\": [{\"name\": 3}], \"edges\": []}</json>",
         {},
         1,
         "Error: Invalid JSON"},
        {"syntax error", "<json>{\"nodes\": [</json>", {}, 1, "Error: Invalid JSON"},
    };
    for (const auto& c : cases) {
        // Created anew in each pass and before the parse, so the text compared below belongs to
        // this case alone.
        llm::ScopedLogCapture capture;
        const Dag dag = parseDag(c.reply);
        // For the fallback graph this also shows that its single empty edge does not disturb the
        // ordering.
        EXPECT_EQ(dagOptionNames(topologicalSort(dag)), c.expectedQueue) << c.name;
        EXPECT_EQ(dag.edges.size(), c.expectedEdges) << c.name;
        // An empty expected line means success, and then nothing at all may have been printed.
        if (*c.expectedLine) {
            EXPECT_EQ(capture.text(), std::string(c.expectedLine) + "\n") << c.name;
            EXPECT_EQ(dag, (Dag{{}, {{}}})) << c.name;
        } else {
            EXPECT_EQ(capture.text(), "") << c.name;
        }
    }
}

TEST(DagTest, ParseChainGivesTheNodesOrNothing) {
    // A graph is accepted as a chain because chainFromJson asks only for "nodes". The last case
    // shows that the tags are case-sensitive: upper-case ones count as no block.
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> expected;
        const char* expectedLine;
    } cases[] = {
        {"a chain",
         "x <json>{\"nodes\": [{\"name\": \"A\", \"info\": \"a\"}, {\"name\": \"B\"}]}</json> y",
         {"A", "B"},
         ""},
        {"a graph reads as a chain",
         "<json>{\"nodes\": [{\"name\": \"A\"}], \"edges\": []}</json>",
         {"A"},
         ""},
        {"no nodes key", "<json>{\"steps\": []}</json>", {}, "Error: Invalid JSON"},
        {"not an object", "<json>[1, 2]</json>", {}, "Error: Invalid JSON"},
        {"no block", "<JSON>{\"nodes\": []}</JSON>", {}, "Error: JSON not found"},
    };
    for (const auto& c : cases) {
        llm::ScopedLogCapture capture;
        EXPECT_EQ(dagOptionNames(parseChain(c.reply)), c.expected) << c.name;
        // The expected line is stored without its line feed, which is added only when a message is
        // due.
        EXPECT_EQ(capture.text(), *c.expectedLine ? std::string(c.expectedLine) + "\n" : "") << c.name;
    }
}

TEST(DagTest, GraphsRoundTripThroughJson) {
    // The optional parts of the option are filled in as well, so the equality checks below would
    // notice one that was lost on the way.
    Option full("A", "a");
    full.context = {"task", "plan", {"one", "two"}};
    full.state = {"tree", "image"};
    full.code = "Click(id: 1)";
    // The empty second edge must survive too: length is no concern of the JSON code, only of the
    // sort.
    const Dag dag{{full, node("B")}, {{full, node("B")}, {}}};
    const auto json = toJson(dag);
    EXPECT_EQ(json.begin().key(), "nodes");
    // Going through text is needed because toJson returns ordered_json while dagFromJson takes the
    // plain json type; it also checks that the written text parses.
    EXPECT_EQ(dagFromJson(nlohmann::json::parse(json.dump())), dag);
    const Chain chain{{full}};
    EXPECT_EQ(chainFromJson(nlohmann::json::parse(toJson(chain).dump())), chain);
}

} // namespace
} // namespace kv::agent
