/*
 * Turns a planning model's reply into a Dag or Chain, writes both back as JSON, and orders a graph
 * into a queue. parseDag and parseChain share decodeBlock, which cuts out the tagged text, parses
 * it and hands it to dagFromJson or chainFromJson; a failure at any stage becomes one printed line
 * and a fallback value. Within one decode all readers share a single error string, and a filled
 * string stops further work. topologicalSort works on node names and goes back to the options only
 * when it builds the result.
 */
#include "agent/Experimental/Dag.h"

#include "llm/Log.h"
#include "llm/decode/ReplyJson.h"

#include <unordered_map>

namespace kv::agent {

namespace {

using llm::decode::StrictReader;

void readNodes(StrictReader& reader, std::vector<Option>& nodes) {
    reader.objects("nodes", [&](StrictReader& r) {
        Option option;
        readOption(r, option);
        nodes.push_back(std::move(option));
    });
}

// The error string is passed beside the reader because each node gets a reader of its own that
// reports into it. Edges of any length are accepted here; topologicalSort is what drops those
// without exactly two nodes.
void readEdges(StrictReader& reader, std::vector<std::vector<Option>>& edges, std::string& error) {
    const nlohmann::json* value = reader.find("edges");
    if (!value || !value->is_array())
        return reader.fail("edges", "an array");
    for (std::size_t i = 0; i < value->size() && error.empty(); ++i) {
        const auto& edge = (*value)[i];
        if (!edge.is_array())
            return reader.fail("edges", "an array of arrays");
        std::vector<Option> nodes;
        for (std::size_t j = 0; j < edge.size() && error.empty(); ++j) {
            // The path tells where decoding failed: the second node of the first edge is
            // "edges[0][1]".
            StrictReader node(edge[j], "edges[" + std::to_string(i) + "][" + std::to_string(j) + "]", error);
            Option option;
            if (node.ok())
                readOption(node, option);
            // A node that failed is still appended, which does no harm because dagFromJson
            // discards the whole graph once error is set.
            nodes.push_back(std::move(option));
        }
        edges.push_back(std::move(nodes));
    }
}

template <class T, class Decode> std::optional<T> decodeBlock(std::string_view reply, Decode decode) {
    const auto block = firstJsonBlock(reply);
    if (!block) {
        llm::printLine("Error: JSON not found");
        return std::nullopt;
    }
    auto json = llm::decode::parseReply(*block);
    // A parse error is folded into the decoder's result type, so broken syntax and a wrong shape
    // end in the same message; the detailed text is dropped.
    std::expected<T, std::string> value =
        json ? decode(*json) : std::expected<T, std::string>(std::unexpected(json.error()));
    if (!value) {
        llm::printLine("Error: Invalid JSON");
        return std::nullopt;
    }
    return std::move(*value);
}

} // namespace

nlohmann::ordered_json toJson(const Chain& chain) {
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const auto& node : chain.nodes)
        nodes.push_back(toJson(node));
    // A braced list of string-and-value pairs becomes a JSON object, and ordered_json keeps the
    // keys in the order written.
    return {{"nodes", std::move(nodes)}};
}

