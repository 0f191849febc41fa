#include "agent/Perception/Grounding/ConceptGrounding.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/FrontPage.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/CandidateFilter.h"
#include "agent/Perception/Grounding/ConceptSearchState.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/FocusedWindow.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/PageControls.h"
#include "agent/Perception/Grounding/PressableCandidates.h"
#include "agent/Perception/Grounding/WordInText.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/OpenMenu.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

namespace kv::agent {

namespace {

using conceptsearch::addCellsNamedByColumnHeaders;
using conceptsearch::addFieldsNamedByLabels;
using conceptsearch::attributeSummary;
using conceptsearch::collectConceptSearchElements;
using conceptsearch::collectRecognitionTargets;
using conceptsearch::fillAnchorDistance;
using conceptsearch::matchCandidateDescriptions;
using conceptsearch::recognitionFallback;
using conceptsearch::SearchInputs;
using conceptsearch::SearchState;
using conceptsearch::showingOf;
using platform::formatDouble;
using platform::toString;

std::vector<std::string> splitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        std::size_t blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return words;
}

// A read of the search that got no answer (timed out, failed in the application, cancelled) leaves an
// element unjudged, and that element may be the match: the search fails rather than decide without
// it, and the retries search again with a fresh memo.
bool readsAnswered(const SearchMemoBackend& memo, const std::string& conceptText,
                   const ConceptSearchOptions& options) {
    auto unanswered = memo.unansweredRead();
    if (!unanswered)
        return true;
    if (options.unansweredRead)
        *options.unansweredRead = unanswered;
    llm::systemLog("Cannot ground " + conceptText + ": a read of its window got no answer, " +
                   platform::toString(*unanswered));
    return false;
}

// When the page in front gave no control for the concept, the controls the page itself reads as acting
// (an icon-only button without an accessible object, a block with a click handler) join the
// candidates: as controls they outrank a plain text of the page that merely holds the concept's words.
void addPageControls(const AgentEnvironment& environment, const UIElement& page, const SearchInputs& in,
                     SearchState& state) {
    if (std::any_of(state.candidates.begin(), state.candidates.end(), [](const Candidate& c) {
            return c.actionability == Actionability::control && c.origin == CandidateOrigin::focusedWindow;
        }))
        return;
    auto pageFrame = page.liveFrame();
    if (!pageFrame)
        return;
    auto controls = groundingDevices(environment)->pageControls(*pageFrame);
    auto found = pageControlCandidates(controls, in.conceptText, page, state.pointer);
    for (auto& c : found) {
        llm::printLine("The page reads a control for " + in.conceptText + " at " + toString(*c.frame) + ": " +
                       c.desc);
        fillAnchorDistance(c, c.frame->center(), in.anchor, false);
        state.candidates.push_back(std::move(c));
    }
}

// A window without a page: the read of its roles holds its whole tree, so only its nodes' descriptions
// are read on top, not the tree again (a toolkit whose own cache leaves out the rows of a long list
// would answer every call for every row once more). Text runs take their texts from the nodes that
// hold them: a window with any is read again whole, with its descriptions.
void readWindowDescriptions(SearchMemoBackend& memo, const platform::NodeHandle& window,
                            const platform::PrefetchSpec& roles) {
    const auto read = memo.prefetchSubtree(window, roles);
    if (!read || std::any_of(read->begin(), read->end(),
                             [](const platform::NodeSnapshot& n) { return n.node.isTextRun(); })) {
        memo.prefetch(window, SearchMemoBackend::descriptionPartsWithoutFrame());
        return;
    }
    std::vector<platform::NodeHandle> nodes;
    nodes.reserve(read->size());
    for (const auto& n : *read)
        nodes.push_back(n.node);
    memo.fill(nodes, SearchMemoBackend::descriptionPartsWithoutFrame());
}

} // namespace

std::vector<UIElement> dockElements(const AgentEnvironment& environment) {
    auto id = groundingDevices(environment)->dockBundleIdentifier();
    if (!id)
        return {};
    for (const auto& app : workspace(environment)->runningApplications()) {
        if (app.bundleIdentifier != *id)
            continue;
        auto element = Application::fromRunningApplication(environment, app);
        if (!element)
            return {};
        std::vector<UIElement> all, framed;
        collectDescendants(*element, 0, all);
        for (auto& e : all)
            if (e.frame())
                framed.push_back(e);
        return framed;
    }
    return {};
}

