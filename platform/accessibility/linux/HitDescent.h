#pragma once
// The descent of a hit test from a window to the deepest node under a point, one level at a time:
// at each node the toolkit names its child at the point; where it names none (a node that embeds
// another program's tree, a leaf), the child holding the point is looked for by other reads.
//
// Asked one level at a time, a descent through a browser's chrome costs a round trip per level. The
// path the last descent of a window took is kept, and the next descent in that window asks every
// node of it at once, at the new point, in one round trip. Each answer is used only for the node it
// was asked of, exactly as the level-by-level descent would use it: a kept path decides which
// questions go out early, never which answer is taken. A path that no longer holds (a menu or a
// dialog now covers the point, another page is in front) costs the questions asked in vain, and the
// descent goes on from where it left the path, one level at a time.

#include "platform/accessibility/AccessibilityBackend.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kv::platform {

class HitDescent {
public:
    // The toolkit's answer of one node: its child at the point, none, or an error when the node
    // cannot hit test.
    using Answer = AxResult<std::optional<NodeHandle>>;
    // Asks every node for its child at the point, all in one round trip; one answer per node.
    using AskAll = std::function<std::vector<Answer>(const std::vector<NodeHandle>&)>;
    // The child holding the point of a node that named none; `answered` tells whether the node
    // answered at all (none) or failed to (an error).
    using Holder = std::function<std::optional<NodeHandle>(const NodeHandle&, bool answered)>;

    // The answers of a kept path that the caller asked already, in a round of its own reads.
    struct AskedAhead {
        std::vector<NodeHandle> path;
        std::vector<Answer> answers;
    };

    static constexpr std::size_t kMaxWindows = 64;

    // The path from window down to the deepest node under the point (window first), at most
    // maxDepth levels below it. Keeps the path for the next descent in the same window. Answers
    // asked ahead for the window's kept path are taken instead of asking it again.
    std::vector<NodeHandle> descend(const NodeHandle& window, const AskAll& ask, const Holder& holder,
                                    int maxDepth, AskedAhead askedAhead = {});

    // The path kept for a window; empty when none is.
    const std::vector<NodeHandle>& keptPath(const NodeHandle& window) const;

    void forget() { paths_.clear(); }

private:
    std::unordered_map<NodeHandle, std::vector<NodeHandle>, NodeHandleHash> paths_;
};

} // namespace kv::platform