nlohmann::ordered_json toJson(const Dag& dag) {
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    for (const auto& node : dag.nodes)
        nodes.push_back(toJson(node));
    nlohmann::ordered_json edges = nlohmann::ordered_json::array();
    // Edges carry their full options, not just names, and are written whatever their length, so a
    // decoded graph compares equal to the one written.
    for (const auto& edge : dag.edges) {
        nlohmann::ordered_json pair = nlohmann::ordered_json::array();
        for (const auto& node : edge)
            pair.push_back(toJson(node));
        edges.push_back(std::move(pair));
    }
    return {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

std::expected<Chain, std::string> chainFromJson(const nlohmann::json& json) {
    std::string error;
    StrictReader reader(json, "", error);
    Chain chain;
    if (reader.ok())
        readNodes(reader, chain.nodes);
    if (!error.empty())
        return std::unexpected(error);
    return chain;
}

std::expected<Dag, std::string> dagFromJson(const nlohmann::json& json) {
    std::string error;
    StrictReader reader(json, "", error);
    Dag dag;
    if (reader.ok())
        readNodes(reader, dag.nodes);
    // Edges are read only after clean nodes, so an error in the nodes is the one returned.
    if (reader.ok())
        readEdges(reader, dag.edges, error);
    if (!error.empty())
        return std::unexpected(error);
    return dag;
}

std::optional<std::string_view> firstJsonBlock(std::string_view reply) {
    constexpr std::string_view open = "<json>", close = "</json>";
    const auto start = reply.find(open);
    if (start == std::string_view::npos)
        return std::nullopt;
    const auto contentStart = start + open.size();
    // Searching from behind the opening tag ignores a closing tag that comes earlier. The result
    // is a view into reply and lives no longer than it.
    const auto end = reply.find(close, contentStart);
    if (end == std::string_view::npos)
        return std::nullopt;
    return reply.substr(contentStart, end - contentStart);
}

Dag parseDag(std::string_view reply) {
    if (auto dag = decodeBlock<Dag>(reply, dagFromJson))
        return std::move(*dag);
    // The fallback holds one empty edge, which topologicalSort skips, so it orders to an empty
    // queue.
    return Dag{{}, {{}}};
}

std::vector<Option> parseChain(std::string_view reply) {
    if (auto chain = decodeBlock<Chain>(reply, chainFromJson))
        return std::move(chain->nodes);
    // A failed reply and a valid chain without nodes look the same to the caller; only the printed
    // line differs.
    return {};
}

// A name is finished after everything reachable from it, so reversing puts sources first. With
// nodes A, B, C and edges A to C and B to C, the walk finishes C, A, B and the result is B, A, C.
std::vector<Option> topologicalSort(const std::vector<Option>& nodes,
                                    const std::vector<std::vector<Option>>& edges) {
    std::unordered_map<std::string, std::vector<std::string>> targets;
    for (const auto& edge : edges)
        if (edge.size() == 2)
            targets[edge[0].name].push_back(edge[1].name);
    std::unordered_map<std::string, bool> visited;
    std::unordered_map<std::string, const Option*> firstNode;
    // emplace ignores a repeated name, which is what keeps the first node. The stored pointers
    // stay valid because nodes is not changed.
    for (const auto& node : nodes) {
        visited.emplace(node.name, false);
        firstNode.emplace(node.name, &node);
    }

    // The post-order walk with an explicit stack (a long chain must not exhaust the thread's stack):
    // each frame is a name and the position reached in its target list.
    std::vector<std::string> finished;
    struct Frame {
        const std::string* name;
        const std::vector<std::string>* next;
        std::size_t position;
    };
    // Stands for the target list of a name without edges, so a frame's next pointer is never null.
    static const std::vector<std::string> none;
    auto enter = [&](const std::string& name, std::vector<Frame>& stack) {
        // Marked on entry rather than on finishing: for A to B and B to A, B finds A already
        // marked, and the walk ends instead of circling.
        visited[name] = true;
        const auto found = targets.find(name);
        stack.push_back({&name, found == targets.end() ? &none : &found->second, 0});
    };
    for (const auto& node : nodes) {
        if (visited[node.name])
            continue;
        std::vector<Frame> stack;
        enter(node.name, stack);
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.position == top.next->size()) {
                finished.push_back(*top.name);
                stack.pop_back();
                continue;
            }
            // The position is advanced before enter runs, since its push may reallocate the stack
            // and leave top dangling. target refers into the targets map and is not affected.
            const std::string& target = (*top.next)[top.position++];
            // find does not insert, so a target that is not listed stays unknown and is skipped;
            // operator[] would add it as unvisited.
            const auto seen = visited.find(target);
            if (seen != visited.end() && !seen->second)
                enter(seen->first, stack);
        }
    }

    std::vector<Option> queue;
    queue.reserve(finished.size());
    // Only listed names are ever entered, so the at lookup always succeeds.
    for (auto it = finished.rbegin(); it != finished.rend(); ++it)
        queue.push_back(*firstNode.at(*it));
    return queue;
}

} // namespace kv::agent