// The elements below root, then the dock's and those around the pointer, matched against the
// concept into the state's candidates.
void gatherCandidates(const AgentEnvironment& environment, const UIElement& root, const SearchInputs& in,
                      SearchState& state, const std::shared_ptr<SearchMemoBackend>& memo) {
    collectConceptSearchElements(root, state);
    std::unordered_set<platform::NodeHandle, platform::NodeHandleHash> inRoot;
    for (const auto& e : state.elements)
        inRoot.insert(e.node());
    for (auto& e : dockElements(environment)) {
        state.elements.push_back(e);
        state.origins.push_back(CandidateOrigin::dock);
    }
    // The group under the pointer, read through the search's memo, adds what lies outside the root
    // (a window behind, the browser's own bar); what the root holds is matched once.
    for (auto& e : getElemsFromGroupAroundCursor(environment, &state.pointerHit, memo)) {
        if (inRoot.contains(e.node()))
            continue;
        state.origins.push_back(CandidateOrigin::aroundPointer);
        state.elements.emplace_back(memo, e.environmentPtr(), e.node());
    }
    matchCandidateDescriptions(environment, *memo, in, state);
    addFieldsNamedByLabels(*memo, in, state);
    addCellsNamedByColumnHeaders(*memo, in, state);
    if (in.withOCR && state.candidates.empty())
        collectRecognitionTargets(*memo, in, state);
}

namespace {

// The candidates of a search that read what it needed, filtered and chosen among; absent when a read
// got no answer or none is left.
std::optional<std::vector<UIElement>> chooseCandidates(const AgentEnvironment& environment,
                                                       const SearchInputs& in, SearchState& state,
                                                       const SearchMemoBackend& memo,
                                                       const ConceptSearchOptions& options) {
    const std::string& conceptText = in.conceptText;
    const SpatialRelationMap& spatialRelations = in.relations;
    const std::optional<UIElement>& anchorElement = in.anchor;
    if (!readsAnswered(memo, conceptText, options))
        return std::nullopt;
    state.candidates = filterCandidates(
        std::move(state.candidates),
        {.notLaidOut = options.includeInvisible ? NotLaidOut::keepAsFallback : NotLaidOut::drop,
         .window = state.windowFrame});
    if (state.candidates.empty())
        return std::nullopt;
    PressProbe askPage;
    if (environment.pressAtPoints)
        askPage = [&](const std::vector<Candidate>& tied) {
            std::vector<Point> points;
            for (const auto& c : tied)
                points.push_back(pressPoint(c, conceptText));
            auto answers = environment.pressAtPoints(points);
            std::string said;
            for (const auto answer : answers)
                said += answer == PointTakesPress::yes  ? " yes"
                        : answer == PointTakesPress::no ? " no"
                                                        : " unknown";
            llm::printLine("Asked the page what takes a press at " + std::to_string(points.size()) +
                           " tied candidates:" + said);
            return answers;
        };
    auto selected = selectCandidates(state.candidates, spatialRelations, anchorElement, options.prior,
                                     options.candidateSelectionStrategy, state.windowFrame, askPage);
    if (!selected) {
        llm::systemLog("Cannot ground " + conceptText + ": " + std::string(toString(selected.error())));
        return std::nullopt;
    }
    if (options.pointerHit)
        *options.pointerHit = state.pointerHit;
    std::vector<UIElement> out;
    for (auto& c : *selected) {
        // A word inside running text (a link without an object of its own) is pointed at where the
        // word stands, not at the middle of its sentence.
        if (auto word = wordFrameToPress(environment, c.elem, conceptText)) {
            llm::printLine("Using the frame " + toString(*word) + " of the words " + conceptText + " in " +
                           attributeSummary(c.elem));
            c.elem.setNewFrame(word);
        }
        out.push_back(c.elem);
    }
    return out;
}

// Searches the menu of the window's bar that is open, alone: whether it holds a laid-out match.
bool searchOpenMenu(const AgentEnvironment& environment, const UIElement& window, const SearchInputs& in,
                    SearchState& state, const std::shared_ptr<SearchMemoBackend>& memo) {
    const auto menu = openMenuOfBar(window);
    if (!menu)
        return false;
    std::vector<std::string> attributes = SearchMemoBackend::treeFacts();
    for (const auto& name : SearchMemoBackend::descriptionPartsWithoutFrame())
        if (std::find(attributes.begin(), attributes.end(), name) == attributes.end())
            attributes.push_back(name);
    memo->prefetch(menu->node(), attributes, platform::PrefetchSpec::TextRuns::skip);
    gatherCandidates(environment, UIElement(memo, menu->environmentPtr(), menu->node()), in, state, memo);
    if (memo->unansweredRead() ||
        std::any_of(state.candidates.begin(), state.candidates.end(), [](const Candidate& c) {
            return c.origin == CandidateOrigin::focusedWindow && isLaidOut(c);
        }))
        return true;
    llm::printLine("Nothing laid out in the open menu matches " + in.conceptText +
                   "; searching the whole window.");
    state = SearchState{.windowFrame = state.windowFrame,
                        .pointer = state.pointer,
                        .searchWords = std::move(state.searchWords)};
    return false;
}

} // namespace

