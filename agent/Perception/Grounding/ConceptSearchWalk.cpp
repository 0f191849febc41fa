// The walk of the focused window that a concept search matches against, which of its elements
// were laid out, and those text recognition may read.

#include "agent/Perception/Grounding/ConceptSearchState.h"

#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <algorithm>
#include <unordered_set>

namespace kv::agent::conceptsearch {

namespace {

std::optional<std::string> afterLastUnder(const std::string& text) {
    auto pos = text.rfind("under");
    if (pos == std::string::npos)
        return std::nullopt;
    return text.substr(pos + 5);
}

bool isRecognitionTarget(const UIElement& e, const SearchInputs& in, const SearchState& state) {
    auto role = e.stringAttribute(Attribute::role);
    const std::string roleText = role && *role ? normalizedRoleText(**role) : std::string();
    if (std::find(state.searchWords.begin(), state.searchWords.end(), roleText) == state.searchWords.end())
        return false;
    auto frame = e.liveFrame();
    if (!frame || !state.windowFrame || !state.windowFrame->contains(frame->origin) ||
        !(frame->width() > 0) || !(frame->height() > 0))
        return false;
    if (!indentedTextTree(e).empty())
        return false;
    const std::string description = computeOverallDescription(e, {.describeChildren = in.describeChildren});
    auto conceptTail = afterLastUnder(in.conceptText);
    auto descriptionTail = afterLastUnder(description);
    if (conceptTail && descriptionTail)
        return *conceptTail == *descriptionTail;
    return true;
}

} // namespace

// Pre-order walk of the focused window. Frames are not read here: which elements lie in a zero-size
// subtree is decided for the few that matter (laidOut).
void collectConceptSearchElements(const UIElement& window, SearchState& state) {
    // The walk's state is the index of the element the walk came from (the parent it read the
    // children of).
    forEachBounded(window, -1,
                   [&](const UIElement& e, int depth, int& walkParent) {
                       if (depth >= 1 && !e.parent()) {
                           e.createBackup(state.elements[std::size_t(walkParent)]);
                           llm::printLine("Element " + attributeSummary(e) +
                                          " does not recognize its parent.");
                           llm::printLine("Created a backup: " + e.overallDescription());
                       }
                       state.walkParents.push_back(walkParent);
                       walkParent = int(state.elements.size());
                       state.elements.push_back(e);
                       state.origins.push_back(CandidateOrigin::focusedWindow);
                       return WalkStep::descend;
                   },
                   {.children = WalkChildren::live});
}

// The walk's element i and those it came through, up to the walk's root.
std::vector<std::size_t> walkChain(const SearchState& state, std::size_t i) {
    std::vector<std::size_t> chain;
    for (int at = int(i); at >= 0 && std::size_t(at) < state.walkParents.size(); at = state.walkParents[at])
        chain.push_back(std::size_t(at));
    return chain;
}

// Reads, in one batch, the frames of the given elements and of those the walk came through to them.
void readChainFrames(SearchMemoBackend& memo, const SearchState& state,
                     std::span<const std::size_t> indices) {
    std::vector<platform::NodeHandle> nodes;
    std::unordered_set<std::size_t> listed;
    for (const std::size_t i : indices)
        for (const std::size_t at : walkChain(state, i))
            if (listed.insert(at).second)
                nodes.push_back(state.elements[at].node());
    static const std::vector<std::string> frame{"AXFrame"};
    memo.fill(nodes, frame);
}

// Whether the walk would have reached element i pruning zero-size subtrees: neither it nor an element
// it came through has a frame of zero width or height. Elements from outside the walk are.
bool laidOut(const SearchState& state, std::size_t i, const SearchInputs& in) {
    if (in.includeInvisible)
        return true;
    for (const std::size_t at : walkChain(state, i))
        if (auto frame = state.elements[at].liveFrame();
            frame && (frame->width() == 0 || frame->height() == 0))
            return false;
    return true;
}

// The walk's laid-out elements that text recognition may read, when nothing matched by name.
void collectRecognitionTargets(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state) {
    std::vector<std::size_t> walked(state.walkParents.size());
    for (std::size_t i = 0; i < walked.size(); ++i)
        walked[i] = i;
    readChainFrames(memo, state, walked);
    for (const std::size_t i : walked)
        if (laidOut(state, i, in) && isRecognitionTarget(state.elements[i], in, state))
            state.recognitionTargets.push_back(state.elements[i]);
}

} // namespace kv::agent::conceptsearch
