/*
 * Grows a path from the window by resolving its last node again and again: from the answers
 * fetched in bulk, else by a single question, else through the holder. The finished path replaces
 * the window's entry in paths_, which the next call reads to choose its bulk questions.
 */
#include "platform/accessibility/linux/HitDescent.h"

#include <unordered_set>

namespace kv::platform {

std::vector<NodeHandle> HitDescent::descend(const NodeHandle& window, const AskAll& ask, const Holder& holder,
                                            int maxDepth, AskedAhead askedAhead) {
    // The answers asked ahead along the kept path, by the node they were asked of.
    std::unordered_map<NodeHandle, Answer, NodeHandleHash> ahead;
    // A kept path of just the window is skipped, since the loop asks that one question anyway.
    if (const auto& kept = keptPath(window); kept.size() > 1) {
        auto answers = askedAhead.path == kept ? std::move(askedAhead.answers) : ask(kept);
        // Bounded by both sizes: nodes left without an answer are asked singly in the loop.
        for (std::size_t i = 0; i < kept.size() && i < answers.size(); ++i)
            ahead.emplace(kept[i], std::move(answers[i]));
    }
    std::vector<NodeHandle> path{window};
    std::unordered_set<NodeHandle, NodeHandleHash> seen{window};
    for (int level = 0; level < maxDepth; ++level) {
        // This reference is good only until the push_back below, which may reallocate path.
        const NodeHandle& current = path.back();
        // Stands when ask returns nothing, so the holder is told the node did not answer.
        Answer answer = std::unexpected(AxError::cannotComplete);
        if (auto early = ahead.find(current); early != ahead.end()) {
            answer = std::move(early->second);
            ahead.erase(early);
        } else {
            auto asked = ask({current});
            if (!asked.empty())
                answer = std::move(asked.front());
        }
        std::optional<NodeHandle> next = answer ? *answer : std::nullopt;
        // A node that cannot hit test at all (the root of a page's tree) is passed through as well.
        if (!next)
            next = holder(current, answer.has_value());
        // A node already on the path ends the walk: window, a, b, then a again yields window, a,
        // b.
        if (!next || !seen.insert(*next).second)
            break;
        path.push_back(*next);
    }
    // A new window arriving at the limit drops every kept path; a window already kept just
    // overwrites its own.
    if (paths_.size() >= kMaxWindows && !paths_.contains(window))
        paths_.clear();
    paths_[window] = path;
    return path;
}

const std::vector<NodeHandle>& HitDescent::keptPath(const NodeHandle& window) const {
    static const std::vector<NodeHandle> none;
    auto kept = paths_.find(window);
    return kept != paths_.end() ? kept->second : none;
}

} // namespace kv::platform