std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment& environment,
                                                            const std::string& conceptText,
                                                            const SpatialRelationMap& spatialRelations,
                                                            const std::optional<UIElement>& anchorElement,
                                                            const ConceptSearchOptions& options) {
    SearchInputs in{conceptText,
                    spatialRelations,
                    anchorElement,
                    options.describeChildren,
                    options.matchEntireString,
                    options.includeInvisible,
                    options.withOCR,
                    options.findFirst};
    if (options.unansweredRead)
        options.unansweredRead->reset();
    SearchState state;
    auto devices = groundingDevices(environment);
    state.pointer = devices->pointerLocation().value_or(Point{});
    llm::printLine("mouseLocation: " + toString(state.pointer));
    llm::printLine("mouseLocationCGCoord: " + toString(state.pointer));
    state.searchWords = splitAtBlanks(conceptText);
    state.searchWords.push_back("button");

    auto app = workspace(environment)->frontmostApplication();
    if (!app)
        return std::nullopt;
    auto appElement = Application::fromRunningApplication(environment, *app);
    if (!appElement)
        return std::nullopt;
    llm::printLine("----- get element for concept " + conceptText);
    auto window = appElement->elementAttribute(Attribute::focusedWindow);
    if (!window || !*window)
        return std::nullopt;
    // One search reads from a memo seeded by bulk reads; elements handed out read live again once the
    // search is over. The window's roles come first, down to its pages, to find the page in front;
    // names are then read for the page alone, for the nodes of a window without a page, and for the
    // rest of a browser's window only when the page has no match; frames for the matches and what
    // holds them.
    auto memo = std::make_shared<SearchMemoBackend>((*window)->backendPtr());
    struct Seal {
        std::shared_ptr<SearchMemoBackend> memo;
        ~Seal() { memo->seal(); }
    } seal{memo};
    const UIElement searchWindow(memo, (*window)->environmentPtr(), (*window)->node());
    state.windowFrame = searchWindow.liveFrame();

    // Relations are measured from the anchor's frame; an anchor that is not laid out (no frame, or
    // the placeholder frame of a closed menu's item) has none to measure from.
    if (anchorElement && !spatialRelations.empty() &&
        (!anchorElement->liveFrame() || showingOf(*anchorElement) == false)) {
        llm::systemLog("Cannot ground " + conceptText + " by its relation to the anchor element " +
                       attributeSummary(*anchorElement) + ": the anchor has no frame.");
        return std::nullopt;
    }

    // While a menu of the window's bar is open, a press anywhere else would only close it: the open
    // menu is searched alone first, and the window only when nothing laid out in the menu matches.
    if (searchOpenMenu(environment, **window, in, state, memo))
        return chooseCandidates(environment, in, state, *memo, options);

    // In a browser window the page in front is searched first, and the whole window (the browser's
    // own chrome with it) only when nothing in the page matches and the page was read whole.
    platform::PrefetchSpec roles;
    roles.attributes = SearchMemoBackend::treeFacts();
    roles.leafRoles = {"AXWebArea"};
    memo->prefetch((*window)->node(), roles);
    const std::optional<UIElement> page = Kevolax::frontPage(searchWindow);
    if (page)
        memo->prefetch(page->node(), SearchMemoBackend::descriptionPartsWithoutFrame());
    else
        readWindowDescriptions(*memo, searchWindow.node(), roles);
    gatherCandidates(environment, page ? *page : searchWindow, in, state, memo);
    if (page && !memo->unansweredRead())
        addPageControls(environment, *page, in, state);
    if (page && state.candidates.empty() && !memo->unansweredRead()) {
        llm::printLine("Nothing in the page matches " + conceptText + "; searching the whole window.");
        state.elements.clear();
        state.origins.clear();
        state.walkParents.clear();
        state.recognitionTargets.clear();
        memo->prefetch(searchWindow.node(), SearchMemoBackend::descriptionPartsWithoutFrame());
        gatherCandidates(environment, searchWindow, in, state, memo);
    }
    // Text recognised in pixels never stands in for a read that got no answer.
    if (state.candidates.empty() && options.withOCR && !memo->unansweredRead())
        recognitionFallback(environment, in, state);
    return chooseCandidates(environment, in, state, *memo, options);
}

} // namespace kv::agent
