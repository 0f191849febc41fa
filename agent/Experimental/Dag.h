#pragma once
// The two plan shapes a planning model answers with, wrapped between "<json>" and "</json>" in its
// reply: a linear Chain of steps and a directed graph (Dag) of steps, and the ordering of a graph
// into the queue of subtasks the planner hands on.
//
// JSON: {"nodes": [option, …]} for a chain; {"nodes": [option, …], "edges": [[source, target], …]}
// for a graph, where an edge is meaningful only with exactly two nodes. "nodes" (and "edges") are
// required. Node names identify the steps while ordering.

#include "agent/Experimental/Option.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

struct Chain {
    std::vector<Option> nodes;
    friend bool operator==(const Chain&, const Chain&) = default;
};

struct Dag {
    std::vector<Option> nodes;
    std::vector<std::vector<Option>> edges;
    friend bool operator==(const Dag&, const Dag&) = default;
};

nlohmann::ordered_json toJson(const Chain& chain);
nlohmann::ordered_json toJson(const Dag& dag);
std::expected<Chain, std::string> chainFromJson(const nlohmann::json& json);
std::expected<Dag, std::string> dagFromJson(const nlohmann::json& json);

// The text between the first "<json>" and the first "</json>" after it, unchanged; none without
// such a pair.
std::optional<std::string_view> firstJsonBlock(std::string_view reply);

// The graph of the reply's first JSON block. Never fails: without a block it prints "Error: JSON
// not found", with one that is no graph "Error: Invalid JSON", and gives the empty graph (no
// nodes, one empty edge list).
Dag parseDag(std::string_view reply);
// The chain's nodes, with the same messages, or no nodes.
std::vector<Option> parseChain(std::string_view reply);

// The nodes in a depth-first post-order, reversed: every source before its targets, each listed
// name once (a repeated name keeps its first node), edges of another length and names that are not
// listed ignored, a cycle cut where the search re-enters it; unrelated nodes come out in the reverse
// of their listed order.
std::vector<Option> topologicalSort(const std::vector<Option>& nodes,
                                    const std::vector<std::vector<Option>>& edges);
inline std::vector<Option> topologicalSort(const Dag& dag) {
    return topologicalSort(dag.nodes, dag.edges);
}

} // namespace kv::agent
